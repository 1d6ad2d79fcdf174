#include "platform/fiber/cond_var.h"

namespace kelmoadmin::platform::fiber {

// A waiting fiber, on its own stack for the length of its wait.
struct CondVar::Node {
  CondVar* owner = nullptr;
  Fiber* fiber = nullptr;
  Node* prev = nullptr;
  Node* next = nullptr;
  bool listed = false;
  bool timed_out = false;
  detail::TimerEntry deadline;

  // With owner->mu_ held.
  void Unlink() {
    (prev ? prev->next : owner->head_) = next;
    (next ? next->prev : owner->tail_) = prev;
    prev = next = nullptr;
    listed = false;
  }

  // The deadline passed, on the fiber's own thread: unless a notify took the
  // node first (its wake is then on the way), the fiber goes on timed out.
  static void Expire(void* arg) {
    auto* n = static_cast<Node*>(arg);
    {
      std::lock_guard lock(n->owner->mu_);
      if (!n->listed) return;
      n->Unlink();
      n->timed_out = true;
    }
    detail::ResumeNow(n->fiber);
  }
};

void CondVar::notify_one() noexcept {
  Fiber* wake = nullptr;
  {
    std::lock_guard lock(mu_);
    if (head_ != nullptr) {
      wake = head_->fiber;
      head_->Unlink();
    }
  }
  if (wake != nullptr) {
    detail::Wake(wake);
    return;
  }
  threads_.notify_one();
}

void CondVar::notify_all() noexcept {
  {
    std::lock_guard lock(mu_);
    while (head_ != nullptr) {
      Fiber* f = head_->fiber;
      head_->Unlink();
      detail::Wake(f);
    }
  }
  threads_.notify_all();
}

std::cv_status CondVar::wait_until(std::unique_lock<std::mutex>& lock, Clock::time_point deadline) {
  Fiber* f = detail::Current();
  if (f == nullptr) {
    if (deadline == Clock::time_point::max()) {
      threads_.wait(lock);
      return std::cv_status::no_timeout;
    }
    return threads_.wait_until(lock, deadline);
  }
  if (deadline <= Clock::now()) return std::cv_status::timeout;
  Node n;
  n.owner = this;
  n.fiber = f;
  {
    std::lock_guard own(mu_);
    n.prev = tail_;
    (tail_ ? tail_->next : head_) = &n;
    tail_ = &n;
    n.listed = true;
  }
  // Without a deadline too: the wait still ends when the scheduler's waits do.
  Scheduler* sched = detail::SchedulerOf(f);
  n.deadline.at = deadline;
  n.deadline.fire = Node::Expire;
  n.deadline.arg = &n;
  detail::AddTimer(sched, &n.deadline);
  // A notify between the unlock and the suspension posts the wake-up to
  // this fiber's own thread, which runs it only once the fiber is suspended.
  lock.unlock();
  detail::Suspend();
  detail::RemoveTimer(sched, &n.deadline);
  lock.lock();
  return n.timed_out ? std::cv_status::timeout : std::cv_status::no_timeout;
}

}  // namespace kelmoadmin::platform::fiber
