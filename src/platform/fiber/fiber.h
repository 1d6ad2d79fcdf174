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
#include <stdexcept>
#include <string_view>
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

// ---- how many fibers at once ----
// Each fiber maps its stack (two mappings with the guard page) and uses
// memory for what it touches: past the process's mapping limit
// (vm.max_map_count) or its address space, stacks cannot be had, and far
// fewer than that would already take all memory. The cap on live fibers of
// the whole process stays below all of these, so a flood of waiting
// requests is refused rather than run out of stacks.
//
// The default: a quarter of vm.max_map_count, an eighth of the physical
// memory in touched stack pages (16 pages a fiber), and half of a limited
// address space in whole stacks, whichever is least (at least 64).
size_t DefaultMaxFibers();
// Sets the cap (0: the default); takes effect for the next fiber started.
void SetMaxFibers(size_t n);
size_t MaxFibers();
// Fibers started and not yet ended, on every thread.
size_t LiveFibers();

// ---- the stall detector ----
// A fiber's slice (from a resume to its next wait or its end) or a handler
// run on an I/O thread that keeps the thread longer than the bound holds up
// every other connection of that thread: each such slice leaves a release-
// level line naming what ran and for how long (one line a second at most),
// and is counted.
inline constexpr std::chrono::milliseconds kDefaultStallBound{10};
void SetStallBound(Clock::duration bound);
Clock::duration StallBound();
// Slices over the bound so far, in the whole process.
uint64_t Stalls();
// Told of every slice over the bound (tests); empty: none. Set before the
// fibers run.
using StallHook = std::function<void(std::string_view what, Clock::duration took)>;
void SetStallHook(StallHook hook);
// For a slice run outside a fiber on an I/O thread: counts and reports it
// when it took longer than the bound. `what` names the route, never a value
// of the request.
void NoteSlice(std::string_view what, Clock::duration took);

// ---- the lock check ----
// With the check built in (KELMO_LOCK_CHECK), every mutex our code locks is
// counted per thread, and a fiber that suspends while its thread holds one
// (a wait under a lock, which blocks every fiber of the thread that wants
// the lock) is reported at error level and counted, or ends the process
// where KELMO_LOCK_CHECK_ABORT is set.
bool LockCheckBuiltIn();
// Mutexes the calling thread holds now (0 without the check).
size_t LocksHeld();
// Suspensions under a lock so far, in the whole process.
uint64_t LockedSuspends();

// Thrown by Blocking in a fiber of a scheduler whose waits have ended (the
// stop's deadline passed): the task is not run.
class WaitsEnded : public std::runtime_error {
 public:
  WaitsEnded() : std::runtime_error("the service is stopping: waits have ended") {}
};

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
  // as soon as the calling fiber waits or ends. fn must not throw. When no
  // fiber can be had (the cap of live fibers, no memory for a stack), fn runs
  // on the offload thread instead (in place without one).
  void Spawn(void (*fn)(void*), void* arg);
  // The same from outside every fiber, but false (and fn not run) when no
  // fiber can be had. `label` names what runs in the fiber for the stall
  // detector; it must stay valid until the fiber ends.
  bool TrySpawn(void (*fn)(void*), void* arg, std::string_view label = {});
  // Names what the calling fiber runs from now on, for the stall detector.
  static void Label(std::string_view label);

  // From any thread: every wait of this scheduler's fibers ends by `at`
  // (a wait on a descriptor times out, a sleep ends early, a condition
  // variable's wait times out), and so does every wait begun afterwards;
  // Blocking no longer hands out tasks (WaitsEnded). For a stop, so that a
  // request held by a peer that does not answer still gets its answer
  // before the server closes.
  void EndWaitsAt(Clock::time_point at);

  // How long the thread has been in its current slice (a fiber's run, or
  // one marked with SliceBegins and SliceEnds), zero outside one; from any
  // thread, so a server can tell a thread held up from a free one.
  Clock::duration InSliceFor() const;
  // Marks work run on the thread outside the fibers (an inline handler).
  void SliceBegins(Clock::time_point start);
  void SliceEnds();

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

// A deadline of the scheduler: at `at`, fire(arg) runs on the scheduler's
// thread, outside every fiber, unless the entry was removed. An entry
// without a deadline (Clock::time_point::max()) fires only when the
// scheduler's waits end (EndWaitsAt).
struct TimerEntry {
  Clock::time_point at;
  void (*fire)(void*) = nullptr;
  void* arg = nullptr;
  // Where the scheduler holds it: its place in the deadline heap, or the
  // list of waits without a deadline.
  size_t heap_index = 0;
  TimerEntry* prev = nullptr;
  TimerEntry* next = nullptr;
  bool listed = false;
  bool in_heap = false;
};
void AddTimer(Scheduler* s, TimerEntry* e);
void RemoveTimer(Scheduler* s, TimerEntry* e);
// On the scheduler's thread, outside every fiber: runs f until it waits again.
void ResumeNow(Fiber* f);

}  // namespace detail

}  // namespace kelmoadmin::platform::fiber
