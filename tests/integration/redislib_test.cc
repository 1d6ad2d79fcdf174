// The seven command functions in each mode against the shared servers, and
// the pool limits and time-outs of the mode "alone" against servers of our own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "redislib/client.h"
#include "redislib/redislib.h"
#include "support/fake_redis_node.h"
#include "support/redis_procs.h"
#include "support/redis_test_env.h"
#include "support/test_env.h"

namespace kelmoadmin::redislib {
namespace {

using namespace std::chrono_literals;
using testsupport::FakeRedisNode;

// Drives the redislib command functions against real servers in the modes alone, sentinel and
// cluster, then checks the start, the pool and the time-outs on private servers and on a scripted
// node. InitRedis sets up the client that the free functions and getConn use afterwards, so each
// test calls it before its first command. The commands report failure through their result, and
// the tests compare its text where callers depend on it. Remaining lifetimes are read with a raw
// TTL over a pooled connection.
long long Ttl(const std::string& key) {
  auto conn = getConn();
  EXPECT_TRUE(conn.ok()) << conn.error();
  auto r = (*conn)->Do({"TTL", key});
  EXPECT_TRUE(r.ok()) << r.error();
  return r->integer;
}

class CommandsInEachMode : public ::testing::TestWithParam<std::string> {
 protected:
  // The servers are shared between tests and modes, so each test works under a prefix of its own
  // and keys left by another cannot change its results.
  void SetUp() override {
    testsupport::InitSharedRedis(GetParam());
    prefix_ = testsupport::UniqueName("redislib");
  }
  std::string Key(const std::string& name) const { return prefix_ + ":" + name; }
  std::string prefix_;
};

TEST_P(CommandsInEachMode, StringsWithAndWithoutTimeToLive) {
  EXPECT_TRUE(RedisSet(Key("plain"), {"v1"}).ok());
  EXPECT_EQ(*RedisGet(Key("plain")), "v1");
  // TTL answers -1 for a key that exists without an expiry; a missing key would give -2.
  EXPECT_EQ(Ttl(Key("plain")), -1);

  ASSERT_TRUE(RedisSet(Key("ttl"), {std::string("{\"id\":1}"), 7200s}).ok());
  EXPECT_EQ(*RedisGet(Key("ttl")), "{\"id\":1}");
  // The bound leaves ten seconds for a slow run between the SET and the TTL.
  EXPECT_GT(Ttl(Key("ttl")), 7190);

  auto missing = RedisGet(Key("missing"));
  ASSERT_FALSE(missing.ok());
  // A missing key is an error with the fixed text kErrNil, which lets a caller tell it from a
  // command that failed.
  EXPECT_EQ(missing.error(), kErrNil);

  // Durations are cut to whole seconds: 1.9 s is 1 s, and under a second the
  // server refuses SET and deletes at once on EXPIRE.
  ASSERT_TRUE(RedisSet(Key("short"), {std::string("x"), 1900ms}).ok());
  // TTL rounds to the nearest second, so an expiry kept at 1900 ms would read 2 here.
  EXPECT_EQ(Ttl(Key("short")), 1);
  auto refused = RedisSet(Key("zero"), {std::string("x"), 999ms});
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.message().find("invalid expire time"), std::string::npos) << refused.message();
  ASSERT_TRUE(RedisExpire(Key("plain"), 500ms).ok());
  EXPECT_FALSE(RedisGet(Key("plain")).ok());
}

TEST_P(CommandsInEachMode, HashesAndTheirNilReplies) {
  const std::string h = Key("hash");
  EXPECT_TRUE(RedisHset(h, "f1", "a").ok());
  // HSET answers 1 for a new field and 0 for a replaced one; both must count as success.
  EXPECT_TRUE(RedisHset(h, "f1", "b").ok()) << "a replaced field succeeds too";
  EXPECT_TRUE(RedisHset(h, "f2", "c").ok());
  EXPECT_EQ(*RedisHget(h, "f1"), "b");

  auto no_field = RedisHget(h, "nope");
  ASSERT_FALSE(no_field.ok());
  EXPECT_EQ(no_field.error(), kErrNil);
  auto no_key = RedisHget(Key("nohash"), "f1");
  ASSERT_FALSE(no_key.ok());
  EXPECT_EQ(no_key.error(), kErrNil);

  auto all = RedisGetAll(h);
  ASSERT_TRUE(all.ok()) << all.error();
  EXPECT_EQ(*all, (std::map<std::string, std::string>{{"f1", "b"}, {"f2", "c"}}));
  // HGETALL has no nil reply: a missing key gives an empty map and no error, unlike RedisHget
  // above.
  auto empty = RedisGetAll(Key("nohash"));
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_TRUE(empty->empty());

  EXPECT_TRUE(RedisHdel(h, "nope").ok());
  // f2 stays behind on purpose. Redis drops a hash together with its last field, and the expiry
  // checks below need the key.
  EXPECT_TRUE(RedisHdel(h, "f1").ok());
  EXPECT_FALSE(RedisHget(h, "f1").ok());

  EXPECT_TRUE(RedisExpire(h, 86400s).ok());
  EXPECT_GT(Ttl(h), 86390);
  EXPECT_TRUE(RedisExpire(Key("nohash"), 60s).ok()) << "a missing key is no error";
}

TEST_P(CommandsInEachMode, ErrorRepliesAndBadArgumentsAreErrors) {
  ASSERT_TRUE(RedisHset(Key("h"), "f", "v").ok());
  auto wrong = RedisGet(Key("h"));
  ASSERT_FALSE(wrong.ok());
  // rfind with position 0 matches only at the very start, so the server's error code must come
  // first in the text.
  EXPECT_EQ(wrong.error().rfind("WRONGTYPE", 0), 0u) << wrong.error();
  ASSERT_TRUE(RedisSet(Key("s"), {"v"}).ok());
  EXPECT_FALSE(RedisHset(Key("s"), "f", "v").ok());
  EXPECT_FALSE(RedisGetAll(Key("s")).ok());

  // One value, or a value and a duration, is accepted. No argument and three arguments are refused
  // with kErrArgsNumber before a command goes out, which the read after the loop confirms.
  for (const std::vector<SetArg>& bad : {std::vector<SetArg>{}, std::vector<SetArg>{"a", 1s, "c"}}) {
    Status st = RedisSet(Key("args"), bad);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.message(), kErrArgsNumber);
  }
  EXPECT_FALSE(RedisGet(Key("args")).ok()) << "nothing was sent";
}

INSTANTIATE_TEST_SUITE_P(Modes, CommandsInEachMode, ::testing::Values("alone", "sentinel", "cluster"),
                         [](const auto& info) { return info.param; });

TEST(RedisStart, ModesOutsideTheThreeStartWithoutAClient) {
  // Mode names are matched with their case, so "Cluster" and "ALONE" are unknown. InitRedis still
  // reports success, and the absent client shows only at the first command.
  for (const char* mode : {"Cluster", "single", "ALONE"}) {
    ASSERT_TRUE(InitRedis(mode, "", testsupport::RedisAddr()).ok()) << mode;
    auto r = RedisGet("anything");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kErrNotInitialized);
    EXPECT_EQ(RedisSet("anything", {"x"}).message(), kErrNotInitialized);
    EXPECT_FALSE(getConn().ok());
  }
}

TEST(RedisStart, AnUnreachableServerFailsTheStart) {
  int port = testsupport::FreePort();
  for (const std::string& addr :
       {std::string(":"), std::string("127.0.0.1:") + std::to_string(port), std::string(" 127.0.0.1:1")}) {
    EXPECT_FALSE(InitRedis("alone", "", addr).ok()) << addr;
  }
  EXPECT_FALSE(InitRedis("sentinel", "", std::string("127.0.0.1:") + std::to_string(port)).ok());
  EXPECT_FALSE(InitRedis("cluster", "", std::string("127.0.0.1:") + std::to_string(port)).ok());
}

TEST(RedisAlone, PasswordIsSentWithAuthOnEveryNewConnection) {
  testsupport::PrivateServer server("requirepass s3cret\n");
  // A missing or wrong password already fails the start, not just the first command after it.
  EXPECT_FALSE(InitRedis("alone", "", server.addr()).ok());
  EXPECT_FALSE(InitRedis("alone", "wrong", server.addr()).ok());
  ASSERT_TRUE(InitRedis("alone", "s3cret", server.addr()).ok());
  // Several at once, so that new links are dialled beside the idle one.
  std::vector<std::future<bool>> calls;
  for (int i = 0; i < 8; ++i) {
    calls.push_back(
        std::async(std::launch::async, [i] { return RedisSet(std::string("k") + std::to_string(i), {"v"}).ok(); }));
  }
  for (auto& c : calls) EXPECT_TRUE(c.get());
}

TEST(RedisAlone, The65thConcurrentCommandWaitsForALinkWhile64AreHeld) {
  testsupport::PrivateServer server;
  ASSERT_TRUE(InitRedis("alone", "", server.addr()).ok());
  // The key has to be stored before the pause begins, since this SET would be held back as well.
  ASSERT_TRUE(testsupport::Command(server.addr(), {"SET", "before", "v"}).ok());
  // Writes wait while the server is paused, each holding its connection.
  ASSERT_TRUE(testsupport::Command(server.addr(), {"CLIENT", "PAUSE", "10000", "WRITE"}).ok());
  std::vector<std::future<Status>> writers;
  for (int i = 0; i < 64; ++i) {
    writers.push_back(
        std::async(std::launch::async, [i] { return RedisSet(std::string("w") + std::to_string(i), {"v"}); }));
  }
  // 65 is the 64 links of the writers plus the connection that asks for the figure.
  ASSERT_TRUE(testsupport::WaitFor(
      5, [&] { return testsupport::InfoField(server.addr(), "clients", "connected_clients") == "65"; }));
  // A read the paused server would answer at once: it waits for a link.
  auto extra = std::async(std::launch::async, [] { return RedisGet("before"); });
  EXPECT_EQ(extra.wait_for(300ms), std::future_status::timeout);
  // The count is unchanged while the read waits; one more link would make it 66.
  EXPECT_EQ(testsupport::InfoField(server.addr(), "clients", "connected_clients"), "65") << "no 65th link";

  // Once the writers are answered their links are free again, and the waiting read can go out.
  ASSERT_TRUE(testsupport::Command(server.addr(), {"CLIENT", "UNPAUSE"}).ok());
  for (auto& w : writers) EXPECT_TRUE(w.get().ok());
  auto got = extra.get();
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, "v");
}

TEST(RedisAlone, AnIdleLinkWhosePingFailsIsReplacedWithoutTheCallerSeeingIt) {
  // The PING of the start succeeds; every later one is refused.
  std::atomic<int> pings{0};
  FakeRedisNode node([&pings](const FakeRedisNode::Command& c) -> std::optional<std::string> {
    // The counter is raised before it is compared: the first PING sees 1 and gets PONG, the second
    // sees 2 and gets the error.
    if (c[0] == "PING") return ++pings == 1 ? FakeRedisNode::Status("PONG") : FakeRedisNode::Error("LOADING not ready");
    if (c[0] == "HGET") return FakeRedisNode::Bulk("v");
    return FakeRedisNode::Error("ERR unexpected");
  });
  ASSERT_TRUE(InitRedis("alone", "", node.addr()).ok());
  std::this_thread::sleep_for(kFreshLink + 100ms);  // a link used just now would go untested
  auto r = RedisHget("t", "t");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "v");
  // One PING from the start and one for the idle link. The replacement link takes the HGET without
  // a PING, or this would read 3.
  EXPECT_EQ(pings.load(), 2) << "the idle link was tested";
  EXPECT_EQ(node.Connections(), 2) << "the tested link was closed and a new one took the command";
}

// The number N of "calls=N,..." in a command's statistics, or of a plain field.
long long Calls(const std::string& addr, const std::string& command) {
  // A value such as "calls=3,usec=40" gives 3: substr skips the six characters of the prefix and
  // stoll stops at the comma. Text without the prefix counts as 0, as for a command that has not
  // run yet.
  std::string stat = testsupport::InfoField(addr, "commandstats", "cmdstat_" + command);
  return stat.rfind("calls=", 0) == 0 ? std::stoll(stat.substr(6)) : 0;
}
long long ConnectionsReceived(const std::string& addr) {
  return std::stoll(testsupport::InfoField(addr, "stats", "total_connections_received"));
}

TEST(RedisAlone, SteadyConcurrentCommandsKeepTheirLinksWithoutPings) {
  testsupport::PrivateServer server;
  ASSERT_TRUE(InitRedis("alone", "", server.addr()).ok());
  // Both figures are read after InitRedis, so that its own PING and link are not counted against
  // the workers.
  const long long pings = Calls(server.addr(), "ping");
  const long long connections = ConnectionsReceived(server.addr());
  constexpr int kThreads = 32;
  std::vector<std::future<int>> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.push_back(std::async(std::launch::async, [t] {
      int failed = 0;
      for (int i = 0; i < 300; ++i) failed += RedisSet(fmt::format("k{}", t), {"v"}).ok() ? 0 : 1;
      return failed;
    }));
  }
  for (auto& w : workers) EXPECT_EQ(w.get(), 0);
  // Every INFO above and below comes on a connection of its own.
  EXPECT_LE(ConnectionsReceived(server.addr()) - connections, kThreads + 2)
      << "links above the five idle ones stay while they are used";
  EXPECT_EQ(Calls(server.addr(), "ping"), pings) << "links used a moment ago are lent without a PING";

  // The server cuts every idle link: the next command goes on a new one and succeeds.
  ASSERT_TRUE(testsupport::Command(server.addr(), {"CLIENT", "KILL", "TYPE", "normal"}).ok());
  auto r = RedisGet("k0");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "v");
}

TEST(RedisAlone, AServerThatStopsAnsweringGivesAnErrorNotAHang) {
  FakeRedisNode node([](const FakeRedisNode::Command& c) -> std::optional<std::string> {
    // PING must still be answered, because otherwise InitRedis fails and the GET is never sent.
    if (c[0] == "PING") return FakeRedisNode::Status("PONG");
    return std::nullopt;  // silence
  });
  ASSERT_TRUE(InitRedis("alone", "", node.addr()).ok());
  // The command runs on another thread so that the test can put a limit of 20 s on the wait.
  auto call = std::async(std::launch::async, [] { return RedisGet("k"); });
  ASSERT_EQ(call.wait_for(20s), std::future_status::ready);
  auto r = call.get();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("i/o timeout"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace kelmoadmin::redislib
