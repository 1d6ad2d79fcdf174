#include "platform/fiber/task_pool.h"

#include <pthread.h>

#include <algorithm>

#include "platform/fiber/cores.h"

namespace kelmoadmin::platform::fiber {

// One task handed over by a fiber, on that fiber's stack while it waits.
struct TaskPool::Job {
  const std::function<void()>* task = nullptr;
  std::mutex mu;
  CondVar ran;
  bool done = false;
};

TaskPool::TaskPool(std::string name, size_t threads) : name_(std::move(name)), size_(std::max<size_t>(1, threads)) {}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
}

size_t TaskPool::Queued() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

void TaskPool::RunHere(const std::function<void()>& task) {
  Job job;
  job.task = &task;
  {
    std::lock_guard lock(mu_);
    queue_.push_back(&job);
    // A thread more while the set is not complete and no idle one is left
    // for this task.
    if (threads_.size() < size_ && idle_ < queue_.size()) threads_.emplace_back([this] { Work(); });
  }
  work_.notify_one();
  std::unique_lock lock(job.mu);
  job.ran.wait(lock, [&] { return job.done; });
}

void TaskPool::Work() {
  const std::string label = "kelmo-" + name_;
  (void)pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    work_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopping, nothing left
    Job* job = queue_.front();
    queue_.pop_front();
    lock.unlock();
    (*job->task)();
    {
      // The waiter may leave (and its job go) as soon as it sees done.
      std::lock_guard done(job->mu);
      job->done = true;
      job->ran.notify_one();
    }
    lock.lock();
  }
}

TaskPool& CpuPool() {
  // Never destroyed: fibers may still hand over work while the process ends.
  static TaskPool* pool = new TaskPool("cpu", UsableCores());
  return *pool;
}

TaskPool& FilePool() {
  static TaskPool* pool = new TaskPool("file", 8);
  return *pool;
}

}  // namespace kelmoadmin::platform::fiber
