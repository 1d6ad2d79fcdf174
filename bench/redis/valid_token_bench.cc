// ValidToken calls per second through the pool of the mode "alone".
//   bench_valid_token_bench host:port threads seconds
// Prints "validtoken_calls_per_sec <n>" and "token <token>" (a throwaway
// token of this run, so redis-benchmark can send the same HGET).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/util.h"
#include "internal/redis/session_store.h"
#include "redislib/redislib.h"

using namespace kelmoadmin;

// Connects, stores one token, then lets every thread check that same token until the time is up.
// Setup errors end the run before any thread starts.
int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s host:port threads seconds\n", argv[0]);
    return 2;
  }
  const std::string addr = argv[1];
  const int threads = std::atoi(argv[2]);
  const double seconds = std::atof(argv[3]);
  if (Status st = redislib::InitRedis("alone", "", addr); !st.ok()) {
    std::fprintf(stderr, "connect: %s\n", st.message().c_str());
    return 1;
  }
  const std::string token = "bench:" + common::GetUUID();
  // The token must be stored before the threads start, as a lookup that finds it invalid counts as
  // a failure.
  if (Status st = redis::SaveTokenInfo(token, R"({"id":1,"site_id":1,"name":"bench"})"); !st.ok()) {
    std::fprintf(stderr, "token: %s\n", st.message().c_str());
    return 1;
  }

  std::atomic<bool> stop{false};
  std::atomic<long long> calls{0};
  std::atomic<long long> failures{0};
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) {
    pool.emplace_back([&] {
      long long n = 0, bad = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        // Failed checks are included in n, so the printed rate covers all calls and the failures
        // are shown separately.
        if (!redis::ValidToken(token)) ++bad;
        ++n;
      }
      // Each thread counts locally and adds its sums once at the end, which keeps contention on
      // the shared counters out of the measured loop.
      calls += n;
      failures += bad;
    });
  }
  auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : pool) t.join();
  // Read after the joins, so calls still running when stop was set are covered by the time as well
  // as by the count.
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("validtoken_calls_per_sec %.0f\n", static_cast<double>(calls.load()) / elapsed);
  std::printf("failures %lld\n", failures.load());
  std::printf("token %s\n", token.c_str());
  // A single failed check makes the exit status 1, so a script can reject the figure.
  return failures.load() == 0 ? 0 : 1;
}
