// The mode "sentinel": master lookup, the role check on borrowed links and a
// real failover, on servers of the test's own.
#include <gtest/gtest.h>

#include <atomic>

#include "redislib/redislib.h"
#include "support/fake_redis_node.h"
#include "support/redis_procs.h"

namespace kelmoadmin::redislib {
namespace {

using testsupport::FakeRedisNode;

// A master that stores strings and answers ROLE with the role it is told.
struct FakeMaster {
  std::atomic<bool> is_master{true};
  std::mutex mu;
  std::map<std::string, std::string> data;
  FakeRedisNode node{[this](const FakeRedisNode::Command& c) -> std::optional<std::string> {
    if (c[0] == "PING") return FakeRedisNode::Status("PONG");
    if (c[0] == "ROLE") {
      return is_master ? FakeRedisNode::Array(
                             {FakeRedisNode::Bulk("master"), FakeRedisNode::Int(0), FakeRedisNode::Array({})})
                       : FakeRedisNode::Array({FakeRedisNode::Bulk("slave"), FakeRedisNode::Bulk("127.0.0.1"),
                                               FakeRedisNode::Int(1), FakeRedisNode::Bulk("connected"),
                                               FakeRedisNode::Int(0)});
    }
    std::lock_guard lock(mu);
    if (c[0] == "SET") {
      data[c[1]] = c[2];
      return FakeRedisNode::Status("OK");
    }
    if (c[0] == "GET") return data.count(c[1]) ? FakeRedisNode::Bulk(data[c[1]]) : FakeRedisNode::Nil();
    return FakeRedisNode::Error("ERR unknown command");
  }};
};

// A Sentinel that names whichever fake master it currently points at.
struct FakeSentinel {
  std::atomic<int> master_port{0};
  FakeRedisNode node{[this](const FakeRedisNode::Command& c) -> std::optional<std::string> {
    if (c.size() == 3 && c[0] == "SENTINEL" && c[1] == "get-master-addr-by-name" && c[2] == "mymaster") {
      return FakeRedisNode::Array({FakeRedisNode::Bulk("127.0.0.1"), FakeRedisNode::Bulk(std::to_string(master_port))});
    }
    return FakeRedisNode::Nil();
  }};
};

TEST(RedisSentinel, AsksTheSentinelsInTurnAndNeverSendsAuthToTheMaster) {
  FakeMaster master;
  FakeSentinel sentinel;
  sentinel.master_port = master.node.port();
  std::string dead = "127.0.0.1:" + std::to_string(testsupport::FreePort());

  ASSERT_TRUE(InitRedis("sentinel", "a-password", dead + "," + sentinel.node.addr()).ok());
  ASSERT_TRUE(RedisSet("k", {"v"}).ok());
  EXPECT_EQ(*RedisGet("k"), "v");
  EXPECT_TRUE(master.node.CommandsNamed("AUTH").empty());
  EXPECT_TRUE(sentinel.node.CommandsNamed("AUTH").empty());

  // A blank after the comma stays part of the address, which then resolves to no host.
  EXPECT_FALSE(InitRedis("sentinel", "", dead + ", " + sentinel.node.addr()).ok());
}

TEST(RedisSentinel, ALinkToAFormerMasterIsDroppedAndTheNewMasterAsked) {
  FakeMaster first;
  FakeMaster second;
  FakeSentinel sentinel;
  sentinel.master_port = first.node.port();
  ASSERT_TRUE(InitRedis("sentinel", "", sentinel.node.addr()).ok());
  ASSERT_TRUE(RedisSet("k", {"on-first"}).ok());

  first.is_master = false;
  sentinel.master_port = second.node.port();
  ASSERT_TRUE(RedisSet("k", {"on-second"}).ok()) << "the role check's failure never reaches the caller";
  EXPECT_EQ(second.data["k"], "on-second");
  EXPECT_EQ(first.data["k"], "on-first");
  EXPECT_FALSE(first.node.CommandsNamed("ROLE").empty());
}

TEST(RedisSentinel, CommandsReachTheNewMasterAfterAFailover) {
  testsupport::PrivateSentinelGroup group;
  ASSERT_TRUE(InitRedis("sentinel", "", group.sentinel->addr()).ok());
  ASSERT_TRUE(RedisSet("before", {"1"}).ok());
  ASSERT_TRUE(testsupport::WaitFor(
      10, [&] { return testsupport::InfoField(group.replica->addr(), "keyspace", "db0").find("keys=1") == 0; }));

  ASSERT_TRUE(testsupport::Command(group.sentinel->addr(), {"SENTINEL", "FAILOVER", "mymaster"}).ok());
  ASSERT_TRUE(testsupport::WaitFor(30, [&] { return group.MasterAddr() == group.replica->addr(); }))
      << "failover did not complete";
  // The Sentinel turns the old master into a replica on its next round, up to
  // 10 s later; do it now, as it would.
  ASSERT_TRUE(
      testsupport::Command(group.master->addr(), {"REPLICAOF", "127.0.0.1", std::to_string(group.replica->port())})
          .ok());

  ASSERT_TRUE(RedisSet("after", {"2"}).ok());
  auto on_new = testsupport::Command(group.replica->addr(), {"GET", "after"});
  ASSERT_TRUE(on_new.ok()) << on_new.error();
  EXPECT_EQ(on_new->str, "2");
  EXPECT_EQ(*RedisGet("before"), "1");
}

}  // namespace
}  // namespace kelmoadmin::redislib
