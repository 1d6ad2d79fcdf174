#include "redislib/pool.h"

#include <vector>

namespace kelmoadmin::redislib {

class PooledConn final : public Conn {
 public:
  PooledConn(std::shared_ptr<Pool> pool, Pool::Borrowed b)
      : pool_(std::move(pool)), conn_(std::move(b.conn)), untested_(b.untested) {}
  ~PooledConn() override {
    if (conn_) pool_->Put(std::move(conn_));
  }

  Result<Reply> Do(const std::vector<std::string>& argv) override {
    if (!conn_) return Result<Reply>::Error(lost_);
    while (untested_) {
      Status ping;
      auto reply = conn_->DoAfterPing(argv, &ping);
      if (ping.ok()) {
        untested_ = false;
        return reply;
      }
      // The link failed its borrow test: closed, and the next idle link or a
      // new one takes the command. If the command did reach the failed link,
      // running it again does no harm: the pool serves GET, HGET, HGETALL
      // (reads), SET and HSET of the same value, HDEL (the field is gone
      // either way) and EXPIRE (the same time-to-live, set a moment later),
      // and callers treat HSET's and HDEL's counts alike. Only a borrow
      // error reaches the caller, as it would from Get.
      pool_->Discard(std::move(conn_));
      auto next = pool_->Borrow();
      if (!next.ok()) {
        lost_ = next.error();
        return next.status();
      }
      conn_ = std::move(next->conn);
      untested_ = next->untested;
    }
    return conn_->Do(argv);
  }

 private:
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Connection> conn_;
  bool untested_;
  std::string lost_;  // why there is no link after a failed test
};

std::shared_ptr<Pool> Pool::Create(PoolOptions opts) {
  return std::shared_ptr<Pool>(new Pool(std::move(opts)));
}

Pool::Pool(PoolOptions opts) : opts_(std::move(opts)) {}

Pool::~Pool() = default;

PoolOptions::Clock::time_point Pool::Now() const {
  return opts_.now ? opts_.now() : PoolOptions::Clock::now();
}

Result<std::unique_ptr<Conn>> Pool::Get() {
  auto b = Borrow();
  if (!b.ok()) return Result<std::unique_ptr<Conn>>(b.status());
  return Result<std::unique_ptr<Conn>>(std::make_unique<PooledConn>(shared_from_this(), std::move(b).value()));
}

void Pool::Discard(std::unique_ptr<Connection> conn) {
  conn.reset();
  {
    std::lock_guard lock(mu_);
    --active_;
  }
  cv_.notify_one();
}

Result<Pool::Borrowed> Pool::Borrow() {
  using R = Result<Borrowed>;
  std::unique_lock lock(mu_);
  for (;;) {
    // Close what has idled too long; the oldest links sit at the back.
    if (opts_.idle_timeout.count() > 0) {
      std::vector<std::unique_ptr<Connection>> stale;
      auto limit = Now() - opts_.idle_timeout;
      while (!idle_.empty() && idle_.back().since < limit) {
        stale.push_back(std::move(idle_.back().conn));
        idle_.pop_back();
        --active_;
      }
      if (!stale.empty()) {
        lock.unlock();
        stale.clear();
        lock.lock();
        cv_.notify_all();
      }
    }
    if (!idle_.empty()) {
      std::unique_ptr<Connection> conn = std::move(idle_.front().conn);
      bool fresh = Now() - idle_.front().since < opts_.test_idle_after;
      idle_.pop_front();
      lock.unlock();
      if (!fresh && opts_.ping_with_first_command) return R(Borrowed{std::move(conn), true});
      if (fresh || !opts_.test_on_borrow || opts_.test_on_borrow(*conn).ok()) {
        return R(Borrowed{std::move(conn), false});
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
      auto dialed = opts_.dial();
      if (!dialed.ok()) {
        lock.lock();
        --active_;
        cv_.notify_one();
        return R(dialed.status());
      }
      return R(Borrowed{std::move(dialed).value(), false});
    }
    if (!opts_.wait) return R::Error(kErrPoolExhausted);
    cv_.wait(lock);
  }
}

void Pool::Put(std::unique_ptr<Connection> conn) {
  std::unique_ptr<Connection> to_close;
  {
    std::lock_guard lock(mu_);
    if (conn->broken()) {
      to_close = std::move(conn);
      --active_;
    } else {
      idle_.push_front(Idle{std::move(conn), Now()});
      if (static_cast<int>(idle_.size()) > opts_.max_idle) {
        to_close = std::move(idle_.back().conn);
        idle_.pop_back();
        --active_;
      }
    }
  }
  cv_.notify_one();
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
