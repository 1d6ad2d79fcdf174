/*
 * Turns command-line options into a running HTTP service that keeps itself listed in etcd.
 * ParseFlags fills the options WebService holds, and Run takes them through fixed stages: split
 * the address, listen, start the server, register, then stay in an asio loop. There a timer
 * re-arms itself to renew or rewrite the record, and the signal wait ends the run. These handlers
 * run on the thread that called Run and share its local variables by reference, so they need no
 * lock among themselves but depend on that call still being active.
 */
#include "platform/micro/service.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/util.h"
#include "log/log.h"
#include "platform/fiber/cores.h"
#include "platform/fiber/fiber.h"
#include "platform/http/server.h"
#include "platform/micro/rpc_client.h"

namespace kelmoadmin::platform::micro {

namespace asio = boost::asio;

namespace {

// The whole text has to be a decimal number above zero: "5s" fails because parsing stops before
// the s, "+5" because from_chars takes no plus sign, and "0" or a value beyond int64_t fails too.
Result<int64_t> PositiveInt(std::string_view flag, std::string_view v) {
  int64_t n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || p != v.data() + v.size() || n <= 0)
    return Result<int64_t>::Error("invalid value \"" + std::string(v) + "\" for flag -" + std::string(flag));
  return n;
}

// Splits "host:port"; "[v6]:port" too.
bool SplitHostPort(std::string_view a, std::string& host, std::string& port) {
  // Searching from the end keeps the colons of a bracketed IPv6 host out of the port: "[::1]:9050"
  // gives "::1" and "9050". Without a colon the outputs stay untouched; "host:" succeeds with an
  // empty port.
  size_t colon = a.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view h = a.substr(0, colon);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  host.assign(h);
  port.assign(a.substr(colon + 1));
  return true;
}

bool Unspecified(const std::string& host) { return host.empty() || host == "0.0.0.0" || host == "::"; }

std::string FirstIPv4() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "127.0.0.1";
  std::string found;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    if (i->ifa_flags & IFF_LOOPBACK) continue;
    char buf[INET_ADDRSTRLEN];
    auto* sin = reinterpret_cast<sockaddr_in*>(i->ifa_addr);
    if (inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf)) {
      found = buf;
      break;
    }
  }
  freeifaddrs(list);
  return found.empty() ? "127.0.0.1" : found;
}

}  // namespace

std::string FlagUsage() {
  // The defaults shown are those of the option records themselves.
  const ServiceOptions service;
  const ClientOptions client;
  const auto seconds = [](auto d) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count());
  };
  return "Options (\"--name value\" or \"--name=value\", one dash or two), with their defaults:\n"
         "  --server_name value        name of the service (the namespace followed by \".api.kelmoadmin\")\n"
         "  --server_version value     version of the service (" +
         service.version +
         ")\n"
         "  --server_id value          id of the service node (a new UUID at every start)\n"
         "  --server_address value     listening address host:port (" +
         service.address +
         ")\n"
         "  --server_advertise value   address written to the registry (the listening host, else the host's\n"
         "                             first IPv4 address that is not loopback; with the bound port)\n"
         "  --register_ttl value       registration time-to-live in seconds (" +
         seconds(service.register_ttl) +
         ")\n"
         "  --register_interval value  re-registration interval in seconds (" +
         seconds(service.register_interval) +
         ")\n"
         "  --namespace value          service namespace of the platform (the configuration's \"namespace\",\n"
         "                             nimbo.kelmo when it has none)\n"
         "  --server_io_threads value  I/O threads that read and answer the connections (one per core the\n"
         "                             process may use, its CPU affinity: " +
         std::to_string(platform::fiber::UsableCores()) +
         " here)\n"
         "  --server_workers value     resident handler threads (" +
         std::to_string(service.workers) +
         ")\n"
         "  --server_max_workers value handler threads at most, while every resident one is busy (" +
         std::to_string(service.max_workers) +
         ")\n"
         "  --server_max_connections value  open connections at most (" +
         std::to_string(service.max_connections) +
         "; at most 3/4 of the descriptor limit)\n"
         "  --server_max_fibers value  requests running at once in fibers, at most (below the mapping limit and\n"
         "                             memory: " +
         std::to_string(platform::fiber::DefaultMaxFibers()) +
         " here); one more is answered 503\n"
         "  --client_request_timeout value  time limit of an RPC call (MICRO_CLIENT_REQUEST_TIMEOUT, else " +
         seconds(client.request_timeout) +
         "s)\n"
         "  --client_retries value     further attempts of a failed RPC call (MICRO_CLIENT_RETRIES, else " +
         std::to_string(client.retries) +
         ")\n"
         "  --help, -h                 print this and exit\n";
}

namespace {

// Reads the options into opts; stops at "--help" with help set.
Status ReadFlags(int argc, char** argv, ServiceOptions& opts, bool& help) {
  std::string ns;
  bool named = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.size() < 2 || arg[0] != '-') return Status::Error("unexpected argument: " + std::string(arg));
    std::string_view body = arg.substr(arg[1] == '-' ? 2 : 1);
    // Tested before the = is looked for, so "--help=x" is an unknown option. Help is honoured only
    // when no bad argument precedes it.
    if (body == "help" || body == "h") {
      help = true;
      return Status::Ok();
    }
    std::string_view name = body, value;
    bool has_value = false;
    if (size_t eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
      has_value = true;
    }
    static const char* known[] = {
        "server_name",       "server_version",         "server_id",          "server_address",
        "server_advertise",  "register_ttl",           "register_interval",  "namespace",
        "server_io_threads", "server_workers",         "server_max_workers", "server_max_connections",
        "server_max_fibers", "client_request_timeout", "client_retries"};
    bool ok = false;
    for (const char* k : known) ok = ok || name == k;
    if (!ok) return Status::Error("flag provided but not defined: -" + std::string(name));
    if (!has_value) {
      if (i + 1 >= argc) return Status::Error("flag needs an argument: -" + std::string(name));
      // The next argument is taken whatever it looks like: in "--server_name --help" the name
      // becomes "--help" and no help is asked for.
      value = argv[++i];
    }
    if (name == "server_name") {
      opts.name = value;
      named = true;
    } else if (name == "server_version") {
      opts.version = value;
    } else if (name == "server_id") {
      opts.id = value;
    } else if (name == "server_address") {
      opts.address = value;
    } else if (name == "server_advertise") {
      opts.advertise = value;
    } else if (name == "namespace") {
      ns = value;
      opts.service_namespace = value;
    } else if (name == "client_request_timeout") {
      opts.client_request_timeout = std::string(value);
    } else if (name == "client_retries") {
      opts.client_retries = std::string(value);
    } else {
      // The remaining names all take positive integers. The last else stores into max_connections,
      // so a numeric name added to known needs its own branch or its value lands there.
      auto n = PositiveInt(name, value);
      if (!n.ok()) return n.status();
      if (name == "register_ttl")
        opts.register_ttl = std::chrono::seconds(*n);
      else if (name == "register_interval")
        opts.register_interval = std::chrono::seconds(*n);
      else if (name == "server_io_threads")
        opts.io_threads = static_cast<size_t>(*n);
      else if (name == "server_workers")
        opts.workers = static_cast<size_t>(*n);
      else if (name == "server_max_workers")
        opts.max_workers = static_cast<size_t>(*n);
      else if (name == "server_max_fibers")
        opts.max_fibers = static_cast<size_t>(*n);
      else
        opts.max_connections = static_cast<size_t>(*n);
    }
  }
  // Done after the loop so that the order of the two options does not matter: an explicit
  // --server_name wins even when --namespace follows it. Namespace "demo" with suffix ".api" gives
  // "demo.api".
  if (!ns.empty() && !named) opts.name = ns + opts.name_suffix;
  return Status::Ok();
}

}  // namespace

Status ParseFlags(int argc, char** argv, ServiceOptions& opts) {
  bool help = false;
  Status st = ReadFlags(argc, argv, opts, help);
  if (help) {
    std::fputs(FlagUsage().c_str(), stdout);
    std::exit(0);
  }
  return st;
}

bool HelpRequested(int argc, char** argv) {
  // The same parser runs on throwaway options, so both functions agree on what counts as help.
  // With "--bogus --help" parsing fails first and the answer is false.
  ServiceOptions scratch;
  bool help = false;
  (void)ReadFlags(argc, argv, scratch, help);
  return help;
}

std::string AdvertiseAddress(const ServiceOptions& opts, uint16_t bound_port) {
  std::string host, port;
  if (!opts.advertise.empty()) {
    if (SplitHostPort(opts.advertise, host, port) && !port.empty()) return opts.advertise;
    return opts.advertise + ":" + std::to_string(bound_port);
  }
  SplitHostPort(opts.address, host, port);
  if (Unspecified(host)) host = FirstIPv4();
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return host + ":" + std::to_string(bound_port);
}

// io comes first because the other two are built on it and must be destroyed before it. The signal
// set takes over SIGINT and SIGTERM on construction, so they no longer end the process by
// themselves; one that arrives before Run starts waiting is queued.
struct WebService::Loop {
  asio::io_context io;
  asio::signal_set signals{io, SIGINT, SIGTERM};
  asio::steady_timer timer{io};
};

WebService::WebService(ServiceOptions opts) : opts_(std::move(opts)), loop_(std::make_unique<Loop>()) {}
// Defined here, where Loop is complete, because unique_ptr needs the full type to delete it.
WebService::~WebService() = default;

// Cancelling completes the signal wait with an error code that its handler in Run ignores, so this
// follows the same path as a real signal. Posting moves the cancel onto the loop's thread, which
// lets another thread call this; posted before Run, it stays queued until the loop starts, when
// the wait is already set.
void WebService::Shutdown() {
  asio::post(loop_->io, [this] {
    boost::system::error_code ec;
    loop_->signals.cancel(ec);
  });
}

Status WebService::Run() {
  std::string host, port_text;
  if (!SplitHostPort(opts_.address, host, port_text))
    return Status::Error("listen tcp " + opts_.address + ": missing port in address");
  uint16_t port = 0;
  // An empty port leaves 0; the record later takes its port from server.Port(), not from this
  // variable. The uint16_t target makes from_chars refuse 65536 and negative numbers.
  if (!port_text.empty()) {
    auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (ec != std::errc() || p != port_text.data() + port_text.size())
      return Status::Error("listen tcp " + opts_.address + ": invalid port");
  }

  platform::http::ServerOptions so;
  so.host = Unspecified(host) ? "0.0.0.0" : host;
  so.port = port;
  so.io_threads = opts_.io_threads;
  so.workers = opts_.workers;
  so.max_workers = opts_.max_workers;
  so.max_connections = opts_.max_connections;
  so.max_fibers = opts_.max_fibers;
  so.spill_paths = opts_.spill_paths;
  auto root = root_ ? root_ : [](platform::http::Context& c) { c.String(404, "404 page not found"); };
  platform::http::Server server(so, root);
  // Listening comes before registering: the record needs the bound port, and a failed listen
  // returns before anything is written to etcd.
  if (auto st = server.Listen(); !st.ok()) return st;
  server.Start();

  registry_ = std::make_unique<EtcdRegistry>(opts_.registry);
  // Cleared first, so a second Run does not add its node to the one left by the first.
  record_ = Service{};
  record_.name = opts_.name;
  record_.version = opts_.version;
  Node node;
  node.id = opts_.name + "-" + (opts_.id.empty() ? common::GetUUID() : opts_.id);
  node.address = AdvertiseAddress(opts_, server.Port());
  node.metadata = {{"protocol", "http"}, {"transport", "http"}};
  record_.nodes.push_back(node);

  if (auto st = registry_->Register(record_, opts_.register_ttl); !st.ok()) {
    server.Stop();
    return Status::Error("Server register error: " + st.message());
  }
  log::Release("Registry [etcd] Registering node: %s", node.id);
  port_ = server.Port();

  // The record is written again every interval, at fixed times from the
  // first registration; in between, the lease is kept alive a third of its
  // TTL after each grant or renewal, so it never runs out while the service
  // runs (with a TTL equal to the interval, renewing only with each
  // registration let it expire just before, and the record vanished for a
  // moment every cycle). After a failed attempt the record is written again
  // every kRegisterRetry until etcd takes it, so a registry that comes back
  // finds the service again at once.
  using Steady = std::chrono::steady_clock;
  const auto renew_every = std::chrono::duration_cast<Steady::duration>(opts_.register_ttl) / 3;
  Steady::time_point next_register = Steady::now() + opts_.register_interval;
  bool failing = false;
  Steady::time_point failure_logged{};
  std::function<void()> arm = [&] {
    const auto now = Steady::now();
    auto renew = registry_->NextRenewal(opts_.register_ttl);
    // A renewal time already past would fire the timer at once, so it is moved ahead by a third of
    // the TTL, about 1.67 s for the default 5 s.
    if (renew <= now) renew = now + renew_every;
    if (failing) renew = now + kRegisterRetry;
    loop_->timer.expires_at(std::min(next_register, renew));
    loop_->timer.async_wait([&](boost::system::error_code ec) {
      if (ec) return;
      const auto fired = Steady::now();
      Status st;
      // While failing, the whole record is written even before its time, since the lease may have
      // run out and renewing it would not bring the record back. Missed slots are skipped, not
      // caught up: with next_register at 5 s, an interval of 5 s and a firing at 12 s, the next
      // one is 15 s.
      if (fired >= next_register || failing) {
        while (next_register <= fired) next_register += opts_.register_interval;
        st = registry_->Register(record_, opts_.register_ttl);
      } else {
        st = registry_->KeepAlive(record_, opts_.register_ttl);
      }
      // The first failure is logged, later ones only once renew_every has passed: with a 5 s TTL
      // and quick failures retried every 500 ms, that is about every 2 s.
      if (!st.ok()) {
        // The retries come faster than renewals did; the line does not.
        if (!failing || fired - failure_logged >= renew_every) {
          log::Error("Server register error:", st.message());
          failure_logged = fired;
        }
        failing = true;
      } else if (failing) {
        failing = false;
        log::Release("Registry [etcd] Reachable again, registered node: %s", node.id);
      }
      arm();
    });
  };
  arm();

  Status result;
  loop_->signals.async_wait([&](boost::system::error_code, int) {
    // The record is removed before the server drains, so clients that look the service up stop
    // finding this node while it still answers. A failed removal is kept in result and does not
    // cut the rest of the stop short.
    loop_->timer.cancel();
    log::Release("Registry [etcd] Deregistering node: %s", node.id);
    if (auto st = registry_->Deregister(record_); !st.ok())
      result = Status::Error("Server deregister error: " + st.message());
    server.Drain(kStopWaitForRequests);
    server.Stop();
    loop_->io.stop();
  });
  // Clears the stopped state left by an earlier Run, without which run would return at once.
  loop_->io.restart();
  loop_->io.run();
  port_ = 0;
  return result;
}

}  // namespace kelmoadmin::platform::micro
