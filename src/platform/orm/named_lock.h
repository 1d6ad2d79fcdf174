// A lock that the database server keeps by name for one session: the way
// several processes on one database take turns at something that must
// happen once (MySQL GET_LOCK, Oracle DBMS_LOCK). The server gives the lock
// back by itself when the session ends, so a process that dies while holding
// it blocks nobody for long.
//
//   Result<orm::NamedLock> lock = orm::NamedLock::Acquire(db, "kelmoadmin.site", std::chrono::seconds(30));
//   if (!lock.ok()) ...;   // the wait ran out, or the database failed
//   ... statements on any session of db ...
//   lock->Release();       // or let it end with its scope
//
// The lock holds one pooled session from Acquire to Release. Its holder may
// run its own statements and transactions there too (session()): a commit or
// a rollback leaves the lock held, and a holder that needs no second session
// never waits for a pool that the waiters for the lock have drained. Names
// are per database (MySQL) or per schema (Oracle): services on other
// databases of the same server never wait for one another.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/status.h"
#include "platform/orm/db.h"

namespace kelmoadmin::platform::orm {

class NamedLock {
 public:
  // The longest name: with the database's digest the server's name stays
  // within the 64 characters MySQL allows.
  static constexpr size_t kMaxName = 31;

  // Waits at most `wait` for the lock. An error when the wait ran out, the
  // name is empty or too long, or the database failed.
  static Result<NamedLock> Acquire(DB& db, std::string_view name, std::chrono::milliseconds wait);

  NamedLock(NamedLock&& o) noexcept : session_(std::exchange(o.session_, std::nullopt)), name_(std::move(o.name_)) {}
  NamedLock& operator=(NamedLock&&) = delete;
  NamedLock(const NamedLock&) = delete;
  ~NamedLock() { Release(); }

  // Gives the lock back and the session to the pool. A session whose release
  // did not go through is closed instead, which frees the lock in the server:
  // a pooled session must never carry a lock to the next borrower. Nothing
  // happens once released.
  void Release();

  // The session that holds the lock; only while it is held. A transaction
  // begun on it must end before Release.
  Session& session() { return *session_; }

 private:
  NamedLock(Session session, std::string name) : session_(std::move(session)), name_(std::move(name)) {}
  std::optional<Session> session_;
  std::string name_;
};

}  // namespace kelmoadmin::platform::orm
