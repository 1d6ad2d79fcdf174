// The handler threads. A worker that finishes a task looks for the next one
// for a short while before it sleeps, and a new task wakes a sleeper only
// when no worker is looking: under load, tasks pass between threads without
// a sleep and a wake-up each.
//
// The pool keeps its resident threads for good. When a task arrives while
// every thread is busy (handlers waiting on a slow database, the cluster
// service or a box), it starts one more thread, up to the cap, so a slow
// dependency never starves the requests that do not use it. A thread beyond
// the resident ones ends after it has found no work for the idle time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace kelmoadmin::platform::http {

// How long a thread beyond the resident ones waits for work before it ends.
inline constexpr std::chrono::milliseconds kExtraWorkerIdle{10000};

class WorkerPool {
 public:
  using Task = std::function<void()>;

  // resident: the threads kept (at least 1); max_threads: the most threads at
  // once (below resident: resident); idle: see kExtraWorkerIdle; spinners: at
  // most this many workers look for work instead of sleeping right away.
  explicit WorkerPool(size_t resident, size_t max_threads = 0,
                      std::chrono::milliseconds idle = kExtraWorkerIdle, size_t spinners = 2);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Post(Task task);
  // Drops the queued tasks, lets the running ones finish and joins the threads.
  void Stop();

  // The threads alive now, and the most there have been at once.
  size_t Threads() const;
  size_t PeakThreads() const;

  // True on a thread of any worker pool.
  static bool OnWorkerThread();

 private:
  void Work(std::list<std::thread>::iterator self);
  bool TryTake(Task& out);
  // With mu_ held: one more thread. False when none can be made.
  bool SpawnLocked();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable gone_;  // a detached thread has left Work()
  std::deque<Task> queue_;
  std::atomic<size_t> queued_{0};
  std::atomic<size_t> spinning_{0};
  size_t max_spinners_;
  size_t resident_;
  size_t max_threads_;
  std::chrono::milliseconds idle_;
  bool stop_ = false;
  // Guarded by mu_: the threads and how many of them are alive.
  std::list<std::thread> threads_;
  size_t alive_ = 0;
  size_t peak_ = 0;
  // Threads not running a task; each takes one queued task (it drops with mu_
  // held as a task is taken, and rises without it as a task ends).
  std::atomic<size_t> idle_threads_{0};
};

}  // namespace kelmoadmin::platform::http
