#include "platform/fiber/fiber.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/context/fiber.hpp>
#include <boost/context/preallocated.hpp>
#include <boost/context/stack_context.hpp>

#include "log/log.h"

#if defined(__SANITIZE_THREAD__)
#define KELMO_FIBER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KELMO_FIBER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KELMO_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELMO_FIBER_ASAN 1
#endif
#endif

#if defined(KELMO_FIBER_TSAN)
#include <sanitizer/tsan_interface.h>
#endif
#if defined(KELMO_FIBER_ASAN)
#include <sanitizer/common_interface_defs.h>
#endif

namespace kelmoadmin::platform::fiber {

namespace asio = boost::asio;
namespace ctx = boost::context;

namespace {

constexpr size_t kGuard = 4096;
// Ready descriptors taken from the kernel at once.
constexpr int kHarvest = 64;

thread_local Scheduler* tl_scheduler = nullptr;
thread_local Fiber* tl_current = nullptr;

// Live fibers of the process and their cap (0: not read yet, the default).
std::atomic<size_t> g_live{0};
std::atomic<size_t> g_max_fibers{0};

std::atomic<int64_t> g_stall_bound_ns{std::chrono::nanoseconds(kDefaultStallBound).count()};
std::atomic<uint64_t> g_stalls{0};
std::atomic<int64_t> g_stall_logged_ms{0};
std::mutex g_stall_hook_mu;
StallHook g_stall_hook;

std::atomic<uint64_t> g_locked_suspends{0};
std::atomic<int64_t> g_locked_logged_ms{0};

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// True at most once a second per gate: the lines of a flood are one line.
bool OncePerSecond(std::atomic<int64_t>& gate) {
  const int64_t now = SteadyMs();
  int64_t last = gate.load(std::memory_order_relaxed);
  return now - last >= 1000 && gate.compare_exchange_strong(last, now, std::memory_order_relaxed);
}

// The longest label a fiber keeps (a method and a route path).
constexpr size_t kLabelBytes = 120;

// The stack context boost::context is given: the stack belongs to the fiber
// record below and outlives each run on it.
struct KeptStack {
  ctx::stack_context sc;
  ctx::stack_context allocate() { return sc; }
  void deallocate(ctx::stack_context&) noexcept {}
};

}  // namespace

// What the fibers of a scheduler share with the threads that wake them: the
// io_context to post to, as long as it is there.
struct WakeTarget {
  std::mutex mu;
  asio::io_context* ioc = nullptr;
};

struct Fiber {
  Scheduler* sched = nullptr;
  std::shared_ptr<WakeTarget> wake;
  char* map = nullptr;  // the mapping: guard page, then the stack
  size_t map_size = 0;
  ctx::fiber cont;  // where the fiber goes on when it is resumed
  ctx::fiber back;  // where its scheduler goes on when the fiber waits
  void (*fn)(void*) = nullptr;
  void* arg = nullptr;
  bool finished = false;
  // What runs in it, for the stall detector; kept in the fiber, since what
  // the label names may end with the fiber's task.
  char label[kLabelBytes];
  size_t label_size = 0;
#if defined(KELMO_FIBER_TSAN)
  void* tsan = nullptr;
#endif
#if defined(KELMO_FIBER_ASAN)
  void* asan_fake = nullptr;
#endif

  char* StackBottom() const { return map + kGuard; }
  size_t StackSize() const { return map_size - kGuard; }
};

struct Scheduler::Impl {
  Impl(asio::io_context& io, std::function<void(Task)> off)
      : ioc(io), offload(std::move(off)), wake(std::make_shared<WakeTarget>()), ready_sd(io), timer(io) {
    wake->ioc = &ioc;
  }

  asio::io_context& ioc;
  std::function<void(Task)> offload;
  std::shared_ptr<WakeTarget> wake;
  std::vector<Fiber*> kept;
  size_t live = 0;
  // The start of the slice running now (steady clock, in its ticks); 0: none.
  std::atomic<Clock::rep> slice_start{0};

  // The descriptors fibers wait on: one-shot registrations in an epoll set of
  // this thread's own, whose readiness asio reports.
  int epfd = -1;
  asio::posix::stream_descriptor ready_sd;
  bool harvesting = false;

  // Deadlines in a binary heap, the earliest on top; the timer is set for
  // it. Waits without a deadline are listed apart, for EndWaitsAt.
  std::vector<detail::TimerEntry*> heap;
  detail::TimerEntry* untimed = nullptr;
  asio::steady_timer timer;
  bool armed = false;
  Clock::time_point armed_at{};
  // Every wait ends by this time (EndWaitsAt); none: the end of time.
  Clock::time_point ends_at = Clock::time_point::max();

#if defined(KELMO_FIBER_TSAN)
  void* main_tsan = nullptr;
#endif
#if defined(KELMO_FIBER_ASAN)
  void* main_fake = nullptr;
  const void* main_bottom = nullptr;
  size_t main_size = 0;
#endif

  void ArmReady();
  void Harvest();
  void Arm(Clock::time_point at);
  void OnTimer();
  void EndWaits(Clock::time_point at);

  void HeapSwap(size_t a, size_t b) {
    std::swap(heap[a], heap[b]);
    heap[a]->heap_index = a;
    heap[b]->heap_index = b;
  }
  void SiftUp(size_t i) {
    while (i > 0) {
      const size_t parent = (i - 1) / 2;
      if (!(heap[i]->at < heap[parent]->at)) return;
      HeapSwap(i, parent);
      i = parent;
    }
  }
  void SiftDown(size_t i) {
    for (;;) {
      const size_t l = 2 * i + 1, r = l + 1;
      size_t least = i;
      if (l < heap.size() && heap[l]->at < heap[least]->at) least = l;
      if (r < heap.size() && heap[r]->at < heap[least]->at) least = r;
      if (least == i) return;
      HeapSwap(i, least);
      i = least;
    }
  }
  void HeapPush(detail::TimerEntry* e) {
    e->heap_index = heap.size();
    e->in_heap = true;
    heap.push_back(e);
    SiftUp(e->heap_index);
  }
  void HeapRemove(detail::TimerEntry* e) {
    const size_t i = e->heap_index;
    e->in_heap = false;
    if (i + 1 != heap.size()) {
      HeapSwap(i, heap.size() - 1);
      heap.pop_back();
      SiftDown(i);
      SiftUp(i);
    } else {
      heap.pop_back();
    }
  }
  void ListUntimed(detail::TimerEntry* e) {
    e->prev = nullptr;
    e->next = untimed;
    if (untimed) untimed->prev = e;
    untimed = e;
    e->listed = true;
  }
  void UnlistUntimed(detail::TimerEntry* e) {
    (e->prev ? e->prev->next : untimed) = e->next;
    if (e->next) e->next->prev = e->prev;
    e->prev = e->next = nullptr;
    e->listed = false;
  }
  void Remove(detail::TimerEntry* e) {
    if (e->in_heap) HeapRemove(e);
    if (e->listed) UnlistUntimed(e);
  }
};

namespace {

// ---- switching, with the sanitizers told of each stack change ----

void EnterFiber(Scheduler::Impl& s, Fiber* f) {
#if defined(KELMO_FIBER_TSAN)
  __tsan_switch_to_fiber(f->tsan, 0);
#endif
#if defined(KELMO_FIBER_ASAN)
  __sanitizer_start_switch_fiber(&s.main_fake, f->StackBottom(), f->StackSize());
#endif
  (void)s;
  f->cont = std::move(f->cont).resume();
#if defined(KELMO_FIBER_ASAN)
  __sanitizer_finish_switch_fiber(s.main_fake, nullptr, nullptr);
#endif
}

// In the fiber: back to the scheduler, until the fiber is resumed.
void LeaveFiber(Scheduler::Impl& s, Fiber* f) {
#if defined(KELMO_FIBER_TSAN)
  __tsan_switch_to_fiber(s.main_tsan, 0);
#endif
#if defined(KELMO_FIBER_ASAN)
  __sanitizer_start_switch_fiber(&f->asan_fake, s.main_bottom, s.main_size);
#endif
  (void)s;
  f->back = std::move(f->back).resume();
#if defined(KELMO_FIBER_ASAN)
  __sanitizer_finish_switch_fiber(f->asan_fake, &s.main_bottom, &s.main_size);
#endif
}

void FreeFiber(Fiber* f) {
#if defined(KELMO_FIBER_TSAN)
  if (f->tsan) __tsan_destroy_fiber(f->tsan);
#endif
  ::munmap(f->map, f->map_size);
  delete f;
}

Fiber* NewFiber(Scheduler* sched, const std::shared_ptr<WakeTarget>& wake) {
  const size_t size = kStackSize + kGuard;
  void* map =
      ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (map == MAP_FAILED) return nullptr;
  if (::mprotect(map, kGuard, PROT_NONE) != 0) {
    ::munmap(map, size);
    return nullptr;
  }
  auto* f = new (std::nothrow) Fiber;
  if (f == nullptr) {
    ::munmap(map, size);
    return nullptr;
  }
  f->sched = sched;
  f->wake = wake;
  f->map = static_cast<char*>(map);
  f->map_size = size;
#if defined(KELMO_FIBER_TSAN)
  f->tsan = __tsan_create_fiber(0);
#endif
  return f;
}

void ReportStall(std::string_view what, Clock::duration took) {
  g_stalls.fetch_add(1, std::memory_order_relaxed);
  if (what.empty()) what = "a fiber";
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  if (OncePerSecond(g_stall_logged_ms)) {
    const auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(StallBound()).count();
    log::Release("fiber: %s kept its I/O thread for %dms (bound %dms)", what, ms, bound);
  }
  std::lock_guard lock(g_stall_hook_mu);
  if (g_stall_hook) g_stall_hook(what, took);
}

// A fiber waiting on a descriptor.
struct FdWaiter {
  Fiber* fiber = nullptr;
  int fd = -1;
  int epfd = -1;
  Ready result = Ready::kReady;
  detail::TimerEntry deadline;
};

void FdDeadline(void* arg) {
  auto* w = static_cast<FdWaiter*>(arg);
  // Still armed: disarmed here, so no later readiness names this waiter.
  ::epoll_ctl(w->epfd, EPOLL_CTL_DEL, w->fd, nullptr);
  w->result = Ready::kTimedOut;
  detail::ResumeNow(w->fiber);
}

void SleepOver(void* arg) { detail::ResumeNow(static_cast<Fiber*>(arg)); }

Ready PollFd(int fd, int events, Clock::time_point deadline) {
  if (fd < 0) return Ready::kFailed;
  pollfd p{};
  p.fd = fd;
  p.events = static_cast<short>(((events & kReadable) ? POLLIN : 0) | ((events & kWritable) ? POLLOUT : 0));
  for (;;) {
    int timeout = -1;
    if (deadline != Clock::time_point::max()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      timeout = left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, 1 << 30));
    }
    const int n = ::poll(&p, 1, timeout);
    if (n > 0) return (p.revents & POLLNVAL) ? Ready::kFailed : Ready::kReady;
    if (n == 0) {
      if (timeout < 0 || Clock::now() >= deadline) return Ready::kTimedOut;
      continue;  // woken a moment early
    }
    if (errno != EINTR) return Ready::kFailed;
  }
}

}  // namespace

void Scheduler::Impl::ArmReady() {
  ready_sd.async_wait(asio::posix::stream_descriptor::wait_read, [this](const boost::system::error_code& ec) {
    if (ec) return;
    Harvest();
    ArmReady();
  });
}

void Scheduler::Impl::Harvest() {
  epoll_event events[kHarvest];
  for (;;) {
    const int n = ::epoll_wait(epfd, events, kHarvest, 0);
    if (n <= 0) return;
    // Each registration is one-shot and names its waiter: every one is
    // resumed once, and resuming one cannot touch another's.
    for (int i = 0; i < n; ++i) {
      auto* w = static_cast<FdWaiter*>(events[i].data.ptr);
      Remove(&w->deadline);
      detail::ResumeNow(w->fiber);
    }
    if (n < kHarvest) return;
  }
}

void Scheduler::Impl::Arm(Clock::time_point at) {
  armed = true;
  armed_at = at;
  timer.expires_at(at);
  timer.async_wait([this, at](const boost::system::error_code& ec) {
    // Set again for an earlier deadline meanwhile: that wait fires instead.
    if (ec || !armed || armed_at != at) return;
    armed = false;
    OnTimer();
  });
}

void Scheduler::Impl::OnTimer() {
  const auto now = Clock::now();
  // Each entry leaves the heap before it fires; what its fiber does then
  // (new deadlines, removing others) meets a heap in order.
  while (!heap.empty() && heap.front()->at <= now) {
    detail::TimerEntry* e = heap.front();
    HeapRemove(e);
    e->fire(e->arg);
  }
  if (heap.empty()) return;
  if (!armed || heap.front()->at < armed_at) Arm(heap.front()->at);
}

void Scheduler::Impl::EndWaits(Clock::time_point at) {
  if (at >= ends_at) return;
  ends_at = at;
  // Lowering every key to at most `at` keeps the heap's order.
  for (detail::TimerEntry* e : heap) e->at = std::min(e->at, at);
  while (untimed != nullptr) {
    detail::TimerEntry* e = untimed;
    UnlistUntimed(e);
    e->at = at;
    HeapPush(e);
  }
  if (!heap.empty() && (!armed || heap.front()->at < armed_at)) Arm(heap.front()->at);
}

Scheduler::Scheduler(asio::io_context& ioc, std::function<void(Task)> offload)
    : impl_(std::make_unique<Impl>(ioc, std::move(offload))) {
  impl_->epfd = ::epoll_create1(EPOLL_CLOEXEC);
  if (impl_->epfd < 0) {
    log::Error("fiber: epoll_create1: %s", std::strerror(errno));
    return;
  }
  boost::system::error_code ec;
  impl_->ready_sd.assign(impl_->epfd, ec);
  if (ec) {
    log::Error("fiber: cannot watch the epoll set: %s", ec.message());
    return;
  }
  impl_->ArmReady();
}

Scheduler::~Scheduler() {
  {
    std::lock_guard lock(impl_->wake->mu);
    impl_->wake->ioc = nullptr;
  }
  boost::system::error_code ec;
  impl_->timer.cancel();
  if (impl_->ready_sd.is_open()) impl_->ready_sd.close(ec);  // closes the epoll set too
  for (Fiber* f : impl_->kept) FreeFiber(f);
  // The fibers left suspended never end: they no longer count.
  g_live.fetch_sub(impl_->live, std::memory_order_relaxed);
  if (tl_scheduler == this) tl_scheduler = nullptr;
}

void Scheduler::Attach() {
  tl_scheduler = this;
#if defined(KELMO_FIBER_TSAN)
  impl_->main_tsan = __tsan_get_current_fiber();
#endif
}

Scheduler* Scheduler::Current() { return tl_scheduler; }

size_t Scheduler::Kept() const { return impl_->kept.size(); }

size_t Scheduler::Live() const { return impl_->live; }

Clock::duration Scheduler::InSliceFor() const {
  const Clock::rep start = impl_->slice_start.load(std::memory_order_relaxed);
  if (start == 0) return Clock::duration::zero();
  return Clock::now().time_since_epoch() - Clock::duration(start);
}

void Scheduler::SliceBegins(Clock::time_point start) {
  impl_->slice_start.store(start.time_since_epoch().count(), std::memory_order_relaxed);
}

void Scheduler::SliceEnds() { impl_->slice_start.store(0, std::memory_order_relaxed); }

void Scheduler::EndWaitsAt(Clock::time_point at) {
  if (tl_scheduler == this) return impl_->EndWaits(at);
  asio::post(impl_->ioc, [s = impl_.get(), at] { s->EndWaits(at); });
}

void Scheduler::Label(std::string_view label) {
  Fiber* f = tl_current;
  if (f == nullptr) return;
  f->label_size = std::min(label.size(), kLabelBytes);
  std::memcpy(f->label, label.data(), f->label_size);
}

void Scheduler::Spawn(void (*fn)(void*), void* arg) {
  Impl& s = *impl_;
  if (tl_current != nullptr) {
    // Fibers are started from the scheduler's own stack only.
    asio::post(s.ioc, [this, fn, arg] { Spawn(fn, arg); });
    return;
  }
  if (TrySpawn(fn, arg)) return;
  // No fiber to be had: the task runs on a thread of its own, never on
  // this one, where its waits would hold every other fiber up.
  if (s.offload) return s.offload([fn, arg] { fn(arg); });
  fn(arg);
}

bool Scheduler::TrySpawn(void (*fn)(void*), void* arg, std::string_view label) {
  Impl& s = *impl_;
  if (tl_current != nullptr) return false;
  // Taken before the stack, so the threads starting fibers at once never
  // pass the cap together.
  if (g_live.fetch_add(1, std::memory_order_relaxed) >= MaxFibers()) {
    g_live.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }
  Fiber* f = nullptr;
  if (!s.kept.empty()) {
    f = s.kept.back();
    s.kept.pop_back();
  } else {
    f = NewFiber(this, s.wake);
  }
  if (f == nullptr) {
    g_live.fetch_sub(1, std::memory_order_relaxed);
    static std::atomic<int64_t> logged{0};
    if (OncePerSecond(logged)) log::Error("fiber: no stack for a new fiber: %s", std::strerror(errno));
    return false;
  }
  f->fn = fn;
  f->arg = arg;
  f->finished = false;
  f->label_size = std::min(label.size(), kLabelBytes);
  std::memcpy(f->label, label.data(), f->label_size);
  ctx::stack_context sc;
  sc.size = f->StackSize();
  sc.sp = f->map + f->map_size;
  f->cont = ctx::fiber(std::allocator_arg, ctx::preallocated(sc.sp, sc.size, sc), KeptStack{sc},
                       [f](ctx::fiber&& back) -> ctx::fiber {
                         f->back = std::move(back);
                         Impl& sched = f->sched->impl();
#if defined(KELMO_FIBER_ASAN)
                         __sanitizer_finish_switch_fiber(nullptr, &sched.main_bottom, &sched.main_size);
#endif
                         try {
                           f->fn(f->arg);
                         } catch (const ctx::detail::forced_unwind&) {
                           throw;
                         } catch (const std::exception& e) {
                           log::Error("fiber: a task ended with an exception: %s", e.what());
                         } catch (...) {
                           log::Error("fiber: a task ended with an exception");
                         }
                         f->finished = true;
#if defined(KELMO_FIBER_TSAN)
                         __tsan_switch_to_fiber(sched.main_tsan, 0);
#endif
#if defined(KELMO_FIBER_ASAN)
                         __sanitizer_start_switch_fiber(nullptr, sched.main_bottom, sched.main_size);
#endif
                         (void)sched;
                         return std::move(f->back);
                       });
  ++s.live;
  detail::ResumeNow(f);
  return true;
}

size_t DefaultMaxFibers() {
  size_t cap = 1 << 20;
  // Two mappings a stack (the guard page splits it).
  std::ifstream maps("/proc/sys/vm/max_map_count");
  size_t map_count = 0;
  if (maps >> map_count && map_count > 0) cap = std::min(cap, map_count / 4);
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && page > 0) cap = std::min(cap, static_cast<size_t>(pages) / 8 / 16);
  rlimit as{};
  if (::getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY)
    cap = std::min(cap, static_cast<size_t>(as.rlim_cur / 2 / (kStackSize + kGuard)));
  return std::max<size_t>(cap, 64);
}

void SetMaxFibers(size_t n) { g_max_fibers.store(n == 0 ? DefaultMaxFibers() : n, std::memory_order_relaxed); }

size_t MaxFibers() {
  size_t n = g_max_fibers.load(std::memory_order_relaxed);
  if (n != 0) return n;
  size_t expected = 0;
  n = DefaultMaxFibers();
  return g_max_fibers.compare_exchange_strong(expected, n, std::memory_order_relaxed) ? n : expected;
}

size_t LiveFibers() { return g_live.load(std::memory_order_relaxed); }

void SetStallBound(Clock::duration bound) {
  g_stall_bound_ns.store(std::chrono::duration_cast<std::chrono::nanoseconds>(bound).count(),
                         std::memory_order_relaxed);
}

Clock::duration StallBound() {
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::nanoseconds(g_stall_bound_ns.load(std::memory_order_relaxed)));
}

uint64_t Stalls() { return g_stalls.load(std::memory_order_relaxed); }

void SetStallHook(StallHook hook) {
  std::lock_guard lock(g_stall_hook_mu);
  g_stall_hook = std::move(hook);
}

void NoteSlice(std::string_view what, Clock::duration took) {
  if (took > StallBound()) ReportStall(what, took);
}

uint64_t LockedSuspends() { return g_locked_suspends.load(std::memory_order_relaxed); }

bool InFiber() { return tl_current != nullptr; }

namespace detail {

Fiber* Current() { return tl_current; }

Scheduler* SchedulerOf(Fiber* f) { return f->sched; }

void ResumeNow(Fiber* f) {
  Scheduler* sched = f->sched;
  Scheduler::Impl& s = sched->impl();
  tl_current = f;
  const auto start = Clock::now();
  s.slice_start.store(start.time_since_epoch().count(), std::memory_order_relaxed);
  EnterFiber(s, f);
  s.slice_start.store(0, std::memory_order_relaxed);
  const auto took = Clock::now() - start;
  tl_current = nullptr;
  if (took > StallBound()) ReportStall(std::string_view(f->label, f->label_size), took);
  if (!f->finished) return;
  --s.live;
  g_live.fetch_sub(1, std::memory_order_relaxed);
  f->fn = nullptr;
  f->arg = nullptr;
  if (s.kept.size() < kKeptFibers) {
    s.kept.push_back(f);
  } else {
    FreeFiber(f);
  }
}

void Suspend() {
  Fiber* f = tl_current;
  if (const size_t held = LocksHeld(); held > 0) {
    g_locked_suspends.fetch_add(1, std::memory_order_relaxed);
#if defined(KELMO_LOCK_CHECK_ABORT)
    std::fprintf(stderr, "fiber: %.*s suspends while its thread holds %zu mutexes\n", static_cast<int>(f->label_size),
                 f->label, held);
    std::abort();
#else
    if (OncePerSecond(g_locked_logged_ms))
      log::Error("fiber: %s suspends while its thread holds %d mutexes",
                 f->label_size ? std::string_view(f->label, f->label_size) : std::string_view("a fiber"), held);
#endif
  }
  LeaveFiber(f->sched->impl(), f);
}

void Wake(Fiber* f) {
  // On the fiber's own thread its scheduler is there for certain.
  if (tl_scheduler == f->sched) {
    asio::post(f->sched->impl().ioc, [f] { ResumeNow(f); });
    return;
  }
  // The fiber's own thread resumes it; the fiber object outlives the wait.
  std::shared_ptr<WakeTarget> target = f->wake;
  std::lock_guard lock(target->mu);
  if (target->ioc == nullptr) return;  // its scheduler is gone: it never runs again
  asio::post(*target->ioc, [f] { ResumeNow(f); });
}

void AddTimer(Scheduler* sched, TimerEntry* e) {
  Scheduler::Impl& s = sched->impl();
  e->at = std::min(e->at, s.ends_at);
  if (e->at == Clock::time_point::max()) return s.ListUntimed(e);
  s.HeapPush(e);
  if (!s.armed || e->at < s.armed_at) s.Arm(e->at);
}

void RemoveTimer(Scheduler* sched, TimerEntry* e) { sched->impl().Remove(e); }

bool RunElsewhere(const std::function<void()>& task) {
  Fiber* f = tl_current;
  if (f == nullptr || !f->sched->impl().offload) return false;
  // The task works on this fiber's stack, so its wait cannot be cut short:
  // once the waits have ended, no task is handed out.
  if (Clock::now() >= f->sched->impl().ends_at) throw WaitsEnded();
  f->sched->impl().offload([&task, f] {
    task();
    Wake(f);
  });
  Suspend();
  return true;
}

}  // namespace detail

Ready WaitFd(int fd, int events, Clock::time_point deadline) {
  Fiber* f = tl_current;
  if (f == nullptr) return PollFd(fd, events, deadline);
  Scheduler::Impl& s = f->sched->impl();
  if (s.epfd < 0) return PollFd(fd, events, deadline);
  FdWaiter w;
  w.fiber = f;
  w.fd = fd;
  w.epfd = s.epfd;
  epoll_event ev{};
  ev.events =
      EPOLLONESHOT | ((events & kReadable) ? EPOLLIN | EPOLLRDHUP : 0u) | ((events & kWritable) ? EPOLLOUT : 0u);
  ev.data.ptr = &w;
  // Registered once per descriptor and thread; each wait arms it again.
  if (::epoll_ctl(s.epfd, EPOLL_CTL_MOD, fd, &ev) != 0) {
    if (errno != ENOENT || ::epoll_ctl(s.epfd, EPOLL_CTL_ADD, fd, &ev) != 0) return PollFd(fd, events, deadline);
  }
  w.deadline.at = deadline;
  w.deadline.fire = FdDeadline;
  w.deadline.arg = &w;
  detail::AddTimer(f->sched, &w.deadline);
  detail::Suspend();
  detail::RemoveTimer(f->sched, &w.deadline);
  return w.result;
}

void Yield() {
  Fiber* f = tl_current;
  if (f == nullptr) return;
  detail::Wake(f);
  detail::Suspend();
}

void SleepUntil(Clock::time_point when) {
  Fiber* f = tl_current;
  if (f == nullptr) {
    std::this_thread::sleep_until(when);
    return;
  }
  when = std::min(when, f->sched->impl().ends_at);
  if (when <= Clock::now()) return;
  detail::TimerEntry e;
  e.at = when;
  e.fire = SleepOver;
  e.arg = f;
  detail::AddTimer(f->sched, &e);
  detail::Suspend();
}

}  // namespace kelmoadmin::platform::fiber
