// A pool of Redis links shared by all request threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "common/status.h"
#include "redislib/connection.h"

namespace kelmoadmin::redislib {

inline constexpr char kErrPoolExhausted[] = "redislib: connection pool exhausted";

struct PoolOptions {
  using Clock = std::chrono::steady_clock;
  int max_idle = 0;                     // idle links kept at most
  int max_active = 0;                   // links open at once at most; 0 means no limit
  bool wait = false;                    // at the limit: wait for a link (true) or fail at once
  std::chrono::seconds idle_timeout{0};  // idle links older than this are closed; 0 keeps them
  std::function<Result<std::unique_ptr<Connection>>()> dial;
  // Run on an idle link before it is lent again; an error closes that link.
  std::function<Status(Connection&)> test_on_borrow;
  // The borrow test is a PING that goes out in one write with the borrower's
  // first command (test_on_borrow is then not run). A link whose PING fails
  // is closed and the command runs on the next idle link or a new one, as
  // when the test fails at borrowing; the PING's error never reaches the
  // caller. Only for commands that may run twice without harm.
  bool ping_with_first_command = false;
  // Links given back less than this long ago are lent untested; 0 tests every one.
  std::chrono::milliseconds test_idle_after{0};
  std::function<Clock::time_point()> now;  // empty: the steady clock
};

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  static std::shared_ptr<Pool> Create(PoolOptions opts);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Lends a link: a tested idle one, or a new one. The returned handle
  // gives it back when destroyed; a link broken by a transport failure is closed then.
  Result<std::unique_ptr<Conn>> Get();

  int ActiveCount() const;  // open links, lent and idle
  int IdleCount() const;

 private:
  explicit Pool(PoolOptions opts);
  friend class PooledConn;
  struct Borrowed {
    std::unique_ptr<Connection> conn;
    bool untested = false;  // its PING is still to go with the first command
  };
  Result<Borrowed> Borrow();
  void Discard(std::unique_ptr<Connection> conn);
  struct Idle {
    std::unique_ptr<Connection> conn;
    PoolOptions::Clock::time_point since;
  };
  PoolOptions::Clock::time_point Now() const;
  void Put(std::unique_ptr<Connection> conn);

  PoolOptions opts_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Idle> idle_;  // front: most recently given back
  int active_ = 0;
};

}  // namespace kelmoadmin::redislib
