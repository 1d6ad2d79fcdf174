// Fibers on one I/O thread: a fiber's wait (a socket, a time, a condition,
// a task on another thread) suspends that fiber only, the thread goes on
// with the others; every wait also works outside a fiber; deadlines fire in
// their order; stacks are reused; a scheduler that goes away leaves its
// suspended fibers alone; every wait ends when the scheduler's waits end; no
// fiber past the cap; slices over the stall bound and waits under a lock are
// reported.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/fiber/cond_var.h"
#include "platform/fiber/fiber.h"
#include "support/fiber_thread.h"

namespace kelmoadmin::platform::fiber {
namespace {

using namespace std::chrono_literals;

struct SocketPair {
  int fd[2] = {-1, -1};
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fd), 0); }
  ~SocketPair() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  void Send(char c = 'x') const { ASSERT_EQ(::write(fd[1], &c, 1), 1); }
};

using testsupport::FiberThread;

TEST(FiberTest, AWaitSuspendsItsFiberOnlyAndTheReadinessResumesIt) {
  FiberThread io;
  SocketPair sp;
  std::vector<std::string> order;  // written by the I/O thread's fibers only
  std::promise<void> done;
  io.Start([&] {
    EXPECT_TRUE(InFiber());
    order.push_back("a waits");
    EXPECT_EQ(WaitFd(sp.fd[0], kReadable, Clock::now() + 5s), Ready::kReady);
    char c = 0;
    EXPECT_EQ(::read(sp.fd[0], &c, 1), 1);
    order.push_back("a read");
    done.set_value();
  });
  io.Run([&] {
    order.push_back("b sends");
    sp.Send();
  });
  ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(order, (std::vector<std::string>{"a waits", "b sends", "a read"}));
  EXPECT_EQ(io.OnThread([&] { return io.sched().Live(); }), 0u);
  EXPECT_FALSE(InFiber());
}

TEST(FiberTest, DeadlinesFireWhileTheThreadServesOthers) {
  FiberThread io;
  SocketPair silent;
  std::atomic<int> ticks{0};
  std::promise<Ready> waited;
  const auto start = Clock::now();
  io.Start([&] { waited.set_value(WaitFd(silent.fd[0], kReadable, Clock::now() + 150ms)); });
  // Another fiber of the same thread runs meanwhile.
  io.Start([&] {
    for (int i = 0; i < 5; ++i) {
      SleepFor(10ms);
      ticks.fetch_add(1);
    }
  });
  auto f = waited.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(f.get(), Ready::kTimedOut);
  EXPECT_GE(Clock::now() - start, 150ms);
  EXPECT_EQ(ticks.load(), 5);

  // Sleepers wake in the order of their times, whatever the order they began.
  std::mutex mu;
  std::vector<int> woke;
  std::atomic<int> left{3};
  for (int ms : {60, 20, 40})
    io.Start([&, ms] {
      SleepFor(std::chrono::milliseconds(ms));
      std::lock_guard lock(mu);
      woke.push_back(ms);
      left.fetch_sub(1);
    });
  for (int i = 0; i < 500 && left.load() > 0; ++i) std::this_thread::sleep_for(2ms);
  std::lock_guard lock(mu);
  EXPECT_EQ(woke, (std::vector<int>{20, 40, 60}));
}

TEST(FiberTest, WaitsOutsideAFiberBlockTheCaller) {
  SocketPair sp;
  EXPECT_FALSE(InFiber());
  EXPECT_EQ(WaitFd(sp.fd[0], kReadable, Clock::now() + 30ms), Ready::kTimedOut);
  EXPECT_EQ(WaitFd(sp.fd[1], kWritable, Clock::now() + 1s), Ready::kReady);
  sp.Send();
  EXPECT_EQ(WaitFd(sp.fd[0], kReadable, Clock::time_point::max()), Ready::kReady);
  EXPECT_EQ(WaitFd(-1, kReadable, Clock::now() + 1s), Ready::kFailed);
  const auto here = std::this_thread::get_id();
  EXPECT_EQ(Blocking([&] { return std::this_thread::get_id(); }), here);
  const auto start = Clock::now();
  SleepFor(20ms);
  EXPECT_GE(Clock::now() - start, 20ms);
}

TEST(FiberTest, BlockingRunsElsewhereAndGivesBackItsOutcome) {
  FiberThread io;
  io.Run([&] {
    EXPECT_NE(Blocking([] { return std::this_thread::get_id(); }), io.id());
    EXPECT_EQ(Blocking([] { return std::string("done"); }), "done");
    int ran = 0;
    Blocking([&] { ran = 1; });
    EXPECT_EQ(ran, 1);
    EXPECT_THROW(Blocking([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
    EXPECT_EQ(std::this_thread::get_id(), io.id());
  });
}

TEST(FiberTest, CondVarWakesFibersAndThreadsAndTimesOut) {
  FiberThread io;
  std::mutex mu;
  CondVar cv;
  bool flag = false;

  // A fiber waits; a thread notifies.
  std::promise<bool> got;
  io.Start([&] {
    std::unique_lock lock(mu);
    got.set_value(cv.wait_until(lock, Clock::now() + 5s, [&] { return flag; }));
  });
  std::this_thread::sleep_for(20ms);
  {
    std::lock_guard lock(mu);
    flag = true;
  }
  cv.notify_one();
  auto g = got.get_future();
  ASSERT_EQ(g.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(g.get());

  // A fiber's deadline passes with nobody notifying; the lock is held again.
  io.Run([&] {
    std::unique_lock lock(mu);
    const auto start = Clock::now();
    EXPECT_EQ(cv.wait_for(lock, 40ms), std::cv_status::timeout);
    EXPECT_GE(Clock::now() - start, 40ms);
    EXPECT_TRUE(lock.owns_lock());
  });

  // A thread waits; a fiber notifies. notify_all reaches fibers and threads.
  flag = false;
  std::atomic<int> woken{0};
  std::thread waiter([&] {
    std::unique_lock lock(mu);
    if (cv.wait_for(lock, 5s, [&] { return flag; })) woken.fetch_add(1);
  });
  for (int i = 0; i < 3; ++i)
    io.Start([&] {
      std::unique_lock lock(mu);
      if (cv.wait_until(lock, Clock::now() + 5s, [&] { return flag; })) woken.fetch_add(1);
    });
  std::this_thread::sleep_for(30ms);
  io.Run([&] {
    {
      std::lock_guard lock(mu);
      flag = true;
    }
    cv.notify_all();
  });
  waiter.join();
  for (int i = 0; i < 500 && woken.load() < 4; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(woken.load(), 4);
}

TEST(FiberTest, ThousandsWaitAtOnceAndStacksAreReused) {
  FiberThread io;
  constexpr int kFibers = 2000;
  std::vector<std::unique_ptr<SocketPair>> pairs;
  for (int i = 0; i < kFibers; ++i) pairs.push_back(std::make_unique<SocketPair>());
  std::atomic<int> done{0};
  for (int i = 0; i < kFibers; ++i)
    io.Start([&, i] {
      if (WaitFd(pairs[i]->fd[0], kReadable, Clock::now() + 10s) == Ready::kReady) done.fetch_add(1);
    });
  for (int i = 0; i < 500 && io.OnThread([&] { return io.sched().Live(); }) < kFibers; ++i)
    std::this_thread::sleep_for(2ms);
  EXPECT_EQ(io.OnThread([&] { return io.sched().Live(); }), static_cast<size_t>(kFibers));
  for (auto& p : pairs) p->Send();
  for (int i = 0; i < 1000 && done.load() < kFibers; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(done.load(), kFibers);
  EXPECT_EQ(io.OnThread([&] { return io.sched().Kept(); }), kKeptFibers);
  // The next ones take kept stacks.
  io.Run([] {});
  EXPECT_EQ(io.OnThread([&] { return io.sched().Kept(); }), kKeptFibers);
}

TEST(FiberTest, ASchedulerThatGoesAwayLeavesItsSuspendedFibers) {
  FiberThread io;
  std::mutex mu;
  CondVar cv;
  std::atomic<bool> waiting{false};
  io.Start([&] {
    std::unique_lock lock(mu);
    waiting = true;
    cv.wait(lock);
    ADD_FAILURE() << "resumed after its scheduler went away";
  });
  for (int i = 0; i < 500 && !waiting.load(); ++i) std::this_thread::sleep_for(2ms);
  ASSERT_TRUE(waiting.load());
  io.DropScheduler();
  cv.notify_all();  // finds the fiber, whose thread is gone: nothing runs
}

TEST(FiberTest, ManyDeadlinesFireInTheirOrderThoughSomeAreTakenAway) {
  FiberThread io;
  std::mutex mu;
  CondVar cv;
  std::vector<int> woke;  // by the I/O thread only
  std::atomic<int> left{0};
  std::mt19937 rng(7);
  std::vector<int> sleeps;
  for (int i = 0; i < 300; ++i) sleeps.push_back(20 + static_cast<int>(rng() % 200));
  // Waiters whose long deadlines are taken away early by a notify.
  bool go = false;
  for (int i = 0; i < 100; ++i)
    io.Start([&] {
      std::unique_lock lock(mu);
      EXPECT_TRUE(cv.wait_for(lock, 1h, [&] { return go; }));
    });
  left = static_cast<int>(sleeps.size());
  // Far enough ahead that every sleeper has begun before the first time.
  const auto base = Clock::now() + 500ms;
  for (int ms : sleeps)
    io.Start([&, ms] {
      SleepUntil(base + std::chrono::milliseconds(ms));
      woke.push_back(ms);
      left.fetch_sub(1);
    });
  {
    std::lock_guard lock(mu);
    go = true;
  }
  cv.notify_all();
  for (int i = 0; i < 1000 && left.load() > 0; ++i) std::this_thread::sleep_for(2ms);
  ASSERT_EQ(left.load(), 0);
  io.OnThread([&] {
    EXPECT_TRUE(std::is_sorted(woke.begin(), woke.end()));
    return 0;
  });
}

TEST(FiberTest, EveryWaitEndsWhenTheSchedulersWaitsEnd) {
  FiberThread io;
  SocketPair silent;
  std::mutex mu;
  CondVar cv;
  std::atomic<int> ended{0};
  std::promise<Ready> fd_wait;
  const auto start = Clock::now();
  io.Start([&] { fd_wait.set_value(WaitFd(silent.fd[0], kReadable, Clock::time_point::max())); });
  io.Start([&] {
    SleepFor(1h);
    ended.fetch_add(1);
  });
  io.Start([&] {
    std::unique_lock lock(mu);
    if (cv.wait_until(lock, Clock::time_point::max()) == std::cv_status::timeout) ended.fetch_add(1);
  });
  io.Start([&] {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, 1h, [] { return false; })) ended.fetch_add(1);
  });
  std::this_thread::sleep_for(20ms);
  io.sched().EndWaitsAt(Clock::now() + 100ms);
  auto f = fd_wait.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(f.get(), Ready::kTimedOut);
  for (int i = 0; i < 500 && ended.load() < 3; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(ended.load(), 3);
  EXPECT_GE(Clock::now() - start, 100ms);
  EXPECT_EQ(io.OnThread([&] { return io.sched().Live(); }), 0u);

  // Waits begun afterwards end at once; no task is handed out any more.
  io.Run([&] {
    EXPECT_EQ(WaitFd(silent.fd[0], kReadable, Clock::time_point::max()), Ready::kTimedOut);
    SleepFor(1h);
    std::unique_lock lock(mu);
    EXPECT_EQ(cv.wait_for(lock, 1h), std::cv_status::timeout);
    lock.unlock();
    bool ran = false;
    EXPECT_THROW(Blocking([&] { ran = true; }), WaitsEnded);
    EXPECT_FALSE(ran);
  });
}

// A fiber with a label of its own, for the cap and the stall detector.
struct Job {
  std::function<void()> fn;
  static void Run(void* arg) { static_cast<Job*>(arg)->fn(); }
};

TEST(FiberTest, NoFiberIsStartedPastTheCap) {
  FiberThread io;
  std::mutex mu;
  CondVar cv;
  bool go = false;
  const size_t before = LiveFibers();
  SetMaxFibers(before + 3);
  for (int i = 0; i < 3; ++i)
    io.Start([&] {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return go; });
    });
  for (int i = 0; i < 500 && LiveFibers() < before + 3; ++i) std::this_thread::sleep_for(2ms);
  Job job{[] {}};
  EXPECT_FALSE(io.OnThread([&] { return io.sched().TrySpawn(&Job::Run, &job, "GET /one-more"); }));
  // Spawn runs what it cannot start in a fiber on the offload thread, never
  // on the I/O thread.
  std::promise<std::thread::id> where;
  io.Start([&] { where.set_value(std::this_thread::get_id()); });
  auto w = where.get_future();
  ASSERT_EQ(w.wait_for(5s), std::future_status::ready);
  EXPECT_NE(w.get(), io.id());
  {
    std::lock_guard lock(mu);
    go = true;
  }
  cv.notify_all();
  for (int i = 0; i < 500 && LiveFibers() > before; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_TRUE(io.OnThread([&] { return io.sched().TrySpawn(&Job::Run, &job, "GET /one-more"); }));
  SetMaxFibers(0);
  EXPECT_EQ(MaxFibers(), DefaultMaxFibers());
  EXPECT_GE(DefaultMaxFibers(), 64u);
}

TEST(FiberTest, ASliceOverTheBoundIsReportedWithWhatRan) {
  FiberThread io;
  std::mutex mu;
  std::vector<std::pair<std::string, Clock::duration>> seen;
  SetStallHook([&](std::string_view what, Clock::duration took) {
    std::lock_guard lock(mu);
    seen.emplace_back(std::string(what), took);
  });
  const uint64_t stalls = Stalls();
  auto spin = [](Clock::duration d) {
    const auto end = Clock::now() + d;
    while (Clock::now() < end) {
    }
  };
  std::atomic<int> done{0};
  Job slow{[&] {
    SleepFor(1ms);  // the slice after a wait counts on its own
    spin(30ms);
    done.fetch_add(1);
  }};
  Job quick{[&] {
    spin(1ms);
    done.fetch_add(1);
  }};
  io.OnThread([&] {
    return io.sched().TrySpawn(&Job::Run, &slow, "GET /slow") && io.sched().TrySpawn(&Job::Run, &quick, "GET /quick");
  });
  for (int i = 0; i < 500 && done.load() < 2; ++i) std::this_thread::sleep_for(2ms);
  NoteSlice("GET /inline", 12ms);
  NoteSlice("GET /inline-quick", 2ms);
  SetStallHook(nullptr);
  EXPECT_EQ(Stalls() - stalls, 2u);
  std::lock_guard lock(mu);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, "GET /slow");
  EXPECT_GE(seen[0].second, 30ms);
  EXPECT_EQ(seen[1].first, "GET /inline");
}

TEST(FiberTest, AWaitUnderALockIsCaught) {
  if (!LockCheckBuiltIn()) {
    EXPECT_EQ(LocksHeld(), 0u);
    return;
  }
  std::mutex m;
  {
    std::lock_guard lock(m);
    EXPECT_EQ(LocksHeld(), 1u);
  }
  EXPECT_EQ(LocksHeld(), 0u);
  FiberThread io;
  const uint64_t before = LockedSuspends();
  CondVar cv;
  // A condition variable's wait gives the lock back before it suspends.
  io.Run([&] {
    std::unique_lock lock(m);
    EXPECT_EQ(cv.wait_for(lock, 1ms), std::cv_status::timeout);
  });
  EXPECT_EQ(LockedSuspends(), before);
#if defined(NDEBUG)
  io.Run([&] {
    std::lock_guard lock(m);
    SleepFor(1ms);
  });
  EXPECT_EQ(LockedSuspends(), before + 1);
#endif
}

}  // namespace
}  // namespace kelmoadmin::platform::fiber
