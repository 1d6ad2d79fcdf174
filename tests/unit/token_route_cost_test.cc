// What the service's access filter asks of its peers for one token route:
// one HGET of the token, and no database statement unless the token is a
// login token (whose user's row is read, by its primary key).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "internal/controller/handler/token.h"
#include "internal/controller/router/access_filter.h"
#include "internal/controller/router/router.h"
#include "internal/dao/dao.h"
#include "platform/orm/recording_driver.h"
#include "redislib/redislib.h"
#include "support/fake_redis_node.h"
#include "support/http_fixture.h"

namespace kelmoadmin::controller::router {
namespace {

using handler::TokenScope;
using testsupport::FakeRedisNode;

TEST(TokenRouteCost, OneHgetAndADatabaseStatementForLoginTokensOnly) {
  auto recorder = std::make_shared<platform::orm::Recorder>();
  auto db =
      platform::orm::DB::Open(platform::orm::Dialect::Mysql(), platform::orm::NewRecordingDriver(recorder), nullptr);
  ASSERT_TRUE(db.ok());
  dao::Dao recording{std::move(*db)};
  dao::Dao* const before = dao::defaultDao;
  dao::defaultDao = &recording;

  model::RtcAccount account;
  account.ID = 7;
  account.SiteID = 7;
  account.AccessKey = "ak7";
  account.SecretKey = "sk7";
  const std::map<std::string, std::string> records = {
      {"account", handler::TokenRecordJson(account, TokenScope::kAccount)},
      {"room", handler::TokenRecordJson(account, TokenScope::kRoom)},
      {"login", handler::TokenRecordJson(account, TokenScope::kLogin, 70)},
  };
  FakeRedisNode redis([&records](const FakeRedisNode::Command& c) -> std::optional<std::string> {
    if (c[0] == "PING") return FakeRedisNode::Status("PONG");
    if (c[0] == "HGET" && c.size() == 3 && c[1] == c[2] && records.count(c[1]))
      return FakeRedisNode::Bulk(records.at(c[1]));
    return FakeRedisNode::Nil();
  });
  ASSERT_TRUE(redislib::InitRedis("alone", "", redis.addr()).ok());
  AccessChecks checks = ServiceAccessChecks();
  int passed = 0;
  checks.on_pass = [&passed](platform::http::Context&) { ++passed; };
  auto engine = Router(checks);

  // The recording database finds no user row, so the login token is
  // refused; the other two pass the filter.
  const struct {
    const char* token;
    size_t statements;
    int passes;
  } rows[] = {{"account", 0, 1}, {"room", 0, 1}, {"login", 1, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.token);
    const size_t statements = recorder->statements().size();
    // A link idle for a while is PINGed with its first command; only the
    // commands that read count.
    const size_t hgets = redis.CommandsNamed("HGET").size();
    const int passes = passed;
    auto c =
        testsupport::MakeContext("GET", std::string("/kelmoadmin/sdkapi/v2/room/get_statistic?token=") + row.token);
    engine->Serve(*c);
    EXPECT_EQ(passed - passes, row.passes);
    EXPECT_EQ(recorder->statements().size() - statements, row.statements);
    const auto read = redis.CommandsNamed("HGET");
    ASSERT_EQ(read.size() - hgets, 1u);
    EXPECT_EQ(read.back(), (FakeRedisNode::Command{"HGET", row.token, row.token}));
    EXPECT_EQ(redis.Commands().size() - redis.CommandsNamed("PING").size(), read.size()) << "nothing else";
  }
  dao::defaultDao = before;
}

}  // namespace
}  // namespace kelmoadmin::controller::router
