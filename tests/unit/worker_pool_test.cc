// The handler pool: every task runs, a task that blocks never holds up the
// others (the pool grows while every worker is busy, up to its cap, and
// shrinks back when idle), a task goes to the worker that went idle last,
// and stopping joins the threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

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

  // And grows again, on the entries the ended threads left.
  Gate again;
  std::atomic<int> blocked{0};
  for (int i = 0; i < 6; ++i)
    pool.Post([&] {
      blocked.fetch_add(1);
      again.Wait();
    });
  EXPECT_TRUE(Eventually([&] { return blocked.load() == 6; }));
  EXPECT_EQ(pool.Threads(), 6u);
  again.Open();
  EXPECT_TRUE(Eventually([&] { return pool.Threads() == 2; })) << pool.Threads();
  pool.Stop();
  EXPECT_EQ(pool.Threads(), 0u);
}

// One task at a time, each posted once the last one's worker is idle again:
// every one runs on that same worker (the last to go idle takes the next
// task; the others sleep on), handed straight to it, never queued. With no
// spinners the workers sleep at once, and each task wakes its one worker.
TEST(WorkerPoolTest, TheWorkerIdleLastTakesTheNextTask) {
  for (size_t spinners : {size_t{0}, size_t{2}}) {
    WorkerPool pool(4, 4, kExtraWorkerIdle, spinners);
    ASSERT_TRUE(Eventually([&] { return pool.IdleThreads() == 4; }));
    std::set<std::thread::id> ran_on;
    for (int i = 0; i < 20; ++i) {
      std::atomic<bool> done{false};
      std::thread::id id;
      pool.Post([&] {
        id = std::this_thread::get_id();
        done = true;
      });
      ASSERT_TRUE(Eventually([&] { return done.load() && pool.IdleThreads() == 4; })) << "task " << i;
      ran_on.insert(id);
    }
    EXPECT_EQ(ran_on.size(), 1u) << "spinners " << spinners;
    auto counts = pool.Counts();
    EXPECT_EQ(counts.queued, 0u);
    EXPECT_EQ(counts.to_looking + counts.to_sleeper, 20u);
  }
}

// An idle worker looks for work only while no thread waits for a core: the
// runnable count of /proc/loadavg against the cores; text it cannot read
// never lets it look.
TEST(WorkerPoolTest, SpareCoreFromTheRunnableCount) {
  struct Case {
    const char* loadavg;
    long cores;
    bool spare;
  };
  const Case cases[] = {
      {"0.50 0.40 0.30 3/512 12345\n", 8, true},
      {"7.90 7.00 6.00 8/604 8300\n", 8, true},
      {"32.29 27.99 19.39 35/604 8300\n", 8, false},
      {"1.00 1.00 1.00 9/100 1\n", 8, false},
      {"1.00 1.00 1.00 12/100 1\n", 16, true},
      {"", 8, false},
      {"1.00 1.00 1.00", 8, false},
      {"1.00 1.00 1.00 x/100 1", 8, false},
      {"1.00 1.00 1.00 3 1", 8, false},
      {"0.1 0.1 0.1 1/10 1", 0, false},
  };
  for (const Case& c : cases) EXPECT_EQ(HasSpareCore(c.loadavg, c.cores), c.spare) << c.loadavg << " on " << c.cores;
}

// Stopping wakes the sleeping workers, drops what is queued and joins
// every thread, those beyond the resident ones included.
TEST(WorkerPoolTest, StopEndsSleepersAndBusyWorkers) {
  WorkerPool pool(2, 5, kExtraWorkerIdle, 0);
  Gate gate;
  std::atomic<int> started{0};
  for (int i = 0; i < 4; ++i)
    pool.Post([&] {
      started.fetch_add(1);
      gate.Wait();
    });
  ASSERT_TRUE(Eventually([&] { return started.load() == 4; }));
  // Every thread is busy: the next task is queued (and one more thread, the
  // last the cap allows, starts for it).
  std::atomic<int> late{0};
  for (int i = 0; i < 3; ++i) pool.Post([&] { late.fetch_add(1); });
  EXPECT_GE(pool.Counts().queued, 1u);
  std::thread opener([&] {
    std::this_thread::sleep_for(20ms);
    gate.Open();
  });
  pool.Stop();
  opener.join();
  EXPECT_EQ(pool.Threads(), 0u);
  EXPECT_EQ(started.load(), 4);
  EXPECT_LE(late.load(), 3);
}

}  // namespace
}  // namespace kelmoadmin::platform::http
