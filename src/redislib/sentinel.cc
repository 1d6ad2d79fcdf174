/*
 * Finds the current Redis master through the Sentinels and lends pooled connections to it. When
 * the pool needs a new link, its dial function asks the resolver for the master's address and
 * connects there; TestRole then checks links as they are borrowed. The resolver's address list is
 * shared between threads and guarded by its mutex.
 */
#include "redislib/sentinel.h"

#include <algorithm>

namespace kelmoadmin::redislib {

SentinelResolver::SentinelResolver(std::vector<std::string> addrs, std::string master_name, DialOptions dial)
    : addrs_(std::move(addrs)), master_name_(std::move(master_name)), dial_(std::move(dial)) {}

std::vector<std::string> SentinelResolver::Addrs() const {
  std::lock_guard lock(mu_);
  return addrs_;
}

Result<std::string> SentinelResolver::MasterAddr() {
  // Works on a copy, so the lock is not held during the network calls below and another thread may
  // reorder the list meanwhile.
  std::vector<std::string> order = Addrs();
  std::string last_err = "no sentinel configured";
  for (const auto& addr : order) {
    auto conn = Dial(addr, dial_);
    if (!conn.ok()) {
      last_err = conn.error();
      continue;
    }
    auto r = (*conn)->Do({"SENTINEL", "get-master-addr-by-name", master_name_});
    if (!r.ok()) {
      last_err = r.error();
      continue;
    }
    if (r->is_error()) {
      last_err = r->str;
      continue;
    }
    if (r->type != Reply::Type::kArray || r->elements.size() != 2 || r->elements[0].type != Reply::Type::kString ||
        r->elements[1].type != Reply::Type::kString) {
      last_err = "sentinel " + addr + " knows no master " + master_name_;
      continue;
    }
    {
      std::lock_guard lock(mu_);
      // Searched again under the lock because the position may have changed since the copy. The
      // rotation moves this one entry to the front and keeps the order of the rest: with S3
      // answering, S1, S2, S3 becomes S3, S1, S2.
      auto it = std::find(addrs_.begin(), addrs_.end(), addr);
      if (it != addrs_.end()) std::rotate(addrs_.begin(), it, it + 1);
    }
    return r->elements[0].str + ":" + r->elements[1].str;
  }
  return Result<std::string>::Error("redislib: no sentinel gave the master address: " + last_err);
}

Status TestRole(Connection& conn) {
  auto r = conn.Do({"ROLE"});
  // A broken link, an error reply and a replica all end in the same error; the tests run in this
  // order so that elements[0] is read only when it exists.
  if (!r.ok() || r->type != Reply::Type::kArray || r->elements.empty() || r->elements[0].str != "master") {
    return Status::Error(kErrRoleCheck);
  }
  return Status::Ok();
}

sentinelclient::sentinelclient(std::vector<std::string> addrs)
    : sentinel_(std::make_shared<SentinelResolver>(std::move(addrs), "mymaster",
                                                   DialOptions{kConnectTimeout, kConnectTimeout, ""})) {
  PoolOptions po;
  po.max_idle = 3;
  po.max_active = 0;
  po.max_wait = kPoolWait;  // no limit: never waits
  po.idle_timeout = std::chrono::seconds(240);
  po.surplus_idle_timeout = kSurplusIdle;
  // The closure shares ownership of the resolver, so the pool can dial for as long as it lives.
  // Asking anew for each link lets new links follow a change of master.
  po.dial = [resolver = sentinel_]() -> Result<std::unique_ptr<Connection>> {
    auto master = resolver->MasterAddr();
    if (!master.ok()) return master.status();
    return Dial(*master, DialOptions{std::nullopt, kDataTimeout, ""});
  };
  po.test_on_borrow = TestRole;
  po.share_in_fibers = true;
  po.command_timeout = kDataTimeout;
  pool_ = Pool::Create(std::move(po));
}

Result<std::unique_ptr<Conn>> sentinelclient::GetConn() { return pool_->Get(); }

}  // namespace kelmoadmin::redislib
