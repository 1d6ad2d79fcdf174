// The fibers of one I/O thread share a link of the pool for their reads:
// many concurrent callers, one link, each with its own replies in order; a
// link that fails its test or the server fails every caller on it as a link
// of its own would, and the next command finds the pool sound again. Writes
// go on links of their own, and a caller fails only for its own command.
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
#include "redislib/connection.h"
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

TEST(RedisLane, ConcurrentFibersShareOneLinkForReadsAndGetTheirOwnReplies) {
  testsupport::PrivateServer server;
  auto pool = new_redis_alone_pool(redisAloneConnOpt{5, server.addr(), 64, ""});
  constexpr int kCallers = 200;
  {
    auto seed = pool->Get();  // outside fibers: a link of its own, then idle
    ASSERT_TRUE(seed.ok());
    for (int i = 0; i < kCallers; ++i)
      ASSERT_TRUE((*seed)->Do({"SET", fmt::format("lane:{}", i), fmt::format("v{}", i)}).ok());
  }
  const long long dials = pool->DialCount();
  FiberThread io;
  std::vector<std::string> got(kCallers);
  std::vector<std::string> pipelined(kCallers);
  InFibers(io, kCallers, [&](int i) {
    auto conn = pool->Get();
    ASSERT_TRUE(conn.ok()) << conn.error();
    const std::string key = fmt::format("lane:{}", i);
    auto r = (*conn)->Do({"GET", key});
    ASSERT_TRUE(r.ok()) << r.error();
    got[i] = r->str;
    // A pipeline of one caller stays together, in its order.
    auto all = (*conn)->DoAll({{"GET", key}, {"EXISTS", key}, {"GET", "lane:none"}, {"GET", "lane:0"}});
    ASSERT_TRUE(all.ok()) << all.error();
    ASSERT_EQ(all->size(), 4u);
    pipelined[i] = fmt::format("{} {} {} {}", (*all)[0].str, (*all)[1].integer,
                               (*all)[2].type == Reply::Type::kNil ? "nil" : "?", (*all)[3].str);
  });
  for (int i = 0; i < kCallers; ++i) {
    EXPECT_EQ(got[i], fmt::format("v{}", i));
    EXPECT_EQ(pipelined[i], fmt::format("v{} 1 nil v0", i));
  }
  EXPECT_EQ(pool->DialCount(), dials) << "the idle link served every read of the thread";
  EXPECT_EQ(pool->LaneCount(), 1u);
  EXPECT_EQ(pool->IdleCount(), 1) << "the link went back once no command was on it";

  // Writes go on links of their own, a caller's pipeline still in its order,
  // and a read after a caller's write sees it.
  std::vector<std::string> written(kCallers);
  InFibers(io, kCallers, [&](int i) {
    auto conn = pool->Get();
    ASSERT_TRUE(conn.ok()) << conn.error();
    const std::string key = fmt::format("lane:{}:n", i);
    auto all = (*conn)->DoAll({{"INCR", key}, {"INCR", key}, {"GET", key}});
    ASSERT_TRUE(all.ok()) << all.error();
    ASSERT_TRUE((*conn)->Do({"SET", key + ":s", "w"}).ok());
    auto r = (*conn)->Do({"GET", key + ":s"});
    ASSERT_TRUE(r.ok()) << r.error();
    written[i] = fmt::format("{} {} {} {}", (*all)[0].integer, (*all)[1].integer, (*all)[2].str, r->str);
  });
  for (int i = 0; i < kCallers; ++i) EXPECT_EQ(written[i], "1 2 2 w") << i;
  EXPECT_LE(pool->ActiveCount(), 64) << "a link opened beyond the limit closed when it came back";
}

// A server that holds writes back (CLIENT PAUSE ... WRITE) holds back no
// read: the reads of the fibers beside the waiting writes are answered at
// once, on the lane, while every write waits on a link of its own; and when
// the writes hold every place of the pool, the lane opens one more.
TEST(RedisLane, WritesThatThePausedServerHoldsBackDelayNoRead) {
  testsupport::PrivateServer server;
  auto pool = new_redis_alone_pool(redisAloneConnOpt{5, server.addr(), 8, ""});
  ASSERT_TRUE(testsupport::Command(server.addr(), {"SET", "read", "v"}).ok());
  FiberThread io;
  ASSERT_TRUE(testsupport::Command(server.addr(), {"CLIENT", "PAUSE", "2500", "WRITE"}).ok());
  constexpr int kWriters = 8;  // every place of the pool
  std::atomic<int> writes_done{0}, writes_ok{0};
  for (int i = 0; i < kWriters; ++i) {
    io.Start([&, i] {
      auto conn = pool->Get();
      if (conn.ok() && (*conn)->Do({"SET", fmt::format("w{}", i), "v"}).ok()) ++writes_ok;
      ++writes_done;
    });
  }
  ASSERT_TRUE(testsupport::WaitFor(5, [&] { return pool->ActiveCount() == kWriters; }));
  constexpr int kReaders = 64;
  constexpr int kRounds = 20;
  std::atomic<int> reads_ok{0};
  std::atomic<int> writes_done_when_read{0};
  InFibers(io, kReaders, [&](int) {
    for (int n = 0; n < kRounds; ++n) {
      auto conn = pool->Get();
      ASSERT_TRUE(conn.ok());
      auto r = (*conn)->Do({"GET", "read"});
      if (r.ok() && r->str == "v") ++reads_ok;
    }
    writes_done_when_read += writes_done.load();
  });
  EXPECT_EQ(reads_ok.load(), kReaders * kRounds);
  EXPECT_EQ(writes_done_when_read.load(), 0) << "every read was answered while the writes still waited";
  ASSERT_TRUE(testsupport::WaitFor(10, [&] { return writes_done.load() == kWriters; }));
  EXPECT_EQ(writes_ok.load(), kWriters) << "the writes ran once the pause was over";
}

// Each caller on a lane fails only when its own time is up. A server that
// answers nothing for a while (CLIENT PAUSE ... ALL): the first read times
// out on its own; one that came 3 s later on the same link waits on and is
// answered once the pause ends, within its own time; reads that come after
// the time-out go on a new link.
TEST(RedisLane, ACallerFailsOnlyWhenItsOwnTimeIsUp) {
  testsupport::PrivateServer server;
  auto pool = new_redis_alone_pool(redisAloneConnOpt{5, server.addr(), 64, ""});
  ASSERT_TRUE(testsupport::Command(server.addr(), {"SET", "k", "v"}).ok());
  FiberThread io;
  const long long dials = pool->DialCount();
  const auto read = [&](std::string* out, std::atomic<bool>* done) {
    io.Start([&pool, out, done] {
      auto conn = pool->Get();
      auto r = (*conn)->Do({"GET", "k"});
      *out = r.ok() ? r->str : r.error();
      done->store(true);
    });
  };
  ASSERT_TRUE(testsupport::Command(server.addr(), {"CLIENT", "PAUSE", "6500", "ALL"}).ok());
  const auto paused = std::chrono::steady_clock::now();
  std::string first, second, third;
  std::atomic<bool> first_done{false}, second_done{false}, third_done{false};
  read(&first, &first_done);
  std::this_thread::sleep_until(paused + 3s);
  read(&second, &second_done);
  ASSERT_TRUE(testsupport::WaitFor(10, [&] { return first_done.load(); }));
  EXPECT_NE(first.find("i/o timeout"), std::string::npos) << first;
  EXPECT_FALSE(second_done.load()) << "the second read did not fail with the first: " << second;
  std::this_thread::sleep_until(paused + kDataTimeout + 500ms);
  read(&third, &third_done);
  ASSERT_TRUE(testsupport::WaitFor(10, [&] { return second_done.load() && third_done.load(); }));
  EXPECT_EQ(second, "v");
  EXPECT_EQ(third, "v");
  EXPECT_EQ(pool->DialCount(), dials + 2) << "the third read went on a link of its own";
  EXPECT_EQ(pool->IdleCount(), 2) << "the first link, its late reply read, went back in step";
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

// Memory that runs out in the library (a new link's context, a command's
// formatting, a reply) fails the command it met with an error, on a lane and
// on a link of its own alike; nothing stays taken and the next one runs.
TEST(RedisLane, AnAllocationThatFailsIsTheCommandsError) {
  testsupport::PrivateServer server;
  ASSERT_TRUE(testsupport::Command(server.addr(), {"SET", "k", "v"}).ok());
  FiberThread io;
  for (RedisAllocation which : {RedisAllocation::kContext, RedisAllocation::kCommand, RedisAllocation::kReply}) {
    for (bool in_fiber : {true, false}) {
      SCOPED_TRACE(fmt::format("allocation {}, {}", static_cast<int>(which), in_fiber ? "lane" : "own link"));
      auto pool = new_redis_alone_pool(redisAloneConnOpt{5, server.addr(), 64, ""});
      const auto get = [&] {
        auto conn = pool->Get();
        if (!conn.ok()) return conn.error();
        auto r = (*conn)->Do({"GET", "k"});
        return r.ok() ? r->str : r.error();
      };
      std::string failed, next;
      const auto run = [&] {
        FailNextRedisAllocationForTest(which);
        failed = get();
        next = get();
      };
      if (in_fiber) {
        io.Run(run);
      } else {
        run();
      }
      EXPECT_NE(failed.find("ut of memory"), std::string::npos) << failed;
      EXPECT_EQ(next, "v");
      EXPECT_EQ(pool->ActiveCount(), 1) << "the link that failed was closed";
    }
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
