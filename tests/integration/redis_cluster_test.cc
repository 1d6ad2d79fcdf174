// The mode "cluster": slot routing over the shared cluster, and redirections,
// retries and failover on clusters and scripted nodes of the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>

#include "redislib/cluster.h"
#include "redislib/redislib.h"
#include "support/fake_redis_node.h"
#include "support/redis_procs.h"
#include "support/redis_test_env.h"
#include "support/test_env.h"

namespace kelmoadmin::redislib {
namespace {

using namespace std::chrono_literals;
using testsupport::FakeRedisNode;

// "count=N" of an error kind in a node's error statistics, 0 when none was answered.
int ErrorCount(const std::string& addr, const std::string& kind) {
  // The field reads like "count=3"; dropping the six characters of "count=" leaves the number. A
  // kind the node has not answered yet has no such text and counts as 0.
  std::string stat = testsupport::InfoField(addr, "errorstats", "errorstat_" + kind);
  return stat.rfind("count=", 0) == 0 ? std::stoi(stat.substr(6)) : 0;
}

// Checks the routing against the cluster's own slot table: for each master it finds a key that
// hashes into that master's range, writes it through the client and reads it back from that node
// directly.
TEST(RedisCluster, KeysOfEveryMasterAreReadAndWrittenWhereTheyLive) {
  testsupport::InitSharedRedis("cluster");
  const std::string start = SplitAddrs(testsupport::ClusterAddrList()).front();
  auto slots = testsupport::Command(start, {"CLUSTER", "SLOTS"});
  ASSERT_TRUE(slots.ok()) << slots.error();
  std::map<std::string, std::pair<long long, long long>> masters;  // one range per master is enough
  for (const auto& range : slots->elements) {
    // An entry of CLUSTER SLOTS holds the first slot, the last slot and then the master, whose
    // first two elements are host and port.
    const auto& m = range.elements[2];
    masters[m.elements[0].str + ":" + std::to_string(m.elements[1].integer)] = {range.elements[0].integer,
                                                                                range.elements[1].integer};
  }
  ASSERT_EQ(masters.size(), 3u);

  const std::string prefix = testsupport::UniqueName("cluster");
  for (const auto& [addr, range] : masters) {
    std::string key;
    // Tries numbered names until one hashes into the master's range. Both ends of the range belong
    // to it.
    for (int i = 0; key.empty(); ++i) {
      std::string k = prefix + ":" + std::to_string(i);
      int slot = KeySlot(k);
      if (slot >= range.first && slot <= range.second) key = k;
    }
    ASSERT_TRUE(RedisSet(key, {std::string("v"), 60s}).ok()) << addr;
    // This bypasses the client. A node that did not own the slot would answer MOVED instead of the
    // value, so success proves the key was written where it lives. The expiry keeps the shared
    // cluster from filling up with test keys.
    auto direct = testsupport::Command(addr, {"GET", key});
    ASSERT_TRUE(direct.ok()) << addr << ": " << direct.error();
    EXPECT_EQ(direct->str, "v");
    EXPECT_EQ(*RedisGet(key), "v");

    // The name with ":h" hashes on its own and may live on another master, so the hash commands
    // are routed separately.
    ASSERT_TRUE(RedisHset(key + ":h", "f", "x").ok());
    ASSERT_TRUE(RedisExpire(key + ":h", 60s).ok());
    EXPECT_EQ(*RedisHget(key + ":h", "f"), "x");
    EXPECT_EQ(RedisGetAll(key + ":h")->size(), 1u);
    EXPECT_TRUE(RedisHdel(key + ":h", "f").ok());
  }
}

TEST(RedisCluster, AMovedSlotIsFollowedOnceAndThenRoutedDirectly) {
  testsupport::PrivateCluster cluster;
  ASSERT_TRUE(InitRedis("cluster", "", cluster.StartNodes()).ok());
  const std::string key = cluster.KeyOn(0, "moved");
  ASSERT_TRUE(RedisSet(key, {"v"}).ok());

  // The client's slot map still names master 0, so its next command for this slot goes to the
  // wrong node.
  cluster.MoveSlot(KeySlot(key), 0, 1);
  EXPECT_EQ(*RedisGet(key), "v");
  // The first read was sent to the old owner once and then redirected. The second must go straight
  // to master 1, so the count stays at 1.
  EXPECT_EQ(ErrorCount(cluster.masters[0]->addr(), "MOVED"), 1);
  EXPECT_EQ(*RedisGet(key), "v");
  EXPECT_EQ(ErrorCount(cluster.masters[0]->addr(), "MOVED"), 1) << "the slot map learnt the new owner";
}

TEST(RedisCluster, AskDuringAMigrationGoesToTheTargetForThatCommandOnly) {
  testsupport::PrivateCluster cluster;
  ASSERT_TRUE(InitRedis("cluster", "", cluster.StartNodes()).ok());
  // Only the text inside the braces is hashed, so every key starting with this tag falls in the
  // same slot and KeySlot(tag) gives that slot.
  const std::string tag = std::string("{") + cluster.KeyOn(0, "ask") + "}";
  ASSERT_TRUE(RedisSet(tag + "moved", {"m"}).ok());
  ASSERT_TRUE(RedisSet(tag + "stays", {"s"}).ok());
  const int slot = KeySlot(tag);

  // The slot now counts as migrating from master 0 to master 2, and just one of its two keys is
  // moved. The source still owns the slot and answers ASK for keys it no longer has.
  cluster.BeginMigration(slot, 0, 2);
  cluster.MigrateKey(tag + "moved", 0, 2);
  EXPECT_EQ(*RedisGet(tag + "moved"), "m");
  EXPECT_EQ(*RedisGet(tag + "moved"), "m");
  // Both reads must ask the source first, giving one ASK each. Had the client stored the target as
  // the new owner, the count would stop at 1.
  EXPECT_EQ(ErrorCount(cluster.masters[0]->addr(), "ASK"), 2) << "an ASK does not change the slot map";
  // This key has not moved, so the source answers it without a redirection.
  EXPECT_EQ(*RedisGet(tag + "stays"), "s");
  // A new key of a migrating slot is created on the target.
  ASSERT_TRUE(RedisSet(tag + "new", {"n"}).ok());
  // The cluster is private to the test, so DBSIZE counts exactly its keys: "stays" on the source,
  // "moved" and "new" on the target.
  auto on_source = testsupport::Command(cluster.masters[0]->addr(), {"DBSIZE"});
  ASSERT_TRUE(on_source.ok());
  EXPECT_EQ(on_source->integer, 1) << "only the key that stays is on the source";
  auto on_target = testsupport::Command(cluster.masters[2]->addr(), {"DBSIZE"});
  ASSERT_TRUE(on_target.ok());
  EXPECT_EQ(on_target->integer, 2);
}

// A node that owns every slot and answers GET with the scripted replies, then "v".
struct ScriptedNode {
  explicit ScriptedNode(std::vector<std::string> script) : script(std::move(script)) {}
  std::vector<std::string> script;
  // Guards script and next while the node is answering commands.
  std::mutex mu;
  size_t next = 0;
  // Declared last on purpose: the handler uses the members above, which must exist before the node
  // starts and outlive it when the struct is destroyed.
  FakeRedisNode node{[this](const FakeRedisNode::Command& c) -> std::optional<std::string> {
    if (c[0] == "AUTH") return FakeRedisNode::Status("OK");
    if (c[0] == "PING") return FakeRedisNode::Status("PONG");
    // The node claims every slot, so each key is routed to it and the script alone decides what
    // happens.
    if (c[0] == "CLUSTER") return node.AllSlotsReply();
    std::lock_guard lock(mu);
    if (next < script.size()) return script[next++];
    return FakeRedisNode::Bulk("v");
  }};
};

TEST(RedisCluster, TryAgainWaitsAndRetries) {
  // Two refusals and then the default "v" make three GETs, with a wait of 100 ms after each
  // refusal: at least 200 ms in all.
  ScriptedNode n({FakeRedisNode::Error("TRYAGAIN Multiple keys request during rehashing of slot"),
                  FakeRedisNode::Error("TRYAGAIN Multiple keys request during rehashing of slot")});
  ASSERT_TRUE(InitRedis("cluster", "", n.node.addr()).ok());
  auto started = std::chrono::steady_clock::now();
  auto r = RedisGet("k");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "v");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms) << "100 ms after each TRYAGAIN";
  EXPECT_EQ(n.node.CommandsNamed("GET").size(), 3u);
}

TEST(RedisCluster, GivesUpAfterFiveAttempts) {
  for (std::string kind : {"MOVED", "TRYAGAIN"}) {
    ScriptedNode n({});
    // The MOVED reply names the node's own address, so following it leads back to the same reply
    // without end. The address is known only once the node exists, hence the script is filled in
    // afterwards.
    std::string reply =
        kind == "MOVED"
            ? FakeRedisNode::Error(std::string("MOVED ") + std::to_string(KeySlot("k")) + " " + n.node.addr())
            : FakeRedisNode::Error("TRYAGAIN busy");
    // Ten replies are more than the five attempts allowed, so the client cannot reach the "v" that
    // follows the script. They are set before InitRedis, while no client is connected yet.
    n.script.assign(10, reply);
    ASSERT_TRUE(InitRedis("cluster", "", n.node.addr()).ok());
    auto r = RedisGet("k");
    ASSERT_FALSE(r.ok()) << kind;
    EXPECT_EQ(r.error(), kErrTooManyAttempts) << kind;
    EXPECT_EQ(n.node.CommandsNamed("GET").size(), 5u) << kind;
  }
}

TEST(RedisCluster, CommandsBorrowAuthenticatedLinksFromTheNodePool) {
  ScriptedNode n({});
  ASSERT_TRUE(InitRedis("cluster", "pw", n.node.addr()).ok());
  // Taken after the start, so links opened while connecting are not counted against the commands.
  const int before = n.node.Connections();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(RedisGet("k").ok());
  EXPECT_EQ(n.node.Connections(), before) << "the link of the start serves the commands";

  // Eight threads need at most eight links at a time. A pool that failed to reuse them would open
  // far more over the 1600 commands.
  constexpr int kThreads = 8;
  std::vector<std::future<int>> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.push_back(std::async(std::launch::async, [] {
      int failed = 0;
      for (int i = 0; i < 200; ++i) failed += RedisGet("k").ok() ? 0 : 1;
      return failed;
    }));
  }
  for (auto& w : workers) EXPECT_EQ(w.get(), 0);
  EXPECT_LE(n.node.Connections(), before + kThreads);
  for (const auto& auth : n.node.CommandsNamed("AUTH")) EXPECT_EQ(auth, (FakeRedisNode::Command{"AUTH", "pw"}));
  // One AUTH per connection: a link authenticates when it is opened and not again when it is
  // borrowed.
  EXPECT_EQ(n.node.CommandsNamed("AUTH").size(), static_cast<size_t>(n.node.Connections()))
      << "every link authenticates";
  EXPECT_EQ(n.node.CommandsNamed("PING").size(), 1u) << "only the start's PING: the links were in use";
}

// The counter only grows while the node runs, so the difference between two readings shows how
// many connections were opened in between.
long long ConnectionsReceived(const std::string& addr) {
  return std::stoll(testsupport::InfoField(addr, "stats", "total_connections_received"));
}

TEST(RedisCluster, SteadyLoadOpensNoLinksAndALostMasterIsNotAskedForTheMapOnEveryCommand) {
  testsupport::PrivateCluster cluster;
  ASSERT_TRUE(InitRedis("cluster", "", cluster.StartNodes()).ok());
  constexpr int kThreads = 16;
  std::vector<std::string> keys;  // a key on each master
  for (int m = 0; m < 3; ++m) keys.push_back(cluster.KeyOn(m, "steady"));
  // Runs all threads against the given keys for the given time and adds up their successes and
  // failures.
  auto load = [&](std::chrono::steady_clock::duration how_long, const std::vector<std::string>& on) {
    std::vector<std::future<std::pair<int, int>>> workers;  // (succeeded, failed)
    // The threads start together, so each phase has all of them at once.
    std::latch started(kThreads + 1);
    std::chrono::steady_clock::time_point until;
    for (int t = 0; t < kThreads; ++t) {
      workers.push_back(std::async(std::launch::async, [&on, &until, &started, t] {
        started.arrive_and_wait();
        std::pair<int, int> n{0, 0};
        // Each thread begins at its own index, so the load is spread over the keys from the first
        // command on.
        for (size_t i = t; std::chrono::steady_clock::now() < until; ++i) {
          (RedisSet(on[i % on.size()], {"v"}).ok() ? n.first : n.second) += 1;
        }
        return n;
      }));
    }
    // The deadline must be set before the caller arrives at the latch. The workers read it only
    // after the latch opens, which makes the plain variable safe to share and keeps thread
    // start-up out of the measured time.
    until = std::chrono::steady_clock::now() + how_long;
    started.arrive_and_wait();
    std::pair<int, int> total{0, 0};
    for (auto& w : workers) {
      auto n = w.get();
      total.first += n.first;
      total.second += n.second;
    }
    return total;
  };

  for (const auto& key : keys) load(200ms, {key});  // each node's pool holds a link for every thread now
  std::vector<long long> before;
  for (const auto& m : cluster.masters) before.push_back(ConnectionsReceived(m->addr()));
  auto steady = load(1s, keys);
  // Makes sure that the connection counts below are taken after a real load and not an idle
  // second.
  EXPECT_GT(steady.first, 1000);
  EXPECT_EQ(steady.second, 0);
  // The second reading's own connection is part of the difference, so the limit of 3 leaves room
  // for two more, far below one per thread.
  for (size_t m = 0; m < cluster.masters.size(); ++m) {
    // Each INFO comes on a connection of its own.
    EXPECT_LE(ConnectionsReceived(cluster.masters[m]->addr()) - before[m], 3) << cluster.masters[m]->addr();
  }
  // The other masters go on serving their slots while one is gone.
  for (int m = 1; m < 3; ++m) {
    // By default a Redis cluster refuses queries on every node as soon as some slots have no
    // owner.
    ASSERT_TRUE(
        testsupport::Command(cluster.masters[m]->addr(), {"CONFIG", "SET", "cluster-require-full-coverage", "no"})
            .ok());
  }

  // With a master gone, every command of its slots fails at once, and each
  // would ask for the slot map; the map is loaded a few times a second at most.
  cluster.masters[0]->Kill();
  const long long loads = SlotMapLoads();
  const auto started = std::chrono::steady_clock::now();
  auto lost = load(1500ms, {keys[0]});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // This cluster has no replica, so nobody can take over the lost slots and no write to them may
  // succeed.
  EXPECT_EQ(lost.first, 0);
  EXPECT_GT(lost.second, 100);
  // One load may happen at once and one more per interval. With an interval of 250 ms, for
  // example, 1.5 s would allow 7. The elapsed time is measured, not assumed, because the phase can
  // run longer than asked.
  const double most = seconds / std::chrono::duration<double>(kSlotMapReloadInterval).count() + 1;
  EXPECT_LE(SlotMapLoads() - loads, most) << lost.second << " failed commands in " << seconds << " s";
  // The client must still look for a new owner; never reloading the map would satisfy the upper
  // limit too.
  EXPECT_GE(SlotMapLoads() - loads, 1);
  auto others = load(300ms, {keys[1], keys[2]});
  EXPECT_EQ(others.second, 0) << "the masters still up serve their slots";
}

TEST(RedisCluster, CommandsReachTheReplicaThatTakesOverADeadMaster) {
  testsupport::PrivateCluster cluster(/*with_replica=*/true);
  ASSERT_TRUE(InitRedis("cluster", "", cluster.StartNodes()).ok());
  const std::string key = cluster.KeyOn(0, "failover");
  ASSERT_TRUE(RedisSet(key, {"before"}).ok());
  // Replication is asynchronous, so the test waits until the replica holds the key before the
  // master is killed.
  ASSERT_TRUE(testsupport::WaitFor(
      10, [&] { return testsupport::InfoField(cluster.replica->addr(), "keyspace", "db0").find("keys=1") == 0; }));

  // From here until the replica is promoted, writes to this slot fail. The test therefore repeats
  // the write for up to 30 seconds.
  cluster.masters[0]->Kill();
  // A dead node sends no redirection; the client must find the new owner itself.
  bool recovered = testsupport::WaitFor(30, [&] { return RedisSet(key, {"after"}).ok(); });
  ASSERT_TRUE(recovered) << "the slot never reached the promoted replica";
  // A node that was still a replica would answer MOVED here, so reading the new value directly
  // shows that it took the slot over.
  auto direct = testsupport::Command(cluster.replica->addr(), {"GET", key});
  ASSERT_TRUE(direct.ok()) << direct.error();
  EXPECT_EQ(direct->str, "after");
}

}  // namespace
}  // namespace kelmoadmin::redislib
