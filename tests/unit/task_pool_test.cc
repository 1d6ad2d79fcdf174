// The fixed pools for CPU and file work: a fiber that hands work over waits
// without its thread, no more tasks run at once than the pool has threads,
// what a task returns or throws comes back to its caller, and outside a
// fiber the task runs in place; the CPU pool has a thread per core the
// process may use.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/fiber/cores.h"
#include "platform/fiber/fiber.h"
#include "platform/fiber/task_pool.h"
#include "support/fiber_thread.h"

namespace kelmoadmin::platform::fiber {
namespace {

using namespace std::chrono_literals;

TEST(TaskPool, FibersWaitWhileAtMostItsThreadsRunTheTasks) {
  TaskPool pool("test", 2);
  testsupport::FiberThread io;
  std::atomic<int> running{0}, most{0}, done{0}, ticks{0};
  std::atomic<bool> over{false};
  io.Start([&] {
    while (!over) {
      ++ticks;
      SleepFor(5ms);
    }
  });
  constexpr int kTasks = 12;
  for (int i = 0; i < kTasks; ++i) {
    io.Start([&, i] {
      const int got = pool.Run([&] {
        const int now = ++running;
        int seen = most;
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(30ms);
        --running;
        return i * 2;
      });
      EXPECT_EQ(got, i * 2);
      ++done;
    });
  }
  for (int waited = 0; done < kTasks && waited < 500; ++waited) std::this_thread::sleep_for(10ms);
  over = true;
  EXPECT_EQ(done.load(), kTasks);
  EXPECT_LE(most.load(), 2);
  EXPECT_GT(ticks.load(), 10) << "the I/O thread stood still while the tasks ran";

  io.Run([&] {
    EXPECT_THROW(pool.Run([]() -> int { throw std::runtime_error("task"); }), std::runtime_error);
    pool.Run([&] { EXPECT_NE(std::this_thread::get_id(), io.id()); });
  });
  const auto here = std::this_thread::get_id();
  pool.Run([&] { EXPECT_EQ(std::this_thread::get_id(), here); });
  EXPECT_EQ(pool.Queued(), 0u);
}

TEST(CpuPool, HasAThreadPerCoreOfTheAffinity) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  const int allowed = CPU_COUNT(&all);
  EXPECT_EQ(UsableCores(), static_cast<size_t>(allowed));
  // A child narrowed to two of those CPUs (one when there is only one) sizes
  // its pool, made on first use, by them.
  const int narrowed = std::min(2, allowed);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < narrowed; ++c)
      if (CPU_ISSET(c, &all)) {
        CPU_SET(c, &set);
        ++taken;
      }
    if (::sched_setaffinity(0, sizeof set, &set) != 0) _exit(90);
    _exit(static_cast<int>(std::min<size_t>(CpuPool().threads(), 80)));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), narrowed);
}

}  // namespace
}  // namespace kelmoadmin::platform::fiber
