/*
 * Lends database sessions and takes them back as their leases end. Acquire lends the newest idle
 * session, else opens one while the limit allows, else waits on freed_; a lease hands its session
 * to Release, which keeps or closes it and wakes a waiter. The limits, counters and idle list are
 * shared under mu_, and open_ counts lent and idle sessions as well as those still being opened.
 * Sessions to close are gathered in a local list, so that closing them holds up no other borrower.
 */
#include "platform/orm/pool.h"

#include <algorithm>
#include <new>

#include "log/log.h"

namespace kelmoadmin::platform::orm {

namespace {

// The cleaner looks at the idle sessions once per the shorter of the idle
// time and the lifetime, but not more often than this.
constexpr std::chrono::milliseconds kCleanerMinInterval{100};

}  // namespace

Lease::Lease(Lease&& o) noexcept
    : pool_(o.pool_), conn_(std::move(o.conn_)), created_(o.created_), discard_(o.discard_) {
  // Without a pool the moved-from lease gives nothing back when it ends.
  o.pool_ = nullptr;
}

Lease& Lease::operator=(Lease&& o) noexcept {
  if (this != &o) {
    // The session held so far goes back first; overwriting conn_ would destroy it while open_
    // still counted it.
    GiveBack();
    pool_ = o.pool_;
    conn_ = std::move(o.conn_);
    created_ = o.created_;
    discard_ = o.discard_;
    o.pool_ = nullptr;
  }
  return *this;
}

Lease::~Lease() { GiveBack(); }

void Lease::GiveBack() {
  if (pool_ != nullptr && conn_ != nullptr) {
    // Asked before the move below, which leaves conn_ empty.
    const bool discard = discard_ || conn_->broken();
    pool_->Release(std::move(conn_), created_, discard);
  }
  pool_ = nullptr;
}

Pool::Pool(std::unique_ptr<Driver> driver) : driver_(std::move(driver)) {}

Pool::~Pool() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cleaner_wake_.notify_all();
  // Joined with mu_ free, since Clean must take it again to see stopping_ and return.
  if (cleaner_.joinable()) cleaner_.join();
}

void Pool::SetMaxOpenConns(int n) {
  std::lock_guard<std::mutex> lock(mu_);
  max_open_ = n;
  // A higher limit can make room for several waiters at once, so all of them look again.
  freed_.notify_all();
}

void Pool::SetMaxIdleConns(int n) {
  // Declared before the lock and so destroyed after it: the sessions close once mu_ is free.
  std::vector<Idle> closing;
  std::lock_guard<std::mutex> lock(mu_);
  max_idle_ = n;
  // The oldest idle sessions go first.
  while (static_cast<int>(idle_.size()) > std::max(n, 0)) {
    closing.push_back(std::move(idle_.front()));
    idle_.pop_front();
    --open_;
  }
  freed_.notify_all();
}

void Pool::SetConnMaxLifetime(std::chrono::nanoseconds d) {
  std::lock_guard<std::mutex> lock(mu_);
  lifetime_ = d;
  StartCleanerLocked();
}

void Pool::SetConnMaxIdleTime(std::chrono::nanoseconds d) {
  std::lock_guard<std::mutex> lock(mu_);
  idle_time_ = d;
  StartCleanerLocked();
}

void Pool::SetMaxWait(std::chrono::nanoseconds d) {
  std::lock_guard<std::mutex> lock(mu_);
  max_wait_ = d;
}

void Pool::SetClockForTest(std::function<Clock::time_point()> now) {
  std::lock_guard<std::mutex> lock(mu_);
  clock_ = std::move(now);
}

void Pool::StartCleanerLocked() {
  if (cleaner_.joinable() || (lifetime_.count() <= 0 && idle_time_.count() <= 0)) return;
  cleaner_ = std::thread([this] { Clean(); });
}

void Pool::Clean() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    // The shorter limit sets the pace: an idle time of 60 s with a lifetime of 30 min gives a
    // round each 60 s, and one of 20 ms is raised to 100 ms.
    std::chrono::nanoseconds every = std::chrono::hours(1);
    if (idle_time_.count() > 0) every = std::min(every, idle_time_);
    if (lifetime_.count() > 0) every = std::min(every, lifetime_);
    every = std::max<std::chrono::nanoseconds>(every, kCleanerMinInterval);
    cleaner_wake_.wait_for(lock, every, [this] { return stopping_; });
    if (stopping_) break;
    std::vector<Idle> closing;
    SweepLocked(NowLocked(), true, closing);
    lock.unlock();
    closing.clear();  // closed outside the lock
    lock.lock();
  }
}

bool Pool::Expired(Clock::time_point created, Clock::time_point now) const {
  return lifetime_.count() > 0 && created + lifetime_ < now;
}

void Pool::SweepLocked(Clock::time_point now, bool ages, std::vector<Idle>& closing) {
  if (idle_time_.count() > 0) {
    const size_t keep = static_cast<size_t>(std::max(max_idle_, 0));
    // The front has sat idle longest, so the loop may stop at the first session that is too fresh.
    // With max_idle_ 2 and five idle, at most three go.
    while (idle_.size() > keep && idle_.front().idle_since + idle_time_ <= now) {
      closing.push_back(std::move(idle_.front()));
      idle_.pop_front();
      --open_;
      ++idle_closed_;
    }
  }
  if (!ages || lifetime_.count() <= 0) return;
  // The list is ordered by return, not by creation, so an expired session can be anywhere in it.
  for (auto it = idle_.begin(); it != idle_.end();) {
    if (Expired(it->created, now)) {
      closing.push_back(std::move(*it));
      it = idle_.erase(it);
      --open_;
      ++expired_;
    } else {
      ++it;
    }
  }
}

Result<Lease> Pool::Acquire() {
  std::vector<Idle> closing;  // closed after the lock is released
  std::unique_lock<std::mutex> lock(mu_);
  bool waited = false;
  // The limit runs on the real clock, whatever clock ages the sessions.
  const fiber::Clock::time_point deadline =
      max_wait_.count() > 0 ? fiber::Clock::now() + std::chrono::ceil<fiber::Clock::duration>(max_wait_)
                            : fiber::Clock::time_point::max();
  bool timed_out = false;
  while (true) {
    const Clock::time_point now = NowLocked();
    SweepLocked(now, false, closing);
    while (!idle_.empty()) {
      Idle got = std::move(idle_.back());
      idle_.pop_back();
      if (Expired(got.created, now)) {
        closing.push_back(std::move(got));
        --open_;
        ++expired_;
        continue;
      }
      lock.unlock();
      closing.clear();
      return Lease(this, std::move(got.conn), got.created);
    }
    if (max_open_ <= 0 || open_ < max_open_) break;
    if (timed_out) {
      // Looked once more after the limit: still nothing free.
      ++wait_timeouts_;
      const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(max_wait_);
      lock.unlock();
      closing.clear();
      return Status::Error(kErrNoFreeSession + std::to_string(limit.count()) + " ms");
    }
    if (!waited) {
      ++waits_;
      waited = true;
    }
    // A timeout does not fail at once: the loop runs again, so a session given back at the last
    // moment is still lent.
    timed_out = freed_.wait_until(lock, deadline) == std::cv_status::timeout;
  }
  // Takes the place before mu_ is dropped for the slow connect. With a limit of 10 and 9 open, a
  // second borrower arriving meanwhile sees 10 and waits.
  ++open_;
  lock.unlock();
  closing.clear();
  Result<std::unique_ptr<Conn>> conn = Status::Error("out of memory opening a database session");
  try {
    conn = driver_->Connect();
  } catch (const std::bad_alloc&) {
    // The place taken above is given back below, as for any failed open.
  }
  lock.lock();
  const Clock::time_point created = NowLocked();
  if (!conn.ok()) {
    --open_;
    unreachable_ = true;
    // The place is free again, so a waiter may try to open a session itself.
    freed_.notify_one();
    return conn.status();
  }
  ++opened_;
  // Read and cleared under mu_, so one borrower alone reports the recovery after a failure.
  const bool back = unreachable_;
  unreachable_ = false;
  lock.unlock();
  if (back) log::Release("database reachable again, host:%s", driver_->Address());
  return Lease(this, std::move(conn.value()), created);
}

void Pool::Release(std::unique_ptr<Conn> conn, Clock::time_point created, bool discard) {
  std::vector<Idle> closing;  // declared first: closed after the lock is released
  std::lock_guard<std::mutex> lock(mu_);
  const Clock::time_point now = NowLocked();
  const bool expired = Expired(created, now);
  if (expired) ++expired_;
  const bool below_idle_limit = static_cast<int>(idle_.size()) < max_idle_;
  // With max_idle_ 2 and two already idle, a third session is closed here if no idle time is set;
  // with one set it joins the list and is left to SweepLocked.
  if (discard || expired || (!below_idle_limit && idle_time_.count() <= 0)) {
    closing.push_back({std::move(conn), created, now});
    --open_;
  } else {
    idle_.push_back({std::move(conn), created, now});
  }
  SweepLocked(now, false, closing);
  freed_.notify_one();
}

Pool::Stats Pool::stats() const {
  std::lock_guard<std::mutex> lock(mu_);
  Stats s;
  s.open = open_;
  s.idle = static_cast<int>(idle_.size());
  s.opened = opened_;
  s.expired = expired_;
  s.idle_closed = idle_closed_;
  s.waits = waits_;
  s.wait_timeouts = wait_timeouts_;
  return s;
}

}  // namespace kelmoadmin::platform::orm
