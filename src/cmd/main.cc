// Start-up of the service, in its fixed order: configuration, logging, the
// database and Redis, the web service with its registry, the routes, the box
// monitor and the RPC clients, then serving until SIGTERM or SIGINT.
//
// Exit statuses: 1 for a configuration, database or Redis failure; 2 for a
// failure to initialise or run the web service (a bad option, an address that
// cannot be bound, a registry that cannot be reached at start or at stop); 0
// after a clean stop and for "--help", which is answered before anything is
// read or opened.
#include <cstdio>
#include <ctime>
#include <string>

#include "config/config.h"
#include "api/cluster/cluster.h"
#include "api/config/config.h"
#include "handler/box_monitor.h"
#include "handler/plain.h"
#include "internal/controller/router/access_filter.h"
#include "internal/controller/router/router.h"
#include "internal/dao/dao.h"
#include "internal/redis/redis_clients.h"
#include "internal/redis/session_store.h"
#include "log/log.h"
#include "platform/http/mux.h"
#include "platform/micro/rpc_client.h"
#include "platform/micro/service.h"

namespace {

using kelmoadmin::Status;
namespace config = kelmoadmin::config;
namespace http = kelmoadmin::platform::http;
namespace log = kelmoadmin::log;
namespace micro = kelmoadmin::platform::micro;
namespace router = kelmoadmin::controller::router;

constexpr const char* kConfigPath = "./conf/kelmoadmin.json";
constexpr const char* kServiceSuffix = ".api.kelmoadmin";

// Errors of the web service go to standard error, whatever the log set-up.
void StderrLine(const std::string& text) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  std::fprintf(stderr, "%s%s\n", stamp, text.c_str());
}

// The answer to "--help" (and the text after a bad option): the call, what
// the service reads, and the options with their defaults.
std::string Usage() {
  return std::string(
             "Usage: kelmoadmin [--name value | --name=value ...]\n"
             "Reads its configuration from ") +
         kConfigPath +
         " (relative to the working directory), opens\n"
         "the database and Redis it names, registers in etcd and serves until SIGTERM or SIGINT. The working\n"
         "directory also holds the schema scripts (./service/kelmo_admin/conf/db/) and the log directory of\n"
         "the configuration; the README's section \"Deploying\" lists every file.\n\n" +
         micro::FlagUsage();
}

// ---- the layers start-up brings up, in the order main() calls them ----

// The Redis client from the "redis" settings.
Status initRedis() { return kelmoadmin::redis::RedisClient.Init(); }

// The access filter's checks: the token and session store, and the rows
// behind their holders.
void wireAccessChecks() { router::SetAccessChecks(router::ServiceAccessChecks()); }

// The four plain endpoints: "/rpc/get_room", "/rpc/check_auth",
// "/kelmoadmin/uploadfile" and "/kelmoadmin/attachment".
void mountPlainEndpoints(http::Mux& mux) { kelmoadmin::handler::MountPlainEndpoints(mux); }

// The box online monitor, a task beside the main thread.
void startBoxMonitor() { kelmoadmin::handler::StartCheckTimer(); }

// The cluster and configuration RPC clients, which find their peers through
// the same registry. A bad client option ends the process like any other
// option error.
void createRpcClients(const micro::ServiceOptions& opts) {
  auto co = micro::ClientOptionsFrom(opts.client_request_timeout, opts.client_retries);
  if (!co.ok()) {
    StderrLine(co.error());
    std::exit(2);
  }
  auto rpc = micro::NewRpcClient(*co, opts.registry);
  kelmoadmin::api::cluster::InitClusterServiceClient(rpc);
  const std::string& ns = opts.service_namespace.empty() ? config::Conf.Namespace : opts.service_namespace;
  kelmoadmin::api::config::InitConfigServiceClient(ns, rpc);
}

// Opens the database and Redis, or ends the process.
void initBeforeStart(const std::string& path) {
  if (auto st = kelmoadmin::dao::InitDao(path); !st.ok()) {
    log::StdLine("Init db connect error: " + st.message());
    std::exit(1);
  }
  if (auto st = initRedis(); !st.ok()) {
    log::StdLine("Init redis error: " + st.message());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (micro::HelpRequested(argc, argv)) {
    std::fputs(Usage().c_str(), stdout);
    return 0;
  }
  // 1. Configuration.
  if (auto st = config::InitConfig(kConfigPath); !st.ok()) {
    log::StdLine("Init config error: " + st.message());
    return 1;
  }
  // 2. Logging; a logger that cannot be made stays off.
  const auto& lg = config::Conf.Logger;
  (void)log::Init(lg.LogLevel, lg.PathName, lg.FileName, log::kStdLayout, lg.StdOut);
  config::LogDefaultSecrets(config::Conf);
  config::LogWideAppApiSites(config::Conf);

  // 3. Database and Redis.
  initBeforeStart(kConfigPath);
  wireAccessChecks();

  // 4, 5. Registry and web service.
  micro::ServiceOptions opts;
  opts.name = config::Conf.Namespace + kServiceSuffix;
  opts.name_suffix = kServiceSuffix;
  opts.registry = config::Conf.EtcdServer;
  opts.address = "0.0.0.0:9050";
  opts.register_ttl = std::chrono::seconds(5);
  opts.register_interval = std::chrono::seconds(5);
  opts.spill_paths = {"/kelmoadmin/uploadfile"};
  micro::WebService service(opts);

  // 6. Standard command-line options.
  if (auto st = service.Init(argc, argv); !st.ok()) {
    StderrLine(st.message());
    std::fputs(Usage().c_str(), stderr);
    return 2;
  }

  // 7. The engine on "/", the plain endpoints on their exact paths.
  auto engine = router::Router();
  http::Mux mux;
  mux.Mount(engine.get());
  mountPlainEndpoints(mux);
  service.Handle(mux.Handler());

  // 8, 9.
  startBoxMonitor();
  createRpcClients(service.options());

  // 10. Serve until told to stop.
  if (auto st = service.Run(); !st.ok()) {
    StderrLine(st.message());
    return 2;
  }
  // A clean stop: every line logged is on disk before the process ends.
  log::Flush();
  return 0;
}
