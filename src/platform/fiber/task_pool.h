// A fixed set of threads for one kind of work that must not run on an I/O
// thread: CPU-heavy work (password hashes) or file work. Unlike Blocking's
// workers, which grow while every one is busy, the set never grows: a burst
// of such work waits in the pool's queue, in order, while the I/O threads
// and the other workers go on with everything else. A fiber that hands work
// to it is suspended until its task has run; any other thread runs the task
// itself (it is a thread of its own already).
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/fiber/cond_var.h"

namespace kelmoadmin::platform::fiber {

class TaskPool {
 public:
  // threads: at least 1. The threads start with the first task.
  TaskPool(std::string name, size_t threads);
  // Runs what is queued, then joins the threads.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Runs fn on one of the pool's threads while the calling fiber waits, and
  // gives back what it returned (or throws what it threw); outside a fiber,
  // runs fn in place.
  template <class F>
  auto Run(F&& fn) -> std::invoke_result_t<F&> {
    return detail::HandOver(fn, [this](const std::function<void()>& task) {
      RunHere(task);
      return true;
    });
  }

  size_t threads() const { return size_; }
  // Tasks waiting for a thread now.
  size_t Queued() const;

 private:
  struct Job;
  // Queues task and suspends the calling fiber until it has run.
  void RunHere(const std::function<void()>& task);
  void Work();

  std::string name_;
  size_t size_;
  mutable std::mutex mu_;
  std::condition_variable work_;
  std::deque<Job*> queue_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;  // threads waiting for a task
  bool stop_ = false;
};

// Password hashes and other CPU-bound work: one thread per core the process
// may use (UsableCores).
TaskPool& CpuPool();
// File reads, writes and look-ups of request paths.
TaskPool& FilePool();

}  // namespace kelmoadmin::platform::fiber
