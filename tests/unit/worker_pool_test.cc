// The handler pool: every task runs, a task that blocks never holds up the
// others (the pool grows while every worker is busy, up to its cap, and
// shrinks back when idle), and stopping joins the threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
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

// A gate that blocked tasks wait on until it opens.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  void Wait() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return open; });
  }
  void Open() {
    {
      std::lock_guard lock(mu);
      open = true;
    }
    cv.notify_all();
  }
};

bool Eventually(const std::function<bool()>& pred) {
  for (int i = 0; i < 400; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

TEST(WorkerPoolTest, GrowsWhileEveryWorkerIsBusyUpToTheCapAndShrinksBack) {
  WorkerPool pool(2, 6, 200ms);
  EXPECT_EQ(pool.Threads(), 2u);
  Gate gate;
  for (int i = 0; i < 5; ++i) pool.Post([&] { gate.Wait(); });
  // Five blocked tasks on two resident workers: a quick one still runs.
  std::atomic<bool> quick{false};
  pool.Post([&] { quick = true; });
  EXPECT_TRUE(Eventually([&] { return quick.load(); }));
  EXPECT_EQ(pool.Threads(), 6u);

  // At the cap, the next task waits for a worker.
  pool.Post([&] { gate.Wait(); });
  std::atomic<bool> queued{false};
  pool.Post([&] { queued = true; });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(queued.load());
  EXPECT_EQ(pool.PeakThreads(), 6u);

  gate.Open();
  EXPECT_TRUE(Eventually([&] { return queued.load(); }));
  // Idle again: back to the resident size, and still serving.
  EXPECT_TRUE(Eventually([&] { return pool.Threads() == 2; })) << pool.Threads();
  std::atomic<int> after{0};
  for (int i = 0; i < 100; ++i) pool.Post([&] { after.fetch_add(1); });
  EXPECT_TRUE(Eventually([&] { return after.load() == 100; }));
  pool.Stop();
  EXPECT_EQ(pool.Threads(), 0u);
}

}  // namespace
}  // namespace kelmoadmin::platform::http
