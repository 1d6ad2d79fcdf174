#include "platform/fiber/fiber.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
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

  // The descriptors fibers wait on: one-shot registrations in an epoll set of
  // this thread's own, whose readiness asio reports.
  int epfd = -1;
  asio::posix::stream_descriptor ready_sd;
  bool harvesting = false;

  // Deadlines, in no order; the timer is set for the earliest.
  detail::TimerEntry* head = nullptr;
  detail::TimerEntry* tail = nullptr;
  asio::steady_timer timer;
  bool armed = false;
  Clock::time_point armed_at{};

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
  auto* f = new Fiber;
  f->sched = sched;
  f->wake = wake;
  f->map = static_cast<char*>(map);
  f->map_size = size;
#if defined(KELMO_FIBER_TSAN)
  f->tsan = __tsan_create_fiber(0);
#endif
  return f;
}

void Unlink(Scheduler::Impl& s, detail::TimerEntry* e) {
  if (!e->listed) return;
  (e->prev ? e->prev->next : s.head) = e->next;
  (e->next ? e->next->prev : s.tail) = e->prev;
  e->prev = e->next = nullptr;
  e->listed = false;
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
      Unlink(*this, &w->deadline);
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
  std::vector<detail::TimerEntry*> due;
  for (detail::TimerEntry* e = head; e != nullptr; e = e->next)
    if (e->at <= now) due.push_back(e);
  for (detail::TimerEntry* e : due) Unlink(*this, e);
  // An entry fired here cannot remove another of the due ones: each belongs
  // to the wait of one suspended fiber.
  for (detail::TimerEntry* e : due) e->fire(e->arg);
  // The fired ones may have added deadlines (and set the timer for theirs):
  // the earliest of all sets it.
  if (head == nullptr) return;
  Clock::time_point earliest = Clock::time_point::max();
  for (detail::TimerEntry* e = head; e != nullptr; e = e->next) earliest = std::min(earliest, e->at);
  if (!armed || earliest < armed_at) Arm(earliest);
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

void Scheduler::Spawn(void (*fn)(void*), void* arg) {
  Impl& s = *impl_;
  if (tl_current != nullptr) {
    // Fibers are started from the scheduler's own stack only.
    asio::post(s.ioc, [this, fn, arg] { Spawn(fn, arg); });
    return;
  }
  Fiber* f = nullptr;
  if (!s.kept.empty()) {
    f = s.kept.back();
    s.kept.pop_back();
  } else {
    f = NewFiber(this, s.wake);
  }
  if (f == nullptr) {
    // No memory for a stack: the task runs here instead, as it would on a
    // thread of its own, only without being able to wait apart.
    log::Error("fiber: no stack for a new fiber: %s", std::strerror(errno));
    fn(arg);
    return;
  }
  f->fn = fn;
  f->arg = arg;
  f->finished = false;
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
}

bool InFiber() { return tl_current != nullptr; }

namespace detail {

Fiber* Current() { return tl_current; }

Scheduler* SchedulerOf(Fiber* f) { return f->sched; }

void ResumeNow(Fiber* f) {
  Scheduler* sched = f->sched;
  Scheduler::Impl& s = sched->impl();
  tl_current = f;
  EnterFiber(s, f);
  tl_current = nullptr;
  if (!f->finished) return;
  --s.live;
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
  e->prev = s.tail;
  e->next = nullptr;
  (s.tail ? s.tail->next : s.head) = e;
  s.tail = e;
  e->listed = true;
  if (!s.armed || e->at < s.armed_at) s.Arm(e->at);
}

void RemoveTimer(Scheduler* sched, TimerEntry* e) { Unlink(sched->impl(), e); }

bool RunElsewhere(const std::function<void()>& task) {
  Fiber* f = tl_current;
  if (f == nullptr || !f->sched->impl().offload) return false;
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
  if (deadline != Clock::time_point::max()) {
    w.deadline.at = deadline;
    w.deadline.fire = FdDeadline;
    w.deadline.arg = &w;
    detail::AddTimer(f->sched, &w.deadline);
  }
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
  if (when <= Clock::now()) return;
  detail::TimerEntry e;
  e.at = when;
  e.fire = SleepOver;
  e.arg = f;
  detail::AddTimer(f->sched, &e);
  detail::Suspend();
}

}  // namespace kelmoadmin::platform::fiber
