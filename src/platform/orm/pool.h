// The connection pool under the database handle: every statement or
// transaction borrows a session and gives it back. At most `max_open`
// sessions exist at a time (a borrower beyond that waits until one comes
// back), at most `max_idle` wait for reuse, and a session older than the
// lifetime is closed instead of being reused, when it comes back or when it
// is next found idle.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "common/status.h"
#include "platform/orm/driver.h"

namespace kelmoadmin::platform::orm {

class Pool;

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
  struct Stats {
    int open = 0;           // sessions that exist now, borrowed or idle
    int idle = 0;           // sessions waiting for reuse
    int64_t opened = 0;     // sessions opened since the pool was made
    int64_t expired = 0;    // sessions closed for their age
    int64_t waits = 0;      // borrowers that had to wait for a session
  };

  explicit Pool(std::unique_ptr<Driver> driver);
  ~Pool();

  // 0 or less: no limit (the default).
  void SetMaxOpenConns(int n);
  // 0 or less: no idle session is kept. The default is 2.
  void SetMaxIdleConns(int n);
  // 0 or less: sessions never expire (the default).
  void SetConnMaxLifetime(std::chrono::nanoseconds d);

  Result<Lease> Acquire();
  Stats stats() const;

 private:
  friend class Lease;
  struct Idle {
    std::unique_ptr<Conn> conn;
    std::chrono::steady_clock::time_point created;
  };
  bool Expired(std::chrono::steady_clock::time_point created, std::chrono::steady_clock::time_point now) const;
  void Release(std::unique_ptr<Conn> conn, std::chrono::steady_clock::time_point created, bool discard);
  // Takes the expired idle sessions out of the list, to be closed outside the lock.
  void SweepLocked(std::chrono::steady_clock::time_point now, std::deque<Idle>& closing);

  std::unique_ptr<Driver> driver_;
  mutable std::mutex mu_;
  std::condition_variable freed_;
  std::deque<Idle> idle_;
  int open_ = 0;
  int max_open_ = 0;
  int max_idle_ = 2;
  std::chrono::nanoseconds lifetime_{0};
  int64_t opened_ = 0;
  int64_t expired_ = 0;
  int64_t waits_ = 0;
};

}  // namespace kelmoadmin::platform::orm
