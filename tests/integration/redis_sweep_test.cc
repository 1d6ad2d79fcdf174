// The commands over many keys in each mode, on servers of the test's own
// (a scan reads the whole keyspace): SCAN over every master, and HGET and
// DEL pipelined to where the keys live.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>
#include <fmt/format.h>

#include "redislib/cluster.h"
#include "redislib/redislib.h"
#include "support/redis_procs.h"

namespace kelmoadmin::redislib {
namespace {

// The servers of one mode and the address setting that reaches them.
struct ModeServers {
  explicit ModeServers(const std::string& mode) {
    if (mode == "alone") {
      alone = std::make_unique<testsupport::PrivateServer>();
      addrs = alone->addr();
    } else if (mode == "sentinel") {
      sentinel = std::make_unique<testsupport::PrivateSentinelGroup>();
      addrs = sentinel->sentinel->addr();
    } else {
      cluster = std::make_unique<testsupport::PrivateCluster>();
      addrs = cluster->StartNodes();
    }
  }
  std::unique_ptr<testsupport::PrivateServer> alone;
  std::unique_ptr<testsupport::PrivateSentinelGroup> sentinel;
  std::unique_ptr<testsupport::PrivateCluster> cluster;
  std::string addrs;
};

// Every hash key a scan gives, and how many steps gave keys.
struct Scanned {
  std::set<std::string> keys;
  int steps = 0;
};
Scanned ScanHashes() {
  Scanned s;
  Status st = RedisScan("hash", 1000, [&s](const std::vector<std::string>& keys) {
    ++s.steps;
    s.keys.insert(keys.begin(), keys.end());
    return Status::Ok();
  });
  EXPECT_TRUE(st.ok()) << st.message();
  return s;
}

class SweepInEachMode : public ::testing::TestWithParam<std::string> {};

TEST_P(SweepInEachMode, ScanReadsAndDeletesOverEveryMaster) {
  const ModeServers servers(GetParam());
  ASSERT_TRUE(InitRedis(GetParam(), "", servers.addrs).ok());

  // Hashes under their own name as field, more than a step of 1000 holds;
  // beside them hashes with another field, strings and a list.
  constexpr int kOwnField = 2500;
  std::set<std::string> hashes;
  for (int i = 0; i < kOwnField; ++i) {
    const std::string key = "h:" + std::to_string(i);
    ASSERT_TRUE(RedisHset(key, key, fmt::format("v{}", i)).ok());
    hashes.insert(key);
  }
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(RedisHset("other:" + std::to_string(i), "f", "x").ok());
    hashes.insert("other:" + std::to_string(i));
  }
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(RedisSet("s:" + std::to_string(i), {"v"}).ok());
  {
    auto conn = getConn();
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE((*conn)->Do({"RPUSH", "list", "x"}).ok());
  }
  if (servers.cluster) {
    for (const auto& master : servers.cluster->masters) {
      auto size = testsupport::Command(master->addr(), {"DBSIZE"});
      ASSERT_TRUE(size.ok());
      EXPECT_GT(size->integer, 100) << master->addr() << " holds its share of the keys";
    }
  }

  const Scanned all = ScanHashes();
  EXPECT_EQ(all.keys, hashes) << "every hash of every master, and nothing else";
  EXPECT_GE(all.steps, 3);

  // One value per pair in order; nothing for a hash without the field, a
  // missing key, or a key that holds no hash.
  std::vector<std::pair<std::string, std::string>> pairs;
  for (int i = 0; i < kOwnField; ++i) pairs.emplace_back("h:" + std::to_string(i), "h:" + std::to_string(i));
  pairs.emplace_back("other:0", "other:0");
  pairs.emplace_back("missing", "missing");
  pairs.emplace_back("s:0", "s:0");
  auto values = RedisHgets(pairs);
  ASSERT_TRUE(values.ok()) << values.error();
  ASSERT_EQ(values->size(), pairs.size());
  for (int i = 0; i < kOwnField; ++i) ASSERT_EQ((*values)[i], fmt::format("v{}", i)) << i;
  for (size_t i = kOwnField; i < pairs.size(); ++i) EXPECT_FALSE((*values)[i].has_value()) << pairs[i].first;
  EXPECT_TRUE(RedisHgets({})->empty());

  // Every second hash and a key that is not there.
  std::vector<std::string> doomed = {"missing"};
  for (int i = 0; i < kOwnField; i += 2) {
    doomed.push_back("h:" + std::to_string(i));
    hashes.erase("h:" + std::to_string(i));
  }
  ASSERT_TRUE(RedisDel(doomed).ok());
  EXPECT_TRUE(RedisDel({}).ok());
  EXPECT_EQ(ScanHashes().keys, hashes);
  EXPECT_EQ(*RedisGet("s:0"), "v");

  // A step whose keys cannot be handled ends the scan with its error.
  int calls = 0;
  Status st = RedisScan("hash", 10, [&calls](const std::vector<std::string>&) {
    ++calls;
    return Status::Error("cannot handle these");
  });
  EXPECT_EQ(st.message(), "cannot handle these");
  EXPECT_EQ(calls, 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, SweepInEachMode, ::testing::Values("alone", "sentinel", "cluster"),
                         [](const auto& info) { return info.param; });

// The pipeline goes by the slot map the client holds; a key whose slot moved
// since is answered MOVED there and read again where it lives now.
TEST(RedisClusterSweep, PipelinedCommandsFollowASlotThatMoved) {
  testsupport::PrivateCluster cluster;
  ASSERT_TRUE(InitRedis("cluster", "", cluster.StartNodes()).ok());
  const std::string moved = cluster.KeyOn(0, "moved");
  std::string stays = cluster.KeyOn(0, "stays");
  for (int i = 0; KeySlot(stays) == KeySlot(moved); ++i) stays = cluster.KeyOn(0, "stays" + std::to_string(i));
  const std::string elsewhere = cluster.KeyOn(1, "elsewhere");
  for (const std::string& key : {moved, stays, elsewhere}) ASSERT_TRUE(RedisHset(key, key, "v-" + key).ok());

  cluster.MoveSlot(KeySlot(moved), 0, 2);
  auto values = RedisHgets({{moved, moved}, {stays, stays}, {elsewhere, elsewhere}});
  ASSERT_TRUE(values.ok()) << values.error();
  EXPECT_EQ(*values, (std::vector<std::optional<std::string>>{"v-" + moved, "v-" + stays, "v-" + elsewhere}));

  ASSERT_TRUE(RedisDel({moved, stays}).ok());
  EXPECT_FALSE(RedisHget(moved, moved).ok());
  EXPECT_FALSE(RedisHget(stays, stays).ok());
  EXPECT_EQ(*RedisHget(elsewhere, elsewhere), "v-" + elsewhere);
}

}  // namespace
}  // namespace kelmoadmin::redislib
