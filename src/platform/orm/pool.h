// The connection pool under the database handle: every statement or
// transaction borrows a session and gives it back. At most `max_open`
// sessions exist at a time (a borrower beyond that waits until one comes
// back, at most the wait limit, and then fails). Up to `max_idle` idle sessions are kept however long they wait;
// with an idle time set, the sessions above them stay too while they are in
// use and are closed once one has sat idle that long, so a steady number of
// borrowers finds its sessions in the pool instead of opening new ones. The
// session given back last is lent first: the ones beyond what the load needs
// sit idle and go. A session older than the lifetime is closed instead of
// being reused, when it comes back or when it is next found idle; a cleaner
// thread closes what expired while nobody borrows.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/status.h"
#include "platform/fiber/cond_var.h"
#include "platform/orm/driver.h"

namespace kelmoadmin::platform::orm {

class Pool;

// The error of a borrower that found every session lent for the whole wait
// limit (the text goes on with the limit).
inline constexpr char kErrNoFreeSession[] = "sql: no free database session within ";

// A borrowed session; goes back to the pool when the lease ends.
class Lease {
 public:
  Lease() = default;
  Lease(Lease&& o) noexcept;
  Lease& operator=(Lease&& o) noexcept;
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease();

  Conn* operator->() const { return conn_.get(); }
  Conn& operator*() const { return *conn_; }
  explicit operator bool() const { return conn_ != nullptr; }
  // Closes the session when it is given back, whatever its age.
  void Discard() { discard_ = true; }

 private:
  friend class Pool;
  Lease(Pool* pool, std::unique_ptr<Conn> conn, std::chrono::steady_clock::time_point created)
      : pool_(pool), conn_(std::move(conn)), created_(created) {}
  void GiveBack();

  Pool* pool_ = nullptr;
  std::unique_ptr<Conn> conn_;
  std::chrono::steady_clock::time_point created_;
  bool discard_ = false;
};

class Pool {
 public:
  using Clock = std::chrono::steady_clock;

  struct Stats {
    int open = 0;               // sessions that exist now, borrowed or idle
    int idle = 0;               // sessions waiting for reuse
    int64_t opened = 0;         // sessions opened since the pool was made
    int64_t expired = 0;        // sessions closed for their age
    int64_t idle_closed = 0;    // sessions above the idle limit closed after their idle time
    int64_t waits = 0;          // borrowers that had to wait for a session
    int64_t wait_timeouts = 0;  // borrowers that found none free within the wait limit
  };

  explicit Pool(std::unique_ptr<Driver> driver);
  // Every session must have been given back.
  ~Pool();

  // 0 or less: no limit (the default).
  void SetMaxOpenConns(int n);
  // Idle sessions kept however long they wait. 0 or less: none. The default is 2.
  void SetMaxIdleConns(int n);
  // 0 or less: sessions never expire (the default).
  void SetConnMaxLifetime(std::chrono::nanoseconds d);
  // How long a session above the idle limit may sit idle before it is
  // closed. 0 or less (the default): such a session is closed as soon as it
  // comes back.
  void SetConnMaxIdleTime(std::chrono::nanoseconds d);
  // How long a borrower waits for a session when max_open are lent; then
  // Acquire fails with kErrNoFreeSession. 0 or less (the default): no limit.
  void SetMaxWait(std::chrono::nanoseconds d);
  // The clock that ages sessions and times their idleness; null restores
  // the steady clock. The cleaner still wakes by real time.
  void SetClockForTest(std::function<Clock::time_point()> now);

  Result<Lease> Acquire();
  Stats stats() const;

 private:
  friend class Lease;
  struct Idle {
    std::unique_ptr<Conn> conn;
    Clock::time_point created;
    Clock::time_point idle_since;
  };
  Clock::time_point NowLocked() const { return clock_ ? clock_() : Clock::now(); }
  bool Expired(Clock::time_point created, Clock::time_point now) const;
  void Release(std::unique_ptr<Conn> conn, Clock::time_point created, bool discard);
  // Takes the sessions above the idle limit that sat idle too long out of
  // the list (and, with `ages`, every idle session past its lifetime), to be
  // closed outside the lock.
  void SweepLocked(Clock::time_point now, bool ages, std::vector<Idle>& closing);
  // Starts the cleaner once an idle time or a lifetime is set.
  void StartCleanerLocked();
  void Clean();

  std::unique_ptr<Driver> driver_;
  mutable std::mutex mu_;
  // Borrowers waiting for a session: fibers or threads.
  fiber::CondVar freed_;
  // Oldest given back first: idle_since grows from front to back, and the
  // back is lent next.
  std::deque<Idle> idle_;
  int open_ = 0;
  int max_open_ = 0;
  int max_idle_ = 2;
  std::chrono::nanoseconds lifetime_{0};
  std::chrono::nanoseconds idle_time_{0};
  std::chrono::nanoseconds max_wait_{0};
  std::function<Clock::time_point()> clock_;
  int64_t opened_ = 0;
  int64_t expired_ = 0;
  int64_t idle_closed_ = 0;
  int64_t waits_ = 0;
  int64_t wait_timeouts_ = 0;
  bool unreachable_ = false;  // the last session could not be opened: the next that opens says so
  std::condition_variable cleaner_wake_;
  bool stopping_ = false;
  std::thread cleaner_;
};

}  // namespace kelmoadmin::platform::orm
