// Credentials end when what they were issued on changes: a stopped site's or
// app's tokens act on nothing while it is stopped; a new password ends the
// user's other sessions and its login tokens; new keys, a replaced or a
// disabled account end the account tokens issued before; live tokens per
// account (and sessions with login tokens per user) are bounded; and a
// deletion reads only the site's own tokens once those of before the sets
// have expired. Each refusal changes nothing; the callers beside stay.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>
#include <fmt/format.h>

#include "common/util.h"
#include "internal/redis/session_store.h"
#include "support/redis_procs.h"
#include "support/site_suite.h"
#include "support/world_state.h"

namespace kelmoadmin::testsupport {
namespace {

using controller::handler::TokenScope;

constexpr const char* kClient = "/kelmoadmin/kelmo2api/v1";
constexpr const char* kSdk = "/kelmoadmin/sdkapi/v2";
constexpr const char* kRefusedToken = R"({"msg":"access token invalid","ret":40003})";

class CredentialEnd : public SiteSuite {
 protected:
  // A site made on the console with its administrator (role 2): the
  // administrator logged in twice in the client and once on the console,
  // and an account token got with the site's keys.
  struct Tenant {
    std::int64_t site = 0;
    std::string n, company_id, user_id, email, password;
    std::string client, other_client, console;  // sessions
    std::string login_token, other_login_token, account_token, room_token;
  };

  static std::string ClientLogin(const Tenant& t, std::string* login_token) {
    auto r = Get(std::string(kClient) + "/auth/login", {{"email", t.email}, {"password", common::GetMd5(t.password)}});
    EXPECT_EQ(r.Ret(), 0) << r.body;
    *login_token = std::string(r.At("room_token").as_string());
    return std::string(r.At("session_id").as_string());
  }
  static std::string AccountToken(const std::string& access_key, const std::string& secret_key) {
    auto r = Get(std::string(kSdk) + "/app/get_token", {{"access_key", access_key}, {"secret_key", secret_key}});
    EXPECT_EQ(r.Ret(), 0) << r.body;
    return r.At("token").is_string() ? std::string(r.At("token").as_string()) : "";
  }

  Tenant Make(const std::string& n) const {
    Tenant t;
    t.n = n;
    EXPECT_EQ(Call("/site/add", root_, MeetingSiteQuery(n)).Ret(), 0);
    const model::RtcCompany c = CompanyNamed("site " + n);
    t.site = c.SiteID;
    t.company_id = std::to_string(c.ID);
    t.email = "a" + n + "@example.com";
    t.password = "pw" + n;
    t.client = ClientLogin(t, &t.login_token);
    t.other_client = ClientLogin(t, &t.other_login_token);
    auto console =
        Get("/kelmoadmin/cluster/admin/login", {{"email", t.email}, {"password", common::GetMd5(t.password)}});
    EXPECT_EQ(console.Ret(), 0) << console.body;
    t.console = std::string(console.Data().at("session_id").as_string());
    t.user_id = std::to_string(console.Data().at("user_id").as_int64());
    t.account_token = AccountToken("ak" + n, "sk" + n);
    auto account = Db().Table("rtc_account").Where("site_id = ?", t.site).First<model::RtcAccount>();
    t.room_token = Token(*account, TokenScope::kRoom);
    return t;
  }

  // What "/rpc/check_auth" answers for the token: its status.
  static int CheckAuth(const std::string& token) { return Get("/rpc/check_auth", {{"access_token", token}}).status; }

  // Whether the token acts: the SDK route creates a room with it. A refusal
  // answers 40003 and changes nothing; check_auth answers 404 for it.
  static bool Acts(const std::string& token, const std::string& room) {
    const WorldState before = WorldState::Of(RedisAddr(), Cluster());
    const Reply r = Get(std::string(kSdk) + "/room/create", {{"room_id", room}, {"topic", room}, {"token", token}});
    if (r.Ret() == 0) {
      EXPECT_EQ(CheckAuth(token), 200);
      return true;
    }
    EXPECT_EQ(r.body, kRefusedToken);
    EXPECT_EQ(WorldState::Of(RedisAddr(), Cluster()), before) << "a refusal changed something";
    EXPECT_EQ(Get("/kelmoadmin/app/get", {{"token", token}}).body, kRefusedToken);
    EXPECT_EQ(CheckAuth(token), 404);
    return false;
  }
  // Whether the session acts: the client reads the company of its site.
  static bool SessionActs(const Tenant& t, const std::string& session) {
    const Reply r =
        Get(std::string(kClient) + "/company/get_info", {{"site_id", std::to_string(t.site)}, {"session_id", session}});
    if (r.Ret() != 0) {
      EXPECT_EQ(r.Ret(), 10004) << r.body;
    }
    return r.Ret() == 0;
  }

  int rooms_ = 0;
  std::string Room() { return fmt::format("cr{}", ++rooms_); }
};

// The console's stop of a site and the application API's stop of an app:
// the account, login and room tokens of the stopped site answer 40003 on
// the SDK and application routes and 404 on check_auth, and a refused write
// changes nothing; the tokens of a site beside act; once started again the
// site's callers get new tokens that act, while the old ones stay ended.
TEST_F(CredentialEnd, AStoppedSitesTokensActOnNothing) {
  const Tenant beside = Make("b");
  const struct {
    const char* what;
    std::function<Reply(const Tenant&, const char* status)> stop;
  } rows[] = {
      {"stopped on the console",
       [&](const Tenant& t, const char* status) {
         return Call("/site/stop_site", root_, {{"company_id", t.company_id}, {"status", status}});
       }},
      {"stopped through the application API",
       [&](const Tenant& t, const char* status) {
         return Get(std::string("/kelmoadmin/app/") + (status[0] == '1' ? "start" : "stop"),
                    {{"appIds", "[" + t.company_id + "]"}, {"token", app_caller_}});
       }},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const Tenant t = Make(fmt::format("s{}", ++n));
    for (const std::string* token : {&t.account_token, &t.login_token}) ASSERT_TRUE(Acts(*token, Room()));
    ASSERT_EQ(CheckAuth(t.room_token), 200);

    const Reply stopped = row.stop(t, "0");
    ASSERT_TRUE(stopped.Ret() == 0 || stopped.At("code") == 200) << stopped.body;
    for (const std::string* token : {&t.account_token, &t.login_token, &t.other_login_token}) {
      EXPECT_EQ(Redis({"EXISTS", *token}), "0");
      EXPECT_FALSE(Acts(*token, Room()));
    }
    EXPECT_EQ(CheckAuth(t.room_token), 404);
    EXPECT_EQ(Redis({"EXISTS", redis::SiteTokensKey(t.site)}), "0");
    // No new token while stopped.
    EXPECT_EQ(Get(std::string(kSdk) + "/app/get_token", {{"access_key", "ak" + t.n}, {"secret_key", "sk" + t.n}}).Ret(),
              40001);
    for (const std::string* token : {&beside.account_token, &beside.login_token}) EXPECT_TRUE(Acts(*token, Room()));
    EXPECT_EQ(CheckAuth(beside.room_token), 200);

    const Reply started = row.stop(t, "1");
    ASSERT_TRUE(started.Ret() == 0 || started.At("code") == 200) << started.body;
    EXPECT_FALSE(Acts(t.account_token, Room()));
    EXPECT_TRUE(Acts(AccountToken("ak" + t.n, "sk" + t.n), Room()));
    std::string login;
    (void)ClientLogin(t, &login);
    EXPECT_TRUE(Acts(login, Room()));
  }
}

// Each way a password changes ends the user's sessions and login tokens, all
// but the session that made the change itself; the other user's stay, and
// an edit that sets no password ends nothing.
TEST_F(CredentialEnd, ANewPasswordEndsTheUsersOtherSessionsAndLoginTokens) {
  const Tenant beside = Make("b");
  const struct {
    const char* what;
    // Changes the tenant's password; the session that made it, if it is one
    // of the tenant's own.
    std::function<std::string(const Tenant&)> change;
    bool ends = true;
  } rows[] = {
      {"the user's own change",
       [](const Tenant& t) {
         EXPECT_EQ(
             Get(std::string(kClient) + "/user/update", {{"name", "n"}, {"password", "new"}, {"session_id", t.client}})
                 .body,
             R"({"msg":"successs","ret":0})");
         return t.client;
       }},
      {"the user's edit of itself",
       [](const Tenant& t) {
         EXPECT_EQ(Get(std::string(kClient) + "/user/update_user",
                       {{"user_id", t.user_id}, {"password", common::GetMd5("new")}, {"session_id", t.client}})
                       .Ret(),
                   0);
         return t.client;
       }},
      {"the console's change of the site administrator",
       [&](const Tenant& t) {
         Params q = {{"id", t.company_id},   {"name", "site " + t.n},          {"licence_num", "10"},
                     {"max_video_num", "4"}, {"max_video_resolution", "720p"}, {"expire_time", "1900000000"},
                     {"add_user_num", "3"},  {"admin_email", t.email},         {"admin_password", "new"}};
         EXPECT_EQ(Call("/site/update_meeting_site", root_, q).Ret(), 0);
         return std::string();
       }},
      {"an edit without a password",
       [](const Tenant& t) {
         EXPECT_EQ(Get(std::string(kClient) + "/user/update_user",
                       {{"user_id", t.user_id}, {"name", "x"}, {"session_id", t.client}})
                       .Ret(),
                   0);
         return t.client;
       },
       false},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const Tenant t = Make(fmt::format("p{}", ++n));
    const std::string kept = row.change(t);
    for (const std::string* s : {&t.client, &t.other_client, &t.console}) {
      const bool stays = !row.ends || *s == kept;
      EXPECT_EQ(SessionActs(t, *s), stays) << *s;
      EXPECT_EQ(Redis({"EXISTS", *s}), stays ? "1" : "0");
    }
    for (const std::string* token : {&t.login_token, &t.other_login_token}) EXPECT_EQ(Acts(*token, Room()), !row.ends);
    // What the user's password was not given on stays.
    EXPECT_TRUE(Acts(t.account_token, Room()));
    EXPECT_TRUE(SessionActs(beside, beside.client));
    EXPECT_TRUE(Acts(beside.login_token, Room()));
  }
  // A deleted user's login token answers nothing on check_auth either.
  const Tenant t = Make("d");
  ASSERT_EQ(CheckAuth(t.login_token), 200);
  Exec("DELETE FROM rtc_user WHERE id = " + t.user_id);
  EXPECT_EQ(CheckAuth(t.login_token), 404);
  EXPECT_FALSE(Acts(t.login_token, Room()));
}

// New keys of a site, its accounts replaced by the client's company update,
// new keys of one account and its disabling or deletion end the account
// tokens issued before; the login and room tokens of the site stay, and
// the same keys written again end nothing.
TEST_F(CredentialEnd, NewKeysEndTheAccountTokensIssuedBefore) {
  const Tenant beside = Make("b");
  const auto cert = [](const Tenant& t) {
    auto a = Db().Table("rtc_account").Where("site_id = ?", t.site).First<model::RtcAccount>();
    return std::to_string(a->ID);
  };
  // The console writes the site's keys: "ak<n>", "sk<n>" behind the prefix.
  const auto site_keys = [&](const Tenant& t, const std::string& prefix) {
    EXPECT_EQ(Call("/site/update_site", root_,
                   {{"site_id", std::to_string(t.site)},
                    {"name", "site " + t.n},
                    {"room_access_key", prefix + "ak" + t.n},
                    {"room_secret_key", prefix + "sk" + t.n}})
                  .Ret(),
              0);
  };
  const struct {
    const char* what;
    std::function<void(const Tenant&)> change;
    bool ends = true;           // the account token
    bool site_stopped = false;  // its login and room tokens too
  } rows[] = {
      {"the console's new keys", [&](const Tenant& t) { site_keys(t, "new-"); }},
      {"the same keys again", [&](const Tenant& t) { site_keys(t, ""); }, false},
      {"the client's company update",
       [](const Tenant& t) {
         EXPECT_EQ(Get(std::string(kClient) + "/company/update_info", {{"site_id", std::to_string(t.site)},
                                                                       {"name", "site " + t.n},
                                                                       {"room_access_key", "new-ak" + t.n},
                                                                       {"room_secret_key", "new-sk" + t.n},
                                                                       {"session_id", t.client}})
                       .Ret(),
                   0);
       }},
      {"one account's new keys",
       [&](const Tenant& t) {
         EXPECT_EQ(Call("/cert/update_site_cert", root_,
                        {{"cert_id", cert(t)}, {"access_key", "new-ak" + t.n}, {"secret_key", "new-sk" + t.n}})
                       .Ret(),
                   0);
       }},
      {"the site's one account disabled",
       [&](const Tenant& t) {
         EXPECT_EQ(Call("/cert/update_cert_status", root_,
                        {{"site_id", std::to_string(t.site)}, {"cert_id", cert(t)}, {"status", "0"}})
                       .Ret(),
                   0);
       },
       true, true},
      {"the site's one account deleted",
       [&](const Tenant& t) {
         EXPECT_EQ(Call("/cert/del_cert", root_, {{"cert_id", cert(t)}}).Ret(), 0);
       },
       true, true},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const Tenant t = Make(fmt::format("k{}", ++n));
    ASSERT_TRUE(Acts(t.account_token, Room()));
    row.change(t);
    EXPECT_EQ(Acts(t.account_token, Room()), !row.ends);
    EXPECT_EQ(Acts(t.login_token, Room()), !row.site_stopped);
    EXPECT_EQ(CheckAuth(t.room_token), row.site_stopped ? 404 : 200);
    EXPECT_TRUE(Acts(beside.account_token, Room()));
    if (row.ends && !row.site_stopped) {
      EXPECT_TRUE(Acts(AccountToken("new-ak" + t.n, "new-sk" + t.n), Room()));
    }
  }
}

// With a bound of 3, the fourth and fifth token of an account end the first
// two, and nothing of another account; a user's fourth log-in ends its
// first session and login token.
TEST_F(CredentialEnd, LiveTokensPerAccountAndUserAreBounded) {
  conf_->MaxTokensPerAccount = 3;
  const Tenant t = Make("a");  // two client log-ins, one console log-in
  const Tenant beside = Make("b");
  std::vector<std::string> tokens = {t.account_token};
  for (int i = 0; i < 4; ++i) tokens.push_back(AccountToken("aka", "ska"));
  for (size_t i = 0; i < tokens.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Redis({"EXISTS", tokens[i]}), i < 2 ? "0" : "1");
    EXPECT_EQ(Acts(tokens[i], Room()), i >= 2);
  }
  auto account = Db().Table("rtc_account").Where("site_id = ?", t.site).First<model::RtcAccount>();
  EXPECT_EQ(Redis({"ZCARD", redis::AccountTokensKey(account->ID)}), "3");
  EXPECT_TRUE(Acts(beside.account_token, Room()));

  // The user's set named the login token and the session of each client
  // log-in, then the console session: trimmed to 3, the first log-in's went.
  EXPECT_EQ(Redis({"ZCARD", redis::UserCredentialsKey(std::stoll(t.user_id))}), "3");
  EXPECT_FALSE(SessionActs(t, t.client));
  EXPECT_FALSE(Acts(t.login_token, Room()));
  EXPECT_TRUE(SessionActs(t, t.other_client));
  EXPECT_TRUE(Acts(t.other_login_token, Room()));
  EXPECT_TRUE(SessionActs(t, t.console));
  EXPECT_TRUE(SessionActs(beside, beside.other_client));
}

// Once the tokens of before the per-site sets have expired, a deletion ends
// the site's tokens from its set alone: it succeeds with SCAN refused. While
// such tokens may live (no mark, or a recent one) it sweeps as well, and a
// refused SCAN fails it.
TEST_F(CredentialEnd, ADeletionReadsOnlyTheSitesTokensOnceOldTokensExpired) {
  const struct {
    const char* what;
    std::function<void()> mark;
    bool sweeps;
  } rows[] = {
      {"no mark",
       [] {
         Redis({"DEL", redis::kTokenSetsSinceKey});
       },
       true},
      {"marked just now", [] { ASSERT_TRUE(redis::MarkTokenSetsStart().ok()); }, true},
      {"marked a day and more ago",
       [] {
         Redis({"SET", redis::kTokenSetsSinceKey, std::to_string(std::time(nullptr) - 86400 - 60)});
       },
       false},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Redis({"DEL", redis::kTokenSetsSinceKey});
    row.mark();
    const Tenant t = Make(fmt::format("d{}", ++n));
    Reply deleted;
    {
      const std::vector<std::string> rules = {"ACL", "SETUSER", "default", "-scan"};
      ASSERT_TRUE(Command(RedisAddr(), rules).ok());
      deleted = Call("/site/del_site", root_, {{"company_id", t.company_id}});
      ASSERT_TRUE(Command(RedisAddr(), {"ACL", "SETUSER", "default", "+@all", "clearselectors"}).ok());
    }
    if (row.sweeps) {
      EXPECT_EQ(deleted.Ret(), 10007) << deleted.body;
      deleted = Call("/site/del_site", root_, {{"company_id", t.company_id}});
    }
    EXPECT_EQ(deleted.Ret(), 0) << deleted.body;
    for (const std::string* token : {&t.account_token, &t.login_token, &t.room_token})
      EXPECT_EQ(Redis({"EXISTS", *token}), "0");
    EXPECT_EQ(Count("rtc_company", "site_id = " + std::to_string(t.site)), 0);
  }
}

// An account token stored after its account changed (a stop, new keys or a
// deletion between the issuer's read of the account and its store, which
// ended the sets before the token was named in them) is deleted again by
// the issuer's confirmation; one stored while the account stands stays.
TEST_F(CredentialEnd, ATokenIssuedAcrossAChangeOfItsAccountIsTakenBack) {
  const Tenant t = Make("c");
  const std::string site = "site_id = " + std::to_string(t.site);
  const struct {
    const char* what;
    std::string sql;  // the change between the read and the store
    controller::handler::TokenStanding want;
  } rows[] = {
      {"nothing changed", "", controller::handler::TokenStanding::kStands},
      {"stopped", "UPDATE rtc_account SET status = 0 WHERE " + site, controller::handler::TokenStanding::kGone},
      {"new secret key", "UPDATE rtc_account SET secret_key = 'other' WHERE " + site,
       controller::handler::TokenStanding::kGone},
      {"deleted", "DELETE FROM rtc_account WHERE " + site, controller::handler::TokenStanding::kGone},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto account = Db().Table("rtc_account").Where(site).First<model::RtcAccount>();
    ASSERT_TRUE(account.ok() && account->ID != 0);
    if (!row.sql.empty()) Exec(row.sql);
    auto token = controller::handler::IssueToken(*account, TokenScope::kAccount);
    ASSERT_TRUE(token.ok());
    EXPECT_EQ(controller::handler::ConfirmAccountToken(*token, *account), row.want);
    EXPECT_EQ(Redis({"EXISTS", *token}), row.want == controller::handler::TokenStanding::kStands ? "1" : "0");
    if (!row.sql.empty()) Exec("DELETE FROM rtc_account WHERE " + site);
    if (!row.sql.empty()) Insert(*account);
  }
}

// A site with more rows than one batch of the deletion writes at a time:
// its rooms and departments go and its users are disabled, a batch after
// the other (an e-mail already held by a disabled user takes the next free
// status); the rows of the site beside stay as they were.
TEST_F(CredentialEnd, ALargeSitesRowsGoInBatches) {
  const Tenant t = Make("big");
  const Tenant beside = Make("b");
  const std::string site = std::to_string(t.site);
  // IGNORE: the columns left out take their type's zero, as strict mode
  // otherwise refuses.
  const std::string digits =
      "(SELECT 0 d UNION ALL SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL SELECT 4 UNION ALL SELECT 5"
      " UNION ALL SELECT 6 UNION ALL SELECT 7 UNION ALL SELECT 8 UNION ALL SELECT 9)";
  const auto seed = [&digits](const std::string& insert_select) {
    Exec("INSERT IGNORE INTO " + insert_select +
         " FROM (SELECT a.d * 1000 + b.d * 100 + c.d * 10 + e.d + 1 AS i FROM " + digits + " a, " + digits + " b, " +
         digits + " c, " + digits + " e) k WHERE i <= 2500");
  };
  seed("rtc_room (room_id, room_extend_id, topic, site_id) SELECT CONCAT('big-', i), CONCAT('big-', i), 't', " + site);
  seed("rtc_depart (name, site_id) SELECT CONCAT('d', i), " + site);
  seed("rtc_user (name, email, site_id, status) SELECT 'u', CONCAT('big', i, '@example.com'), " + site + ", 0");
  // Two e-mails that a user of a deleted site held before.
  Exec(
      "INSERT IGNORE INTO rtc_user (name, email, site_id, status) VALUES ('old', 'big7@example.com', 99, 1),"
      " ('old', 'big2400@example.com', 99, 1)");
  const auto rows_of = [](const std::string& where) {
    return std::vector<std::int64_t>{Count("rtc_room", where), Count("rtc_depart", where),
                                     Count("rtc_user", where + " AND status = 0")};
  };
  const std::vector<std::int64_t> beside_rows = rows_of("site_id = " + std::to_string(beside.site));
  ASSERT_EQ(rows_of("site_id = " + site), (std::vector<std::int64_t>{2501, 2501, 2501}));

  ASSERT_EQ(Call("/site/del_site", root_, {{"company_id", t.company_id}}).Ret(), 0);
  EXPECT_EQ(rows_of("site_id = " + site), (std::vector<std::int64_t>{0, 0, 0}));
  EXPECT_EQ(Count("rtc_user", "site_id = " + site + " AND status = 1"), 2499);
  EXPECT_EQ(Count("rtc_user", "email IN ('big7@example.com', 'big2400@example.com') AND status = 2"), 2);
  EXPECT_EQ(rows_of("site_id = " + std::to_string(beside.site)), beside_rows);
  EXPECT_TRUE(SessionActs(beside, beside.other_client));
}

}  // namespace
}  // namespace kelmoadmin::testsupport
