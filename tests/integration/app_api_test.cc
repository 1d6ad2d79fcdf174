// The application API: its token, who may call it, and the life of apps
// (create, rename, enable, disable, list, delete), each a company row and an
// account row of a site of its own.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "config/config.h"
#include "internal/redis/session_store.h"
#include "support/handler_fixture.h"

namespace kelmoadmin {
namespace {

using controller::handler::TokenScope;
using testsupport::Params;
using testsupport::Reply;

constexpr const char* kGetToken = "/kelmoadmin/app/get_token";
constexpr const char* kCreate = "/kelmoadmin/app/create";
constexpr const char* kUpdate = "/kelmoadmin/app/update";
constexpr const char* kStart = "/kelmoadmin/app/start";
constexpr const char* kStop = "/kelmoadmin/app/stop";
constexpr const char* kGet = "/kelmoadmin/app/get";
constexpr const char* kDelete = "/kelmoadmin/app/delete";

// Gives -1 when "code" is absent or not an integer, so a reply in the envelope form (read with
// Ret() and Msg()) never passes for a flat reply with a status such as 200.
std::int64_t Code(const Reply& r) {
  const auto* v = r.Object().if_contains("code");
  return v != nullptr && v->is_int64() ? v->get_int64() : -1;
}
// A missing message and an empty one both read as "", so a test that needs the field to be absent
// has to ask the object itself.
std::string Message(const Reply& r) {
  const auto* v = r.Object().if_contains("message");
  return v != nullptr && v->is_string() ? std::string(v->get_string()) : "";
}

// Each test starts with one company row and one account row, those of the root site, and token_ is
// an account token of that site. The row counts and the site ids expected below start from there.
class AppApi : public testsupport::HandlerSuite {
 protected:
  void SetUp() override {
    HandlerSuite::SetUp();
    // The service's own default; the suite starts from an empty configuration.
    conf_->AppApiSites = config::DefaultAppApiSites();
    // Site 1 is the highest site id at the start, so in a test that seeds no other site the first
    // app created takes site 2.
    root_ = SeedSite(1, 0, 0);
    token_ = Token(root_.account);
  }

  // Works on its own copy of the list, so a caller's parameters stay as they were. Given to Get
  // the token travels in the query, given as the first list of PostForm it travels in the form.
  Params With(Params p) const {
    p.emplace_back("token", token_);
    return p;
  }

  // An app as the API makes it: site type 2 under the root site.
  Site SeedApp(std::int64_t site) { return SeedSite(site, 1, 2); }

  Site root_;
  std::string token_;
};

TEST_F(AppApi, TokenIsIssuedForAnEnabledAccountsKeys) {
  // Site 4's keys, ak4 and sk4, are correct, but its account is disabled by the next statement.
  // The row below that uses them therefore fails on the status alone, with the same answer as a
  // wrong key.
  Site stopped = SeedApp(4);
  Exec("UPDATE rtc_account SET status = 0 WHERE site_id = 4");
  Reply ok = Get(kGetToken, {{"accessKey", "ak1"}, {"secretKey", "sk1"}});
  ASSERT_EQ(Code(ok), 200) << ok.body;
  EXPECT_EQ(Message(ok), "success");
  const std::string token(ok.At("token").as_string());
  EXPECT_EQ(token.size(), 56u);
  auto record = redis::GetTokenInfo(token);
  ASSERT_TRUE(record.has_value());
  // Read as a double so that the check holds whether the stored number is an integer or a float.
  EXPECT_EQ(record->at("site_id").to_number<double>(), 1.0);
  // TTL counts down, so the check is a lower bound: 86000 is 400 seconds short of a full day. A
  // key without an expiry would give -1 and a missing one -2, and both would fail here.
  EXPECT_GT(std::stoi(Redis({"TTL", token})), 86000);
  // The token serves the other routes.
  Reply listed = Get(kGet, {{"token", token}});
  EXPECT_EQ(Code(listed), 200) << listed.body;

  // The secret differing only in case ("SK1") is refused, so keys are compared exactly. The
  // snake_case names count as missing parameters, not as wrong keys, hence 40002 instead of 40001.
  const struct {
    Params params;
    bool post;
    std::int64_t code;
    const char* message;
  } rows[] = {
      {{{"accessKey", "ak1"}}, false, 40002, "request params required"},
      {{{"secretKey", "sk1"}}, false, 40002, "request params required"},
      {{{"accessKey", "ak1"}, {"secretKey", "SK1"}},
       false,
       40001,
       "Authenticate failed, access_key or secret_key error"},
      {{{"accessKey", "nobody"}, {"secretKey", "sk1"}},
       false,
       40001,
       "Authenticate failed, access_key or secret_key error"},
      {{{"accessKey", "ak4"}, {"secretKey", "sk4"}},
       false,
       40001,
       "Authenticate failed, access_key or secret_key error"},
      {{{"access_key", "ak1"}, {"secret_key", "sk1"}}, false, 40002, "request params required"},
      {{{"accessKey", "ak1"}, {"secretKey", "sk1"}}, true, 200, "success"},
  };
  // The token field is checked in both directions: it is there on success and absent from every
  // refusal.
  for (const auto& row : rows) {
    Reply r = row.post ? PostForm(kGetToken, row.params) : Get(kGetToken, row.params);
    EXPECT_EQ(Code(r), row.code) << r.body;
    EXPECT_EQ(Message(r), row.message) << r.body;
    EXPECT_EQ(r.Object().contains("token"), row.code == 200) << r.body;
  }
  // The keys only in the query of a POST are not read.
  EXPECT_EQ(Code(PostForm(kGetToken, {}, {{"accessKey", "ak1"}, {"secretKey", "sk1"}})), 40002);
  (void)stopped;
}

// Only account tokens of the sites of "appApiSites" serve; every other
// token, room tokens and login tokens of those sites too, reads as a dead one.
TEST_F(AppApi, OnlyTokensOfTheListedSitesServe) {
  // An app that is in good order but whose site 3 is not in the default setting, so its token is
  // refused for the site and for nothing else.
  Site tenant = SeedApp(3);
  const std::string tenant_token = Token(tenant.account);
  const std::string room_token = Token(root_.account, TokenScope::kRoom);
  // A record without a numeric site.
  Redis({"HSET", "odd", "odd", R"({"site_id":"1"})"});
  // The key lives long enough for the loops below, so "odd" is refused for what its record holds
  // and not because it ran out.
  Redis({"EXPIRE", "odd", "600"});

  const char* routes[] = {
      kCreate, kUpdate, kStart, kStop, kGet, kDelete, "/kelmoadmin/app/monitor", "/kelmoadmin/app/monitor/room"};
  // The empty token is not sent at all, which gives 40002 for a missing parameter. A token that is
  // sent but does not serve gives 40003, whatever the cause, so the caller cannot tell a wrong
  // scope from a dead token.
  const struct {
    std::string token;
    std::int64_t ret;
  } callers[] = {{tenant_token, 40003}, {room_token, 40003}, {Token(root_.account, TokenScope::kLogin), 40003},
                 {"odd", 40003},        {"dead", 40003},     {"", 40002}};
  for (const char* route : routes) {
    for (const auto& caller : callers) {
      // One list serves all the routes. It carries a name, an id and an id list, so a route that
      // let the caller through would have something to act on, and a created or deleted row would
      // show in the counts after the loops.
      Params p{{"appName", "x"}, {"appId", std::to_string(tenant.company.ID)}, {"appIds", "[3]"}};
      if (!caller.token.empty()) p.emplace_back("token", caller.token);
      Reply r = Get(route, p);
      EXPECT_EQ(r.Ret(), caller.ret) << route << " " << r.body;
      EXPECT_EQ(r.Msg(), caller.ret == 40003 ? "access token invalid" : "request params required");
    }
  }
  // The root site and the tenant: no refused call has added or removed a company, or stopped an
  // account.
  EXPECT_EQ(Count("rtc_company"), 2);
  EXPECT_EQ(Count("rtc_account", "status = 1"), 2);

  // The setting names the sites whose tokens serve.
  Reply listed;
  {
    // The override ends with this block, which is why the reply is declared outside it. The last
    // check of the test sends the same token again and is refused, so the setting is looked up per
    // request and not kept with the token.
    testsupport::ConfigOverride conf;
    conf->AppApiSites = {1, 3};
    listed = Get(kGet, {{"token", tenant_token}});
  }
  EXPECT_EQ(Code(listed), 200) << listed.body;
  EXPECT_EQ(Get(kGet, {{"token", tenant_token}}).Ret(), 40003);
}

TEST_F(AppApi, CreateMakesTheCompanyAndAccountOfANewSite) {
  // Raises the highest site id to 5, so the new app is expected on site 6, one above it, and not
  // on the first free number, 2.
  SeedApp(5);
  Reply r = PostForm(kCreate, With({{"appName", "alpha"}}));
  ASSERT_EQ(Code(r), 200) << r.body;
  EXPECT_FALSE(r.Object().contains("message"));
  // The id comes back as a JSON string here, while the list route gives it as a number.
  const std::string app_id(r.At("appId").as_string());
  const std::string access(r.At("appAccess").as_string());
  const std::string secret(r.At("appSecret").as_string());
  EXPECT_EQ(access.size(), 32u);
  EXPECT_EQ(secret.size(), 32u);
  EXPECT_NE(access, secret);

  auto company = Db().Table("rtc_company").Where("id = ?", app_id).First<model::RtcCompany>().value();
  EXPECT_EQ(company.Name, "alpha");
  EXPECT_EQ(company.SiteID, 6);
  // Parent site 1 together with site type 2 is what marks the row as an app; the other routes pass
  // over rows without it.
  EXPECT_EQ(company.ParentSiteID, 1);
  EXPECT_EQ(company.SiteType, 2);
  EXPECT_EQ(company.RoomAccessKey, access);
  EXPECT_EQ(company.RoomSecretKey, secret);
  auto account = Db().Table("rtc_account").Where("site_id = 6").First<model::RtcAccount>().value();
  EXPECT_EQ(account.Name, "alpha");
  EXPECT_EQ(account.AccessKey, access);
  EXPECT_EQ(account.SecretKey, secret);
  EXPECT_EQ(account.Status, 1);
  EXPECT_EQ(account.Password, "");

  // The new app's keys give a token.
  EXPECT_EQ(Code(Get(kGetToken, {{"accessKey", access}, {"secretKey", secret}})), 200);

  // A name in use (the app's own, or any site's) creates nothing.
  for (const char* name : {"alpha", "site 1"}) {
    // "alpha" is the app just made and "site 1" is the root site, which is no app: names are
    // unique over all companies.
    Reply again = Get(kCreate, With({{"appName", name}}));
    EXPECT_EQ(Code(again), 41002) << again.body;
    EXPECT_EQ(Message(again), "mysql error");
  }
  // An empty name is treated as a missing parameter (40002) and does not get as far as the
  // duplicate check (41002).
  Reply empty = Get(kCreate, With({{"appName", ""}}));
  EXPECT_EQ(Code(empty), 40002) << empty.body;
  // The root site, the seeded site 5 and "alpha"; the three refused calls added nothing.
  EXPECT_EQ(Count("rtc_company"), 3);
  EXPECT_EQ(Count("rtc_account"), 3);
}

// Both rows are checked against their columns before the first write: a name
// the company takes and the account does not (char(50)) is refused whole.
TEST_F(AppApi, CreateRefusesANameThatEitherRowCannotHold) {
  // 50 is the last length accepted and 51 the first refused. The longer rows make sure that the
  // refusal does not depend on which of the two columns is too short.
  const struct {
    size_t length;
    std::int64_t code;
  } rows[] = {{50, 200}, {51, 41002}, {100, 41002}, {101, 41002}};
  for (const auto& row : rows) {
    // Each length gets a letter of its own (50 gives 'y', 51 'z', 100 'w', 101 'x'). A name in use
    // is also answered with 41002, so the names must differ in more than chance for the length to
    // be the cause.
    const std::string name(row.length, static_cast<char>('a' + row.length % 26));
    const std::int64_t companies = Count("rtc_company");
    const std::int64_t accounts = Count("rtc_account");
    Reply r = Get(kCreate, With({{"appName", name}}));
    EXPECT_EQ(Code(r), row.code) << row.length << ": " << r.body;
    const std::int64_t added = row.code == 200 ? 1 : 0;
    EXPECT_EQ(Count("rtc_company"), companies + added) << row.length;
    EXPECT_EQ(Count("rtc_account"), accounts + added) << row.length;
    if (row.code != 200) {
      EXPECT_EQ(Message(r), "mysql error");
    }
  }
  // Nothing of a refused name is listed.
  Reply listed = Get(kGet, With({}));
  ASSERT_EQ(Code(listed), 200) << listed.body;
  // Only the app with the name of 50 characters; the root site is not an app and is not listed.
  EXPECT_EQ(listed.At("data").as_array().size(), 1u);
}

// An account that cannot be written takes its company row back with it; the
// same name then makes the app under the same site id.
TEST_F(AppApi, AFailedAccountInsertLeavesNoApp) {
  {
    // The refusal lasts until the end of the block, so the second attempt below can write its
    // account.
    RefusedInserts refused("rtc_account");
    Reply r = Get(kCreate, With({{"appName", "beta"}}));
    EXPECT_EQ(Code(r), 41002) << r.body;
  }
  EXPECT_EQ(Count("rtc_company"), 1);
  EXPECT_EQ(Count("rtc_account"), 1);
  Reply again = Get(kCreate, With({{"appName", "beta"}}));
  ASSERT_EQ(Code(again), 200) << again.body;
  // Site 2 is one above the root site: the failed attempt used up no site id.
  EXPECT_EQ(Count("rtc_company", "name = 'beta' AND site_id = 2"), 1);
  EXPECT_EQ(Count("rtc_account", "name = 'beta' AND site_id = 2"), 1);
}

// Both rows are written in one transaction: a failed account insert takes
// the company row with it, also where no row could be deleted.
TEST_F(AppApi, AFailedCreationIsRolledBackNotDeleted) {
  // With deletes refused, a creation that cleaned up by deleting its company row would leave that
  // row behind and the count below would be 2. A count of 1 is reached only by rolling back.
  Exec(
      "CREATE TRIGGER app_test_no_delete BEFORE DELETE ON rtc_company FOR EACH ROW "
      "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'");
  {
    RefusedInserts refused("rtc_account");
    Reply r = Get(kCreate, With({{"appName", "gamma"}}));
    EXPECT_EQ(Code(r), 41002) << r.body;
  }
  // A trigger stays in the schema until it is dropped, so it has to go before anything else
  // deletes a company.
  Exec("DROP TRIGGER app_test_no_delete");
  EXPECT_EQ(Count("rtc_company"), 1);
  EXPECT_EQ(Count("rtc_account"), 1);
}

// A deleted app leaves its site's rooms and users behind: the next app
// takes an id above them.
TEST_F(AppApi, AnAppNeverTakesTheIdOfADeletedSite) {
  Reply first = Get(kCreate, With({{"appName", "gone"}}));
  ASSERT_EQ(Code(first), 200) << first.body;
  SeedRoom(2, "left-room");
  SeedUser(2, "left@example.com", 16);
  const std::string id(first.At("appId").as_string());
  ASSERT_EQ(Code(Get(kDelete, With({{"appIds", "[" + id + "]"}}))), 200);
  // No company holds site 2 any more, so an id derived from the company rows alone would be 2
  // again and the new app would inherit the room and the user seeded above.
  ASSERT_EQ(Count("rtc_company", "site_id = 2"), 0);

  Reply next = Get(kCreate, With({{"appName", "next"}}));
  ASSERT_EQ(Code(next), 200) << next.body;
  EXPECT_EQ(Count("rtc_company", "name = 'next' AND site_id = 3"), 1);
  EXPECT_EQ(Count("rtc_room", "site_id = 3") + Count("rtc_user", "site_id = 3"), 0);
  // One room and one user: deleting the app left both in place, which is the reason site 2 must
  // not be reused.
  EXPECT_EQ(Count("rtc_room", "site_id = 2") + Count("rtc_user", "site_id = 2"), 2);
}

// App creations and the console's site creations race one another; each
// new site still takes a site id of its own.
TEST_F(AppApi, ConcurrentCreationsTakeDistinctSites) {
  const std::string console = Login(SeedUser(1, "root@example.com", 15));
  constexpr int kEach = 8;
  std::vector<std::thread> threads;
  // Sized before the threads start. Each thread writes only the element of its own index, so the
  // vectors need no lock and never reallocate under a writer.
  std::vector<Reply> apps(kEach);
  std::vector<Reply> sites(kEach);
  for (int i = 0; i < kEach; ++i) {
    const std::string n = std::to_string(i);
    // The index and the number text are captured by value, because both change or end with the
    // loop step while the thread still runs.
    threads.emplace_back([&, i, n] { apps[i] = Get(kCreate, With({{"appName", "app" + n}})); });
    threads.emplace_back([&, i, n] {
      // Names and keys differ for each request, so the site id is the only thing two creations can
      // collide on.
      sites[i] = Get("/kelmoadmin/cluster/site/add_sdk_site", {{"session_id", console},
                                                               {"name", "sdk" + n},
                                                               {"site_id", "1"},
                                                               {"site_type", "0"},
                                                               {"room_access_key", "cak" + n},
                                                               {"room_secret_key", "csk" + n}});
    });
  }
  // The replies may be read only after every thread has ended.
  for (auto& t : threads) t.join();
  for (int i = 0; i < kEach; ++i) {
    EXPECT_EQ(Code(apps[i]), 200) << apps[i].body;
    EXPECT_EQ(sites[i].Ret(), 0) << sites[i].body;
  }

  auto companies = Db().Table("rtc_company").Where("site_id > 1").Find<model::RtcCompany>().value();
  ASSERT_EQ(companies.size(), static_cast<size_t>(2 * kEach));
  std::set<std::int64_t> ids;
  for (const auto& c : companies) ids.insert(c.SiteID);
  EXPECT_EQ(ids.size(), static_cast<size_t>(2 * kEach));
  // 16 distinct ids, all above 1, with 17 as the highest, can only be 2 to 17: there is neither a
  // duplicate nor a gap.
  EXPECT_EQ(*ids.rbegin(), 1 + 2 * kEach);
  EXPECT_EQ(Count("rtc_company", "site_type = 2"), kEach);
  // Every account sits beside the company row of its own site.
  EXPECT_EQ(Count("rtc_account", "site_id > 1"), 2 * kEach);
  // Joining on the access key as well as on the site catches an account that took the site id of
  // one creation and the keys of another.
  EXPECT_EQ(Count("rtc_account a JOIN rtc_company c ON c.site_id = a.site_id AND c.room_access_key = a.access_key",
                  "a.site_id > 1"),
            2 * kEach);
}

TEST_F(AppApi, UpdateRenamesTheCompanyRowOfAnApp) {
  Site app = SeedApp(5);
  Site plain = SeedSite(6);  // a site of the platform, no app
  const std::string id = std::to_string(app.company.ID);
  // Reads the row from the database each time, so the check does not rest on what the reply
  // claims.
  auto name_of = [&](std::int64_t row) {
    return Db().Table("rtc_company").Where("id = ?", row).First<model::RtcCompany>().value().Name;
  };
  // The rows run in order and each starts from the name the one before left, so "gamma" stays from
  // the second row on. On a POST the id is read from the query and the name from the form. An id
  // that matches nothing is answered with 200 and changes nothing, while a company that is no app
  // gives 41007.
  const struct {
    const char* what;
    bool post;
    Params query;
    Params form;
    std::int64_t code;  // -1: the envelope
    std::int64_t ret;
    const char* name_after;
  } rows[] = {
      {"GET", false, {{"appId", id}, {"appName", "beta"}}, {}, 200, 0, "beta"},
      {"POST: id in the query", true, {{"appId", id}}, {{"appName", "gamma"}}, 200, 0, "gamma"},
      {"POST: id in the form", true, {}, {{"appId", id}, {"appName", "delta"}}, 40002, 0, "gamma"},
      {"name in use", false, {{"appId", id}, {"appName", "site 6"}}, {}, 41002, 0, "gamma"},
      {"own name", false, {{"appId", id}, {"appName", "gamma"}}, {}, 41002, 0, "gamma"},
      {"id no number", false, {{"appId", "abc"}, {"appName", "eps"}}, {}, 200, 0, "gamma"},
      {"unknown id", false, {{"appId", "99999"}, {"appName", "eps"}}, {}, 200, 0, "gamma"},
      {"no name", false, {{"appId", id}}, {}, 40002, 0, "gamma"},
      {"not an app", false, {{"appId", std::to_string(plain.company.ID)}, {"appName", "zeta"}}, {}, -1, 41007, "gamma"},
  };
  for (const auto& row : rows) {
    Params query = row.query;
    Params form = row.form;
    (row.post ? form : query).emplace_back("token", token_);
    Reply r = row.post ? PostForm(kUpdate, form, query) : Get(kUpdate, query);
    if (row.code == -1) {
      EXPECT_EQ(r.Ret(), row.ret) << row.what << " " << r.body;
      EXPECT_EQ(r.Msg(), "no such company id");
    } else {
      EXPECT_EQ(Code(r), row.code) << row.what << " " << r.body;
    }
    EXPECT_EQ(name_of(app.company.ID), row.name_after) << row.what;
  }
  // Neither the refused rename to "zeta" nor the attempt to take the name "site 6" touched the
  // platform's site.
  EXPECT_EQ(name_of(plain.company.ID), "site 6");
  EXPECT_EQ(Count("rtc_company", "name = 'eps'"), 0);
  // The account keeps its name.
  EXPECT_EQ(Count("rtc_account", "site_id = 5 AND name = 'account 5'"), 1);
}

TEST_F(AppApi, StartAndStopSetTheAccountsOfTheListedApps) {
  Site a = SeedApp(5);
  Site b = SeedApp(6);
  Site plain = SeedSite(7);
  auto status = [&](std::int64_t site) {
    return Count("rtc_account", "site_id = " + std::to_string(site) + " AND status = 1") == 1;
  };
  const std::string ia = std::to_string(a.company.ID);
  const std::string ib = std::to_string(b.company.ID);
  const std::string ip = std::to_string(plain.company.ID);
  // The states carry over from row to row. Unknown ids and sites that are no apps are skipped as
  // long as one app is left in the list; with none left the answer is 41007. Round brackets work
  // like square ones, and only an empty text counts as a missing parameter.
  const struct {
    const char* route;
    std::string ids;
    std::int64_t code;  // 200 flat, else the envelope's ret
    bool a, b, plain;   // enabled afterwards
  } rows[] = {
      {kStop, "[" + ia + ",99999]", 200, false, true, true},
      {kStop, "[" + ia + "," + ib + "," + ip + "]", 200, false, false, true},  // the non-app stays
      {kStart, "(" + ib + ")", 200, false, true, true},
      {kStop, "[" + ip + "]", 41007, false, true, true},
      {kStart, "[]", 41007, false, true, true},
      {kStart, "[", 41007, false, true, true},
      {kStart, "", 40002, false, true, true},
      {kStart, "[" + ia + "]", 200, true, true, true},
  };
  for (const auto& row : rows) {
    Reply r = PostForm(row.route, With({{"appIds", row.ids}}));
    // 40002 comes in the flat form like a success, while 41007 comes in the envelope.
    if (row.code == 200 || row.code == 40002) {
      EXPECT_EQ(Code(r), row.code) << row.ids << " " << r.body;
    } else {
      EXPECT_EQ(r.Ret(), row.code) << row.ids << " " << r.body;
      EXPECT_EQ(r.Msg(), "no such company id");
    }
    EXPECT_EQ(status(5), row.a) << row.ids;
    EXPECT_EQ(status(6), row.b) << row.ids;
    EXPECT_EQ(status(7), row.plain) << row.ids;
  }

  // A stopped app gets no new token.
  Get(kStop, With({{"appIds", "[" + ia + "]"}}));
  // The last row of the table had enabled the account again, so the refusal comes from the stop
  // just before.
  EXPECT_EQ(Code(Get(kGetToken, {{"accessKey", "ak5"}, {"secretKey", "sk5"}})), 40001);
}

TEST_F(AppApi, IdListDropsTheFirstAndLastCharacters) {
  // Apps with the ids 1 and 2 (the root site's row takes another id).
  Exec("DELETE FROM rtc_company");
  // The ids are set by hand because the request below depends on their exact digits.
  Exec(
      "INSERT INTO rtc_company (id, name, site_id, parent_site_id, site_type) VALUES "
      "(1, 'one', 11, 1, 2), (2, 'two', 12, 1, 2), (3, 'three', 13, 1, 2), (100, 'root', 1, 0, 0)");
  // The root account from the set-up is kept, so token_ still serves although its company row was
  // replaced.
  Exec(
      "INSERT INTO rtc_account (name, password, access_key, secret_key, create_time, site_id, status) VALUES "
      "('one', '', 'k11', 's', NOW(), 11, 1), ('two', '', 'k12', 's', NOW(), 12, 1), ('three', '', 'k13', 's', NOW(), "
      "13, 1)");
  // "12,13" loses its first '1' and its last '3' and is read as "2,1", which stops the apps with
  // the ids 2 and 1. Read whole, it would name no company id at all.
  Reply r = Get(kStop, With({{"appIds", "12,13"}}));
  EXPECT_EQ(Code(r), 200) << r.body;
  EXPECT_EQ(Count("rtc_account", "status = 0"), 2);
  // Site 13 belongs to app 3. Its account staying enabled shows that the numbers were not taken
  // for site ids, which the count of two alone would not tell.
  EXPECT_EQ(Count("rtc_account", "site_id = 13 AND status = 1"), 1);
}

TEST_F(AppApi, GetListsAppsOnly) {
  Site a = SeedApp(5);
  Site b = SeedApp(6);
  Site plain = SeedSite(7);
  Reply all = Get(kGet, With({}));
  ASSERT_EQ(Code(all), 200) << all.body;
  EXPECT_EQ(Message(all), "success");
  // The reply is compared as text, which also fixes the order of the fields, the order of the apps
  // and the id as a number without quotes.
  const std::string want = R"([{"name":"site 5","appId":)" + std::to_string(a.company.ID) +
                           R"(,"accessKey":"ak5","secretKey":"sk5"},{"name":"site 6","appId":)" +
                           std::to_string(b.company.ID) + R"(,"accessKey":"ak6","secretKey":"sk6"}])";
  EXPECT_EQ(boost::json::serialize(all.At("data")), want);

  // An id of a site that is no app, the root site included, is answered like an unknown one, and
  // so is text that is no number.
  const struct {
    std::string id;
    size_t count;
  } rows[] = {{std::to_string(b.company.ID), 1},
              {"99999", 0},
              {std::to_string(plain.company.ID), 0},
              {std::to_string(root_.company.ID), 0},
              {"abc", 0}};
  for (const auto& row : rows) {
    Reply r = PostForm(kGet, With({{"appId", row.id}}));
    ASSERT_EQ(Code(r), 200) << r.body;
    // A search without a match gives an empty array and not null.
    ASSERT_TRUE(r.At("data").is_array()) << r.body;
    EXPECT_EQ(r.At("data").as_array().size(), row.count) << row.id;
  }
  Reply one = Get(kGet, With({{"appId", std::to_string(b.company.ID)}}));
  EXPECT_EQ(one.At("data").as_array()[0].at("name").as_string(), "site 6");
}

TEST_F(AppApi, DeleteRemovesBothRowsOfTheAppsInOneTransaction) {
  Site a = SeedApp(5);
  Site b = SeedApp(6);
  Site plain = SeedSite(7);
  SeedRoom(5, "room5");
  const std::string ia = std::to_string(a.company.ID);
  const std::string ib = std::to_string(b.company.ID);
  const std::string ip = std::to_string(plain.company.ID);

  // Neither the platform's sites nor unknown ids are deleted.
  for (const std::string& ids :
       {"[" + ip + "]", fmt::format("[{}]", root_.company.ID), std::string("[99999]"), std::string("[]")}) {
    Reply r = Get(kDelete, With({{"appIds", ids}}));
    EXPECT_EQ(r.Ret(), 41007) << ids << " " << r.body;
    EXPECT_EQ(r.Msg(), "no such company id");
  }
  EXPECT_EQ(Code(Get(kDelete, With({}))), 40002);
  // The root site and sites 5, 6 and 7: none of the refused lists deleted a company.
  EXPECT_EQ(Count("rtc_company"), 4);

  // A failing company delete takes the account delete back with it.
  Exec(
      "CREATE TRIGGER app_test_refuse BEFORE DELETE ON rtc_company FOR EACH ROW "
      "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'");
  Reply failed = Get(kDelete, With({{"appIds", "[" + ia + "]"}}));
  // Dropped before the checks, since the successful delete further down needs it gone.
  Exec("DROP TRIGGER app_test_refuse");
  EXPECT_EQ(failed.Ret(), 41002) << failed.body;
  EXPECT_EQ(failed.Msg(), "mysql error");
  // The trigger refuses only the company delete, so an account missing here would mean that the
  // two deletes were committed apart.
  EXPECT_EQ(Count("rtc_account", "site_id = 5"), 1);
  EXPECT_EQ(Count("rtc_company", "site_id = 5"), 1);

  // The app rows go; the platform's site in the same list stays.
  Reply r = PostForm(kDelete, With({{"appIds", "[" + ia + "," + ip + "]"}}));
  EXPECT_EQ(Code(r), 200) << r.body;
  EXPECT_EQ(Message(r), "success");
  EXPECT_EQ(Count("rtc_company", "site_id = 5"), 0);
  EXPECT_EQ(Count("rtc_account", "site_id = 5"), 0);
  // Site 6 was not in the list; site 7 was, but it is no app and was skipped without failing the
  // request.
  EXPECT_EQ(Count("rtc_company", "site_id IN (6, 7)"), 2);
  EXPECT_EQ(Count("rtc_account", "site_id IN (6, 7)"), 2);
  // Only the two rows go: the site's rooms stay.
  EXPECT_EQ(Count("rtc_room", "site_id = 5"), 1);
  (void)ib;
}

}  // namespace
}  // namespace kelmoadmin
