// What a site's or app's deletion does to the tokens in Redis: every token
// whose record names the site goes, of every kind, and nothing else does; a
// Redis failure on the way answers a failure, and the deletion asked again
// completes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>
#include <fmt/format.h>

#include "config/config.h"
#include "support/log_capture.h"
#include "support/redis_procs.h"
#include "support/site_suite.h"

namespace kelmoadmin::testsupport {
namespace {

using controller::handler::TokenScope;

constexpr const char* kSdkRoute = "/kelmoadmin/sdkapi/v2/room/read";
constexpr const char* kAppRoute = "/kelmoadmin/app/get";

class SiteTokens : public SiteSuite {
 protected:
  // A site to be deleted, the way its kind is deleted, and its tokens: an
  // account token, a login token of a user of the site, a room token.
  struct Doomed {
    std::int64_t site = 0;
    std::string company_id;
    std::vector<std::string> tokens;
    std::function<Reply()> remove;
  };

  static std::vector<std::string> TokensOf(std::int64_t site) {
    auto account = Db().Table("rtc_account").Where("site_id = ?", site).First<model::RtcAccount>();
    EXPECT_TRUE(account.ok() && account->ID != 0) << site;
    const model::RtcUser user = SeedUser(site, "user" + std::to_string(site) + "@example.com");
    auto login = controller::handler::IssueToken(*account, TokenScope::kLogin, nullptr, user.ID);
    EXPECT_TRUE(login.ok());
    return {Token(*account), login.ok() ? *login : "", Token(*account, TokenScope::kRoom)};
  }

  Doomed MeetingSite(const std::string& n) const {
    EXPECT_EQ(Call("/site/add", root_, MeetingSiteQuery(n)).Ret(), 0);
    const model::RtcCompany c = CompanyNamed("site " + n);
    Doomed d{c.SiteID, std::to_string(c.ID), TokensOf(c.SiteID), {}};
    d.remove = [this, id = d.company_id] { return Call("/site/del_site", root_, {{"company_id", id}}); };
    return d;
  }
  Doomed App(const std::string& name) const {
    auto r = Get("/kelmoadmin/app/create", {{"appName", name}, {"token", app_caller_}});
    EXPECT_TRUE(r.At("appId").is_string()) << r.body;
    const model::RtcCompany c = CompanyNamed(name);
    Doomed d{c.SiteID, std::to_string(c.ID), TokensOf(c.SiteID), {}};
    d.remove = [this, id = d.company_id] {
      return Get("/kelmoadmin/app/delete", {{"appIds", "[" + id + "]"}, {"token", app_caller_}});
    };
    return d;
  }

  // Whether the access filter passes the token on an SDK and on an
  // application route; a refusal is the filter's 40003.
  static bool Passes(const std::string& token) {
    const Reply sdk = Get(kSdkRoute, {{"room_id", "r"}, {"token", token}}, kFilterProbe);
    const Reply app = Get(kAppRoute, {{"token", token}}, kFilterProbe);
    EXPECT_EQ(sdk.passed_filter, app.passed_filter);
    if (!sdk.passed_filter) {
      EXPECT_EQ(sdk.body, R"({"msg":"access token invalid","ret":40003})");
      EXPECT_EQ(app.body, R"({"msg":"access token invalid","ret":40003})");
    }
    return sdk.passed_filter;
  }
};

// Restricts the default user of a Redis server with an ACL rule (one
// command refused, say) until it ends.
class RedisRule {
 public:
  RedisRule(std::string addr, std::vector<std::string> rules) : addr_(std::move(addr)) { Set(std::move(rules)); }
  ~RedisRule() { Set({"+@all", "clearselectors"}); }
  RedisRule(const RedisRule&) = delete;
  RedisRule& operator=(const RedisRule&) = delete;

 private:
  void Set(std::vector<std::string> rules) const {
    rules.insert(rules.begin(), {"ACL", "SETUSER", "default"});
    auto r = Command(addr_, rules);
    EXPECT_TRUE(r.ok()) << r.error();
  }
  std::string addr_;
};

// A meeting site deleted on the console and an app deleted through the
// application API: each of its tokens is gone from Redis and refused on the
// SDK and application routes. The tokens of a site that stands keep their
// records and lifetimes and pass, and hashes that merely name the deleted
// site without being tokens stay.
TEST_F(SiteTokens, ADeletionRemovesEveryTokenOfTheSiteAndNoOther) {
  const struct {
    const char* what;
    std::function<Doomed()> make;
  } rows[] = {
      {"a meeting site deleted on the console", [&] { return MeetingSite("m"); }},
      {"an app deleted through the application API", [&] { return App("doomed app"); }},
  };
  ASSERT_EQ(Call("/site/add_sdk_site", root_,
                 {{"name", "standing"},
                  {"site_id", "1"},
                  {"site_type", "0"},
                  {"room_access_key", "ak-standing"},
                  {"room_secret_key", "sk-standing"}})
                .Ret(),
            0);
  const std::vector<std::string> standing = TokensOf(CompanyNamed("standing").SiteID);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const Doomed d = row.make();
    for (const std::string& t : d.tokens) ASSERT_TRUE(Passes(t));
    // What names the site without being a token of it: a hash under its own
    // name without an account record, a token record under another field
    // and one in a string.
    const std::string record = Redis({"HGET", d.tokens[0], d.tokens[0]});
    const std::string site = std::to_string(d.site);
    const std::vector<std::string> lookalikes = {"no-record-" + site, "other-field-" + site, "string-" + site};
    Redis({"HSET", lookalikes[0], lookalikes[0], R"({"site_id":)" + site + "}"});
    Redis({"HSET", lookalikes[1], "field", record});
    Redis({"SET", lookalikes[2], record});
    std::vector<std::string> before;
    for (const std::string& t : standing) before.push_back(Redis({"HGET", t, t}));

    const Reply removed = d.remove();
    ASSERT_EQ(removed.Ret() == 0 || removed.At("code") == 200, true) << removed.body;

    for (const std::string& t : d.tokens) {
      EXPECT_EQ(Redis({"EXISTS", t}), "0");
      EXPECT_FALSE(Passes(t));
    }
    for (const std::string& key : lookalikes) EXPECT_EQ(Redis({"EXISTS", key}), "1") << key;
    for (size_t i = 0; i < standing.size(); ++i) {
      EXPECT_EQ(Redis({"HGET", standing[i], standing[i]}), before[i]);
      EXPECT_GT(std::stoll(Redis({"TTL", standing[i]})), 86000);
      EXPECT_TRUE(Passes(standing[i]));
    }
  }
}

// Redis refuses a command of the deletion's removal of the tokens (ZRANGE or
// DEL of the per-site set, SCAN or HGET of the sweep for tokens of before
// the sets): the deletion answers its failure and logs it, the tokens stay
// unless the set had ended them before the sweep failed, and the rows stay
// as far as the deletion of each kind had come (the console's: the accounts
// gone, the company row kept; the application API's: the accounts stopped,
// both rows kept), so the same deletion asked again finds the site, ends
// them again and completes.
TEST_F(SiteTokens, ARedisFailureDuringTheSweepFailsTheDeletionAndARepeatCompletesIt) {
  const char* const console_failure = R"({"msg":"mysql operation failed","ret":10007})";
  const char* const app_failure = R"({"msg":"redis error","ret":41001})";
  // HGET stays allowed on the token of the application API's caller, which
  // its access filter reads; the sweep meets a hash it may not read.
  const std::vector<std::string> hget = {"-hget", "(~" + app_caller_ + " +hget)"};
  Redis({"HSET", "unrelated-hash", "unrelated-hash", "{}"});
  const struct {
    const char* what;
    bool app;
    std::vector<std::string> rules;
    bool tokens_stay;
  } rows[] = {
      {"console, ZRANGE refused", false, {"-zrange"}, true},
      {"console, SCAN refused", false, {"-scan"}, false},
      {"console, HGET refused", false, hget, false},
      {"console, DEL refused", false, {"-del"}, true},
      {"app, ZRANGE refused", true, {"-zrange"}, true},
      {"app, SCAN refused", true, {"-scan"}, false},
      {"app, HGET refused", true, hget, false},
      {"app, DEL refused", true, {"-del"}, true},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string tag = fmt::format("f{}", ++n);
    const Doomed d = row.app ? App("app " + tag) : MeetingSite(tag);
    const std::string site = "site_id = " + std::to_string(d.site);
    {
      const RedisRule refused(RedisAddr(), row.rules);
      const LogCapture log;
      EXPECT_EQ(d.remove().body, row.app ? app_failure : console_failure);
      EXPECT_EQ(log.LinesWith("error RemoveSiteTokens:").size(), 1u) << log.Text();
    }
    for (const std::string& t : d.tokens) EXPECT_EQ(Redis({"EXISTS", t}), row.tokens_stay ? "1" : "0");
    EXPECT_EQ(Count("rtc_company", site), 1);
    EXPECT_EQ(Count("rtc_account", site), row.app ? 1 : 0);
    if (row.app) {
      EXPECT_EQ(Count("rtc_account", site + " AND status = 0"), 1);
    }

    const Reply again = d.remove();
    EXPECT_EQ(again.body, row.app ? R"({"code":200,"message":"success"})" : R"({"msg":"success","ret":0})");
    for (const std::string& t : d.tokens) EXPECT_EQ(Redis({"EXISTS", t}), "0");
    EXPECT_EQ(Count("rtc_company", site) + Count("rtc_account", site), 0);
  }
}

}  // namespace
}  // namespace kelmoadmin::testsupport
