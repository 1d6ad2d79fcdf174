// The Redis client in the mode "cluster" under a steady load, and with one
// master lost.
//   bench_cluster_bench threads seconds
// Starts a three-master cluster of its own (redis-server on free loopback
// ports), connects the client to it as the service does, then:
//   steady  `threads` threads send SET and GET of keys on every master for
//           `seconds`; the connections the masters received meanwhile
//           (INFO stats total_connections_received before and after, less
//           the INFO connections themselves) are the links the client opened;
//           the sockets in TIME-WAIT are counted at the end;
//   lost    one master killed (the others told to serve their slots on), the
//           same load for `seconds`: the slot-map loads of the client per
//           second, the failed commands (those of the lost master's slots)
//           and the failures on the masters still up.
// Prints "name value" lines.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "redislib/redislib.h"
#include "support/redis_procs.h"

using namespace kelmoadmin;
using Clock = std::chrono::steady_clock;

namespace {

long long ConnectionsReceived(const std::string& addr) {
  std::string v = testsupport::InfoField(addr, "stats", "total_connections_received");
  return v.empty() ? -1 : std::stoll(v);
}

// TCP sockets of this network namespace in TIME-WAIT (state 06).
int TimeWaitSockets() {
  int n = 0;
  for (const char* file : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if (state == "06") ++n;
    }
  }
  return n;
}

struct Outcome {
  long long ok = 0;
  long long failed = 0;
};

// Every thread goes round the keys, one SET or GET at a time. keys[i] lives on
// master i; failures are counted per master.
std::vector<Outcome> Load(int threads, double seconds, const std::vector<std::string>& keys) {
  std::vector<std::vector<Outcome>> per_thread(threads, std::vector<Outcome>(keys.size()));
  std::atomic<bool> stop{false};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      auto& mine = per_thread[t];
      for (size_t i = t; !stop.load(std::memory_order_relaxed); ++i) {
        const size_t k = i % keys.size();
        const bool ok = (i / keys.size()) % 2 == 0 ? redislib::RedisSet(keys[k], {std::string("v")}).ok()
                                                   : redislib::RedisGet(keys[k]).ok();
        (ok ? mine[k].ok : mine[k].failed) += 1;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& th : pool) th.join();
  std::vector<Outcome> total(keys.size());
  for (const auto& mine : per_thread) {
    for (size_t k = 0; k < keys.size(); ++k) {
      total[k].ok += mine[k].ok;
      total[k].failed += mine[k].failed;
    }
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s threads seconds\n", argv[0]);
    return 2;
  }
  const int threads = std::atoi(argv[1]);
  const double seconds = std::atof(argv[2]);
  try {
    testsupport::PrivateCluster cluster;
    if (Status st = redislib::InitRedis("cluster", "", cluster.StartNodes()); !st.ok()) {
      std::fprintf(stderr, "connect: %s\n", st.message().c_str());
      return 1;
    }
    std::vector<std::string> keys;
    for (int m = 0; m < 3; ++m) keys.push_back(cluster.KeyOn(m, "bench"));

    Load(threads, 1, keys);  // the pools fill
    std::vector<long long> before;
    for (const auto& m : cluster.masters) before.push_back(ConnectionsReceived(m->addr()));
    const auto started = Clock::now();
    auto steady = Load(threads, seconds, keys);
    const double took = std::chrono::duration<double>(Clock::now() - started).count();
    long long opened = 0;
    for (size_t m = 0; m < cluster.masters.size(); ++m) {
      opened += ConnectionsReceived(cluster.masters[m]->addr()) - before[m] - 1;  // less the INFO's own
    }
    long long ok = 0, failed = 0;
    for (const auto& o : steady) {
      ok += o.ok;
      failed += o.failed;
    }
    std::printf("steady_commands_per_sec %.0f\n", ok / took);
    std::printf("steady_failed %lld\n", failed);
    std::printf("steady_connections_opened %lld\n", opened);
    std::printf("steady_connections_per_command %.6f\n", ok > 0 ? static_cast<double>(opened) / ok : 0.0);
    std::printf("steady_time_wait_sockets %d\n", TimeWaitSockets());

    for (int m = 1; m < 3; ++m) {
      (void)testsupport::Command(cluster.masters[m]->addr(), {"CONFIG", "SET", "cluster-require-full-coverage", "no"});
    }
    cluster.masters[0]->Kill();
    const long long loads = redislib::SlotMapLoads();
    const auto lost_started = Clock::now();
    auto lost = Load(threads, seconds, keys);
    const double lost_took = std::chrono::duration<double>(Clock::now() - lost_started).count();
    std::printf("lost_slot_map_loads_per_sec %.2f\n", (redislib::SlotMapLoads() - loads) / lost_took);
    std::printf("lost_failed_on_lost_master %lld\n", lost[0].failed);
    std::printf("lost_failed_per_sec %.0f\n", lost[0].failed / lost_took);
    std::printf("lost_ok_on_other_masters %lld\n", lost[1].ok + lost[2].ok);
    std::printf("lost_failed_on_other_masters %lld\n", lost[1].failed + lost[2].failed);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cluster: %s\n", e.what());
    return 1;
  }
  return 0;
}
