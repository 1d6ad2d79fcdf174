#include "platform/http/worker_pool.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <system_error>

namespace kelmoadmin::platform::http {

namespace {

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// How long an idle worker looks at its slot before it sleeps on it.
constexpr auto kSpinFor = std::chrono::microseconds(50);
// How often the machine's runnable threads are counted, at most.
constexpr auto kIdleLookEvery = std::chrono::milliseconds(5);
// How many of the last idle workers a post looks through for one still
// looking; the spinners are among the last to have gone idle.
constexpr size_t kLookThrough = 8;

thread_local bool tl_on_worker = false;

// The states of a worker's slot. Only a post moves it from kLooking or
// kSleeping to kHanded or kStopped, with mu_ held; only its worker moves it
// from kLooking to kSleeping, and back to kLooking when it goes idle again.
enum : uint32_t { kLooking, kSleeping, kHanded, kStopped };

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "a worker's slot is waited on as a futex word");

uint32_t* Word(std::atomic<uint32_t>* a) { return reinterpret_cast<uint32_t*>(a); }

// Sleeps while *word holds expected, at most for timeout; returns at once
// when it does not. Spurious returns are possible: the caller looks again.
void FutexWait(std::atomic<uint32_t>* word, uint32_t expected, std::chrono::nanoseconds timeout) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(timeout.count() / 1000000000);
  ts.tv_nsec = static_cast<long>(timeout.count() % 1000000000);
  ::syscall(SYS_futex, Word(word), FUTEX_WAIT_PRIVATE, expected, &ts, nullptr, 0);
}

void FutexWake(std::atomic<uint32_t>* word) {
  ::syscall(SYS_futex, Word(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// Whether the machine has a core to spare now: looking at a slot keeps a
// core busy, which is cheap while a core would idle anyway and dear when
// other work waits for one (another process, or this one's own I/O
// threads). Read at most every kIdleLookEvery by whichever worker goes idle
// first after it; /proc unreadable: never.
bool IdleCore() {
  static std::atomic<int64_t> next_look{0};
  static std::atomic<bool> idle{false};
  static const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
  const int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
  int64_t next = next_look.load(std::memory_order_relaxed);
  if (now >= next && next_look.compare_exchange_strong(next, now + std::chrono::nanoseconds(kIdleLookEvery).count(),
                                                       std::memory_order_relaxed)) {
    bool spare = false;
    const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      char buf[128];
      const ssize_t n = ::read(fd, buf, sizeof buf - 1);
      ::close(fd);
      if (n > 0) spare = HasSpareCore(std::string_view(buf, static_cast<size_t>(n)), cores);
    }
    idle.store(spare, std::memory_order_relaxed);
  }
  return idle.load(std::memory_order_relaxed);
}

}  // namespace

bool HasSpareCore(std::string_view loadavg, long cores) {
  // "0.50 0.40 0.30 3/512 12345": the fourth field counts the threads
  // running or ready to run, the caller among them. No more of them than
  // cores: none waits for one.
  size_t at = 0;
  for (int field = 0; field < 3; ++field) {
    at = loadavg.find(' ', at);
    if (at == std::string_view::npos) return false;
    ++at;
  }
  long runnable = 0;
  size_t digits = 0;
  for (; at < loadavg.size() && loadavg[at] >= '0' && loadavg[at] <= '9'; ++at, ++digits)
    runnable = runnable * 10 + (loadavg[at] - '0');
  if (digits == 0 || at >= loadavg.size() || loadavg[at] != '/') return false;
  return cores > 0 && runnable <= cores;
}

// One thread's entry: its slot on a cache line of its own, so a worker
// looking at it shares nothing with the others.
struct alignas(64) WorkerPool::Worker {
  std::atomic<uint32_t> slot{kLooking};
  Task task;           // written by the post that hands it, before the slot says kHanded
  std::thread thread;  // guarded by mu_
};

bool WorkerPool::OnWorkerThread() { return tl_on_worker; }

WorkerPool::WorkerPool(size_t resident, size_t max_threads, std::chrono::milliseconds idle, size_t spinners)
    : max_spinners_(spinners),
      resident_(std::max<size_t>(resident, 1)),
      max_threads_(std::max(max_threads, std::max<size_t>(resident, 1))),
      idle_time_(idle) {
  std::lock_guard lock(mu_);
  for (size_t i = 0; i < resident_; ++i)
    if (!SpawnLocked()) break;
}

WorkerPool::~WorkerPool() { Stop(); }

bool WorkerPool::SpawnLocked() {
  Worker* w;
  if (!free_.empty()) {
    w = free_.back();
    free_.pop_back();
  } else {
    w = &workers_.emplace_back();
  }
  w->slot.store(kLooking, std::memory_order_relaxed);
  try {
    // The new thread touches w->thread only with mu_ held, which the caller
    // holds until it is filled in.
    w->thread = std::thread([this, w] { Work(w); });
  } catch (const std::system_error&) {
    free_.push_back(w);
    return false;
  }
  ++alive_;
  ++starting_;
  peak_ = std::max(peak_, alive_);
  return true;
}

void WorkerPool::Post(Task task) {
  Worker* wake = nullptr;
  {
    std::lock_guard lock(mu_);
    if (stop_) return;
    if (idle_.empty()) {
      queue_.push_back(std::move(task));
      ++counts_.queued;
      // A task that no thread will take soon: every one is busy, and those
      // just started have tasks enough.
      if (queue_.size() > starting_ && alive_ < max_threads_) SpawnLocked();
      return;
    }
    size_t pick = idle_.size() - 1;
    for (size_t i = idle_.size(), n = 0; i-- > 0 && n < kLookThrough; ++n) {
      if (idle_[i]->slot.load(std::memory_order_relaxed) == kLooking) {
        pick = i;
        break;
      }
    }
    Worker* w = idle_[pick];
    idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(pick));
    w->task = std::move(task);
    if (w->slot.exchange(kHanded, std::memory_order_acq_rel) == kSleeping) {
      wake = w;
      ++counts_.to_sleeper;
    } else {
      ++counts_.to_looking;
    }
  }
  // Outside the lock: the other posters need not wait for the system call.
  // The entry outlives its thread, so this is safe even should the worker
  // have taken the task, run it and ended by now.
  if (wake) FutexWake(&wake->slot);
}

bool WorkerPool::Await(Worker* w, Task& task) {
  // Look at the slot for a moment before sleeping, when few others do and
  // no other thread waits for a core meanwhile.
  if (spinning_.fetch_add(1, std::memory_order_relaxed) < max_spinners_ && IdleCore()) {
    auto until = std::chrono::steady_clock::now() + kSpinFor;
    for (unsigned i = 1; w->slot.load(std::memory_order_acquire) == kLooking; ++i) {
      CpuRelax();
      // The clock is read now and then only: it is dearer than a look at the slot.
      if ((i & 63) == 0 && std::chrono::steady_clock::now() >= until) break;
    }
  }
  spinning_.fetch_sub(1, std::memory_order_relaxed);

  uint32_t s = kLooking;
  if (w->slot.compare_exchange_strong(s, kSleeping, std::memory_order_acq_rel, std::memory_order_acquire)) {
    auto deadline = std::chrono::steady_clock::now() + idle_time_;
    for (;;) {
      auto left = deadline - std::chrono::steady_clock::now();
      if (left > std::chrono::nanoseconds(0)) {
        FutexWait(&w->slot, kSleeping, left);
        s = w->slot.load(std::memory_order_acquire);
        if (s != kSleeping) break;
        continue;  // woken for nothing, or the time is up: look at the clock again
      }
      // Idle for the whole time. Posts change the slot with mu_ held only,
      // so under it the slot stays as it is read.
      std::lock_guard lock(mu_);
      s = w->slot.load(std::memory_order_acquire);
      if (s != kSleeping) break;
      if (alive_ > resident_) {
        // Beyond the resident size: this thread ends on its own, so nobody
        // needs to join it.
        idle_.erase(std::find(idle_.begin(), idle_.end(), w));
        w->thread.detach();
        free_.push_back(w);
        --alive_;
        gone_.notify_all();
        return false;
      }
      deadline = std::chrono::steady_clock::now() + idle_time_;
    }
  }
  if (s == kStopped) {
    std::lock_guard lock(mu_);
    --alive_;
    gone_.notify_all();
    return false;
  }
  task = std::move(w->task);
  w->task = nullptr;
  return true;
}

void WorkerPool::Work(Worker* w) {
  tl_on_worker = true;
  Task task;
  bool started = false;
  for (;;) {
    bool got = false;
    {
      std::lock_guard lock(mu_);
      if (!started) {
        started = true;
        --starting_;
      }
      if (stop_) {
        --alive_;
        gone_.notify_all();
        return;
      }
      if (!queue_.empty()) {
        task = std::move(queue_.front());
        queue_.pop_front();
        got = true;
      } else {
        w->slot.store(kLooking, std::memory_order_relaxed);
        idle_.push_back(w);
      }
    }
    if (!got && !Await(w, task)) return;
    task();
    task = nullptr;
  }
}

void WorkerPool::Stop() {
  std::vector<std::thread> joinable;
  std::vector<Worker*> wake;
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    queue_.clear();
    for (Worker* w : idle_)
      if (w->slot.exchange(kStopped, std::memory_order_acq_rel) == kSleeping) wake.push_back(w);
    idle_.clear();
    for (auto& w : workers_)
      if (w.thread.joinable()) joinable.push_back(std::move(w.thread));
  }
  for (Worker* w : wake) FutexWake(&w->slot);
  for (auto& t : joinable) t.join();
  // Threads that ended on their own may still be on their way out.
  std::unique_lock lock(mu_);
  gone_.wait(lock, [this] { return alive_ == 0; });
}

size_t WorkerPool::Threads() const {
  std::lock_guard lock(mu_);
  return alive_;
}

size_t WorkerPool::PeakThreads() const {
  std::lock_guard lock(mu_);
  return peak_;
}

size_t WorkerPool::IdleThreads() const {
  std::lock_guard lock(mu_);
  return idle_.size();
}

WorkerPool::Handoffs WorkerPool::Counts() const {
  std::lock_guard lock(mu_);
  return counts_;
}

}  // namespace kelmoadmin::platform::http
