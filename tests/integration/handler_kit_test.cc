// The handler kit against real servers: what a session holds decides the
// session user's outcome, issued tokens live for a day, and the fixture
// serves the real engine with its access filter.
#include <gtest/gtest.h>

#include "internal/controller/handler/console_guard.h"
#include "internal/controller/handler/session_user.h"
#include "internal/controller/handler/token.h"
#include "internal/redis/session_store.h"
#include "support/handler_fixture.h"
#include "support/http_fixture.h"
#include "support/redis_procs.h"

namespace kelmoadmin::controller::handler {
namespace {

class HandlerKit : public testsupport::HandlerSuite {
 protected:
  // HGETs the suite's Redis server has answered so far.
  static long long HgetCalls() {
    std::string stat = testsupport::InfoField(RedisAddr(), "commandstats", "cmdstat_hget");
    return stat.rfind("calls=", 0) == 0 ? std::stoll(stat.substr(6)) : 0;
  }
};

TEST_F(HandlerKit, SessionUserOutcomes) {
  SeedSite(3);
  SeedSite(4);
  Exec("UPDATE rtc_account SET status = 0 WHERE site_id = 4");  // a stopped site
  // Roles and site as the rows hold them; the sessions list others.
  const model::RtcUser ann = SeedUser(3, "ann@example.com", 2);
  const model::RtcUser off = SeedUser(3, "off@example.com", 2);
  Exec("UPDATE rtc_user SET status = 1 WHERE id = " + std::to_string(off.ID));
  const model::RtcUser stopped_user = SeedUser(4, "stop@example.com", 2);
  const model::RtcUser homeless = SeedUser(6, "homeless@example.com", 2);  // site 6 has no company row
  const std::string a = std::to_string(ann.ID);
  const struct {
    std::string stored;  // "-": no such key
    SessionState state;
    int64_t id, site, roles;
  } rows[] = {
      {"-", SessionState::kMissing, 0, 0, 0},
      {"", SessionState::kMissing, 0, 0, 0},
      {"not json", SessionState::kUndecodable, 0, 0, 0},
      {"[1,2]", SessionState::kUndecodable, 0, 0, 0},
      {R"({"name":"x"})", SessionState::kNoNumericId, 0, 0, 0},
      {R"({"id":"7"})", SessionState::kNoNumericId, 0, 0, 0},
      {R"({"id":0,"site_id":3,"is_company_admin":8})", SessionState::kGone, 0, 0, 0},
      {R"({"id":987654,"site_id":3,"is_company_admin":8})", SessionState::kGone, 987654, 0, 0},
      {R"({"id":)" + a + R"(,"site_id":9,"is_company_admin":8})", SessionState::kOk, ann.ID, 3, 2},
      // Numbers written as floats, as some writers of sessions do.
      {R"({"id":)" + a + R"(.0,"site_id":3.0,"is_company_admin":2.0,"name":"n"})", SessionState::kOk, ann.ID, 3, 2},
      {R"({"id":)" + a + R"(,"site_id":"3","is_company_admin":"x"})", SessionState::kOk, ann.ID, 3, 2},
      // A disabled user, a user of a stopped site, of a site without its row.
      {R"({"id":)" + std::to_string(off.ID) + "}", SessionState::kGone, off.ID, 0, 0},
      {R"({"id":)" + std::to_string(stopped_user.ID) + "}", SessionState::kGone, stopped_user.ID, 0, 0},
      {R"({"id":)" + std::to_string(homeless.ID) + "}", SessionState::kGone, homeless.ID, 0, 0},
  };
  for (const auto& r : rows) {
    std::string id = "absent-session";
    if (r.stored != "-") {
      id = "kit-session";
      ASSERT_TRUE(redis::SaveSessionInfo(id, r.stored).ok());
    }
    SessionUser s = ReadSessionUser(id);
    EXPECT_EQ(s.state, r.state) << r.stored;
    EXPECT_EQ(s.id, r.id) << r.stored;
    EXPECT_EQ(s.user.SiteID, r.site) << r.stored;
    EXPECT_EQ(s.user.IsCompanyAdmin, r.roles) << r.stored;
  }
  // A logged-in user reads back whole, without the password digest.
  SessionUser s = ReadSessionUser(Login(ann));
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s.user.Email, "ann@example.com");
  EXPECT_EQ(s.user.Password, "");
  // A row that cannot be read is told from a user who is gone.
  Exec("RENAME TABLE rtc_company TO rtc_company_away");
  EXPECT_EQ(ReadSessionUser(Login(ann)).state, SessionState::kUnreadable);
  Exec("RENAME TABLE rtc_company_away TO rtc_company");
}

TEST_F(HandlerKit, IssuedTokensAreLiveForADayAndRoomTokensSaySo) {
  Site site = SeedSite(3);
  auto t = IssueToken(site.account, TokenScope::kAccount);
  ASSERT_TRUE(t.ok());
  EXPECT_TRUE(redis::ValidToken(*t));
  const int ttl = std::stoi(Redis({"TTL", *t}));
  EXPECT_GT(ttl, 86000);
  EXPECT_LE(ttl, 86400);
  auto room = IssueToken(site.account, TokenScope::kRoom);
  ASSERT_TRUE(room.ok());
  auto info = redis::GetTokenInfo(*room);
  ASSERT_TRUE(info.has_value());
  EXPECT_TRUE(IsRoomToken(*info));
  EXPECT_FALSE(IsRoomToken(*redis::GetTokenInfo(*t)));
}

TEST_F(HandlerKit, TheFilterReadOfATokenServesTheHandlerAndOnlyForThatToken) {
  Site site = SeedSite(3);
  SeedRoom(3, "300001");
  const std::string token = Token(site.account);
  for (const bool post : {false, true}) {
    const long long before = HgetCalls();
    const testsupport::Params params = {{"token", token}, {"room_id", "300001"}};
    auto read =
        post ? PostForm("/kelmoadmin/sdkapi/v2/room/read", params) : Get("/kelmoadmin/sdkapi/v2/room/read", params);
    EXPECT_EQ(read.Ret(), 0) << read.body;
    EXPECT_EQ(HgetCalls() - before, 1) << "one HGET of the token per request";
  }

  auto c = testsupport::MakeContext("GET", "/kelmoadmin/sdkapi/v2/room/read");
  KeepTokenRecord(*c, "kept-token", R"({"site_id":4,"scope":"login"})");
  const long long before = HgetCalls();
  auto kept = TokenHolderOf(*c, "kept-token");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->site_id, std::optional<std::int64_t>(4));
  EXPECT_EQ(kept->scope, TokenScope::kLogin);
  EXPECT_EQ(HgetCalls(), before) << "the kept record served";
  // Another token is read from Redis, live or not.
  auto other = TokenHolderOf(*c, token);
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->site_id, std::optional<std::int64_t>(3));
  EXPECT_FALSE(TokenHolderOf(*c, "dead-token").has_value());
  EXPECT_EQ(HgetCalls() - before, 2);
  // A request's values go with it.
  c->Reset();
  EXPECT_FALSE(TokenHolderOf(*c, "kept-token").has_value());
}

TEST_F(HandlerKit, FixtureServesTheEngineBehindItsFilter) {
  auto exempt = Get("/kelmoadmin/cluster/box/get_master_port");
  EXPECT_EQ(exempt.Ret(), 0) << exempt.body;
  auto refused = Get("/kelmoadmin/cluster/site/get");
  EXPECT_EQ(refused.Ret(), 10004) << refused.body;
  auto no_token = PostForm("/kelmoadmin/sdkapi/v2/room/close", {{"room_id", "1"}});
  EXPECT_EQ(no_token.Ret(), 40002) << no_token.body;
  model::RtcUser u = SeedUser(1, "root@example.com", 8);
  SeedSite(1, 0);
  auto passed = Get("/kelmoadmin/cluster/no/such/route", {{"session_id", Login(u)}});
  EXPECT_EQ(passed.status, 404);
}

TEST_F(HandlerKit, ConsoleGuardRolesAndSites) {
  SeedSite(1, 0);
  SeedSite(5, 1);
  SeedSite(7, 5);  // a child of site 5
  SeedSite(9, 7);  // a grandchild: not site 5's to manage
  auto id_of = [](const model::RtcUser& u) { return std::to_string(u.ID); };
  const std::string plain = id_of(SeedUser(5, "plain@example.com", 1));
  const std::string none = id_of(SeedUser(5, "none@example.com", 0));
  const std::string site_admin = id_of(SeedUser(5, "site@example.com", 4));
  const std::string conference = id_of(SeedUser(5, "conf@example.com", 16));
  const std::string root = id_of(SeedUser(1, "root@example.com", 15));
  const struct {
    std::string session;                          // "-": no such key
    int64_t refused;                              // the answer's "ret", 0 when the guard lets the user in
    std::vector<std::pair<int64_t, bool>> sites;  // site, allowed
    bool platform;
  } rows[] = {
      {"-", 10004, {}, false},
      {"garbage", 10004, {}, false},
      {R"({"id":)" + site_admin + R"(,"site_id":5,"is_company_admin":"4"})", 11006, {}, false},
      {R"({"id":)" + site_admin + R"(,"site_id":5})", 11006, {}, false},
      {R"({"site_id":5,"is_company_admin":8})", 10302, {}, false},
      {R"({"id":)" + plain + R"(,"site_id":5,"is_company_admin":4})", 10302, {}, false},
      {R"({"id":)" + none + R"(,"site_id":5,"is_company_admin":4})", 10302, {}, false},
      // The row's roles and site, whatever the session lists.
      {R"({"id":)" + site_admin + R"(,"site_id":1,"is_company_admin":8})",
       0,
       {{5, true}, {7, true}, {9, false}, {1, false}},
       false},
      {R"({"id":)" + conference + R"(,"site_id":5,"is_company_admin":16.0})", 0, {{5, true}, {1, false}}, false},
      {R"({"id":)" + root + R"(,"site_id":1,"is_company_admin":1})", 0, {{5, true}, {9, true}, {1, true}}, true},
  };
  for (const auto& r : rows) {
    const std::string sid = r.session != "-" ? SessionWithText(r.session) : "gone";
    auto c = testsupport::MakeContext("GET", "/kelmoadmin/cluster/x?session_id=" + sid);
    auto user = ConsoleGuard(*c);
    const std::string& label = r.session;
    if (r.refused != 0) {
      EXPECT_FALSE(user.has_value()) << label;
      EXPECT_NE(c->response().body().find("\"ret\":" + std::to_string(r.refused)), std::string::npos)
          << label << " " << c->response().body();
      continue;
    }
    ASSERT_TRUE(user.has_value()) << label << " " << c->response().body();
    EXPECT_FALSE(c->Written()) << label;
    EXPECT_EQ(user->platform_admin(), r.platform) << label;
    for (const auto& [site, allowed] : r.sites)
      EXPECT_EQ(MayActOnSite(*user, site) == SiteAccess::kAllowed, allowed) << label << " site " << site;
    auto other = testsupport::MakeContext("GET", "/x");
    EXPECT_EQ(GuardPlatformAdmin(*other, *user), r.platform) << label;
  }
}

}  // namespace
}  // namespace kelmoadmin::controller::handler
