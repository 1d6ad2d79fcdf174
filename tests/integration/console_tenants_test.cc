// Two tenants side by side, as their administrators use the console: sites
// created through the console with their own administrators, each logged in
// with its e-mail and password, boxes registered by the platform
// administrator. Each table holds the refused and the allowed caller of one
// rule; a refusal changes nothing (rows, Redis, cluster calls).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/util.h"
#include "support/console_suite.h"
#include "support/proxy_list.h"

namespace kelmoadmin::testsupport {
namespace {

constexpr char kLogin[] = "/kelmoadmin/cluster/admin/login";
constexpr char kSdk[] = "/kelmoadmin/sdkapi/v2";
constexpr char kGetMcu[] = "/kelmoadmin/sdk/get_mcu";

// What a refusal must leave as it was.
struct State {
  std::string rows;   // every row of the tables the console and the SDK write
  std::string redis;  // every key with its value, one per line
  size_t calls = 0;   // calls the cluster service received
};

// Every Redis key with its value (strings) or its fields and values (hashes),
// one sorted line each, in one round trip.
constexpr const char* kRedisDump = R"lua(
local out = {}
for _, k in ipairs(redis.call('KEYS', '*')) do
  local t = redis.call('TYPE', k).ok
  if t == 'string' then out[#out + 1] = k .. '=' .. redis.call('GET', k)
  elseif t == 'hash' then out[#out + 1] = k .. '=' .. table.concat(redis.call('HGETALL', k), ',')
  else out[#out + 1] = k .. ':' .. t end
end
table.sort(out)
return table.concat(out, '\n')
)lua";

class ConsoleTenants : public ConsoleSuite {
 protected:
  struct Tenant {
    std::string name;  // the company's name
    std::int64_t site = 0;
    std::string company_id;
    std::string email, digest;  // the administrator's log-in
    std::string session;        // the administrator's console session
    std::string room;           // the administrator's own room
    std::string box;            // a usable box of the site
    std::string token;          // an SDK token of the site's account
  };

  void SetUp() override {
    ConsoleSuite::SetUp();
    root_ = Platform();
    Box("plat", 1);  // a box of the platform's root site, the tenants' parent
    alpha_ = MakeTenant("alpha");
    beta_ = MakeTenant("beta");
  }

  // A meeting site made by the platform administrator (or by `creator` below
  // `parent`), its administrator logged in, and a box of its own.
  Tenant MakeTenant(const std::string& n, const std::string& email = "", const std::string& creator = "",
                    std::int64_t parent = 1) {
    Tenant t;
    t.name = "site " + n;
    t.email = email.empty() ? "a" + n + "@example.com" : email;
    t.digest = common::GetMd5("pw" + n);
    t.room = "r" + n;
    Params site = MeetingSiteQuery(n, std::to_string(parent));
    for (auto& [key, value] : site)
      if (key == "admin_email") value = t.email;
    auto made = Call("/site/add_meeting_site", creator.empty() ? root_ : creator, site);
    EXPECT_EQ(made.Ret(), 0) << made.body;
    auto company = Db().Table("rtc_company").Where("name = ?", t.name).First<model::RtcCompany>();
    EXPECT_TRUE(company.ok() && company->ID != 0) << t.name;
    t.site = company->SiteID;
    t.company_id = std::to_string(company->ID);
    auto login = Get(kLogin, {{"email", t.email}, {"password", t.digest}});
    EXPECT_EQ(login.Ret(), 0) << login.body;
    if (login.Ret() == 0) t.session = std::string(login.Data().at("session_id").as_string());
    t.box = "box-" + n;
    Box(t.box, t.site);
    auto account = Db().Table("rtc_account").Where("site_id = ?", t.site).First<model::RtcAccount>();
    EXPECT_TRUE(account.ok());
    t.token = Token(*account);
    return t;
  }
  // A box registered through the console, then enabled and online (what the
  // platform does outside this service).
  void Box(const std::string& code, std::int64_t site) {
    auto r = Call("/box/add", root_,
                  {{"box_code", code}, {"password", "pw"}, {"name", code}, {"site_id", std::to_string(site)}});
    EXPECT_EQ(r.Ret(), 0) << r.body;
    Exec("UPDATE rtc_cluster_box SET status = 1, online_status = 1 WHERE code = '" + code + "'");
  }

  static State Now() {
    State s;
    for (const char* table : {"rtc_company", "rtc_account", "rtc_user", "rtc_room", "rtc_depart", "rtc_cluster_box",
                              "rtc_cluster_room_box", "rtc_cluster_site_box", "rtc_cluster_dispatch_log",
                              "rtc_freeswitch_manager", "rtc_freeswitch_user", "rtc_site_room_params"}) {
      auto rows = Db().Raw("SELECT * FROM " + std::string(table) + " ORDER BY 1").Fetch();
      EXPECT_TRUE(rows.ok()) << table;
      if (!rows.ok()) continue;
      for (const auto& row : rows->rows) {
        s.rows += table;
        for (const auto& d : row) {
          s.rows += '|';
          if (const auto* t = std::get_if<std::string>(&d)) s.rows += *t;
          if (const auto* i = std::get_if<std::int64_t>(&d)) s.rows += std::to_string(*i);
          if (const auto* u = std::get_if<std::uint64_t>(&d)) s.rows += std::to_string(*u);
          if (const auto* f = std::get_if<double>(&d)) s.rows += std::to_string(*f);
        }
        s.rows += '\n';
      }
    }
    s.redis = Redis({"EVAL", kRedisDump, "0"});
    s.calls = Cluster().CallCount();
    return s;
  }
  static void ExpectUnchanged(const State& before, const std::string& what) {
    const State after = Now();
    EXPECT_EQ(after.rows, before.rows) << what;
    EXPECT_EQ(after.redis, before.redis) << what;
    EXPECT_EQ(after.calls, before.calls) << what;
  }

  static Reply Freeswitch(const char* route, const std::string& session, Params query) {
    query.emplace_back("session_id", session);
    return Get(std::string("/kelmoadmin/kelmo2api/v1/freeswitch/") + route, query);
  }
  static Reply Sdk(const std::string& path, const std::string& token, Params p) {
    p.emplace_back("token", token);
    return Get(kSdk + path, p);
  }
  static std::int64_t Ttl(const std::string& key) { return std::stoll(Redis({"TTL", key})); }

  std::string root_;
  Tenant alpha_, beta_;
};

// A reused session is renewed from the user's row, and only while the user
// is active.
TEST_F(ConsoleTenants, SessionReuseFollowsTheUsersRow) {
  const struct {
    const char* what;
    std::function<void(const Tenant&)> change;
    std::int64_t ret;
  } rows[] = {
      {"disabled", [](const Tenant& t) { Exec("UPDATE rtc_user SET status = 1 WHERE email = '" + t.email + "'"); },
       10004},
      {"deleted", [](const Tenant& t) { Exec("DELETE FROM rtc_user WHERE email = '" + t.email + "'"); }, 10004},
      {"its site deleted",
       [this](const Tenant& t) {
         EXPECT_EQ(Call("/site/del_site", root_, {{"company_id", t.company_id}}).Ret(), 0);
       },
       10004},
      {"demoted",
       [](const Tenant& t) { Exec("UPDATE rtc_user SET is_company_admin = 1 WHERE email = '" + t.email + "'"); }, 0},
      {"active, renamed",
       [](const Tenant& t) { Exec("UPDATE rtc_user SET name = 'renamed' WHERE email = '" + t.email + "'"); }, 0},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const Tenant t = MakeTenant("reuse" + std::to_string(++n));
    Redis({"EXPIRE", t.session, "100"});
    row.change(t);
    const State before = Now();
    auto r = Get(kLogin, {{"session_id", t.session}});
    EXPECT_EQ(r.Ret(), row.ret) << r.body;
    const State after = Now();
    EXPECT_EQ(after.rows, before.rows);
    EXPECT_EQ(after.calls, before.calls);
    if (row.ret != 0) {
      // The session is gone: the console refuses it from now on.
      EXPECT_EQ(Redis({"EXISTS", t.session}), "0");
      EXPECT_EQ(Call("/site/get", t.session, {{"site_id", std::to_string(t.site)}, {"site_type", "2"}}).Ret(), 10004);
      continue;
    }
    // Renewed for two hours, with what the row says now.
    EXPECT_GT(Ttl(t.session), 7100);
    auto stored = ParseJson(Redis({"GET", t.session}));
    auto user = Db().Table("rtc_user").Where("email = ?", t.email).First<model::RtcUser>();
    ASSERT_TRUE(user.ok());
    EXPECT_EQ(r.Data().at("is_company_admin").as_int64(), user->IsCompanyAdmin);
    EXPECT_EQ(r.Data().at("name").as_string(), user->Name);
    EXPECT_EQ(stored.at("is_company_admin").as_int64(), user->IsCompanyAdmin);
    EXPECT_EQ(stored.at("site_id").as_int64(), t.site);
    EXPECT_EQ(stored.at("password").as_string(), "");
    // The demoted user keeps a session but no longer the console.
    const std::int64_t want = user->IsCompanyAdmin == 1 ? 10302 : 0;
    EXPECT_EQ(Call("/site/get", t.session, {{"site_id", std::to_string(t.site)}, {"site_type", "2"}}).Ret(), want);
  }
  // A database that cannot be read ends no session.
  Exec("RENAME TABLE rtc_user TO rtc_user_away");
  EXPECT_EQ(Get(kLogin, {{"session_id", alpha_.session}}).Ret(), 10007);
  Exec("RENAME TABLE rtc_user_away TO rtc_user");
  EXPECT_EQ(Redis({"EXISTS", alpha_.session}), "1");
  EXPECT_EQ(Get(kLogin, {{"session_id", alpha_.session}}).Ret(), 0);
}

// Only a session naming a user (a numeric, non-zero "id") is a session: the
// access filter refuses the others.
TEST_F(ConsoleTenants, SessionWithoutAUserIdIsNoConsoleSession) {
  const struct {
    std::string session;
    std::int64_t ret;
  } rows[] = {
      {SessionWithText(R"({"id":0,"site_id":1,"is_company_admin":8})"), 10004},
      {SessionWithText(R"({"site_id":1,"is_company_admin":8})"), 10004},
      {SessionWithText(R"({"id":"7","site_id":1,"is_company_admin":8})"), 10004},
      {root_, 0},
  };
  for (const auto& row : rows) {
    const State before = Now();
    auto r = Call("/site/get_all_site_info", row.session, {});
    EXPECT_EQ(r.Ret(), row.ret) << r.body;
    if (row.ret == 0) {
      EXPECT_NE(r.body.find("skalpha"), std::string::npos) << r.body;
      continue;
    }
    EXPECT_EQ(r.body.find("skalpha"), std::string::npos) << r.body;
    ExpectUnchanged(before, r.body);
  }
}

// A site whose administrator's e-mail a deleted site used before is deleted
// whole, with every user row kept, the unique index on e-mail and status in
// place.
TEST_F(ConsoleTenants, DeletionWithAnEmailUsedBefore) {
  ASSERT_EQ(Count("information_schema.statistics",
                  "table_schema = DATABASE() AND table_name = 'rtc_user' AND index_name = 'idx_email_status'"),
            2);
  const std::string email = "same@tenant.example";
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    const Tenant t = MakeTenant("again" + std::to_string(i), email);
    const std::string site = std::to_string(t.site);
    EXPECT_EQ(Call("/site/del_site", root_, {{"company_id", t.company_id}}).body, R"({"msg":"success","ret":0})");
    for (const char* table : {"rtc_company", "rtc_account", "rtc_room", "rtc_depart"})
      EXPECT_EQ(Count(table, "site_id = " + site), 0) << table;
    EXPECT_EQ(Count("rtc_user", "site_id = " + site + " AND status = 0"), 0);
    EXPECT_EQ(Count("rtc_user", "email = '" + email + "'"), i) << "no user row is lost";
    EXPECT_EQ(Count("rtc_user", "email = '" + email + "' AND status = 0"), 0);
    EXPECT_EQ(Get(kLogin, {{"email", email}, {"password", t.digest}}).Ret(), 10101);
    // A repeated request finds nothing left to delete.
    EXPECT_EQ(Call("/site/del_site", root_, {{"company_id", t.company_id}}).Ret(), 11401);
  }

  // A deletion that stopped half way completes when asked again.
  const Tenant half = MakeTenant("half", email);
  Exec("RENAME TABLE rtc_depart TO rtc_depart_away");
  EXPECT_EQ(Call("/site/del_site", root_, {{"company_id", half.company_id}}).Ret(), 10007);
  Exec("RENAME TABLE rtc_depart_away TO rtc_depart");
  EXPECT_EQ(Count("rtc_account", "site_id = " + std::to_string(half.site)), 0);
  EXPECT_EQ(Count("rtc_company", "site_id = " + std::to_string(half.site)), 1);
  EXPECT_EQ(Call("/site/del_site", root_, {{"company_id", half.company_id}}).Ret(), 0);
  for (const char* table : {"rtc_company", "rtc_room", "rtc_depart"})
    EXPECT_EQ(Count(table, "site_id = " + std::to_string(half.site)), 0) << table;
  EXPECT_EQ(Count("rtc_user", "email = '" + email + "'"), 4);

  // Only the platform administrator deletes a site.
  const struct {
    const std::string* session;
    std::int64_t ret;
  } rows[] = {{&alpha_.session, 10302}, {&beta_.session, 10302}, {&root_, 0}};
  for (const auto& row : rows) {
    const State before = Now();
    auto r = Call("/site/del_site", *row.session, {{"company_id", beta_.company_id}});
    EXPECT_EQ(r.Ret(), row.ret) << r.body;
    if (row.ret != 0) ExpectUnchanged(before, r.body);
  }
  EXPECT_EQ(Count("rtc_company", "site_id = " + std::to_string(beta_.site)), 0);
  EXPECT_EQ(Count("rtc_company", "site_id = " + std::to_string(alpha_.site)), 1);
}

// One tenant's default SIP user never moves another tenant's.
TEST_F(ConsoleTenants, DefaultSipUserStaysInItsSite) {
  // Each administrator sets up its gateway with a default SIP user, enables
  // it and binds the user to its box.
  auto setup = [&](const Tenant& t, const std::string& addr, const std::string& user) {
    Params gw{
        {"name", "gw"}, {"password", "gwpw"}, {"addr", addr}, {"site_id", std::to_string(t.site)}, {"username", user}};
    ASSERT_EQ(Freeswitch("set_rtc_freeswitch_manager", t.session, gw).Ret(), 0);
    auto g = Db().Table("rtc_freeswitch_manager").Where("addr = ?", addr).First<model::RtcFreeswitchManager>();
    ASSERT_TRUE(g.ok() && g->ID != 0);
    const std::string id = std::to_string(g->ID);
    ASSERT_EQ(Freeswitch("update_freeswitch_status", t.session, {{"freeswitch_id", id}, {"status", "1"}}).Ret(), 0);
    ASSERT_EQ(Freeswitch("set_rtc_freeswitch_user", t.session, {{"username", user}, {"box_code", t.box}}).Ret(), 0);
  };
  setup(alpha_, "10.0.0.2", "2001");
  setup(beta_, "10.0.0.3", "3001");
  auto sip = [](const std::string& name) {
    auto u = Db().Table("rtc_freeswitch_user").Where("username = ?", name).First<model::RtcFreeswitchUser>();
    EXPECT_TRUE(u.ok());
    return u.ok() ? *u : model::RtcFreeswitchUser{};
  };
  // The box asks for its telephone account.
  auto pstn = [](const Tenant& t) {
    auto r = Get("/kelmoadmin/kelmo/api/freeswitch/get_pstn_self_user", {{"box_code", t.box}});
    return r.Ret() == 0 ? std::string(r.Data().at("username").as_string()) : "ret " + std::to_string(r.Ret());
  };
  const std::string beta_id = std::to_string(sip("3001").ID);
  ASSERT_EQ(Freeswitch("set_default_freeswitch_user", beta_.session, {{"id", beta_id}, {"is_default", "1"}}).Ret(), 0);
  EXPECT_EQ(pstn(beta_), "3001");

  // Alpha's second SIP user becomes alpha's default.
  const std::string gw = std::to_string(sip("2001").FreeswitchID);
  ASSERT_EQ(Freeswitch("set_rtc_freeswitch_user", alpha_.session,
                       {{"username", "2002"}, {"freeswitch_id", gw}, {"box_code", alpha_.box}})
                .Ret(),
            0);
  const std::string alpha_id = std::to_string(sip("2002").ID);

  const struct {
    const std::string* session;
    const std::string* id;
    std::int64_t ret;
  } rows[] = {
      {&alpha_.session, &beta_id, 10302},
      {&beta_.session, &alpha_id, 10302},
      {&alpha_.session, &alpha_id, 0},
      {&beta_.session, &beta_id, 0},
  };
  for (const auto& row : rows) {
    const State before = Now();
    auto r = Freeswitch("set_default_freeswitch_user", *row.session, {{"id", *row.id}, {"is_default", "1"}});
    EXPECT_EQ(r.Ret(), row.ret) << r.body;
    if (row.ret != 0) ExpectUnchanged(before, r.body);
    // Each box still finds its own site's default.
    EXPECT_EQ(pstn(beta_), "3001");
  }
  EXPECT_EQ(pstn(alpha_), "2002");
  EXPECT_EQ(sip("2001").IsDefault, 0);
}

// A tenant pins its rooms and site only to boxes its site may use: its own,
// its parent's, and the cascade boxes.
TEST_F(ConsoleTenants, PinsOnlyToBoxesTheSiteMayUse) {
  ProxyListDir list(TempDir() / "tenant-pins");
  list.Write(R"([{"name":"cascade","boxCode":"cas1","status":1}])");
  const std::string a = std::to_string(alpha_.site), b = std::to_string(beta_.site);
  const struct {
    const char* what;
    const char* path;
    Params query;
    std::int64_t ret;
  } rows[] = {
      {"another tenant's box",
       "/room_box/update",
       {{"room_id", alpha_.room}, {"box_code", beta_.box}, {"site_id", a}},
       10302},
      {"a code no box has",
       "/room_box/update",
       {{"room_id", alpha_.room}, {"box_code", "nobox"}, {"site_id", a}},
       10302},
      {"another tenant's room",
       "/room_box/update",
       {{"room_id", beta_.room}, {"box_code", alpha_.box}, {"site_id", a}},
       10302},
      {"a room id without room",
       "/room_box/update",
       {{"room_id", "unused"}, {"box_code", alpha_.box}, {"site_id", a}},
       10302},
      {"site pin to another tenant's box", "/site_box/update", {{"site_id", a}, {"box_code", beta_.box}}, 10302},
      {"another tenant's site", "/site_box/update", {{"site_id", b}, {"box_code", alpha_.box}}, 10302},
      {"own box", "/room_box/update", {{"room_id", alpha_.room}, {"box_code", alpha_.box}, {"site_id", a}}, 0},
      {"the parent's box", "/room_box/update", {{"room_id", alpha_.room}, {"box_code", "plat"}, {"site_id", a}}, 0},
      {"a cascade box", "/room_box/update", {{"room_id", alpha_.room}, {"box_code", "cas1"}, {"site_id", a}}, 0},
      {"site pin to its own box", "/site_box/update", {{"site_id", a}, {"box_code", alpha_.box}}, 0},
      {"site pin to the parent's box", "/site_box/update", {{"site_id", a}, {"box_code", "plat"}}, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const State before = Now();
    auto r = Call(row.path, alpha_.session, row.query);
    EXPECT_EQ(r.Ret(), row.ret) << r.body;
    if (row.ret != 0) {
      ExpectUnchanged(before, r.body);
      continue;
    }
    const std::string box = row.query[1].second;
    const bool room = std::string(row.path) == "/room_box/update";
    EXPECT_EQ(Count(room ? "rtc_cluster_room_box" : "rtc_cluster_site_box",
                    (room ? "room_id = '" + alpha_.room + "'" : "site_id = " + a) + " AND box_code = '" + box + "'"),
              1);
  }
  // The platform administrator pins whatever it names.
  EXPECT_EQ(Call("/room_box/update", root_, {{"room_id", "unused"}, {"box_code", beta_.box}, {"site_id", b}}).Ret(), 0);
  EXPECT_EQ(Count("rtc_cluster_room_box", "room_id = 'unused'"), 1);
}

// A pin steers a room only when it is the room's site's pin: one placed
// before the room was made and one left by another site's deleted room
// steer nothing, on the SDK paths and in dispatch.
TEST_F(ConsoleTenants, ForeignPinsSteerNothing) {
  // Pre-placed: a pin of beta's site on an id nobody uses yet; then alpha
  // makes a room with that id.
  ASSERT_EQ(Call("/room_box/update", root_,
                 {{"room_id", "shared"}, {"box_code", beta_.box}, {"site_id", std::to_string(beta_.site)}})
                .Ret(),
            0);
  ASSERT_EQ(Sdk("/room/create", alpha_.token, {{"topic", "t"}, {"room_id", "shared"}}).Ret(), 0);
  // Stale: beta's room, dispatched to beta's box, deleted; alpha makes a room
  // with its id.
  ASSERT_EQ(Sdk("/room/create", beta_.token, {{"topic", "t"}, {"room_id", "old"}}).Ret(), 0);
  ASSERT_EQ(Get(kGetMcu, {{"room_id", "old"}, {"access_token", beta_.token}}).Ret(), 0);
  ASSERT_EQ(Count("rtc_cluster_room_box", "room_id = 'old' AND box_code = '" + beta_.box + "'"), 1);
  ASSERT_EQ(Sdk("/room/del", beta_.token, {{"room_id", "old"}}).Ret(), 0);
  ASSERT_EQ(Sdk("/room/create", alpha_.token, {{"topic", "t"}, {"room_id", "old"}}).Ret(), 0);

  for (const char* room : {"shared", "old"}) {
    SCOPED_TRACE(room);
    const std::string foreign = "room_id = '" + std::string(room) + "' AND box_code = '" + beta_.box + "'";
    ASSERT_EQ(Count("rtc_cluster_room_box", foreign), 1);
    Cluster().ClearCalls();
    const State before = Now();
    EXPECT_EQ(Sdk("/room/desktop_record/start", alpha_.token, {{"room_id", room}, {"name", "n"}}).Ret(), 40009);
    EXPECT_EQ(Sdk("/room/close", alpha_.token, {{"room_id", room}}).Ret(), 41006);
    EXPECT_EQ(Sdk("/room/participate/list", alpha_.token, {{"room_id", room}}).Ret(), 41006);
    ExpectUnchanged(before, "commands at a foreign pin");

    // Dispatch chooses by alpha's own rules and pins the room for alpha.
    auto d = Get(kGetMcu, {{"room_id", room}, {"access_token", alpha_.token}});
    EXPECT_EQ(d.Ret(), 0) << d.body;
    EXPECT_EQ(
        Count("rtc_cluster_dispatch_log", "room_id = '" + std::string(room) + "' AND box_code = '" + beta_.box + "'"),
        room == std::string("old") ? 1 : 0)
        << "only beta's own dispatch of its room";
    EXPECT_EQ(
        Count("rtc_cluster_dispatch_log", "room_id = '" + std::string(room) + "' AND box_code = '" + alpha_.box + "'"),
        1);
    // The foreign pin is beta's row: it stays, steering nothing.
    EXPECT_EQ(Count("rtc_cluster_room_box", foreign), 1);

    // Now pinned for alpha: its commands reach its own box.
    EXPECT_EQ(Sdk("/room/desktop_record/start", alpha_.token, {{"room_id", room}, {"name", "n"}}).Ret(), 0);
    auto calls = Cluster().Calls("CommonUseRequest");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].box_code, alpha_.box);
    EXPECT_EQ(calls[0].site_id, std::to_string(alpha_.site));
  }
}

// A tenant administrator changes its child sites' quotas, not its own site's.
TEST_F(ConsoleTenants, OwnQuotasNeedThePlatformRole) {
  const Tenant kid = MakeTenant("kid", "", alpha_.session, alpha_.site);
  auto change = [](const Tenant& t, const std::string& name, const std::string& licences) {
    return Params{{"id", t.company_id},
                  {"name", name},
                  {"licence_num", licences},
                  {"max_video_num", "4"},
                  {"max_video_resolution", "720p"},
                  {"expire_time", "1900000000"},
                  {"add_user_num", "3"}};
  };
  const struct {
    const char* what;
    const std::string* session;
    Params query;
    std::int64_t ret;
  } rows[] = {
      {"own quota raised", &alpha_.session, change(alpha_, alpha_.name, "500"), 10302},
      {"own expiry moved",
       &alpha_.session,
       {{"id", alpha_.company_id},
        {"name", alpha_.name},
        {"licence_num", "10"},
        {"max_video_num", "4"},
        {"max_video_resolution", "720p"},
        {"expire_time", "2100000000"},
        {"add_user_num", "3"}},
       10302},
      {"another tenant", &beta_.session, change(alpha_, alpha_.name, "10"), 10302},
      {"own name, quotas as they are", &alpha_.session, change(alpha_, "alpha renamed", "10"), 0},
      {"a child site's quota", &alpha_.session, change(kid, kid.name, "7"), 0},
      {"the platform administrator", &root_, change(alpha_, "alpha renamed", "500"), 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const State before = Now();
    auto r = Call("/site/update_meeting_site", *row.session, row.query);
    EXPECT_EQ(r.Ret(), row.ret) << r.body;
    if (row.ret != 0) ExpectUnchanged(before, r.body);
  }
  auto company = [](const Tenant& t) {
    auto c = Db().Table("rtc_company").Where("site_id = ?", t.site).First<model::RtcCompany>();
    EXPECT_TRUE(c.ok());
    return c.ok() ? *c : model::RtcCompany{};
  };
  EXPECT_EQ(company(alpha_).LicenceNum, 500);
  EXPECT_EQ(company(alpha_).ExpireTime, 1900000000);
  EXPECT_EQ(company(alpha_).Name, "alpha renamed");
  EXPECT_EQ(company(kid).LicenceNum, 7);
}

}  // namespace
}  // namespace kelmoadmin::testsupport
