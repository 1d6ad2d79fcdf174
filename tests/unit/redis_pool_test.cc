#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "redislib/cluster.h"
#include "redislib/pool.h"
#include "redislib/redislib.h"

namespace kelmoadmin::redislib {
namespace {

using namespace std::chrono_literals;

// What the fake links of one test share: the server's health, the links it
// has cut or stopped answering on, and what was counted.
struct FakeServer {
  bool healthy = true;    // PING answered with PONG, else an error
  std::set<int> severed;  // links whose next command finds them reset
  std::set<int> silent;   // links whose next command times out
  std::atomic<int> closed{0};
  std::atomic<int> pings{0};
};

// A link that answers ID with its number, PING as the server is told.
struct FakeLink : Connection {
  FakeLink(int id, FakeServer* server) : id(id), server(server) {}
  ~FakeLink() override { ++server->closed; }
  Result<Reply> Do(const std::vector<std::string>& argv) override {
    if (argv[0] == "BREAK" || server->severed.count(id)) {
      broken_ = true;
      return Result<Reply>::Error("connection reset");
    }
    if (server->silent.count(id)) {
      broken_ = timed_out_ = true;
      return Result<Reply>::Error("i/o timeout");
    }
    if (argv[0] == "ID") return Reply::Integer(id);
    if (argv[0] == "PING") {
      ++server->pings;
      if (!server->healthy) return Reply::Error("LOADING Redis is loading the dataset in memory");
    }
    return Reply::Status("PONG");
  }
  bool broken() const override { return broken_; }
  bool timed_out() const override { return timed_out_; }
  const std::string& addr() const override { return addr_; }
  int id;
  FakeServer* server;
  bool broken_ = false;
  bool timed_out_ = false;
  std::string addr_ = "fake:1";
};

struct PoolFixture : ::testing::Test {
  FakeServer server;
  std::atomic<int> dialed{0};
  std::atomic<int>& closed = server.closed;
  bool& healthy = server.healthy;
  bool dial_fails = false;
  std::chrono::milliseconds test_idle_after{0};
  std::chrono::milliseconds surplus_idle_timeout{0};
  bool ping_with_first_command = false;
  int tests_run = 0;
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 1h;

  std::shared_ptr<Pool> Make(int max_idle, int max_active, std::chrono::milliseconds max_wait = 0ms) {
    PoolOptions o;
    o.max_idle = max_idle;
    o.max_active = max_active;
    o.max_wait = max_wait;
    o.idle_timeout = 60s;
    o.surplus_idle_timeout = surplus_idle_timeout;
    o.dial = [this]() -> Result<std::unique_ptr<Connection>> {
      if (dial_fails) return Result<std::unique_ptr<Connection>>::Error("dial tcp fake:1: connection refused");
      return std::unique_ptr<Connection>(std::make_unique<FakeLink>(++dialed, &server));
    };
    o.test_on_borrow = [this](Connection&) {
      ++tests_run;
      return healthy ? Status::Ok() : Status::Error("PING failed");
    };
    o.now = [this] { return now; };
    o.test_idle_after = test_idle_after;
    o.ping_with_first_command = ping_with_first_command;
    return Pool::Create(std::move(o));
  }
  static long long Id(Conn& c) { return c.Do({"ID"})->integer; }
  // Links 1 and 2 opened and given back, 1 last.
  static void TwoIdle(Pool& pool) {
    auto a = pool.Get();
    auto b = pool.Get();
    EXPECT_EQ(Id(**a), 1);
    EXPECT_EQ(Id(**b), 2);
  }
  // n borrowers at once, each sending one command, then all give back.
  static void Round(Pool& pool, int n) {
    std::vector<std::unique_ptr<Conn>> held;
    for (int i = 0; i < n; ++i) {
      auto c = pool.Get();
      ASSERT_TRUE(c.ok()) << c.error();
      ASSERT_TRUE((*c)->Do({"ID"}).ok());
      held.push_back(std::move(c).value());
    }
  }
};

TEST_F(PoolFixture, FailsAtOnceAtTheLimitAndRecoversWhenALinkComesBack) {
  auto pool = Make(5, 64);
  std::vector<std::unique_ptr<Conn>> held;
  for (int i = 0; i < 64; ++i) {
    auto c = pool->Get();
    ASSERT_TRUE(c.ok()) << c.error();
    held.push_back(std::move(c).value());
  }
  auto extra = pool->Get();
  ASSERT_FALSE(extra.ok());
  EXPECT_EQ(extra.error(), kErrPoolExhausted);
  EXPECT_EQ(pool->ActiveCount(), 64);

  held.pop_back();
  EXPECT_TRUE(pool->Get().ok());
  held.clear();
  // Only five idle links stay open; the rest are closed as they come back.
  EXPECT_EQ(pool->IdleCount(), 5);
  EXPECT_EQ(pool->ActiveCount(), 5);
  EXPECT_EQ(closed.load(), 59);
}

TEST_F(PoolFixture, ReusesTheMostRecentIdleLinkAndDropsStaleOnes) {
  auto pool = Make(5, 64);
  {
    auto a = pool->Get();
    auto b = pool->Get();
    EXPECT_EQ(Id(**a), 1);
    EXPECT_EQ(Id(**b), 2);
    a.value().reset();  // 1 goes back first
    now += 30s;
  }  // then 2
  auto c = pool->Get();
  EXPECT_EQ(Id(**c), 2);
  c.value().reset();

  now += 61s;  // both idle longer than 60 s now
  auto d = pool->Get();
  EXPECT_EQ(Id(**d), 3);
  EXPECT_EQ(closed.load(), 2);
  EXPECT_EQ(dialed.load(), 3);
}

TEST_F(PoolFixture, ALinkThatFailsItsBorrowTestIsClosedAndReplaced) {
  auto pool = Make(5, 64);
  {
    auto a = pool->Get();
    auto b = pool->Get();
  }
  healthy = false;
  auto c = pool->Get();
  ASSERT_TRUE(c.ok()) << "the test's error must not reach the caller";
  EXPECT_EQ(Id(**c), 3);
  EXPECT_EQ(closed.load(), 2);
}

TEST_F(PoolFixture, APingSentWithTheFirstCommandThatFailsMovesTheCommandToAnotherLink) {
  ping_with_first_command = true;
  auto pool = Make(5, 64);
  TwoIdle(*pool);
  healthy = false;
  auto c = pool->Get();
  ASSERT_TRUE(c.ok());
  auto first = (*c)->Do({"ID"});
  ASSERT_TRUE(first.ok()) << "the PING's error must not reach the caller: " << first.error();
  EXPECT_EQ(first->integer, 3) << "both idle links failed their PING, a new one took the command";
  EXPECT_EQ(Id(**c), 3);
  EXPECT_EQ(closed.load(), 2);
  EXPECT_EQ(tests_run, 0) << "no separate test at borrowing";
  c.value().reset();
  EXPECT_EQ(pool->ActiveCount(), 1);
  EXPECT_EQ(pool->IdleCount(), 1);

  // With no link to be had after the failed PING, the caller gets the dial error.
  dial_fails = true;
  auto d = pool->Get();
  ASSERT_TRUE(d.ok());
  auto r = (*d)->Do({"ID"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "dial tcp fake:1: connection refused");
  EXPECT_FALSE((*d)->Do({"ID"}).ok());
  d.value().reset();
  EXPECT_EQ(pool->ActiveCount(), 0);
}

TEST_F(PoolFixture, OnlyLinksIdleForAWhileAreTested) {
  test_idle_after = 1000ms;
  auto pool = Make(5, 64);
  // Each link taken goes back at the end of its statement.
  ASSERT_TRUE(pool->Get().ok());
  ASSERT_TRUE(pool->Get().ok());
  EXPECT_EQ(tests_run, 0) << "given back just now";
  now += 999ms;
  ASSERT_TRUE(pool->Get().ok());
  EXPECT_EQ(tests_run, 0);
  now += 1000ms;
  healthy = false;
  auto c = pool->Get();
  EXPECT_EQ(tests_run, 1);
  EXPECT_EQ(Id(**c), 2) << "the stale link failed its test and was replaced";
}

TEST_F(PoolFixture, LinksAboveTheResidentOnesStayWhileTheyAreUsed) {
  surplus_idle_timeout = 30s;
  auto pool = Make(5, 64);
  for (int round = 0; round < 20; ++round) {
    Round(*pool, 64);
    now += 1s;
  }
  EXPECT_EQ(dialed.load(), 64) << "a steady 64 borrowers open no further links";
  EXPECT_EQ(closed.load(), 0);
  EXPECT_EQ(pool->IdleCount(), 64);

  // Ten keep working; the other 54 sit idle and close once their time is up.
  now += 20s;
  Round(*pool, 10);
  EXPECT_EQ(pool->IdleCount(), 64);
  now += 11s;  // the 54 idle for 31 s, the ten for 11 s
  Round(*pool, 10);
  EXPECT_EQ(pool->IdleCount(), 10) << "the links still used are kept, above the resident five too";
  EXPECT_EQ(closed.load(), 54);

  // Idle alike: the links above the resident five go after 30 s, those five after 60 s.
  now += 31s;
  Round(*pool, 1);
  EXPECT_EQ(pool->IdleCount(), 5);
  EXPECT_EQ(closed.load(), 59);
  now += 61s;
  Round(*pool, 1);
  EXPECT_EQ(pool->IdleCount(), 1);
  EXPECT_EQ(closed.load(), 64);
  EXPECT_EQ(dialed.load(), 65);
}

TEST_F(PoolFixture, ARecentlyUsedLinkGoesUntestedAndFailsOverWhenFoundBroken) {
  test_idle_after = 1000ms;
  ping_with_first_command = true;
  auto pool = Make(5, 64);
  TwoIdle(*pool);
  now += 999ms;
  EXPECT_EQ(Id(**pool->Get()), 1);
  EXPECT_EQ(server.pings.load(), 0) << "no PING for a link given back less than a second ago";

  // The server cut both idle links meanwhile: the command goes on to a new one.
  server.severed = {1, 2};
  {
    auto c = pool->Get();
    auto r = (*c)->Do({"ID"});
    ASSERT_TRUE(r.ok()) << "a link that broke while idle must not fail the command: " << r.error();
    EXPECT_EQ(r->integer, 3);
  }
  EXPECT_EQ(closed.load(), 2);
  EXPECT_EQ(tests_run, 0);

  // After its first command the link is the caller's: a later failure is the caller's too.
  {
    auto c = pool->Get();
    EXPECT_EQ(Id(**c), 3);
    server.severed = {3};
    EXPECT_FALSE((*c)->Do({"ID"}).ok());
  }
  // A link that times out is not a dead one: the error is returned, and no other link tried.
  server.severed.clear();
  Round(*pool, 1);
  server.silent = {4};
  auto slow = pool->Get();
  auto r = (*slow)->Do({"ID"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "i/o timeout");
  EXPECT_EQ(dialed.load(), 4);
  slow.value().reset();
  EXPECT_EQ(pool->ActiveCount(), 0);

  // A link idle for a second or more gets its PING with the command.
  server.silent.clear();
  Round(*pool, 1);
  now += 1000ms;
  EXPECT_EQ(Id(**pool->Get()), 5);
  EXPECT_EQ(server.pings.load(), 1);
}

TEST_F(PoolFixture, BrokenLinksAndFailedDialsLeaveNothingBorrowed) {
  auto pool = Make(5, 2);
  {
    auto a = pool->Get();
    EXPECT_FALSE((*a)->Do({"BREAK"}).ok());
  }
  EXPECT_EQ(pool->IdleCount(), 0);
  EXPECT_EQ(pool->ActiveCount(), 0);
  EXPECT_EQ(closed.load(), 1);

  dial_fails = true;
  for (int i = 0; i < 3; ++i) {
    auto r = pool->Get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "dial tcp fake:1: connection refused");
  }
  EXPECT_EQ(pool->ActiveCount(), 0);
}

// Borrowers beyond the limit wait in line: a link given back goes to the
// first of them, the place of a link that broke lets the next one open a
// new link, and a borrower that comes later never goes first.
TEST_F(PoolFixture, AtTheLimitBorrowersWaitInLineForTheLinksGivenBack) {
  auto pool = Make(5, 2, 60s);
  auto a = pool->Get();
  auto b = pool->Get();
  auto waiter = [&](int n) {
    auto f = std::async(std::launch::async, [&] {
      auto c = pool->Get();
      EXPECT_TRUE(c.ok()) << c.error();
      return c.ok() ? std::move(c).value() : nullptr;
    });
    while (pool->WaitingCount() < n) std::this_thread::yield();
    return f;
  };
  auto first = waiter(1);
  auto second = waiter(2);

  a.value().reset();
  auto got_first = first.get();
  EXPECT_EQ(Id(*got_first), 1) << "the link given back went to the first in line";
  EXPECT_EQ(pool->IdleCount(), 0) << "handed over, never left idle for another to take";
  EXPECT_EQ(pool->WaitingCount(), 1);
  auto third = waiter(2);

  EXPECT_FALSE((*b)->Do({"BREAK"}).ok());
  b.value().reset();  // closed: its place lets the second in line open a link
  auto got_second = second.get();
  EXPECT_EQ(Id(*got_second), 3);
  EXPECT_EQ(pool->ActiveCount(), 2);

  got_first.reset();
  EXPECT_EQ(Id(*third.get()), 1);
  EXPECT_EQ(pool->WaitingCount(), 0);
  EXPECT_EQ(dialed.load(), 3);
}

TEST_F(PoolFixture, AWaitThatRunsOutFailsWithThePoolExhaustedErrorAndLeavesNoPlaceTaken) {
  auto pool = Make(5, 1, 20ms);
  auto a = pool->Get();
  auto late = pool->Get();
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), kErrPoolExhausted);
  EXPECT_EQ(pool->WaitingCount(), 0);
  a.value().reset();
  EXPECT_EQ(pool->IdleCount(), 1);
  EXPECT_EQ(Id(**pool->Get()), 1);
  EXPECT_EQ(pool->ActiveCount(), 1);
}

TEST(KeySlot, MatchesTheClusterHashing) {
  // Values as CLUSTER KEYSLOT gives them.
  struct Case {
    const char* key;
    int slot;
  } cases[] = {
      {"foo", 12182},
      {"123456789", 12739},
      {"{user1000}.following", 3443},
      {"{user1000}.followers", 3443},
      {"foo{}{bar}", 8363},     // an empty tag does not count: the whole key is hashed
      {"foo{{bar}}zap", 4015},  // the tag is "{bar"
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(KeySlot(c.key), c.slot) << c.key;
}

TEST(SplitAddrs, KeepsEveryPieceAsItStands) {
  EXPECT_EQ(SplitAddrs("a:1,b:2"), (std::vector<std::string>{"a:1", "b:2"}));
  EXPECT_EQ(SplitAddrs("a:1, b:2"), (std::vector<std::string>{"a:1", " b:2"}));
  EXPECT_EQ(SplitAddrs("a:1,,b:2,"), (std::vector<std::string>{"a:1", "", "b:2", ""}));
  EXPECT_EQ(SplitAddrs(""), (std::vector<std::string>{""}));
}

}  // namespace
}  // namespace kelmoadmin::redislib
