// The handler threads. A task is handed to one idle worker of its own: the
// one that went idle last (its stack and caches are the warmest), or, when
// one of the last few is still looking for work, that one, which takes the
// task without being woken. A worker that finishes a task looks at its own
// slot for a short while before it sleeps on it, so under load tasks pass
// between threads without a sleep and a wake-up each; a sleeper is woken
// alone, by the one task handed to it, and takes it without a lock. A worker
// looks only while the machine has a core to spare (no more threads ready
// to run than cores): on a busy machine the look would take a core from
// work that waits for it, so it sleeps at once.
//
// The pool keeps its resident threads for good. When a task arrives while
// every thread is busy (handlers waiting on a slow database, the cluster
// service or a box), it starts one more thread, up to the cap, so a slow
// dependency never starves the requests that do not use it. A thread beyond
// the resident ones ends after it has found no work for the idle time; with
// the last idle worker served first, those at the bottom of the idle stack
// are the ones that find none.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace kelmoadmin::platform::http {

// Whether /proc/loadavg's text counts no more threads ready to run than
// there are cores (false when it cannot be read as such).
bool HasSpareCore(std::string_view loadavg, long cores);

// How long a thread beyond the resident ones waits for work before it ends.
inline constexpr std::chrono::milliseconds kExtraWorkerIdle{10000};

class WorkerPool {
 public:
  using Task = std::function<void()>;

  // resident: the threads kept (at least 1); max_threads: the most threads at
  // once (below resident: resident); idle: see kExtraWorkerIdle; spinners: at
  // most this many idle workers look for work instead of sleeping right away.
  explicit WorkerPool(size_t resident, size_t max_threads = 0, std::chrono::milliseconds idle = kExtraWorkerIdle,
                      size_t spinners = 2);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Post(Task task);
  // Drops the queued tasks, lets the running ones finish and joins the threads.
  void Stop();

  // The threads alive now, the most there have been at once, and those
  // waiting for a task now.
  size_t Threads() const;
  size_t PeakThreads() const;
  size_t IdleThreads() const;

  // How the posted tasks found their worker: handed to one still looking
  // (no wake-up), handed to a sleeper (one wake-up), or queued because every
  // thread was busy (taken by the next worker that finishes).
  struct Handoffs {
    uint64_t to_looking = 0;
    uint64_t to_sleeper = 0;
    uint64_t queued = 0;
  };
  Handoffs Counts() const;

  // True on a thread of any worker pool.
  static bool OnWorkerThread();

 private:
  struct Worker;

  void Work(Worker* w);
  // With mu_ held: one more thread. False when none can be made.
  bool SpawnLocked();
  // Waits on w's slot until a task is handed to it, the pool stops, or (for
  // a thread beyond the resident ones) the idle time passes. False: the
  // thread ends.
  bool Await(Worker* w, Task& task);

  mutable std::mutex mu_;
  std::condition_variable gone_;  // a detached thread has left Work()
  std::deque<Task> queue_;        // tasks that found every thread busy
  std::vector<Worker*> idle_;     // idle workers, the last to go idle at the back
  std::atomic<size_t> spinning_{0};
  size_t max_spinners_;
  size_t resident_;
  size_t max_threads_;
  std::chrono::milliseconds idle_time_;
  bool stop_ = false;
  // Guarded by mu_. A worker's entry outlives its thread and is given to the
  // next thread started, so a late wake-up never reaches freed memory.
  std::list<Worker> workers_;
  std::vector<Worker*> free_;
  size_t alive_ = 0;
  size_t peak_ = 0;
  size_t starting_ = 0;  // started, not yet taking work: each will take a queued task
  Handoffs counts_;
};

}  // namespace kelmoadmin::platform::http
