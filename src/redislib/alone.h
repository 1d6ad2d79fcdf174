// Mode "alone": one server behind one pool.
#pragma once

#include <memory>
#include <string>

#include "redislib/client.h"
#include "redislib/pool.h"

namespace kelmoadmin::redislib {

struct redisAloneConnOpt {
  int MaxIdle = 0;
  std::string Host;
  int MaxActive = 0;
  std::string Password;
};

// Pool for one server: at most MaxIdle idle and MaxActive open links,
// failing at once at the limit; idle links close after 60 s and are PINGed
// before they are lent again; new links connect within 500 ms and AUTH
// when a password is set.
std::shared_ptr<Pool> new_redis_alone_pool(const redisAloneConnOpt& opt);

class redis_alone final : public Client {
 public:
  explicit redis_alone(const redisAloneConnOpt& opt);
  Result<std::unique_ptr<Conn>> GetConn() override;
  const redisAloneConnOpt& connOpt() const { return connOpt_; }

 private:
  std::shared_ptr<Pool> pool_;
  redisAloneConnOpt connOpt_;
};

// Status of a PING on the link: an error reply counts as failure.
Status Ping(Connection& conn);
Status Ping(Conn& conn);

}  // namespace kelmoadmin::redislib
