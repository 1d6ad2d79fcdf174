// Sessions and login tokens act for the user's row as it stands now: a user
// deleted or disabled, or of a site deleted or stopped, acts on nothing,
// whatever the stored session lists; roles and site are the row's; and a
// deleted or stopped site is no parent of a new site.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <fmt/format.h>

#include "common/util.h"
#include "support/console_suite.h"
#include "support/world_state.h"

namespace kelmoadmin::testsupport {
namespace {

constexpr const char* kConsoleLogin = "/kelmoadmin/cluster/admin/login";
constexpr const char* kClient = "/kelmoadmin/kelmo2api/v1";
constexpr const char* kSdk = "/kelmoadmin/sdkapi/v2";

class SessionStanding : public ConsoleSuite {
 protected:
  // A site made on the console (an administrator of role 2 with its own
  // room), its administrator logged in on the console and in the client.
  struct Tenant {
    std::int64_t site = 0;
    std::string company_id, user_id, room;
    std::string console, client;  // the two sessions
    std::string login_token;      // the client log-in's room token
  };

  void SetUp() override {
    ConsoleSuite::SetUp();
    root_ = Platform();
  }

  Tenant Make(const std::string& n, const std::string& parent = "1") const {
    Tenant t;
    auto made = Call("/site/add", root_, MeetingSiteQuery(n, parent));
    EXPECT_EQ(made.Ret(), 0) << made.body;
    auto company = Db().Table("rtc_company").Where("name = ?", "site " + n).First<model::RtcCompany>();
    EXPECT_TRUE(company.ok() && company->ID != 0);
    t.site = company->SiteID;
    t.company_id = std::to_string(company->ID);
    t.room = "r" + n;
    const Params login = {{"email", "a" + n + "@example.com"}, {"password", common::GetMd5("pw" + n)}};
    auto console = Get(kConsoleLogin, login);
    EXPECT_EQ(console.Ret(), 0) << console.body;
    t.console = std::string(console.Data().at("session_id").as_string());
    t.user_id = std::to_string(console.Data().at("user_id").as_int64());
    auto client = Get(std::string(kClient) + "/auth/login", login);
    EXPECT_EQ(client.Ret(), 0) << client.body;
    t.client = std::string(client.At("session_id").as_string());
    t.login_token = std::string(client.At("room_token").as_string());
    return t;
  }

  // What each kind of caller gets: the console (a child site), the client
  // (the room password) and the SDK (the room, with the login token), each
  // asked to read and then to write. A read that is
  // refused, and the write refused with it, change nothing.
  struct Answers {
    std::int64_t console = 0, client = 0, token = 0;
  };
  std::int64_t ReadThenWrite(const std::function<std::int64_t()>& read,
                             const std::function<std::int64_t()>& write) const {
    const WorldState before = WorldState::Of(RedisAddr(), Cluster());
    const std::int64_t got = read();
    if (got == 0) {
      EXPECT_EQ(write(), 0);
      return got;
    }
    EXPECT_EQ(write(), got);
    EXPECT_EQ(WorldState::Of(RedisAddr(), Cluster()), before) << "a refusal changed something";
    return got;
  }
  Answers Ask(const Tenant& t, const std::string& tag) const {
    const std::string site = std::to_string(t.site);
    const std::string client = std::string(kClient) + "/company/";
    Answers a;
    a.console = ReadThenWrite(
        [&] {
          return Call("/site/get", t.console, {{"site_id", site}, {"site_type", "2"}}).Ret();
        },
        [&] {
          return Call("/site/add_sdk_site", t.console,
                      {{"name", "child " + tag},
                       {"site_id", site},
                       {"site_type", "0"},
                       {"room_access_key", "akc" + tag},
                       {"room_secret_key", "skc" + tag}})
              .Ret();
        });
    a.client = ReadThenWrite(
        [&] {
          return Get(client + "get_info", {{"site_id", site}, {"session_id", t.client}}).Ret();
        },
        [&] {
          return Get(client + "set_room_password", {{"password", "9" + tag}, {"session_id", t.client}}).Ret();
        });
    a.token = ReadThenWrite(
        [&] {
          return Get(std::string(kSdk) + "/room/read", {{"room_id", t.room}, {"token", t.login_token}}).Ret();
        },
        [&] {
          return Get(std::string(kSdk) + "/room/update",
                     {{"room_id", t.room}, {"topic", tag}, {"token", t.login_token}})
              .Ret();
        });
    return a;
  }

  std::string root_;
};

// One tenant per row, changed as the row says: the refused callers change
// nothing, and what was only stopped acts again once restarted.
TEST_F(SessionStanding, SessionsAndLoginTokensActOnlyWhileTheirUserAndSiteStand) {
  const auto on_row = [](std::string sql_before_id, std::string id_of) {
    return
        [sql_before_id, id_of](const Tenant& t) { Exec(sql_before_id + (id_of == "user" ? t.user_id : t.company_id)); };
  };
  const auto stop = [this](const char* status) {
    return [this, status](const Tenant& t) {
      auto r = Call("/site/stop_site", root_, {{"company_id", t.company_id}, {"status", status}});
      ASSERT_EQ(r.Ret(), 0) << r.body;
    };
  };
  const auto del = [this](const Tenant& t) {
    auto r = Call("/site/del_site", root_, {{"company_id", t.company_id}});
    ASSERT_EQ(r.Ret(), 0) << r.body;
  };
  const struct {
    const char* what;
    std::function<void(const Tenant&)> change, undo;  // undo: nothing when unset
    Answers want;
    bool tokens_end = false;  // the login token is gone for good: log in again after the undo
  } rows[] = {
      {"as made", {}, {}, {0, 0, 0}},
      {"the user disabled",
       on_row("UPDATE rtc_user SET status = 1 WHERE id = ", "user"),
       on_row("UPDATE rtc_user SET status = 0 WHERE id = ", "user"),
       {10004, 10004, 40003}},
      {"the user deleted", on_row("DELETE FROM rtc_user WHERE id = ", "user"), {}, {10004, 10004, 40003}},
      // A stopped site's tokens end with the stop; once started again its
      // users act again, with new login tokens.
      {"the site stopped", stop("0"), stop("1"), {10004, 10004, 40003}, true},
      {"the site deleted", del, {}, {10004, 10004, 40003}},
      {"the site's company row gone",
       on_row("DELETE FROM rtc_company WHERE id = ", "company"),
       {},
       {10004, 10004, 40003}},
      // The row's roles, not the session's: no console, the rest as before.
      {"the user's roles taken away",
       on_row("UPDATE rtc_user SET is_company_admin = 1 WHERE id = ", "user"),
       {},
       {10302, 0, 0}},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string tag = fmt::format("t{}", ++n);
    Tenant t = Make(tag);
    if (row.change) row.change(t);
    const Answers got = Ask(t, tag);
    EXPECT_EQ(got.console, row.want.console);
    EXPECT_EQ(got.client, row.want.client);
    EXPECT_EQ(got.token, row.want.token);
    if (!row.undo) continue;
    row.undo(t);
    if (row.tokens_end) {
      const Reply client = Get(std::string(kClient) + "/auth/login",
                               {{"email", "a" + tag + "@example.com"}, {"password", common::GetMd5("pw" + tag)}});
      ASSERT_EQ(client.Ret(), 0) << client.body;
      t.login_token = std::string(client.At("room_token").as_string());
    }
    const Answers again = Ask(t, tag + "-again");
    EXPECT_EQ(again.console, 0);
    EXPECT_EQ(again.client, 0);
    EXPECT_EQ(again.token, 0);
  }
}

// The session names its user; what the stored record lists of roles and
// site counts for nothing, while a change of the row counts at once.
TEST_F(SessionStanding, RolesAndSiteAreTheRowsAsItStandsNow) {
  const Tenant t = Make("a");
  const std::string boasting = SessionWithText(R"({"id":)" + t.user_id + R"(,"site_id":1,"is_company_admin":15})");
  EXPECT_EQ(Call("/site/get_all_site_info", boasting).Ret(), 10302);
  EXPECT_EQ(Call("/site/get", boasting, {{"site_id", "1"}, {"site_type", "2"}}).Ret(), 10302);
  EXPECT_EQ(Call("/site/get", boasting, {{"site_id", std::to_string(t.site)}, {"site_type", "2"}}).Ret(), 0);
  Exec("UPDATE rtc_user SET is_company_admin = 8 WHERE id = " + t.user_id);
  EXPECT_EQ(Call("/site/get_all_site_info", t.console).Ret(), 0);
  EXPECT_EQ(Call("/site/get", t.console, {{"site_id", "1"}, {"site_type", "2"}}).Ret(), 0);
}

// A deleted or stopped site is no parent of a new site: not for its own
// administrator (whose session is refused), nor for the platform
// administrator; a site that stands is.
TEST_F(SessionStanding, ADeletedOrStoppedSiteIsNoParent) {
  const Tenant t = Make("a");
  const std::string site = std::to_string(t.site);
  int n = 0;
  const auto child = [&](const std::string& session) {
    const std::string c = std::to_string(++n);
    return Call("/site/add_sdk_site", session,
                {{"name", "child " + c},
                 {"site_id", site},
                 {"site_type", "0"},
                 {"room_access_key", "akc" + c},
                 {"room_secret_key", "skc" + c}})
        .Ret();
  };
  const auto refused = [&](const std::string& session, std::int64_t want) {
    const WorldState before = WorldState::Of(RedisAddr(), Cluster());
    EXPECT_EQ(child(session), want);
    EXPECT_EQ(WorldState::Of(RedisAddr(), Cluster()), before);
  };
  EXPECT_EQ(child(t.console), 0);

  ASSERT_EQ(Call("/site/stop_site", root_, {{"company_id", t.company_id}, {"status", "0"}}).Ret(), 0);
  refused(t.console, 10004);
  refused(root_, 10506);
  ASSERT_EQ(Call("/site/stop_site", root_, {{"company_id", t.company_id}, {"status", "1"}}).Ret(), 0);
  EXPECT_EQ(child(t.console), 0);
  EXPECT_EQ(child(root_), 0);

  ASSERT_EQ(Call("/site/del_site", root_, {{"company_id", t.company_id}}).Ret(), 0);
  refused(t.console, 10004);
  refused(root_, 10506);
  EXPECT_EQ(Count("rtc_company", "parent_site_id = " + site), 3);
}

// A user's row that cannot be read stops the session and the login token
// from acting, without ending them: they act again once it can be read.
TEST_F(SessionStanding, AnUnreadableRowRefusesAndEndsNothing) {
  const Tenant t = Make("a");
  Exec("RENAME TABLE rtc_user TO rtc_user_away");
  const Answers got = Ask(t, "x");
  Exec("RENAME TABLE rtc_user_away TO rtc_user");
  EXPECT_EQ(got.console, 10007);
  EXPECT_EQ(got.client, 10007);
  EXPECT_EQ(got.token, 41002);
  const Answers again = Ask(t, "y");
  EXPECT_EQ(again.console, 0);
  EXPECT_EQ(again.client, 0);
  EXPECT_EQ(again.token, 0);
}

}  // namespace
}  // namespace kelmoadmin::testsupport
