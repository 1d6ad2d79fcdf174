#include "platform/http/worker_pool.h"

#include <chrono>

namespace kelmoadmin::platform::http {

namespace {

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

constexpr auto kSpinFor = std::chrono::microseconds(50);

}  // namespace

WorkerPool::WorkerPool(size_t threads, size_t spinners) : max_spinners_(spinners) {
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

WorkerPool::~WorkerPool() { Stop(); }

void WorkerPool::Post(Task task) {
  {
    std::lock_guard lock(mu_);
    if (stop_) return;
    queue_.push_back(std::move(task));
    queued_.fetch_add(1);
  }
  if (spinning_.load() == 0) cv_.notify_one();
}

bool WorkerPool::TryTake(Task& out) {
  std::lock_guard lock(mu_);
  if (queue_.empty()) return false;
  out = std::move(queue_.front());
  queue_.pop_front();
  queued_.fetch_sub(1);
  return true;
}

void WorkerPool::Work() {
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
        continue;
      }
    } else {
      spinning_.fetch_sub(1);
    }
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
      queued_.fetch_sub(1);
    }
    task();
    task = nullptr;
  }
}

void WorkerPool::Stop() {
  {
    std::lock_guard lock(mu_);
    if (stop_ && threads_.empty()) return;
    stop_ = true;
    queue_.clear();
    queued_.store(0);
  }
  cv_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

}  // namespace kelmoadmin::platform::http
