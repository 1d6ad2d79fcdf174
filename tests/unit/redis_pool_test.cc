#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "redislib/cluster.h"
#include "redislib/pool.h"
#include "redislib/redislib.h"

namespace kelmoadmin::redislib {
namespace {

using namespace std::chrono_literals;

// A link that answers PING as told and counts how often it was closed.
struct FakeLink : Connection {
  explicit FakeLink(int id, std::atomic<int>* closed, bool* healthy) : id(id), closed(closed), healthy(healthy) {}
  ~FakeLink() override { ++*closed; }
  Result<Reply> Do(const std::vector<std::string>& argv) override {
    if (argv[0] == "BREAK") {
      broken_ = true;
      return Result<Reply>::Error("connection reset");
    }
    if (argv[0] == "ID") return Reply::Integer(id);
    if (argv[0] == "PING" && !*healthy) return Reply::Error("LOADING Redis is loading the dataset in memory");
    return Reply::Status("PONG");
  }
  bool broken() const override { return broken_; }
  bool timed_out() const override { return false; }
  const std::string& addr() const override { return addr_; }
  int id;
  std::atomic<int>* closed;
  bool* healthy;
  bool broken_ = false;
  std::string addr_ = "fake:1";
};

struct PoolFixture : ::testing::Test {
  std::atomic<int> dialed{0};
  std::atomic<int> closed{0};
  bool healthy = true;
  bool dial_fails = false;
  std::chrono::milliseconds test_idle_after{0};
  bool ping_with_first_command = false;
  int tests_run = 0;
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 1h;

  std::shared_ptr<Pool> Make(int max_idle, int max_active, bool wait = false) {
    PoolOptions o;
    o.max_idle = max_idle;
    o.max_active = max_active;
    o.wait = wait;
    o.idle_timeout = 60s;
    o.dial = [this]() -> Result<std::unique_ptr<Connection>> {
      if (dial_fails) return Result<std::unique_ptr<Connection>>::Error("dial tcp fake:1: connection refused");
      return std::unique_ptr<Connection>(std::make_unique<FakeLink>(++dialed, &closed, &healthy));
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
  {
    auto a = pool->Get();
    auto b = pool->Get();
    EXPECT_EQ(Id(**a), 1);
    EXPECT_EQ(Id(**b), 2);
  }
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
  pool->Get();
  pool->Get();
  EXPECT_EQ(tests_run, 0) << "given back just now";
  now += 999ms;
  pool->Get();
  EXPECT_EQ(tests_run, 0);
  now += 1000ms;
  healthy = false;
  auto c = pool->Get();
  EXPECT_EQ(tests_run, 1);
  EXPECT_EQ(Id(**c), 2) << "the stale link failed its test and was replaced";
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

TEST_F(PoolFixture, AWaitingPoolHandsOverTheLinkThatIsGivenBack) {
  auto pool = Make(3, 1, /*wait=*/true);
  auto a = pool->Get();
  auto waiter = std::async(std::launch::async, [&] { return Id(**pool->Get()); });
  EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
  a.value().reset();
  EXPECT_EQ(waiter.get(), 1);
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
      {"foo{}{bar}", 8363},    // an empty tag does not count: the whole key is hashed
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
