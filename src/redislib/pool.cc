#include "redislib/pool.h"

#include <vector>

namespace kelmoadmin::redislib {

PooledConn::PooledConn(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn, State state)
    : pool_(std::move(pool)), conn_(std::move(conn)), state_(state) {}

PooledConn::~PooledConn() {
  if (conn_) pool_->Put(std::move(conn_));
}

// A link that failed its test, or broke while it sat idle, is closed and
// the next idle link or a new one takes the command. If the command did
// reach the failed link, running it again does no harm: the pools serve
// GET, HGET, HGETALL and CLUSTER SLOTS (reads), SET and HSET of the same
// value, HDEL (the field is gone either way), EXPIRE (the same time-to-live,
// set a moment later) and ASKING, and callers treat HSET's and HDEL's counts
// alike. Only a borrow error reaches the caller, as it would from Get.
Result<Reply> PooledConn::Do(const std::vector<std::string>& argv) {
  for (;;) {
    if (!conn_) return Result<Reply>::Error(lost_);
    switch (state_) {
      case State::kReady:
        return conn_->Do(argv);
      case State::kPingFirst: {
        Status ping;
        auto reply = conn_->DoAfterPing(argv, &ping);
        if (ping.ok()) {
          state_ = State::kReady;
          return reply;
        }
        break;
      }
      case State::kUntested: {
        auto reply = conn_->Do(argv);
        // A time-out is no sign of a dead link but of a slow server: the
        // command is not sent again to wait once more.
        if (reply.ok() || !conn_->broken() || conn_->timed_out()) {
          state_ = State::kReady;
          return reply;
        }
        break;
      }
    }
    if (!Replace()) return Result<Reply>::Error(lost_);
  }
}

bool PooledConn::Replace() {
  pool_->Discard(std::move(conn_));
  auto next = pool_->Borrow();
  if (!next.ok()) {
    lost_ = next.error();
    return false;
  }
  conn_ = std::move(next->conn);
  state_ = next->state;
  return true;
}

std::shared_ptr<Pool> Pool::Create(PoolOptions opts) {
  return std::shared_ptr<Pool>(new Pool(std::move(opts)));
}

Pool::Pool(PoolOptions opts) : opts_(std::move(opts)) {}

Pool::~Pool() = default;

PoolOptions::Clock::time_point Pool::Now() const {
  return opts_.now ? opts_.now() : PoolOptions::Clock::now();
}

Result<std::unique_ptr<PooledConn>> Pool::Lend() {
  using R = Result<std::unique_ptr<PooledConn>>;
  auto b = Borrow();
  if (!b.ok()) return R(b.status());
  return R(std::make_unique<PooledConn>(shared_from_this(), std::move(b->conn), b->state));
}

Result<std::unique_ptr<Conn>> Pool::Get() {
  auto lent = Lend();
  if (!lent.ok()) return Result<std::unique_ptr<Conn>>(lent.status());
  return Result<std::unique_ptr<Conn>>(std::unique_ptr<Conn>(std::move(lent).value()));
}

void Pool::Discard(std::unique_ptr<Connection> conn) {
  conn.reset();
  {
    std::lock_guard lock(mu_);
    --active_;
  }
  cv_.notify_one();
}

void Pool::TakeExpiredLocked(PoolOptions::Clock::time_point now, std::vector<std::unique_ptr<Connection>>* out) {
  // The deque runs from the most recently given back to the longest idle,
  // so whatever is due sits at the back: first the links above max_idle,
  // then the resident ones.
  while (!idle_.empty()) {
    const bool surplus = static_cast<int>(idle_.size()) > opts_.max_idle;
    const auto idle_for = now - idle_.back().since;
    const bool due = surplus ? (opts_.surplus_idle_timeout.count() == 0 || idle_for > opts_.surplus_idle_timeout)
                             : (opts_.idle_timeout.count() > 0 && idle_for > opts_.idle_timeout);
    if (!due) return;
    out->push_back(std::move(idle_.back().conn));
    idle_.pop_back();
    --active_;
  }
}

Result<Pool::Borrowed> Pool::Borrow() {
  using R = Result<Borrowed>;
  std::unique_lock lock(mu_);
  for (;;) {
    const auto now = Now();
    {
      std::vector<std::unique_ptr<Connection>> expired;
      TakeExpiredLocked(now, &expired);
      if (!expired.empty()) {
        lock.unlock();
        expired.clear();
        lock.lock();
        cv_.notify_all();
        continue;  // the idle set may have changed meanwhile
      }
    }
    if (!idle_.empty()) {
      std::unique_ptr<Connection> conn = std::move(idle_.front().conn);
      const bool fresh = now - idle_.front().since < opts_.test_idle_after;
      idle_.pop_front();
      lock.unlock();
      if (fresh) return R(Borrowed{std::move(conn), PooledConn::State::kUntested});
      if (opts_.ping_with_first_command) return R(Borrowed{std::move(conn), PooledConn::State::kPingFirst});
      if (!opts_.test_on_borrow || opts_.test_on_borrow(*conn).ok()) {
        return R(Borrowed{std::move(conn), PooledConn::State::kReady});
      }
      conn.reset();  // failed its test: closed, and the next candidate is tried
      lock.lock();
      --active_;
      cv_.notify_one();
      continue;
    }
    if (opts_.max_active <= 0 || active_ < opts_.max_active) {
      ++active_;
      lock.unlock();
      dials_.fetch_add(1, std::memory_order_relaxed);
      auto dialed = opts_.dial();
      if (!dialed.ok()) {
        lock.lock();
        --active_;
        cv_.notify_one();
        return R(dialed.status());
      }
      return R(Borrowed{std::move(dialed).value(), PooledConn::State::kReady});
    }
    if (!opts_.wait) return R::Error(kErrPoolExhausted);
    cv_.wait(lock);
  }
}

void Pool::Put(std::unique_ptr<Connection> conn) {
  std::vector<std::unique_ptr<Connection>> to_close;
  {
    std::lock_guard lock(mu_);
    const auto now = Now();
    if (conn->broken()) {
      to_close.push_back(std::move(conn));
      --active_;
    } else {
      idle_.push_front(Idle{std::move(conn), now});
    }
    TakeExpiredLocked(now, &to_close);
  }
  // A closed link frees a place for every waiter that may dial now.
  if (to_close.empty()) {
    cv_.notify_one();
  } else {
    cv_.notify_all();
  }
}

int Pool::ActiveCount() const {
  std::lock_guard lock(mu_);
  return active_;
}

int Pool::IdleCount() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(idle_.size());
}

}  // namespace kelmoadmin::redislib
