/*
 * Builds the pool of a single server from its options and lends links out of it. One PING helper,
 * written as a template, serves both the raw connections the pool tests when it lends them and the
 * links that callers already hold.
 */
#include "redislib/alone.h"

namespace kelmoadmin::redislib {
namespace {

template <class C>
Status PingOn(C& conn) {
  auto r = conn.Do({"PING"});
  if (!r.ok()) return r.status();
  if (r->is_error()) return Status::Error(r->str);
  return Status::Ok();
}

}  // namespace

Status Ping(Connection& conn) { return PingOn(conn); }
Status Ping(Conn& conn) { return PingOn(conn); }

std::shared_ptr<Pool> new_redis_alone_pool(const redisAloneConnOpt& opt) {
  PoolOptions po;
  po.max_idle = opt.MaxIdle;
  po.max_active = opt.MaxActive;
  po.max_wait = kPoolWait;
  po.idle_timeout = std::chrono::seconds(60);
  po.surplus_idle_timeout = kSurplusIdle;
  DialOptions dial{kConnectTimeout, kDataTimeout, opt.Password};
  // The lambda keeps copies of the host and the dial options: the pool dials whenever it needs a
  // new link, when opt may no longer exist.
  po.dial = [host = opt.Host, dial] { return Dial(host, dial); };
  po.test_on_borrow = [](Connection& c) { return Ping(c); };
  po.ping_with_first_command = true;
  po.test_idle_after = kFreshLink;
  po.share_in_fibers = true;
  po.command_timeout = kDataTimeout;
  return Pool::Create(std::move(po));
}

redis_alone::redis_alone(const redisAloneConnOpt& opt) : pool_(new_redis_alone_pool(opt)), connOpt_(opt) {}

Result<std::unique_ptr<Conn>> redis_alone::GetConn() { return pool_->Get(); }

}  // namespace kelmoadmin::redislib
