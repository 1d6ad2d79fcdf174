// What a refused request must leave as it was: every row of every table of
// the database (one checksum per table), every Redis key with its value,
// and the number of calls the fake cluster service received.
//
//   const WorldState before = WorldState::Of(RedisAddr(), Cluster());
//   ... a request that is refused ...
//   EXPECT_EQ(WorldState::Of(RedisAddr(), Cluster()), before) << what;
//
// A difference prints the tables whose rows changed and the Redis keys.
#pragma once

#include <cstddef>
#include <map>
#include <ostream>
#include <string>

#include "support/fake_cluster.h"

namespace kelmoadmin::testsupport {

struct WorldState {
  std::map<std::string, std::string> tables;  // table name to its checksum
  std::string redis;                          // "key=value" lines, sorted
  size_t cluster_calls = 0;

  // The state of the service's database, the Redis server at redis_addr
  // and the fake cluster.
  static WorldState Of(const std::string& redis_addr, const FakeCluster& cluster);

  bool operator==(const WorldState&) const = default;
};

std::ostream& operator<<(std::ostream& out, const WorldState& s);

}  // namespace kelmoadmin::testsupport
