// Round trips per second of the generic command call to the fake cluster
// service, against plain HTTP POSTs of the same bytes to the same fake over
// kept-alive connections, in the same run. Claims: rpc/plain >= 0.8.
//
//   KELMO_ETCD_ADDR=127.0.0.1:2379 bench_rpc [--threads 16] [--seconds 1] [--rounds 7]
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#include "api/cluster/cluster.h"
#include "api/mcu_server.h"
#include "platform/json/writer.h"
#include "platform/micro/rpc_client.h"
#include "proto/cluster/rpc_server.pb.h"
#include "support/fake_cluster.h"

namespace micro = kelmoadmin::platform::micro;
using Clock = std::chrono::steady_clock;
using kelmoadmin::Result;

namespace {

// The client's own work, without a network: a transport that answers at once.
class CannedTransport : public micro::Transport {
 public:
  // Takes the serialized response once; every Post hands out a copy of it.
  explicit CannedTransport(std::string body) : body_(std::move(body)) {}
  // Ignores the request and reports a delivered 200. It changes no member, so many threads may
  // call it at once.
  micro::WireReply Post(const micro::WireRequest&) override {
    micro::WireReply r;
    r.delivered = true;
    r.status = 200;
    r.body = body_;
    return r;
  }

 private:
  std::string body_;
};

class OneNode : public micro::Discovery {
 public:
  // Returns the same immutable list on each lookup, so no registry is asked. Its address is only a
  // placeholder when paired with CannedTransport, which dials nothing.
  Result<std::shared_ptr<const std::vector<micro::Node>>> Lookup(const std::string&) override { return nodes_; }

 private:
  std::shared_ptr<const std::vector<micro::Node>> nodes_ =
      std::make_shared<const std::vector<micro::Node>>(1, micro::Node{"n", "127.0.0.1:1", {}});
};

// User plus system time of the whole process, all threads included. With 1 s user, 0 s system and
// 500000 and 250000 microseconds beside them, the result is 1.75.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The result of one Measure run. The rate counts successful calls only, while the CPU time is
// spread over failed calls too.
struct Figures {
  double per_second = 0;
  double cpu_us_per_call = 0;  // client and fake together
  long failed = 0;
};

// Runs fn on n threads for the given time.
template <class Fn>
Figures Measure(int threads, double seconds, Fn fn) {
  std::atomic<long> done{0}, failed{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> pool;
  auto t0 = Clock::now();
  // Process-wide, so only the difference from the reading after the joins is used. It takes in
  // thread start-up and anything else this process does meanwhile.
  double cpu0 = CpuSeconds();
  for (int i = 0; i < threads; ++i) {
    pool.emplace_back([&] {
      // Plain local counters, added to the atomics once per thread, so that counting does not make
      // the threads contend within the loop.
      long ok = 0, bad = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        if (fn())
          ++ok;
        else
          ++bad;
      }
      done += ok;
      failed += bad;
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : pool) t.join();
  double took = std::chrono::duration<double>(Clock::now() - t0).count();
  double cpu = CpuSeconds() - cpu0;
  // At least 1, so that a run in which no call finished does not divide by zero. As an example,
  // 0.8 s of CPU over 40000 calls gives 20 us per call.
  long calls = std::max(1L, done.load() + failed.load());
  return {static_cast<double>(done.load()) / took, cpu * 1e6 / static_cast<double>(calls), failed.load()};
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 16;
  double seconds = 1;
  int rounds = 7;
  // Options are read as name and value pairs. An unknown name is skipped with its value, and a
  // last name without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--threads")
      threads = std::atoi(argv[i + 1]);
    else if (a == "--seconds")
      seconds = std::atof(argv[i + 1]);
    else if (a == "--rounds")
      rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  const char* etcd = std::getenv("KELMO_ETCD_ADDR");
  if (etcd == nullptr || *etcd == '\0') {
    std::fprintf(stderr, "bench_rpc: set KELMO_ETCD_ADDR to a running etcd\n");
    return 2;
  }

  kelmoadmin::testsupport::FakeCluster::Options o;
  o.service_name = kelmoadmin::testsupport::UniqueServiceName("bench-kelmocluster");
  o.etcd_addr = etcd;
  // Both sides hit this fake thousands of times, and its CPU time is part of the figures, so it is
  // told not to record the calls.
  o.record_calls = false;
  kelmoadmin::testsupport::FakeCluster fake(o);
  if (auto st = fake.Start(); !st.ok()) {
    std::fprintf(stderr, "bench_rpc: %s\n", st.message().c_str());
    return 1;
  }
  // The reply is set before any load starts, so both sides get the same answer throughout.
  fake.SetDefault(kelmoadmin::testsupport::FakeReply::Text(R"({"msg":"success","ret":0,"room_ids":[1,2,3]})"));
  kelmoadmin::testsupport::UseFakeCluster(fake, etcd);

  const boost::json::object cmd{{"rpc_type", "room"}, {"cmd", "get_room_ids"}, {"site_id", 3}};
  const kelmoadmin::api::McuServer mcu;

  // The plain side: the bytes and headers one RPC attempt sends, POSTed as they are.
  proto::CommonRequest req;
  req.set_id(12345);
  req.set_siteid("3");
  req.set_boxcode("box");
  // The command is dumped to JSON once, here. The RPC side starts from the JSON object on every
  // call, and that work is part of what the ratio shows.
  req.set_req(kelmoadmin::platform::json::Dump(cmd));
  micro::WireRequest post;
  post.url = "http://" + fake.address() + "/";
  post.headers = {{"Content-Type", "application/protobuf"},
                  {"Accept", "application/protobuf"},
                  {"Micro-Service", fake.service_name()},
                  {"Micro-Endpoint", "ClusterMcuService.CommonUseRequest"},
                  {"Micro-Method", "ClusterMcuService.CommonUseRequest"},
                  {"Micro-Id", "00000000-0000-4000-8000-000000000000"},
                  {"Timeout", "15000000000"}};
  post.body = req.SerializeAsString();
  post.timeout = std::chrono::seconds(15);
  auto http = micro::NewHttpTransport();

  // Goes the whole way from the JSON object through McuServer. The threads share mcu and cmd by
  // reference; both are const.
  auto rpc_call = [&] { return mcu.CommonUseRequest("3", "box", cmd).has_value(); };
  auto plain_call = [&] {
    auto r = http->Post(post);
    // A delivered answer with another status counts as a failure, so error replies cannot raise
    // the plain rate.
    return r.delivered && r.status == 200;
  };

  // Warm both sides up, then alternate short rounds so the load of the
  // machine falls on both alike; the medians are the figures.
  Measure(threads, 0.5, rpc_call);
  Measure(threads, 0.5, plain_call);
  std::vector<Figures> rpc, plain;
  long failures = 0;
  for (int round = 0; round < rounds; ++round) {
    rpc.push_back(Measure(threads, seconds, rpc_call));
    plain.push_back(Measure(threads, seconds, plain_call));
    // Adds up both sides of all measured rounds; the warm-up runs are left out.
    failures += rpc.back().failed + plain.back().failed;
  }
  // Takes the vector by value, so sorting by one field leaves the caller's rounds untouched for
  // the next field. With 7 rounds it picks index 3; for an even number, the upper middle one.
  // rounds is at least 1, so the vector is not empty.
  auto median = [](std::vector<Figures> v, double Figures::*field) {
    std::sort(v.begin(), v.end(), [&](const Figures& a, const Figures& b) { return a.*field < b.*field; });
    return v[v.size() / 2].*field;
  };
  // Each figure has its own median, so the rate and the CPU time printed on one line may come from
  // different rounds.
  double r = median(rpc, &Figures::per_second), p = median(plain, &Figures::per_second);
  double ratio = r / p;
  std::printf("threads %d, %d rounds of %.1f s each side (medians):\n", threads, rounds, seconds);
  std::printf("  CommonUseRequest (McuServer, full road): %.0f round trips/s, %.1f us CPU per call\n", r,
              median(rpc, &Figures::cpu_us_per_call));
  std::printf("  plain HTTP POST of the same bytes:       %.0f round trips/s, %.1f us CPU per call\n", p,
              median(plain, &Figures::cpu_us_per_call));
  // A missed claim is only printed; the exit status stays 0. For example, 9000 against 10000 round
  // trips/s gives 0.90 and "met".
  std::printf("  ratio %.2f (claim >= 0.80: %s), failures %ld\n", ratio, ratio >= 0.8 ? "met" : "MISSED", failures);

  // What the client itself adds per call, measured on one thread without a network.
  proto::CommonResponse canned;
  // The same JSON as the fake's default reply, so the client decodes an equal result here.
  canned.set_result(R"({"msg":"success","ret":0,"room_ids":[1,2,3]})");
  // Replaces the process-wide client, so the unchanged rpc_call now ends in the canned transport.
  // This has to come after the comparison rounds, which need the real one, and while no measuring
  // thread is running.
  kelmoadmin::api::cluster::clusterServiceClient = kelmoadmin::api::cluster::NewClusterMcuService(
      "canned", std::make_shared<micro::RpcClient>(micro::ClientOptions{}, std::make_shared<OneNode>(),
                                                   std::make_shared<CannedTransport>(canned.SerializeAsString())));
  // On one thread the time per call is the inverse of the rate: 50000 calls/s mean 20 us. The
  // second run, on all threads, shows how far that work scales when nothing waits for a network.
  auto own = Measure(1, seconds, rpc_call);
  auto own_all = Measure(threads, seconds, rpc_call);
  std::printf("  client work alone (no network): %.1f us per call on one thread, %.0f calls/s on %d\n",
              1e6 / own.per_second, own_all.per_second, threads);
  // Drops the canned client, held in a global, before main returns rather than leaving it to
  // static destruction.
  kelmoadmin::api::cluster::clusterServiceClient.reset();
  fake.Stop();
  return 0;
}
