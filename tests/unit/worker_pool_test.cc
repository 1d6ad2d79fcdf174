// The handler pool: every task runs, a task that blocks never holds up the
// others while workers are free, and stopping joins the threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/http/worker_pool.h"

namespace kelmoadmin::platform::http {
namespace {

using namespace std::chrono_literals;

TEST(WorkerPoolTest, EveryTaskRunsFromManyPosters) {
  std::atomic<int> done{0};
  {
    WorkerPool pool(16);
    std::vector<std::thread> posters;
    for (int p = 0; p < 4; ++p)
      posters.emplace_back([&] {
        for (int i = 0; i < 20000; ++i) pool.Post([&] { done.fetch_add(1); });
      });
    for (auto& t : posters) t.join();
    for (int i = 0; i < 500 && done.load() < 80000; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(done.load(), 80000);
    // Bursts after idle periods still wake sleeping workers.
    for (int round = 0; round < 20; ++round) {
      std::this_thread::sleep_for(2ms);
      pool.Post([&] { done.fetch_add(1); });
    }
    for (int i = 0; i < 200 && done.load() < 80020; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(done.load(), 80020);
  }
}

TEST(WorkerPoolTest, BlockedTasksDoNotHoldUpOthers) {
  WorkerPool pool(8);
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  for (int i = 0; i < 4; ++i)
    pool.Post([&] {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return release; });
    });
  std::atomic<int> quick{0};
  for (int i = 0; i < 200; ++i) {
    pool.Post([&] { quick.fetch_add(1); });
    if (i % 50 == 0) std::this_thread::sleep_for(1ms);
  }
  for (int i = 0; i < 200 && quick.load() < 200; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(quick.load(), 200);
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  pool.Stop();
}

}  // namespace
}  // namespace kelmoadmin::platform::http
