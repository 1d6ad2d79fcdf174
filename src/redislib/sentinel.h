// Mode "sentinel": the master that the Sentinels name, behind one pool.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "redislib/client.h"
#include "redislib/pool.h"

namespace kelmoadmin::redislib {

inline constexpr char kErrRoleCheck[] = "Role check failed";

// Asks the Sentinels, in turn, for the address of a master. The Sentinel
// that answered is asked first next time.
class SentinelResolver {
 public:
  SentinelResolver(std::vector<std::string> addrs, std::string master_name, DialOptions dial);
  Result<std::string> MasterAddr();
  std::vector<std::string> Addrs() const;
  const std::string& master_name() const { return master_name_; }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> addrs_;
  std::string master_name_;
  DialOptions dial_;
};

// Succeeds when ROLE names the role "master"; otherwise "Role check failed".
Status TestRole(Connection& conn);

class sentinelclient final : public Client {
 public:
  // Sentinels are dialled with 500 ms time-outs; master links with no
  // connect time-out and no AUTH, no limit; 3 resident idle links close
  // after 240 s idle, the others after kSurplusIdle. Every link lent is
  // checked with ROLE first: that is how a link to a former master is found.
  explicit sentinelclient(std::vector<std::string> addrs);
  Result<std::unique_ptr<Conn>> GetConn() override;
  SentinelResolver& sentinel() { return *sentinel_; }

 private:
  std::shared_ptr<SentinelResolver> sentinel_;
  std::shared_ptr<Pool> pool_;
};

}  // namespace kelmoadmin::redislib
