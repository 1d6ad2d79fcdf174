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

// Pool for one server: at most MaxActive open links (0: no limit), a command
// at the limit waiting up to kPoolWait for one; MaxIdle resident idle links
// close after 60 s idle, the others after kSurplusIdle; a link idle for
// kFreshLink or longer is PINGed (with its first command) before it serves;
// new links connect within 500 ms and AUTH when a password is set. The
// fibers of an I/O thread share one link at a time (PoolOptions::share_in_fibers).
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
