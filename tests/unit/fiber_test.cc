// Fibers on one I/O thread: a fiber's wait (a socket, a time, a condition,
// a task on another thread) suspends that fiber only, the thread goes on
// with the others; every wait also works outside a fiber; deadlines fire;
// stacks are reused; a scheduler that goes away leaves its suspended fibers
// alone.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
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

}  // namespace
}  // namespace kelmoadmin::platform::fiber
