// The console's first-run setup, log-in with its menus, and the single-sign-on
// check, over HTTP against real MariaDB and Redis.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/util.h"
#include "config/config.h"
#include "internal/controller/handler/password.h"
#include "platform/orm/record_json.h"
#include "support/handler_fixture.h"

namespace kelmoadmin::controller::handler {
namespace {

using testsupport::Params;

constexpr const char* kCheck = "/kelmoadmin/cluster/admin/check_init_valid";
constexpr const char* kInit = "/kelmoadmin/cluster/admin/init_admin";
constexpr const char* kLogin = "/kelmoadmin/cluster/admin/login";
constexpr const char* kSso = "/kelmoadmin/cluster/box/check_sso_valid";

// The setup requires all four of these. The bad-input test walks this list and expects a refusal
// when one is missing, so a pair added here is expected to be mandatory too.
const Params kSetup = {
    {"admin_name", "root"}, {"admin_password", "s3cret"}, {"admin_email", "root@example.com"}, {"room_id", "1000"}};

// Copies p without the pairs called name. With keep_empty the pair keeps its place but loses its
// value, so one helper makes both the absent and the empty case: Without(kSetup, "room_id", true)
// ends in {"room_id", ""}. A name that p does not hold gives an unchanged copy.
Params Without(const Params& p, const std::string& name, bool keep_empty) {
  Params out;
  for (const auto& kv : p) {
    if (kv.first != name)
      out.push_back(kv);
    else if (keep_empty)
      out.emplace_back(name, "");
  }
  return out;
}

// Reads a whole table as records of type R. A failed read is recorded as a test failure and gives
// an empty vector, so callers assert the size before they index the result.
template <class R>
std::vector<R> Rows(const char* table) {
  auto r = dao::Db().Table(table).Find<R>();
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? r.value() : std::vector<R>{};
}

class ConsoleSetup : public testsupport::HandlerSuite {
 protected:
  // One sum over the five tables a setup fills, so that a single comparison shows whether a
  // refused or failed setup left rows behind.
  std::int64_t Written() {
    return Count("rtc_company") + Count("rtc_account") + Count("rtc_user") + Count("rtc_room") + Count("rtc_depart");
  }
};

TEST_F(ConsoleSetup, OnceWithItsFiveRowsThenRefused) {
  // Here ret 0 means the platform is not set up yet. The same request answers 10601 once the setup
  // below has run.
  EXPECT_EQ(Get(kCheck).body, R"({"msg":"success","ret":0})");
  // Another site's department: the root department repeats its group id.
  Exec(
      "INSERT INTO rtc_depart (name, priority, parent_id, status, created, updated, site_id, version, height, "
      "groupId) VALUES ('other', 0, 0, 0, 0, 0, 9, 1, 1, 7)");

  auto r = Get(kInit, kSetup);
  ASSERT_EQ(r.body, R"({"msg":"success","ret":0})");

  auto companies = Rows<model::RtcCompany>("rtc_company");
  ASSERT_EQ(companies.size(), 1u);
  EXPECT_EQ(companies[0].Name, "nimbo");
  EXPECT_EQ(companies[0].SiteID, 1);
  EXPECT_EQ(companies[0].ParentSiteID, 1);
  // Company and account take the same key pair from the configuration; the request carries no
  // keys.
  EXPECT_EQ(companies[0].RoomAccessKey, config::Conf.InitAccessKey);
  EXPECT_EQ(companies[0].RoomSecretKey, config::Conf.InitSecretKey);

  auto accounts = Rows<model::RtcAccount>("rtc_account");
  ASSERT_EQ(accounts.size(), 1u);
  // The account is named by the configuration, while admin_name from the request names the user
  // and goes into the room's topic.
  EXPECT_EQ(accounts[0].Name, config::Conf.InitAccountName);
  EXPECT_EQ(accounts[0].AccessKey, config::Conf.InitAccessKey);
  EXPECT_EQ(accounts[0].SecretKey, config::Conf.InitSecretKey);
  EXPECT_EQ(accounts[0].SiteID, 1);
  EXPECT_EQ(accounts[0].Status, 1);
  EXPECT_FALSE(accounts[0].CreateTime.empty());

  auto users = Rows<model::RtcUser>("rtc_user");
  ASSERT_EQ(users.size(), 1u);
  const model::RtcUser& admin = users[0];
  EXPECT_EQ(admin.Name, "root");
  EXPECT_EQ(admin.Email, "root@example.com");
  // 15 is 1 + 2 + 4 + 8. It contains bit 8, which the check looks for, and is above 8, which
  // blocks another setup while the user is active. A smaller value here could let the setup run
  // twice.
  EXPECT_EQ(admin.IsCompanyAdmin, 15);
  EXPECT_EQ(admin.RoomID, "1000");
  EXPECT_EQ(admin.SiteID, 1);
  EXPECT_EQ(admin.Status, 0);
  EXPECT_GT(admin.Created, 0);
  // Stored as the salted hash of the digest, never the digest itself.
  EXPECT_FALSE(IsBareDigest(admin.Password));
  // The request carries the plain password. The setup takes its MD5 digest first and salts that,
  // so verification needs the digest, as a log-in sends it.
  EXPECT_TRUE(VerifyPassword(admin.Password, common::GetMd5("s3cret")).ok);

  auto rooms = Rows<model::RtcRoom>("rtc_room");
  ASSERT_EQ(rooms.size(), 1u);
  EXPECT_EQ(rooms[0].Topic, "room of root");
  EXPECT_EQ(rooms[0].RoomID, "1000");
  // Owner and host are the administrator's generated id written as text, so the room can be filled
  // in only once the user's id is known.
  EXPECT_EQ(rooms[0].OwnerID, std::to_string(admin.ID));
  EXPECT_EQ(rooms[0].HostID, std::to_string(admin.ID));
  EXPECT_EQ(rooms[0].RoomStatus, 1);
  EXPECT_EQ(rooms[0].StartTime, 3600);
  EXPECT_EQ(rooms[0].EndTime, 7200);
  EXPECT_EQ(rooms[0].RoomMode, 2);
  EXPECT_EQ(rooms[0].AttendeeMax, 1000);
  EXPECT_EQ(rooms[0].RoomType, 2);
  EXPECT_EQ(rooms[0].SiteID, 1);

  // Limited to site 1 because the row inserted above for site 9 is in the same table; reading the
  // whole table would give two departments.
  auto departs = Db().Table("rtc_depart").Where("site_id = 1").Find<model::RtcDepart>();
  ASSERT_TRUE(departs.ok());
  ASSERT_EQ(departs->size(), 1u);
  EXPECT_EQ(departs->at(0).Name, "nimbo");
  EXPECT_EQ(departs->at(0).ParentID, 0);
  EXPECT_EQ(departs->at(0).Version, 1);
  EXPECT_EQ(departs->at(0).Height, 1);
  // The request names no group id. The 7 comes from the other site's row, which is why that row
  // has to exist before the setup runs.
  EXPECT_EQ(departs->at(0).GroupID, 7);

  // The two requests refuse a finished setup with different codes: 10601 from the check, 10401
  // from the setup itself.
  EXPECT_EQ(Get(kCheck).body, R"({"msg":"only once can admin be inited","ret":10601})");
  // By the checks above this is 1 + 1 + 1 + 1 + 2 = 6, the second department being the other
  // site's. It must be taken before the repeated setup to show that the refusal adds nothing.
  const std::int64_t before = Written();
  EXPECT_EQ(Get(kInit, kSetup).Ret(), 10401);
  EXPECT_EQ(Written(), before);
}

// The check and the setup apply different conditions. The check looks for bit 8 whatever the
// user's status; the setup is blocked by an active user whose role value is above 8. So 16 with
// status 0 passes the check but blocks the setup, and 15 with status 1 does the reverse.
TEST_F(ConsoleSetup, WhoCountsAsSetUp) {
  const struct {
    std::int64_t roles;
    int status;
    std::int64_t check, init;
  } rows[] = {
      {8, 1, 10601, 0},   // bit 8 of a disabled user: set up, yet not an active administrator
      {8, 0, 10601, 0},   // exactly 8 is not above 8
      {16, 0, 0, 10401},  // a conference administrator blocks the setup without counting as set up
      {15, 1, 10601, 0},
  };
  for (const auto& row : rows) {
    // A row whose setup succeeds leaves a complete set of records, including an active
    // administrator with 15, which would block the setup in the next row.
    Clear({"rtc_company", "rtc_account", "rtc_user", "rtc_room", "rtc_depart"});
    model::RtcUser u = SeedUser(3, "someone@example.com", row.roles);
    // Needs no WHERE, since the seeded user is the one row left after the clearing.
    Exec("UPDATE rtc_user SET status = " + std::to_string(row.status));
    // The check goes first: a successful setup adds an administrator with bit 8 and would change
    // its answer.
    EXPECT_EQ(Get(kCheck).Ret(), row.check) << row.roles << "/" << row.status;
    EXPECT_EQ(Get(kInit, kSetup).Ret(), row.init) << row.roles << "/" << row.status;
  }
}

TEST_F(ConsoleSetup, BadInputAndFailedLookupsWriteNothing) {
  // Four parameters, each once absent and once empty, make eight requests with the same answer.
  for (const auto& kv : kSetup) {
    for (bool empty : {false, true}) {
      auto r = Get(kInit, Without(kSetup, kv.first, empty));
      EXPECT_EQ(r.body, R"({"msg":"args required","ret":10001})") << kv.first << (empty ? " empty" : " absent");
    }
  }
  // A room id longer than the user's column would fail after the company and
  // account rows, and leave the platform unable to be set up again.
  Params long_room = Without(kSetup, "room_id", false);
  long_room.emplace_back("room_id", std::string(21, '7'));
  EXPECT_EQ(Get(kInit, long_room).Ret(), 10001);
  // Covers the eight requests above as well as the long room id, as nothing was counted in
  // between.
  EXPECT_EQ(Written(), 0);

  // The administrators cannot be read: the setup must not run a second time.
  Exec("RENAME TABLE rtc_user TO rtc_user_away");
  // The answer is kept and the table renamed back before anything is checked, because Written()
  // counts rtc_user and needs it under its usual name.
  auto r = Get(kInit, kSetup);
  Exec("RENAME TABLE rtc_user_away TO rtc_user");
  EXPECT_EQ(r.body, R"({"msg":"mysql operation failed","ret":10007})");
  EXPECT_EQ(Written(), 0);
}

class ConsoleLogin : public testsupport::HandlerSuite {
 protected:
  // Seeds site 5 with site type 3 and a user with role value 4, both of which the log-in answer
  // repeats. The password is stored as given, so the caller chooses between a salted hash and an
  // old bare digest.
  model::RtcUser Admin(const std::string& stored_password) {
    SeedSite(5, 1, 3);
    return SeedUser(5, "ann@example.com", 4, stored_password);
  }
  // Redis answers TTL with the seconds left, or -1 for a key that has no expiry.
  std::int64_t Ttl(const std::string& key) { return std::stoll(Redis({"TTL", key})); }
};

TEST_F(ConsoleLogin, ByEmailAndDigest) {
  const std::string digest = common::GetMd5("pw");
  // The client sends the digest and the row holds the salted hash of that digest, so the value in
  // the database cannot be sent as a password.
  model::RtcUser u = Admin(HashPassword(digest));
  // The answer's tar_name is read from this row, so it must be stored before the log-in.
  model::RtcSystemInfo tar;
  tar.Key = "tar_name";
  tar.Value = "pkg-1.2";
  Insert(tar);

  auto r = Get(kLogin, {{"email", "ann@example.com"}, {"password", digest}});
  ASSERT_EQ(r.Ret(), 0) << r.body;
  EXPECT_EQ(r.Msg(), "success");
  const auto& d = r.Data().as_object();
  // The session id is also the Redis key under which the session is stored, as the GET below
  // relies on.
  const std::string sid(d.at("session_id").as_string());
  EXPECT_EQ(sid.size(), 32u);
  EXPECT_EQ(d.at("site_id").as_int64(), 5);
  EXPECT_EQ(d.at("site_type").as_int64(), 3);
  EXPECT_EQ(d.at("is_company_admin").as_int64(), 4);
  EXPECT_EQ(d.at("user_id").as_int64(), u.ID);
  EXPECT_EQ(d.at("name").as_string(), "ann");
  EXPECT_EQ(d.at("tar_name").as_string(), "pkg-1.2");
  EXPECT_TRUE(d.at("auth_table").is_object());
  // The session holds the user's record and lives two hours.
  auto stored = testsupport::ParseJson(Redis({"GET", sid}));
  EXPECT_EQ(stored.at("id").as_int64(), u.ID);
  EXPECT_EQ(stored.at("email").as_string(), "ann@example.com");
  EXPECT_EQ(stored.at("password").as_string(), "");  // no secret in the session
  // Two hours are 7200 seconds. The lower bound leaves up to 100 seconds for a slow run, and the
  // upper one catches a longer lifetime.
  EXPECT_GT(Ttl(sid), 7100);
  EXPECT_LE(Ttl(sid), 7200);

  // Three kinds of refusal: 10102 for a known address with a wrong password, 10101 for an unknown
  // address, 10001 when either parameter is missing.
  const struct {
    Params query;
    std::int64_t ret;
  } refused[] = {
      {{{"email", "ann@example.com"}, {"password", common::GetMd5("other")}}, 10102},
      {{{"email", "ann@example.com"}, {"password", "pw"}}, 10102},  // the password, not its digest
      {{{"email", "bob@example.com"}, {"password", digest}}, 10101},
      {{{"email", "ann@example.com"}}, 10001},
      {{{"password", digest}}, 10001},
      {{}, 10001},
  };
  for (const auto& row : refused)
    EXPECT_EQ(Get(kLogin, row.query).Ret(), row.ret) << testsupport::EncodeParams(row.query);
}

// A row that still holds the bare digest is accepted and rewritten as a salted hash by the log-in
// itself. The user notices nothing, because the same digest goes on working.
TEST_F(ConsoleLogin, OldBareDigestIsUpgraded) {
  const std::string digest = common::GetMd5("pw");
  model::RtcUser u = Admin(digest);
  ASSERT_EQ(Get(kLogin, {{"email", "ann@example.com"}, {"password", digest}}).Ret(), 0);
  // Read again from the database, since u still holds the password as it was seeded.
  auto row = Db().Table("rtc_user").Where("id = ?", u.ID).First<model::RtcUser>();
  ASSERT_TRUE(row.ok());
  EXPECT_FALSE(IsBareDigest(row->Password));
  EXPECT_TRUE(VerifyPassword(row->Password, digest).ok);
  // The second log-in goes through the salted form, so this fails if the upgrade stored something
  // the digest no longer matches.
  EXPECT_EQ(Get(kLogin, {{"email", "ann@example.com"}, {"password", digest}}).Ret(), 0);
}

TEST_F(ConsoleLogin, ReusedSessionWinsAndIsRenewed) {
  model::RtcUser u = Admin(HashPassword(common::GetMd5("pw")));
  // Two sessions of one user, so the answer's session_id shows which parameter was used although
  // user_id is the same for both.
  const std::string sid = Login(u);
  const std::string other = Login(u);
  // Cut to 100 seconds so that a lifetime above 7100 afterwards can come only from the log-in
  // renewing it.
  Redis({"EXPIRE", sid, "100"});
  // "session_id" wins over "sso", and the session path over a wrong password.
  auto r = Get(kLogin, {{"session_id", sid}, {"sso", other}, {"email", "ann@example.com"}, {"password", "wrong"}});
  ASSERT_EQ(r.Ret(), 0) << r.body;
  EXPECT_EQ(r.Data().at("session_id").as_string(), sid);
  EXPECT_EQ(r.Data().at("user_id").as_int64(), u.ID);
  EXPECT_GT(Ttl(sid), 7100);
  // "sso" alone is used too.
  auto s = Get(kLogin, {{"sso", other}});
  ASSERT_EQ(s.Ret(), 0) << s.body;
  EXPECT_EQ(s.Data().at("session_id").as_string(), other);
}

// Clients name the key, and the same Redis holds other data such as tokens. A value that is not a
// session must therefore be refused with its content and expiry untouched.
TEST_F(ConsoleLogin, ForeignKeysAreNeitherReadNorWritten) {
  Site site = SeedSite(5);
  const std::string token = Token(site.account);
  // Each value breaks one condition: not JSON, not an object, no id, an id that is text, an id of
  // 0, an id whose whole part is 0 (0.4), and JSON that is just a string.
  const char* stored[] = {"not json",    "[1,2]",         R"({"name":"x"})", R"({"id":"7"})",
                          R"({"id":0})", R"({"id":0.4})", "\"text\""};
  for (const char* text : stored) {
    // A plain SET also drops an expiry left on the key, so the -1 checked below speaks for this
    // round alone.
    Redis({"SET", "foreign", text});
    for (const char* key : {"session_id", "sso"}) {
      auto r = Get(kLogin, {{key, "foreign"}});
      EXPECT_EQ(r.body, R"({"msg":"session_id invalid or timeout","ret":10004})") << text;
      EXPECT_EQ(Redis({"GET", "foreign"}), text);
      EXPECT_EQ(Ttl("foreign"), -1) << text;  // no expiry given
    }
  }
  // A token's hash and a key that does not exist.
  EXPECT_EQ(Get(kLogin, {{"session_id", token}}).Ret(), 10004);
  // Still a hash, so the refused log-in has not replaced the token with a session.
  EXPECT_EQ(Redis({"TYPE", token}), "hash");
  EXPECT_EQ(Get(kLogin, {{"session_id", "absent"}}).Ret(), 10004);
  // A refused log-in must not create the key it was asked for.
  EXPECT_EQ(Redis({"EXISTS", "absent"}), "0");
}

// The menu tables: pages of the tab menu with their access rules.
class ConsoleMenu : public testsupport::HandlerSuite {
 protected:
  // Adds a page to the tab menu and, unless with_acl is false, the access rule that belongs to it.
  // The two rows are tied together by the same vue_path. Menu order follows the order of the
  // calls, except in the groups that are sorted.
  void Page(const std::string& path, const std::string& tab, const std::string& menu, std::int64_t admin_ok,
            std::int64_t site_admin_ok, std::int64_t platform_ok, std::int64_t conference_ok, bool with_acl = true) {
    model::RtcClusterTabMenu t;
    t.VuePath = path;
    t.TabName = tab;
    Insert(t);
    if (!with_acl) return;
    model::RtcClusterACL a;
    a.RestPath = "/rest/" + path;
    a.VuePath = path;
    a.VueMenu = menu;
    a.AdminOk = admin_ok;
    a.SiteAdminOk = site_admin_ok;
    a.PlatformAdminOk = platform_ok;
    a.ConferenceAdminOk = conference_ok;
    // Set on every rule, yet a user with role value 0 is expected to get an empty menu: this flag
    // alone opens no page.
    a.UserOk = 1;
    Insert(a);
  }
  // The "auth_table" of the user's log-in, as the answer spells it.
  std::string MenuOf(std::int64_t site, std::int64_t roles) {
    const model::RtcUser u =
        SeedUser(site, "m" + std::to_string(site) + "r" + std::to_string(roles) + "@example.com", roles);
    auto r = Get(kLogin, {{"session_id", Login(u)}});
    EXPECT_EQ(r.Ret(), 0) << r.body;
    // The menu is cut out of the raw text between these two markers instead of being parsed, so
    // the order of groups and pages is compared too. It relies on auth_table coming first in data
    // and is_company_admin right after it.
    const std::string open = R"({"data":{"auth_table":)", close = R"(,"is_company_admin":)";
    const size_t end = r.body.find(close);
    // An answer of another shape is returned whole, so the comparison fails and shows what came
    // back.
    if (r.body.rfind(open, 0) != 0 || end == std::string::npos) return r.body;
    return r.body.substr(open.size(), end - open.size());
  }
};

// Role values select the flag of a rule: 2 reads admin_ok, 4 site_admin_ok, 8 platform_ok and 16
// conference_ok. Value 4 on site 5 therefore yields "users" alone, since "rooms" has 0 in that
// column.
TEST_F(ConsoleMenu, RolesWhitelistsSiteTypesAndOrder) {
  SeedSite(5, 1, 0);
  SeedSite(6, 1, 3);
  SeedSite(7, 1, 0);
  // Tab-menu order; the three named groups are sorted, "tools" is not.
  Page("users", "meetingManager", "b", 1, 1, 1, 1);
  // Entered after "users" but with the smaller vue_menu "a", so it is listed first wherever both
  // appear.
  Page("rooms", "meetingManager", "a", 1, 0, 1, 1);
  Page("boxes", "platformManager", "m", 0, 0, 1, 0);
  // Entered after "boxes" with an equal vue_menu. The path decides, and an upper-case M sorts
  // before a lower-case b.
  Page("MathineManager", "platformManager", "m", 0, 0, 1, 1);
  Page("zeta", "tools", "z", 1, 0, 0, 0);
  Page("alpha", "tools", "a", 1, 0, 0, 0);
  // Has no access rule and must stay out of every menu below, even for role value 15.
  Page("orphan", "meetingManager", "a", 1, 1, 1, 1, /*with_acl=*/false);
  // Sites 5 and 6 have no such row and are not narrowed. For site 7 the one row leaves "users" out
  // of all that value 15 would allow.
  model::RtcClusterSiteAuth only_users;
  only_users.SiteID = 7;
  only_users.VuePath = "users";
  Insert(only_users);

  const struct {
    std::int64_t site, roles;
    const char* menu;
  } rows[] = {
      {5, 0, "{}"},
      {5, 4, R"({"meetingManager":[{"vue_menu":"b","tab_name":"meetingManager","vue_path":"users"}]})"},
      {5, 2,
       R"({"meetingManager":[{"vue_menu":"a","tab_name":"meetingManager","vue_path":"rooms"},)"
       R"({"vue_menu":"b","tab_name":"meetingManager","vue_path":"users"}],)"
       R"("tools":[{"vue_menu":"z","tab_name":"tools","vue_path":"zeta"},)"
       R"({"vue_menu":"a","tab_name":"tools","vue_path":"alpha"}]})"},
      // Equal vue_menu: ordered by vue_path.
      {5, 8,
       R"({"meetingManager":[{"vue_menu":"a","tab_name":"meetingManager","vue_path":"rooms"},)"
       R"({"vue_menu":"b","tab_name":"meetingManager","vue_path":"users"}],)"
       R"("platformManager":[{"vue_menu":"m","tab_name":"platformManager","vue_path":"MathineManager"},)"
       R"({"vue_menu":"m","tab_name":"platformManager","vue_path":"boxes"}]})"},
      // Site type 3: the page reads "companyManager" and stays in its group.
      {6, 16,
       R"({"meetingManager":[{"vue_menu":"a","tab_name":"meetingManager","vue_path":"rooms"},)"
       R"({"vue_menu":"b","tab_name":"meetingManager","vue_path":"users"}],)"
       R"("platformManager":[{"vue_menu":"m","tab_name":"companyManager","vue_path":"MathineManager"}]})"},
      // The site's whitelist narrows what the role allows.
      {7, 15, R"({"meetingManager":[{"vue_menu":"b","tab_name":"meetingManager","vue_path":"users"}]})"},
  };
  for (const auto& row : rows) EXPECT_EQ(MenuOf(row.site, row.roles), row.menu) << row.site << "/" << row.roles;
}

TEST_F(ConsoleMenu, SingleSignOnCheck) {
  SeedSite(5);
  model::RtcUser u = SeedUser(5, "ann@example.com", 4);
  const std::string sid = Login(u);
  EXPECT_EQ(Get(kSso, {{"sso", sid}}).body, R"({"msg":"success","ret":0})");
  // An unknown session is 10004, while an empty or absent parameter is refused earlier as 10001.
  EXPECT_EQ(Get(kSso, {{"sso", "gone"}}).Ret(), 10004);
  EXPECT_EQ(Get(kSso, {{"sso", ""}}).Ret(), 10001);
  EXPECT_EQ(Get(kSso).Ret(), 10001);
  EXPECT_GT(std::stoll(Redis({"TTL", sid})), 0);
  // A session is live only while its user stands; the check changes nothing.
  Exec("UPDATE rtc_user SET status = 1 WHERE id = " + std::to_string(u.ID));
  // The session's key is still in Redis, so this refusal must come from looking up the user, not
  // from the key.
  EXPECT_EQ(Get(kSso, {{"sso", sid}}).Ret(), 10004);
  EXPECT_GT(std::stoll(Redis({"TTL", sid})), 0);
}

}  // namespace
}  // namespace kelmoadmin::controller::handler
