// One I/O thread with a fiber scheduler, for tests that run code in fibers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "platform/fiber/fiber.h"

namespace kelmoadmin::testsupport {

// One I/O thread with its scheduler; Run() starts a fiber there and waits
// until it has ended.
class FiberThread {
 public:
  FiberThread() : guard_(boost::asio::make_work_guard(ioc_)) {
    sched_.emplace(ioc_, [](platform::fiber::Task t) { std::thread(std::move(t)).detach(); });
    thread_ = std::thread([this] {
      sched_->Attach();
      ioc_.run();
    });
  }
  ~FiberThread() { DropScheduler(); }

  // Starts fn in a fiber without waiting for it.
  void Start(std::function<void()> fn) {
    auto* held = new std::function<void()>(std::move(fn));
    boost::asio::post(ioc_, [this, held] {
      sched_->Spawn(
          [](void* arg) {
            auto* f = static_cast<std::function<void()>*>(arg);
            (*f)();
            delete f;
          },
          held);
    });
  }
  // Runs fn in a fiber and waits for it to end.
  void Run(std::function<void()> fn) {
    std::promise<void> done;
    Start([&] {
      fn();
      done.set_value();
    });
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  // A value read on the I/O thread, outside every fiber.
  template <class F>
  auto OnThread(F f) {
    std::promise<decltype(f())> p;
    boost::asio::post(ioc_, [&] { p.set_value(f()); });
    return p.get_future().get();
  }

  platform::fiber::Scheduler& sched() { return *sched_; }
  std::thread::id id() const { return thread_.get_id(); }
  // Stops the I/O thread and destroys its scheduler, fibers still suspended.
  void DropScheduler() {
    if (!thread_.joinable()) return;
    guard_.reset();
    ioc_.stop();
    thread_.join();
    sched_.reset();
  }

 private:
  boost::asio::io_context ioc_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::optional<platform::fiber::Scheduler> sched_;
  std::thread thread_;
};

}  // namespace kelmoadmin::testsupport
