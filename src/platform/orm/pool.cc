#include "platform/orm/pool.h"

namespace kelmoadmin::platform::orm {

Lease::Lease(Lease&& o) noexcept
    : pool_(o.pool_), conn_(std::move(o.conn_)), created_(o.created_), discard_(o.discard_) {
  o.pool_ = nullptr;
}

Lease& Lease::operator=(Lease&& o) noexcept {
  if (this != &o) {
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
    const bool discard = discard_ || conn_->broken();
    pool_->Release(std::move(conn_), created_, discard);
  }
  pool_ = nullptr;
}

Pool::Pool(std::unique_ptr<Driver> driver) : driver_(std::move(driver)) {}

Pool::~Pool() = default;

void Pool::SetMaxOpenConns(int n) {
  std::lock_guard<std::mutex> lock(mu_);
  max_open_ = n;
  freed_.notify_all();
}

void Pool::SetMaxIdleConns(int n) {
  std::deque<Idle> closing;
  std::lock_guard<std::mutex> lock(mu_);
  max_idle_ = n;
  while (static_cast<int>(idle_.size()) > std::max(n, 0)) {
    closing.push_back(std::move(idle_.back()));
    idle_.pop_back();
    --open_;
  }
  freed_.notify_all();
}

void Pool::SetConnMaxLifetime(std::chrono::nanoseconds d) {
  std::lock_guard<std::mutex> lock(mu_);
  lifetime_ = d;
}

bool Pool::Expired(std::chrono::steady_clock::time_point created, std::chrono::steady_clock::time_point now) const {
  return lifetime_.count() > 0 && created + lifetime_ < now;
}

void Pool::SweepLocked(std::chrono::steady_clock::time_point now, std::deque<Idle>& closing) {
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
  std::deque<Idle> closing;  // closed after the lock is released
  std::unique_lock<std::mutex> lock(mu_);
  bool waited = false;
  while (true) {
    SweepLocked(std::chrono::steady_clock::now(), closing);
    if (!idle_.empty()) {
      Idle got = std::move(idle_.front());
      idle_.pop_front();
      lock.unlock();
      return Lease(this, std::move(got.conn), got.created);
    }
    if (max_open_ <= 0 || open_ < max_open_) break;
    if (!waited) {
      ++waits_;
      waited = true;
    }
    freed_.wait(lock);
  }
  ++open_;
  lock.unlock();
  closing.clear();
  Result<std::unique_ptr<Conn>> conn = driver_->Connect();
  const auto created = std::chrono::steady_clock::now();
  lock.lock();
  if (!conn.ok()) {
    --open_;
    freed_.notify_one();
    return conn.status();
  }
  ++opened_;
  lock.unlock();
  return Lease(this, std::move(conn.value()), created);
}

void Pool::Release(std::unique_ptr<Conn> conn, std::chrono::steady_clock::time_point created, bool discard) {
  std::deque<Idle> closing;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const auto now = std::chrono::steady_clock::now();
    SweepLocked(now, closing);
    const bool expired = Expired(created, now);
    if (expired) ++expired_;
    if (discard || expired || static_cast<int>(idle_.size()) >= max_idle_ || max_idle_ <= 0) {
      closing.push_back({std::move(conn), created});
      --open_;
    } else {
      idle_.push_back({std::move(conn), created});
    }
    freed_.notify_one();
  }
}

Pool::Stats Pool::stats() const {
  std::lock_guard<std::mutex> lock(mu_);
  Stats s;
  s.open = open_;
  s.idle = static_cast<int>(idle_.size());
  s.opened = opened_;
  s.expired = expired_;
  s.waits = waits_;
  return s;
}

}  // namespace kelmoadmin::platform::orm
