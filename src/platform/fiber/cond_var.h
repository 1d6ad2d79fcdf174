// A condition variable that fibers and threads wait on alike, used as
// std::condition_variable is (with a std::unique_lock<std::mutex>). A fiber
// that waits is suspended, its thread goes on with its other work; a thread
// waits as on std::condition_variable. Deadlines are on the steady clock.
// Unlike std::condition_variable, a fiber is never woken for nothing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/fiber/fiber.h"

namespace kelmoadmin::platform::fiber {

class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;
  // No one may wait on it any more.
  ~CondVar() = default;

  // Wakes the fiber that waits longest, else one waiting thread.
  void notify_one() noexcept;
  void notify_all() noexcept;

  void wait(std::unique_lock<std::mutex>& lock) { (void)wait_until(lock, Clock::time_point::max()); }
  template <class Pred>
  void wait(std::unique_lock<std::mutex>& lock, Pred pred) {
    while (!pred()) wait(lock);
  }
  std::cv_status wait_until(std::unique_lock<std::mutex>& lock, Clock::time_point deadline);
  template <class Pred>
  bool wait_until(std::unique_lock<std::mutex>& lock, Clock::time_point deadline, Pred pred) {
    while (!pred())
      if (wait_until(lock, deadline) == std::cv_status::timeout) return pred();
    return true;
  }
  template <class Rep, class Period>
  std::cv_status wait_for(std::unique_lock<std::mutex>& lock, std::chrono::duration<Rep, Period> d) {
    return wait_until(lock, Clock::now() + std::chrono::ceil<Clock::duration>(d));
  }
  template <class Rep, class Period, class Pred>
  bool wait_for(std::unique_lock<std::mutex>& lock, std::chrono::duration<Rep, Period> d, Pred pred) {
    return wait_until(lock, Clock::now() + std::chrono::ceil<Clock::duration>(d), std::move(pred));
  }

  struct Node;

 private:
  friend struct Node;
  std::condition_variable threads_;
  std::mutex mu_;  // the fibers' list
  Node* head_ = nullptr;
  Node* tail_ = nullptr;
};

}  // namespace kelmoadmin::platform::fiber
