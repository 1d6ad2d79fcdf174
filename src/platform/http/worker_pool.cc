#include "platform/http/worker_pool.h"

#include <algorithm>
#include <iterator>
#include <system_error>

namespace kelmoadmin::platform::http {

namespace {

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

constexpr auto kSpinFor = std::chrono::microseconds(50);

thread_local bool tl_on_worker = false;

}  // namespace

bool WorkerPool::OnWorkerThread() { return tl_on_worker; }

WorkerPool::WorkerPool(size_t resident, size_t max_threads, std::chrono::milliseconds idle, size_t spinners)
    : max_spinners_(spinners),
      resident_(std::max<size_t>(resident, 1)),
      max_threads_(std::max(max_threads, std::max<size_t>(resident, 1))),
      idle_(idle) {
  std::lock_guard lock(mu_);
  for (size_t i = 0; i < resident_; ++i)
    if (!SpawnLocked()) break;
}

WorkerPool::~WorkerPool() { Stop(); }

bool WorkerPool::SpawnLocked() {
  threads_.emplace_back();
  auto self = std::prev(threads_.end());
  try {
    // The new thread reads its own entry only with mu_ held, which the caller
    // holds until the entry is filled in.
    *self = std::thread([this, self] { Work(self); });
  } catch (const std::system_error&) {
    threads_.erase(self);
    return false;
  }
  ++alive_;
  idle_threads_.fetch_add(1);
  peak_ = std::max(peak_, alive_);
  return true;
}

void WorkerPool::Post(Task task) {
  {
    std::lock_guard lock(mu_);
    if (stop_) return;
    queue_.push_back(std::move(task));
    queued_.fetch_add(1);
    // A task that no idle thread will take: every thread is busy.
    if (queue_.size() > idle_threads_.load() && alive_ < max_threads_) SpawnLocked();
  }
  if (spinning_.load() == 0) cv_.notify_one();
}

bool WorkerPool::TryTake(Task& out) {
  std::lock_guard lock(mu_);
  if (queue_.empty()) return false;
  out = std::move(queue_.front());
  queue_.pop_front();
  queued_.fetch_sub(1);
  idle_threads_.fetch_sub(1);
  return true;
}

void WorkerPool::Work(std::list<std::thread>::iterator self) {
  tl_on_worker = true;
  Task task;
  for (;;) {
    // Look for work for a moment before sleeping, when few others do.
    if (spinning_.fetch_add(1) < max_spinners_) {
      auto until = std::chrono::steady_clock::now() + kSpinFor;
      bool got = false;
      for (unsigned i = 1; !got; ++i) {
        if (queued_.load(std::memory_order_relaxed) > 0) got = TryTake(task);
        if (got) break;
        CpuRelax();
        // The clock is read now and then only: it is dearer than a look at the queue.
        if ((i & 63) == 0 && std::chrono::steady_clock::now() >= until) break;
      }
      size_t still = spinning_.fetch_sub(1) - 1;
      if (got) {
        // Posts made while this worker looked woke nobody; if more are
        // waiting and nobody else looks, hand them to a sleeper before this
        // task (which may take long) runs.
        if (still == 0 && queued_.load() > 0) cv_.notify_one();
        task();
        task = nullptr;
        idle_threads_.fetch_add(1);
        continue;
      }
    } else {
      spinning_.fetch_sub(1);
    }
    {
      std::unique_lock lock(mu_);
      while (!stop_ && queue_.empty()) {
        if (cv_.wait_for(lock, idle_) == std::cv_status::timeout && !stop_ && queue_.empty() &&
            alive_ > resident_) {
          // Idle beyond the resident size: this thread ends on its own, so
          // nobody needs to join it.
          self->detach();
          threads_.erase(self);
          --alive_;
          idle_threads_.fetch_sub(1);
          gone_.notify_all();
          return;
        }
      }
      if (stop_) {
        --alive_;
        gone_.notify_all();
        return;
      }
      task = std::move(queue_.front());
      queue_.pop_front();
      queued_.fetch_sub(1);
      idle_threads_.fetch_sub(1);
    }
    task();
    task = nullptr;
    idle_threads_.fetch_add(1);
  }
}

void WorkerPool::Stop() {
  std::list<std::thread> joinable;
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    queue_.clear();
    queued_.store(0);
    joinable.swap(threads_);
  }
  cv_.notify_all();
  for (auto& t : joinable)
    if (t.joinable()) t.join();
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

}  // namespace kelmoadmin::platform::http
