// Site ids over the life of sites and apps: an id is given once, whatever
// kind of site took it and whether any row of it is left; and the tokens of
// a deleted site's or app's account act on nothing from the deletion on.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config/config.h"
#include "support/site_suite.h"
#include "support/world_state.h"

namespace kelmoadmin::testsupport {
namespace {

constexpr const char* kSdk = "/kelmoadmin/sdkapi/v2";

class SiteIds : public SiteSuite {
 protected:
  struct Made {
    std::int64_t site = 0;
    std::string access_key, secret_key;
    std::function<void()> remove;  // deletes it the way its kind is deleted
  };

  static std::int64_t SiteNamed(const std::string& name) { return CompanyNamed(name).SiteID; }
  std::function<void()> DeleteOnTheConsole(const std::string& name) const {
    return [this, name] {
      auto c = Db().Table("rtc_company").Where("name = ?", name).First<model::RtcCompany>();
      ASSERT_TRUE(c.ok() && c->ID != 0) << name;
      ASSERT_EQ(Call("/site/del_site", root_, {{"company_id", std::to_string(c->ID)}}).Ret(), 0) << name;
    };
  }

  // The three ways a site is made: an SDK site and a meeting site on the
  // console, an app of the application API.
  Made SdkSite(const std::string& name, const std::string& keys) const {
    auto r = Call("/site/add_sdk_site", root_,
                  {{"name", name},
                   {"site_id", "1"},
                   {"site_type", "0"},
                   {"room_access_key", "ak-" + keys},
                   {"room_secret_key", "sk-" + keys}});
    EXPECT_EQ(r.Ret(), 0) << r.body;
    return {SiteNamed(name), "ak-" + keys, "sk-" + keys, DeleteOnTheConsole(name)};
  }
  Made MeetingSite(const std::string& n) const {
    auto r = Call("/site/add_meeting_site", root_, MeetingSiteQuery(n));
    EXPECT_EQ(r.Ret(), 0) << r.body;
    return {SiteNamed("site " + n), "ak" + n, "sk" + n, DeleteOnTheConsole("site " + n)};
  }
  Made App(const std::string& name) const {
    auto r = Get("/kelmoadmin/app/create", {{"appName", name}, {"token", app_caller_}});
    EXPECT_TRUE(r.At("appId").is_string()) << r.body;
    if (!r.At("appId").is_string()) return {};
    const std::string id(r.At("appId").as_string());
    Made m{SiteNamed(name), std::string(r.At("appAccess").as_string()), std::string(r.At("appSecret").as_string()), {}};
    m.remove = [this, id] {
      auto d = Get("/kelmoadmin/app/delete", {{"appIds", "[" + id + "]"}, {"token", app_caller_}});
      ASSERT_EQ(d.At("code"), 200) << d.body;
    };
    return m;
  }

  // An SDK token of the made site's account.
  static std::string SdkToken(const Made& m) {
    auto r = Get(std::string(kSdk) + "/app/get_token", {{"access_key", m.access_key}, {"secret_key", m.secret_key}});
    EXPECT_EQ(r.Ret(), 0) << r.body;
    return r.At("token").is_string() ? std::string(r.At("token").as_string()) : "";
  }
};

// Each kind of site, made and deleted in turn: every new site takes an id
// above every id given before, also after an SDK site or an app that leaves
// no row behind.
TEST_F(SiteIds, AnIdIsGivenOnceWhateverKindTookItAndWhateverIsLeft) {
  const struct {
    const char* what;
    std::function<Made()> make;
  } steps[] = {
      {"an SDK site", [&] { return SdkSite("sdk one", "one"); }},
      {"an app", [&] { return App("app one"); }},
      {"a meeting site", [&] { return MeetingSite("m"); }},
      {"an SDK site again, with the keys and name of the first", [&] { return SdkSite("sdk one", "one"); }},
      {"an app again, with the name of the first", [&] { return App("app one"); }},
  };
  std::int64_t want = 2;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    const Made m = step.make();
    EXPECT_EQ(m.site, want);
    m.remove();
    ++want;
  }
  // The SDK sites and apps left no row that names their ids.
  for (std::int64_t site : {2, 3, 5, 6}) {
    const std::string where = "site_id = " + std::to_string(site);
    EXPECT_EQ(Count("rtc_company", where) + Count("rtc_account", where), 0) << site;
  }
  EXPECT_EQ(SdkSite("sdk last", "last").site, want);
}

// The tokens of a site's account act on nothing once the site or app is
// deleted, on the SDK routes and on the application routes alike; the same
// requests with the token of a site that stands succeed.
TEST_F(SiteIds, TokensOfADeletedSiteOrAppActOnNothing) {
  const Made live = SdkSite("live", "live");
  const std::string live_token = SdkToken(live);
  const struct {
    const char* what;
    std::function<Made()> make;
  } rows[] = {
      {"an SDK site deleted on the console", [&] { return SdkSite("doomed sdk", "doomed"); }},
      {"an app deleted through the application API", [&] { return App("doomed app"); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const Made m = row.make();
    const std::string token = SdkToken(m);
    const std::string room = "room-" + std::to_string(m.site);
    ASSERT_EQ(PostForm(std::string(kSdk) + "/room/create", {{"token", token}, {"room_id", room}, {"topic", "t"}}).Ret(),
              0);
    ASSERT_EQ(Get(std::string(kSdk) + "/room/read", {{"token", token}, {"room_id", room}}).Ret(), 0);
    m.remove();

    const struct {
      std::string path;
      Params params;
    } calls[] = {
        {std::string(kSdk) + "/room/read", {{"room_id", room}}},
        {std::string(kSdk) + "/room/create", {{"room_id", room + "-new"}, {"topic", "t"}}},
        {std::string(kSdk) + "/room/close", {{"room_id", room}}},
        {"/kelmoadmin/app/get", {}},
        {"/kelmoadmin/app/create", {{"appName", "through a dead token"}}},
    };
    for (const auto& call : calls) {
      const WorldState before = WorldState::Of(RedisAddr(), Cluster());
      Params p = call.params;
      p.emplace_back("token", token);
      Reply refused = Get(call.path, p, kFilterProbe);
      EXPECT_FALSE(refused.passed_filter) << call.path;
      EXPECT_EQ(refused.body, R"({"msg":"access token invalid","ret":40003})") << call.path;
      EXPECT_EQ(WorldState::Of(RedisAddr(), Cluster()), before) << call.path;
    }
    // The site made after the deletion takes a new id: nothing the old
    // token names is a site any more.
    EXPECT_GT(SdkSite("after " + std::to_string(m.site), "after" + std::to_string(m.site)).site, m.site);
  }
  // A site that stands keeps its tokens until its keys change: then those
  // issued with the old keys end, and the new keys give tokens that act.
  const std::string live_room = "room-" + std::to_string(live.site);
  EXPECT_EQ(Get(std::string(kSdk) + "/room/list", {{"token", live_token}}).Ret(), 0);
  ASSERT_EQ(Call("/site/update_sdk_site", root_,
                 {{"site_id", std::to_string(live.site)},
                  {"name", "live"},
                  {"room_access_key", "ak-new"},
                  {"room_secret_key", "sk-new"}})
                .Ret(),
            0);
  EXPECT_EQ(Get(std::string(kSdk) + "/room/read", {{"token", live_token}, {"room_id", live_room}}).Ret(), 40003);
  const std::string rekeyed = SdkToken(Made{live.site, "ak-new", "sk-new", {}});
  EXPECT_EQ(
      PostForm(std::string(kSdk) + "/room/create", {{"token", rekeyed}, {"room_id", live_room}, {"topic", "t"}}).Ret(),
      0);
  EXPECT_EQ(Get(std::string(kSdk) + "/room/read", {{"token", rekeyed}, {"room_id", live_room}}).Ret(), 0);
  EXPECT_EQ(Get("/kelmoadmin/app/get", {{"token", app_caller_}}).At("code"), 200);
}

}  // namespace
}  // namespace kelmoadmin::testsupport
