// A pool of Redis links shared by all request threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/status.h"
#include "platform/fiber/cond_var.h"
#include "redislib/connection.h"

namespace kelmoadmin::redislib {

inline constexpr char kErrPoolExhausted[] = "redislib: connection pool exhausted";

struct PoolOptions {
  using Clock = std::chrono::steady_clock;
  // Idle links kept at most for idle_timeout (the resident ones: the most
  // recently given back).
  int max_idle = 0;
  int max_active = 0;  // links open at once at most; 0 means no limit
  // At the limit a borrower waits this long for a link given back (or for
  // the place of one that was closed), in the order the borrowers came,
  // and fails with kErrPoolExhausted only then; 0 fails at once.
  std::chrono::milliseconds max_wait{0};
  std::chrono::seconds idle_timeout{0};  // resident idle links older than this are closed; 0 keeps them
  // Idle links above max_idle stay in the pool for the next borrower and are
  // closed once they sat idle longer than this, so a steady number of
  // concurrent borrowers reuses its links instead of opening new ones; 0
  // closes them as soon as they come back.
  std::chrono::milliseconds surplus_idle_timeout{0};
  std::function<Result<std::unique_ptr<Connection>>()> dial;
  // Run on an idle link before it is lent again; an error closes that link.
  std::function<Status(Connection&)> test_on_borrow;
  // The borrow test is a PING that goes out in one write with the borrower's
  // first command (test_on_borrow is then not run). A link whose PING fails
  // is closed and the command runs on the next idle link or a new one, as
  // when the test fails at borrowing; the PING's error never reaches the
  // caller. Only for commands that may run twice without harm.
  bool ping_with_first_command = false;
  // Links given back less than this long ago are lent untested; 0 tests
  // every one. A link lent untested that turns out broken on its first
  // command (the server closed it or went away meanwhile; not a time-out) is
  // closed and the command runs on the next idle link or a new one, as after
  // a failed test. Only for commands that may run twice without harm.
  std::chrono::milliseconds test_idle_after{0};
  std::function<Clock::time_point()> now;  // empty: the steady clock
  // In a fiber, Get lends a connection whose reads (IsRead) go on its I/O
  // thread's lane: one link borrowed from the pool for as long as the
  // thread's fibers keep reads on it, each read added to what the link
  // writes next and each caller handed its own replies in order, so the
  // reads of many concurrent requests leave in one write and come back in
  // one read, for the service and the server alike. The link is given back
  // as soon as no command is on it; it is tested as a borrow tests it (its
  // PING goes first on the link), and the commands on a link that fails that
  // way, or that was lent untested and breaks before its first reply, go on
  // the next one. Every other command of that connection (a write, which a
  // paused or busy server may hold back) runs on a link of its own, borrowed
  // for that connection, so a write held back delays no read. A lane never
  // waits for a place: at the limit it opens one more link. Each caller on a
  // lane waits for its replies up to command_timeout from when it came and
  // then fails alone, while the others on the link wait on for theirs; new
  // reads then go on a new link, beside the one that did not answer. Only
  // for commands that do not depend on each other's links (no MULTI, WATCH
  // or subscription).
  bool share_in_fibers = false;
  // How long a caller on a lane waits for its replies; none: no limit.
  std::optional<std::chrono::milliseconds> command_timeout;
};

// The commands that only read: a server that holds writes back (CLIENT
// PAUSE ... WRITE) still answers them, and sending one again does no harm.
bool IsRead(const std::vector<std::string>& argv);

class Pool;

// A link lent by a pool to one caller. Destroying it gives the link back; a
// link broken by a transport failure is closed then.
class PooledConn final : public Conn {
 public:
  enum class State {
    kReady,      // tested, new, or past its first command
    kPingFirst,  // its PING goes with the first command
    kUntested,   // lent without a test: fails over if broken on the first command
  };
  PooledConn(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn, State state);
  ~PooledConn() override;

  Result<Reply> Do(const std::vector<std::string>& argv) override;
  // A pipeline on the link. A link lent with a test still to come (or
  // untested) takes the first command alone through Do, so a link that
  // fails its test is replaced as for a single command; the rest follow in
  // one write.
  Result<std::vector<Reply>> DoAll(const std::vector<std::vector<std::string>>& cmds) override;
  // No link any more (it failed and none could replace it), or a broken one.
  bool broken() const { return !conn_ || conn_->broken(); }
  // The last transport failure was a read or write time-out.
  bool timed_out() const { return conn_ && conn_->timed_out(); }
  Connection* link() const { return conn_.get(); }
  State state() const { return state_; }

 private:
  // The failed link is closed and the next idle one or a new one lent in
  // its place; false (with lost_ set) when none can be had.
  bool Replace();

  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Connection> conn_;
  State state_;
  std::string lost_;  // why there is no link after a failed test
};

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  static std::shared_ptr<Pool> Create(PoolOptions opts);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Lends a link: an idle one (tested when it idled long enough), or a new one.
  Result<std::unique_ptr<PooledConn>> Lend(bool beyond_limit = false);
  Result<std::unique_ptr<Conn>> Get();

  int ActiveCount() const;  // open links, lent and idle
  int IdleCount() const;
  int WaitingCount() const;                                                       // borrowers waiting for a link
  long long DialCount() const { return dials_.load(std::memory_order_relaxed); }  // links opened so far

  // The lanes made so far, one per pool and I/O thread (tests).
  size_t LaneCount() const;

 private:
  explicit Pool(PoolOptions opts);
  friend class PooledConn;
  friend class LaneConn;
  struct Lane;
  struct Link;
  struct Pending;
  Lane& LaneOfThisThread();
  // The reads of one caller on its thread's lane: their replies in order.
  Result<std::vector<Reply>> RunOnLane(std::span<const std::vector<std::string>> cmds);
  // Writes and reads the link until mine has its replies (or its time is up).
  // fresh: the link was idle, and the fibers ready now may add to its first write.
  void Drive(Lane& lane, const std::shared_ptr<Link>& l, Pending& mine, bool fresh);
  bool OpenLink(Link& l);
  void Deliver(Link& l, Reply reply);
  void LinkFailed(Link& l);
  // The callers whose time is up fail; the link, no longer answering in
  // time, takes no new reads.
  void Expire(Lane& lane, const std::shared_ptr<Link>& l);
  static void Finish(Pending* p, const std::string& error);
  struct Borrowed {
    std::unique_ptr<Connection> conn;
    PooledConn::State state = PooledConn::State::kReady;
  };
  struct Idle {
    std::unique_ptr<Connection> conn;
    PoolOptions::Clock::time_point since;
  };
  // A borrower that found every link lent. Whoever frees a link hands it
  // (or the place of a closed one) to the first waiter directly, so a
  // borrower that comes later never takes it first.
  struct Waiter {
    platform::fiber::CondVar cv;       // a fiber or a thread waits on it
    std::unique_ptr<Connection> conn;  // a link given back, for this waiter
    bool may_dial = false;             // a place freed for a new link, counted in active_
  };
  // beyond_limit: a lane's link, opened even when max_active are open.
  Result<Borrowed> Borrow(bool beyond_limit = false);
  // The borrow test of a link taken from the idle ones or handed over;
  // nothing (and the link closed) when it fails.
  std::optional<Borrowed> Check(std::unique_ptr<Connection> conn, bool fresh);
  // Opens a link in a place already counted in active_.
  Result<Borrowed> DialCounted();
  void Discard(std::unique_ptr<Connection> conn);
  void Put(std::unique_ptr<Connection> conn);
  // One link fewer: its place goes to the first waiter, if any.
  void ReleasePlaceLocked();
  // Moves the idle links whose time is up into *out (closed by the caller,
  // outside the lock).
  void TakeExpiredLocked(PoolOptions::Clock::time_point now, std::vector<std::unique_ptr<Connection>>* out);
  PoolOptions::Clock::time_point Now() const;

  PoolOptions opts_;
  mutable std::mutex mu_;
  std::deque<Idle> idle_;        // front: most recently given back
  std::deque<Waiter*> waiters_;  // first come first; idle_ is empty while any wait
  int active_ = 0;
  std::atomic<long long> dials_{0};
  // The last link could not be opened: the next one that opens says so.
  std::atomic<bool> unreachable_{false};
  const uint64_t id_;  // never given twice: a thread's lanes are found by it
  mutable std::mutex lanes_mu_;
  std::vector<std::unique_ptr<Lane>> lanes_;
};

}  // namespace kelmoadmin::redislib
