// The fibers of one I/O thread share a link of the pool: many concurrent
// callers, one link, each with its own replies in order; a link that fails
// its test or the server fails every caller on it as a link of its own
// would, and the next command finds the pool sound again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "redislib/alone.h"
#include "redislib/client.h"
#include "support/fake_redis_node.h"
#include "support/fiber_thread.h"
#include "support/redis_procs.h"

namespace kelmoadmin::redislib {
namespace {

using namespace std::chrono_literals;
using testsupport::FakeRedisNode;
using testsupport::FiberThread;

// Runs fn(i) in n fibers of one thread at once and waits for all of them.
template <class F>
void InFibers(FiberThread& io, int n, F fn) {
  std::atomic<int> left{n};
  for (int i = 0; i < n; ++i) {
    io.Start([&, i] {
      fn(i);
      left.fetch_sub(1);
    });
  }
  ASSERT_TRUE(testsupport::WaitFor(20, [&] { return left.load() == 0; })) << left.load() << " callers still waiting";
}

TEST(RedisLane, ConcurrentFibersShareOneLinkAndGetTheirOwnReplies) {
  testsupport::PrivateServer server;
  auto pool = new_redis_alone_pool(redisAloneConnOpt{5, server.addr(), 64, ""});
  FiberThread io;
  constexpr int kCallers = 200;
  std::vector<std::string> got(kCallers);
  std::vector<std::string> pipelined(kCallers);
  InFibers(io, kCallers, [&](int i) {
    auto conn = pool->Get();
    ASSERT_TRUE(conn.ok()) << conn.error();
    const std::string key = fmt::format("lane:{}", i);
    auto set = (*conn)->Do({"SET", key, fmt::format("v{}", i)});
    ASSERT_TRUE(set.ok()) << set.error();
    auto r = (*conn)->Do({"GET", key});
    ASSERT_TRUE(r.ok()) << r.error();
    got[i] = r->str;
    // A pipeline of one caller stays together, in its order.
    auto all = (*conn)->DoAll({{"INCR", key + ":n"}, {"INCR", key + ":n"}, {"GET", key + ":n"}, {"GET", key}});
    ASSERT_TRUE(all.ok()) << all.error();
    ASSERT_EQ(all->size(), 4u);
    pipelined[i] = fmt::format("{} {} {} {}", (*all)[0].integer, (*all)[1].integer, (*all)[2].str, (*all)[3].str);
  });
  for (int i = 0; i < kCallers; ++i) {
    EXPECT_EQ(got[i], fmt::format("v{}", i));
    EXPECT_EQ(pipelined[i], fmt::format("1 2 2 v{}", i));
  }
  EXPECT_EQ(pool->DialCount(), 1) << "one link served every fiber of the thread";
  EXPECT_EQ(pool->LaneCount(), 1u);
  EXPECT_EQ(pool->IdleCount(), 1) << "the link went back once no command was on it";

  // A thread outside every fiber borrows a link of its own beside it.
  auto own = pool->Get();
  ASSERT_TRUE(own.ok());
  auto r = (*own)->Do({"GET", "lane:7"});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->str, "v7");
}

// How each failure reaches the callers that share the link, and that the
// next command after it succeeds.
TEST(RedisLane, FailuresReachEveryCallerOnTheLinkAndThePoolRecovers) {
  struct Case {
    const char* name;
    // The reply to the nth command of its name (from 1); nothing: silence.
    std::function<std::optional<std::string>(const FakeRedisNode::Command&, int)> reply;
    bool idle_first;    // the link idles long enough to be tested
    const char* error;  // what each caller gets; empty: success
    int connections;    // links the node saw
    int error_replies;  // callers that got an error reply of the server
  };
  const std::vector<Case> cases = {
      {"a refused test sends the commands on a new link",
       [](const FakeRedisNode::Command& c, int n) -> std::optional<std::string> {
         if (c[0] == "PING") return n == 1 ? FakeRedisNode::Status("PONG") : FakeRedisNode::Error("LOADING not ready");
         return FakeRedisNode::Bulk("v");
       },
       true, "", 2, 0},
      {"a server that stops answering times every caller out",
       [](const FakeRedisNode::Command& c, int n) -> std::optional<std::string> {
         if (c[0] == "PING") return FakeRedisNode::Status("PONG");
         if (n <= 20) return std::nullopt;  // the callers of the round that stalls
         return FakeRedisNode::Bulk("v");
       },
       false, "i/o timeout", 2, 0},
      {"error replies are each caller's own",
       [](const FakeRedisNode::Command& c, int n) -> std::optional<std::string> {
         if (c[0] == "PING") return FakeRedisNode::Status("PONG");
         return n <= 20 && n % 2 ? FakeRedisNode::Error("WRONGTYPE odd") : FakeRedisNode::Bulk("v");
       },
       false, "", 1, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mu;
    std::map<std::string, int> seen;
    FakeRedisNode node([&](const FakeRedisNode::Command& cmd) {
      std::lock_guard lock(mu);
      return c.reply(cmd, ++seen[cmd[0]]);
    });
    auto pool = new_redis_alone_pool(redisAloneConnOpt{5, node.addr(), 64, ""});
    {
      auto first = pool->Get();  // outside fibers: the link every lane then starts from
      ASSERT_TRUE(first.ok());
      ASSERT_TRUE((*first)->Do({"PING"}).ok());
    }
    if (c.idle_first) std::this_thread::sleep_for(kFreshLink + 100ms);
    FiberThread io;
    constexpr int kCallers = 20;
    std::vector<std::string> outcome(kCallers);
    InFibers(io, kCallers, [&](int i) {
      auto conn = pool->Get();
      ASSERT_TRUE(conn.ok());
      auto r = (*conn)->Do({"GET", fmt::format("k{}", i)});
      outcome[i] = !r.ok() ? r.error() : r->is_error() ? "error reply " + r->str : r->str;
    });
    int errors = 0;
    for (int i = 0; i < kCallers; ++i) {
      if (*c.error) {
        EXPECT_NE(outcome[i].find(c.error), std::string::npos) << i << ": " << outcome[i];
      } else if (outcome[i].rfind("error reply", 0) == 0) {
        ++errors;
      } else {
        EXPECT_EQ(outcome[i], "v") << i;
      }
    }
    EXPECT_EQ(errors, c.error_replies);
    std::string after;
    io.Run([&] {
      auto conn = pool->Get();
      auto r = (*conn)->Do({"GET", "after"});
      after = r.ok() ? r->str : r.error();
    });
    EXPECT_EQ(after, "v");
    EXPECT_EQ(node.Connections(), c.connections);
  }
}

TEST(RedisLane, AnUnreachableServerFailsEveryCallerWithTheDialError) {
  auto pool = new_redis_alone_pool(redisAloneConnOpt{5, "127.0.0.1:1", 64, ""});
  FiberThread io;
  std::vector<std::string> outcome(10);
  InFibers(io, 10, [&](int i) {
    auto conn = pool->Get();
    ASSERT_TRUE(conn.ok());
    auto r = (*conn)->Do({"GET", "k"});
    outcome[i] = r.ok() ? "ok" : r.error();
  });
  for (const auto& o : outcome) EXPECT_NE(o.find("dial tcp 127.0.0.1:1"), std::string::npos) << o;
  EXPECT_EQ(pool->ActiveCount(), 0) << "no place is left taken";
}

}  // namespace
}  // namespace kelmoadmin::redislib
