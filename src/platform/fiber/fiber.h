// Fibers: a request's own thread of execution on the I/O thread that read it.
//
// A fiber runs on a stack of its own and is suspended, not blocked, while it
// waits: for a socket (WaitFd), for a time (SleepUntil), for another thread
// (CondVar, Blocking). Its I/O thread meanwhile serves the other connections
// and resumes the other fibers whose waits are over, so a slow database,
// Redis, cluster service or box stalls only the requests that wait on it,
// and a wait costs no thread switch of the system.
//
// Every wait also works outside a fiber: on any other thread it blocks that
// thread (poll(2), a sleep, a condition variable, the task run in place), so
// the clients under it have one code path for both.
//
// A fiber never moves to another thread; thread_local data stays the
// thread's, shared by its fibers (what a fiber keeps there must not cross a
// wait). A mutex must not be held across a wait: another fiber of the same
// thread that tries to take it would block the thread the holder needs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace boost::asio {
class io_context;
}

namespace kelmoadmin::platform::fiber {

using Clock = std::chrono::steady_clock;
using Task = std::function<void()>;

// The stack of each fiber: reserved address space, of which only what a
// fiber touches becomes memory; a guard page below it turns an overflow into
// a fault instead of a silent overwrite.
inline constexpr size_t kStackSize = 512 << 10;
// Finished fibers kept per I/O thread, with their stacks, for the next ones.
inline constexpr size_t kKeptFibers = 256;

struct Fiber;
class Scheduler;

// True while the caller runs in a fiber.
bool InFiber();

// The fibers of one I/O thread. Made for an io_context that one thread runs;
// every member but Wake runs on that thread.
class Scheduler {
 public:
  // offload runs a task on another thread (a worker pool); Blocking uses it.
  // Without one, Blocking runs its task in place.
  Scheduler(boost::asio::io_context& ioc, std::function<void(Task)> offload);
  // Fibers still suspended are left as they are (their stacks are not
  // unwound): a stop does not wait for a database that does not answer.
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // The scheduler of the calling thread from now on; the thread that runs
  // the io_context calls it before it runs anything else.
  void Attach();
  static Scheduler* Current();

  // Runs fn(arg) in a new fiber: at once when called outside a fiber, else
  // as soon as the calling fiber waits or ends. fn must not throw.
  void Spawn(void (*fn)(void*), void* arg);

  // Fibers started and not yet ended.
  size_t Live() const;
  // Fibers kept with their stacks for reuse.
  size_t Kept() const;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// ---- waits ----

enum class Ready : uint8_t {
  kReady,     // the descriptor is ready (or has an error or hang-up to report)
  kTimedOut,  // the deadline passed first
  kFailed,    // the descriptor cannot be waited on
};

inline constexpr int kReadable = 1;
inline constexpr int kWritable = 2;

// Waits until fd is readable and/or writable (events: kReadable |
// kWritable), or until the deadline. A fiber is suspended meanwhile; any
// other thread waits in poll(2). The readiness is a hint: the caller tries
// its read or write and waits again when it would block.
Ready WaitFd(int fd, int events, Clock::time_point deadline);

// The deadline of a wait that may take `limit` at most; none: no deadline.
inline Clock::time_point DeadlineAfter(std::optional<Clock::duration> limit) {
  return limit ? Clock::now() + *limit : Clock::time_point::max();
}

void SleepUntil(Clock::time_point when);
inline void SleepFor(Clock::duration d) { SleepUntil(Clock::now() + d); }
// In a fiber: lets the fibers and handlers of its thread that are ready now
// run first, then goes on. Elsewhere: nothing.
void Yield();

namespace detail {
// Runs task on the scheduler's offload thread and suspends the calling fiber
// until it has run. False when there is no fiber or no offload thread: the
// caller runs the task itself.
bool RunElsewhere(const std::function<void()>& task);
}  // namespace detail

namespace detail {
// Hands fn to run(task), which runs task elsewhere while the calling fiber
// waits and returns false when it cannot (fn then runs in place), and gives
// back what fn returned or throws what it threw. Outside a fiber, fn runs in
// place.
template <class F, class Run>
auto HandOver(F& fn, Run&& run) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    auto wrapped = [&] {
      fn();
      return true;
    };
    (void)HandOver(wrapped, run);
  } else {
    if (!InFiber()) return fn();
    std::exception_ptr failed;
    std::optional<R> out;
    const bool moved = run([&] {
      try {
        out.emplace(fn());
      } catch (...) {
        failed = std::current_exception();
      }
    });
    if (!moved) return fn();
    if (failed) std::rethrow_exception(failed);
    return std::move(*out);
  }
}
}  // namespace detail

// Runs fn on a worker thread while the calling fiber waits, and gives back
// what it returned (or throws what it threw); outside a fiber, runs fn in
// place. For work that blocks its thread in ways the waits above do not
// cover: a library's own blocking calls, long file work.
template <class F>
auto Blocking(F&& fn) -> std::invoke_result_t<F&> {
  return detail::HandOver(fn, [](const std::function<void()>& task) { return detail::RunElsewhere(task); });
}

// ---- the parts the waits above are made of, for CondVar ----
namespace detail {

Fiber* Current();
// Suspends the calling fiber until Wake(f) or ResumeNow(f).
void Suspend();
// From any thread: f runs again on its own thread, soon. Once per Suspend.
void Wake(Fiber* f);
Scheduler* SchedulerOf(Fiber* f);

// A deadline on the scheduler's clock list: at `at`, fire(arg) runs on the
// scheduler's thread, outside every fiber, unless the entry was removed.
struct TimerEntry {
  Clock::time_point at;
  void (*fire)(void*) = nullptr;
  void* arg = nullptr;
  TimerEntry* prev = nullptr;
  TimerEntry* next = nullptr;
  bool listed = false;
};
void AddTimer(Scheduler* s, TimerEntry* e);
void RemoveTimer(Scheduler* s, TimerEntry* e);
// On the scheduler's thread, outside every fiber: runs f until it waits again.
void ResumeNow(Fiber* f);

}  // namespace detail

}  // namespace kelmoadmin::platform::fiber
