// The handler threads. A worker that finishes a task looks for the next one
// for a short while before it sleeps, and a new task wakes a sleeper only
// when no worker is looking: under load, tasks pass between threads without
// a sleep and a wake-up each.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kelmoadmin::platform::http {

class WorkerPool {
 public:
  using Task = std::function<void()>;

  // threads: the pool size; spinners: at most this many workers look for work
  // instead of sleeping right away.
  explicit WorkerPool(size_t threads, size_t spinners = 2);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Post(Task task);
  // Drops the queued tasks, lets the running ones finish and joins the threads.
  void Stop();

 private:
  void Work();
  bool TryTake(Task& out);

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Task> queue_;
  std::atomic<size_t> queued_{0};
  std::atomic<size_t> spinning_{0};
  size_t max_spinners_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace kelmoadmin::platform::http
