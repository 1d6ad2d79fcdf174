// The console's sites: listing, stop, deletion, creation under the
// site-creation lock, and changes, with who may do which, over HTTP against
// real MariaDB and Redis.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/serialize.hpp>

#include "common/util.h"
#include "internal/controller/handler/password.h"
#include "internal/model/model.h"
#include "support/console_suite.h"

namespace kelmoadmin::controller::handler {
namespace {

using testsupport::Params;

// Turns a route name into the full URL path, so "get" becomes "/kelmoadmin/cluster/site/get".
// Routes outside the site group, such as the login and the box list, are passed to Get in full
// instead.
std::string Path(const char* p) { return std::string("/kelmoadmin/cluster/site/") + p; }

// Shared ground of the tests below. A test logs in through Platform, Console or AdminOf, sends
// requests with that session through Call, and then checks the database directly with Count, One,
// Rows and RowsOfSite, so an answer and the rows behind it are verified separately.
class ConsoleSites : public testsupport::HandlerSuite {
 protected:
  // The platform administrator of the root site, logged in.
  std::string Platform() {
    // Site 1 is seeded only when it has no company row, so a test may already have set it up. The
    // site must exist before the login, because a session whose own site has no row is refused
    // (see AllSitesAndSiteAuthPlaceholders).
    if (Count("rtc_company", "site_id = 1") == 0) SeedSite(1, 1);
    return Login(SeedUser(1, "root@example.com", 15));
  }
  // A console user of a site with the roles, logged in.
  std::string Console(std::int64_t site, std::int64_t roles) {
    return Login(SeedUser(site, "u" + std::to_string(site) + "r" + std::to_string(roles) + "@example.com", roles));
  }
  // The query is taken by value: the session id is appended to a copy, so a caller can send the
  // same Params again through another route or with another session.
  testsupport::Reply Call(const char* path, const std::string& session, Params query) {
    query.emplace_back("session_id", session);
    return Get(Path(path), query);
  }
  // Total over the six tables that the creation of a meeting site writes, across all sites. An
  // unchanged total after a refused or failed creation shows that no row stayed behind, whichever
  // site id it would have carried.
  std::int64_t Rows() {
    return Count("rtc_company") + Count("rtc_account") + Count("rtc_user") + Count("rtc_room") + Count("rtc_depart") +
           Count("rtc_site_room_params");
  }
  static Params MeetingSite(const std::string& n, const std::string& parent = "1") {
    return testsupport::MeetingSiteQuery(n, parent);
  }
  // Replaces the value of a parameter that is already there. A name that is not in the list
  // changes nothing and is not added, so new parameters have to be appended, as
  // UpdatesKeepTheColumnsTheyDoNotChange does with the administrator's password.
  static Params With(Params p, const std::string& name, const std::string& value) {
    for (auto& kv : p)
      if (kv.first == name) kv.second = value;
    return p;
  }
  // The administrator of MeetingSite(n), logged in through the console.
  std::string AdminOf(const std::string& n) {
    // Login takes the MD5 of the password, while the creation request is given the password
    // itself. The e-mail and "pw" + n follow the naming of MeetingSite.
    auto r = Get("/kelmoadmin/cluster/admin/login",
                 {{"email", "a" + n + "@example.com"}, {"password", common::GetMd5("pw" + n)}});
    // A failed login is recorded, and an empty session is returned rather than reading a session
    // id out of an answer that has none. The ASSERT macros cannot be used here because they need a
    // function returning void.
    EXPECT_EQ(r.Ret(), 0) << r.body;
    return r.Ret() == 0 ? std::string(r.Data().at("session_id").as_string()) : "";
  }
  // Every table with a site column, with its number of rows of the site;
  // "rtc_company parent" counts the company rows that name it as parent.
  static std::map<std::string, std::int64_t> RowsOfSite(std::int64_t site) {
    // The list of tables comes from the model's own schemas, so a table added there with a site_id
    // column is covered without a change here. Tables without such a column do not appear in the
    // map.
    std::map<std::string, std::int64_t> out;
    const std::string id = std::to_string(site);
    model::ForEachTable(model::AutoMigrateTables{}, [&](auto table) {
      const platform::orm::Schema& schema = platform::orm::SchemaOf<typename decltype(table)::type>();
      for (const platform::orm::FieldInfo& f : schema.fields())
        if (f.plain == "site_id") out[schema.table()] = Count(schema.table(), "site_id = " + id);
      return true;
    });
    // The key holds a space so that it stands beside the plain "rtc_company" entry. It is not a
    // table name, and code that builds SQL from the keys has to skip it.
    out["rtc_company parent"] = Count("rtc_company", "parent_site_id = " + id);
    return out;
  }
  // Reads one row matching the condition. First sets no order here, so the condition should fit a
  // single row, or rows that agree in what the test reads. On failure the error is recorded and an
  // empty R is returned, so the comparisons that follow fail instead of the test reading a missing
  // value.
  template <class R>
  static R One(const char* table, const std::string& where) {
    auto r = Db().Table(table).Where(where).First<R>();
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? r.value() : R{};
  }
};

TEST_F(ConsoleSites, ListingWithAdministratorAndKeys) {
  const std::string root = Platform();
  // Sites 5 and 6 match the listing by parent 1 and type 2, while 7 and 8 each miss one of the two
  // conditions. In site 5 the user with role 1 is seeded before the one with role 16, so taking
  // simply the first user as administrator would show the wrong one.
  Site full = SeedSite(5, 1, 2);
  SeedUser(5, "low@example.com", 1);
  SeedUser(5, "boss@example.com", 16);
  SeedSite(6, 1, 2);
  Exec("DELETE FROM rtc_account WHERE site_id = 6");
  SeedSite(7, 1, 4);  // another type
  SeedSite(8, 5, 2);  // another parent

  auto r = Call("get", root, {{"site_id", "1"}, {"site_type", "2"}});
  ASSERT_EQ(r.Ret(), 0) << r.body;
  EXPECT_EQ(r.Msg(), "success");
  const auto& list = r.Data().as_array();
  ASSERT_EQ(list.size(), 2u);
  // The whole object is compared as text, which fixes the names, the order and the JSON types of
  // the fields at once. Only the row id is spliced in, since the database assigns it.
  const std::string want5 = R"({"add_user_num":0,"adminInfo":{"email":"boss@example.com","name":"boss"},)"
                            R"("expire_time":0,"id":)" +
                            std::to_string(full.company.ID) +
                            R"(,"licence_num":0,"max_video_num":0,"max_video_resolution":"","name":"site 5",)"
                            R"("parent_site_id":1,"room_access_key":"ak5","room_secret_key":"sk5","site_id":5,)"
                            R"("site_type":2,"status":1})";
  EXPECT_EQ(boost::json::serialize(list[0]), want5);
  // Without account: status 0 and no keys; without users: an empty adminInfo.
  const auto& bare = list[1].as_object();
  // The second entry must be site 6, so the list is expected in the order 5, 6.
  EXPECT_EQ(bare.at("site_id").as_int64(), 6);
  EXPECT_EQ(bare.at("status").as_int64(), 0);
  EXPECT_FALSE(bare.contains("room_access_key"));
  EXPECT_TRUE(bare.at("adminInfo").as_object().empty());

  // A parent without matching sites gives an empty array and success, not an error. Leaving out
  // either parameter is refused with 10001.
  EXPECT_EQ(Call("get", root, {{"site_id", "9"}, {"site_type", "2"}}).body, R"({"data":[],"msg":"success","ret":0})");
  EXPECT_EQ(Call("get", root, {{"site_id", "1"}}).Ret(), 10001);
  EXPECT_EQ(Call("get", root, {{"site_type", "2"}}).Ret(), 10001);
}

TEST_F(ConsoleSites, AllSitesAndSiteAuthPlaceholders) {
  // The login has to come before the deletes: the test needs a live session whose site row then
  // disappears.
  const std::string root = Platform();
  Exec("DELETE FROM rtc_company");
  Exec("DELETE FROM rtc_account");
  // No console session outlives its own site's row, so an empty company
  // table is never listed.
  EXPECT_EQ(Call("get_all_site_info", root, {}).Ret(), 10004);
  // Restoring the row of site 1 makes the same session usable again, without a new login.
  SeedSite(1, 1);
  SeedSite(5, 1, 2);
  auto r = Call("get_all_site_info", root, {});
  ASSERT_EQ(r.Ret(), 0) << r.body;
  ASSERT_EQ(r.Data().as_array().size(), 2u);
  const auto& first = r.Data().as_array()[0].as_object();
  EXPECT_FALSE(first.contains("id"));  // the row id is not part of the record's JSON
  EXPECT_EQ(first.at("room_secret_key").as_string(), "sk1");

  // The answers are fixed: reading gives empty containers and setting reports success without any
  // setting being sent.
  EXPECT_EQ(Call("get_site_auth", root, {{"site_id", "5"}}).body,
            R"({"data":{"available_auth":[],"site_auth":{}},"msg":"success","ret":0})");
  EXPECT_EQ(Call("set_site_auth", root, {{"site_id", "5"}}).body, R"({"msg":"success","ret":0})");
}

TEST_F(ConsoleSites, StopAndDelete) {
  const std::string root = Platform();
  Site five = SeedSite(5, 1, 2);
  // A copy of the seeded account, with ID 0 so that the insert gets a row id of its own and with
  // another name and access key. With two accounts in site 5, a stop that changed just one of them
  // would be noticed.
  model::RtcAccount second = five.account;
  second.ID = 0;
  second.Name = "second";
  second.AccessKey = "ak5b";
  Insert(second);
  // Stop and delete address a site by the row id of its company, not by its site id.
  const std::string id = std::to_string(five.company.ID);

  EXPECT_EQ(Call("stop_site", root, {{"company_id", id}, {"status", "0"}}).Ret(), 0);
  EXPECT_EQ(Count("rtc_account", "site_id = 5 AND status = 0"), 2);
  EXPECT_EQ(Call("stop_site", root, {{"company_id", id}, {"status", "1"}}).Ret(), 0);
  EXPECT_EQ(Count("rtc_account", "site_id = 5 AND status = 1"), 2);
  // In turn: no status, no company id, and a status that is not a number.
  for (const Params& bad :
       std::vector<Params>{{{"company_id", id}}, {{"status", "0"}}, {{"company_id", id}, {"status", "x"}}})
    EXPECT_EQ(Call("stop_site", root, bad).Ret(), 10001);
  EXPECT_EQ(Call("stop_site", root, {{"company_id", "999"}, {"status", "0"}}).Ret(), 11401);
  // Three active accounts are the two of site 5 and the one of the root site, so none of the
  // refused requests stopped anything.
  EXPECT_EQ(Count("rtc_account", "status = 1"), 3);

  // Site 5 now has a user, a room and a department for the deletion to deal with. Site 6 with its
  // own room is the control that must come through untouched.
  SeedUser(5, "user5@example.com", 2);
  SeedRoom(5, "room5");
  Exec(
      "INSERT INTO rtc_depart (name, priority, parent_id, status, created, updated, site_id, version, height, "
      "groupId) VALUES ('site 5', 0, 0, 0, 0, 0, 5, 1, 1, 0)");
  SeedSite(6, 1, 2);
  SeedRoom(6, "room6");

  // The refusals are tried before the real deletion, while site 5 still has all its rows.
  EXPECT_EQ(Call("del_site", root, {{"company_id", "999"}}).Ret(), 11401);
  EXPECT_EQ(Call("del_site", root, {}).Ret(), 10001);
  ASSERT_EQ(Call("del_site", root, {{"company_id", id}}).body, R"({"msg":"success","ret":0})");
  EXPECT_EQ(Count("rtc_company", "site_id = 5"), 0);
  EXPECT_EQ(Count("rtc_account", "site_id = 5"), 0);
  EXPECT_EQ(Count("rtc_room", "site_id = 5"), 0);
  EXPECT_EQ(Count("rtc_depart", "site_id = 5"), 0);
  // Users are not removed with their site: the row stays and its status becomes 1, whereas
  // company, accounts, rooms and departments are deleted.
  EXPECT_EQ(Count("rtc_user", "site_id = 5 AND status = 1"), 1);
  EXPECT_EQ(Count("rtc_room", "site_id = 6"), 1);

  // The root site stays, with its platform administrator.
  const std::string root_id = std::to_string(One<model::RtcCompany>("rtc_company", "site_id = 1").ID);
  // Even the platform administrator cannot delete the root site. The two counts after it show that
  // the refusal came before anything was changed: the company row is there and the user still has
  // status 0, not the 1 that a deletion sets.
  EXPECT_EQ(Call("del_site", root, {{"company_id", root_id}}).body, R"({"msg":"no permission to delete","ret":10402})");
  EXPECT_EQ(Count("rtc_company", "site_id = 1"), 1);
  EXPECT_EQ(Count("rtc_user", "site_id = 1 AND status = 0"), 1);
}

TEST_F(ConsoleSites, MeetingSiteWithEveryRow) {
  const std::string root = Platform();
  // The parent's room parameters are copied; a department of another site
  // bears the new site's name.
  Exec("INSERT INTO rtc_site_room_params (site_id, `key`, value) VALUES (1, 'max_video', '9'), (1, 'mode', 'x')");
  Exec(
      "INSERT INTO rtc_depart (name, priority, parent_id, status, created, updated, site_id, version, height, "
      "groupId) VALUES ('site 2', 0, 0, 0, 0, 0, 1, 1, 1, 12)");

  auto r = Call("add_meeting_site", root, MeetingSite("2"));
  ASSERT_EQ(r.body, R"({"msg":"success","ret":0})");

  auto company = One<model::RtcCompany>("rtc_company", "name = 'site 2'");
  EXPECT_EQ(company.SiteID, 2);  // the highest site id + 1
  EXPECT_EQ(company.ParentSiteID, 1);
  EXPECT_EQ(company.SiteType, 2);
  EXPECT_EQ(company.RoomAccessKey, "ak2");
  EXPECT_EQ(company.LicenceNum, 10);
  EXPECT_EQ(company.MaxVideoResolution, "720p");
  EXPECT_EQ(company.ExpireTime, 1900000000);
  auto depart = One<model::RtcDepart>("rtc_depart", "site_id = 2");
  EXPECT_EQ(depart.Name, "site 2");
  EXPECT_EQ(depart.ParentID, 0);
  EXPECT_EQ(depart.GroupID, 12);
  auto user = One<model::RtcUser>("rtc_user", "email = 'a2@example.com'");
  EXPECT_EQ(user.SiteID, 2);
  EXPECT_EQ(user.IsCompanyAdmin, 16);
  EXPECT_EQ(user.DepartID, depart.ID);  // its own site's department, not the namesake
  // The stored password is checked through VerifyPassword rather than compared as text. What it
  // must match is the MD5 of "pw2", the same value that the login sends.
  EXPECT_TRUE(VerifyPassword(user.Password, common::GetMd5("pw2")).ok);
  auto room = One<model::RtcRoom>("rtc_room", "room_id = 'r2'");
  EXPECT_EQ(room.RoomExtendID, "r2");
  // The room names its owner by the user's row id written as text, so the administrator has to be
  // inserted before the room.
  EXPECT_EQ(room.OwnerID, std::to_string(user.ID));
  EXPECT_EQ(room.IsCustomerRoom, 1);
  EXPECT_EQ(room.SiteID, 2);
  // The age is judged by the database's own clock, which avoids comparing it with the clock of the
  // test process. A zero or unset time would fall outside the last hour.
  EXPECT_EQ(Count("rtc_room", "room_id = 'r2' AND create_time > NOW() - INTERVAL 1 HOUR"), 1);
  auto account = One<model::RtcAccount>("rtc_account", "site_id = 2");
  EXPECT_EQ(account.Name, "site 2");
  EXPECT_EQ(account.AccessKey, "ak2");
  EXPECT_EQ(account.Status, 1);
  // Both parameters of site 1 were copied; the next check shows that the values came along, not
  // just the number of rows.
  EXPECT_EQ(Count("rtc_site_room_params", "site_id = 2"), 2);
  EXPECT_EQ(Count("rtc_site_room_params", "site_id = 2 AND `key` = 'max_video' AND value = '9'"), 1);

  // /site/add: the same with an administrator of role 2, here below a parent
  // without parameters. A parent must stand: none without a row, none stopped.
  EXPECT_EQ(Call("add", root, MeetingSite("3", "9")).Ret(), 10506);
  // A site counts as stopped through the status of its account. Its company row is still there, so
  // this refusal differs from the one for parent 9, which has no row at all.
  Exec("UPDATE rtc_account SET status = 0 WHERE site_id = 2");
  EXPECT_EQ(Call("add", root, MeetingSite("3", "2")).Ret(), 10506);
  Exec("UPDATE rtc_account SET status = 1 WHERE site_id = 2");
  Exec("DELETE FROM rtc_site_room_params WHERE site_id = 2");
  ASSERT_EQ(Call("add", root, MeetingSite("3", "2")).Ret(), 0);
  EXPECT_EQ(One<model::RtcUser>("rtc_user", "email = 'a3@example.com'").IsCompanyAdmin, 2);
  // The two refused requests used up no id: the highest is still 2, so this site gets 3.
  EXPECT_EQ(One<model::RtcCompany>("rtc_company", "name = 'site 3'").SiteID, 3);
  EXPECT_EQ(Count("rtc_site_room_params", "site_id = 3"), 0);

  // The new administrator logs in.
  auto login =
      Get("/kelmoadmin/cluster/admin/login", {{"email", "a2@example.com"}, {"password", common::GetMd5("pw2")}});
  EXPECT_EQ(login.Ret(), 0) << login.body;
}

TEST_F(ConsoleSites, CreationRefusalsWriteNothing) {
  const std::string root = Platform();
  SeedUser(1, "taken@example.com", 1);
  SeedRoom(1, "taken-room");
  SeedSite(5, 1, 2);  // "site 5", access key "ak5"
  // Each row changes one field of an otherwise valid request, so the expected code can only come
  // from that field. The quota 3000000000 lies above 2147483647, the largest signed 32-bit number.
  const struct {
    const char* what;
    Params query;
    std::int64_t ret;
  } rows[] = {
      {"email in use", With(MeetingSite("9"), "admin_email", "taken@example.com"), 10409},
      {"room in use", With(MeetingSite("9"), "room_id", "taken-room"), 10510},
      {"name in use", With(MeetingSite("9"), "name", "site 5"), 11103},
      {"access key in use", With(MeetingSite("9"), "room_access_key", "ak5"), 12100},
      {"site type 0", With(MeetingSite("9"), "site_type", "0"), 10001},
      {"parent 0", With(MeetingSite("9"), "site_id", "0"), 10001},
      {"no number", With(MeetingSite("9"), "licence_num", "ten"), 10001},
      {"name too long for the account", With(MeetingSite("9"), "name", std::string(51, 'n')), 10001},
      {"room id too long for the user", With(MeetingSite("9"), "room_id", std::string(21, '1')), 10001},
      {"key too long", With(MeetingSite("9"), "room_access_key", std::string(33, 'k')), 10001},
      {"quota out of range", With(MeetingSite("9"), "licence_num", "3000000000"), 10001},
  };
  // Taken after the seeding, so that the seeded rows are part of the baseline.
  const std::int64_t before = Rows();
  for (const auto& row : rows) {
    // Both routes must refuse alike. The rows are counted after each request, so a leftover is
    // reported with the case and route that caused it.
    for (const char* route : {"add_meeting_site", "add"}) {
      EXPECT_EQ(Call(route, root, row.query).Ret(), row.ret) << row.what << " " << route;
      EXPECT_EQ(Rows(), before) << row.what << " " << route;
    }
  }
  // A user of a deleted site (status 1) does not hold on to the e-mail.
  Exec("UPDATE rtc_user SET status = 1 WHERE email = 'taken@example.com'");
  EXPECT_EQ(Call("add_meeting_site", root, With(MeetingSite("9"), "admin_email", "taken@example.com")).Ret(), 0);

  // The SDK kind: name and key checks, no e-mail or room.
  const Params sdk = {
      {"name", "sdk"}, {"site_id", "0"}, {"site_type", "0"}, {"room_access_key", "ak5"}, {"room_secret_key", "s"}};
  // Counted anew, because the creation just before succeeded and added rows.
  const std::int64_t now = Rows();
  EXPECT_EQ(Call("add_sdk_site", root, sdk).Ret(), 12100);
  // Name "site 5" and key "ak5" are both in use here, and the answer is the one for the name: the
  // name is checked before the key.
  EXPECT_EQ(Call("add_sdk_site", root, With(sdk, "name", "site 5")).Ret(), 11103);
  EXPECT_EQ(Call("add_sdk_site", root, {{"name", "sdk"}, {"site_id", "1"}, {"site_type", "0"}}).Ret(), 10001);
  EXPECT_EQ(Rows(), now);
  // The company table cannot be read: nothing is written into any site.
  Exec("RENAME TABLE rtc_company TO rtc_company_away");
  // The key is changed to an unused one, so the request cannot be refused for the key and has to
  // fail on the missing table. The table is renamed back before any check, since Rows needs it.
  auto r = Call("add_sdk_site", root, With(sdk, "room_access_key", "fresh"));
  Exec("RENAME TABLE rtc_company_away TO rtc_company");
  EXPECT_EQ(r.Ret(), 10007);
  EXPECT_EQ(Rows(), now);
}

TEST_F(ConsoleSites, AFailedCreationLeavesNothingForTheNextSite) {
  const std::string root = Platform();
  // A room whose extension id is the new room id: the room insert fails after
  // the department and the administrator are written.
  model::RtcRoom clash = SeedRoom(1, "elsewhere");
  // MeetingSite("9") asks for room "r9", which no row has as its room_id, so the check for a used
  // room passes. The insert then fails, because a new room takes its room id as extension id too;
  // hence 10007 and not 10510.
  Exec("UPDATE rtc_room SET room_extend_id = 'r9' WHERE room_id = 'elsewhere'");
  const std::int64_t before = Rows();
  EXPECT_EQ(Call("add_meeting_site", root, MeetingSite("9")).Ret(), 10007);
  EXPECT_EQ(Rows(), before);
  // The next site takes the same id with only its own administrator.
  ASSERT_EQ(Call("add_meeting_site", root, With(MeetingSite("9"), "room_id", "r10")).Ret(), 0);
  // Id 2 is the root site's 1 plus one, so the failed attempt did not use it up.
  EXPECT_EQ(One<model::RtcCompany>("rtc_company", "name = 'site 9'").SiteID, 2);
  EXPECT_EQ(Count("rtc_user", "site_id = 2"), 1);
  EXPECT_EQ(Count("rtc_depart", "site_id = 2"), 1);
  EXPECT_EQ(Count("rtc_room", "room_id = 'elsewhere'"), 1);
}

// A creation whose later write fails takes back every row it wrote, so the
// same creation succeeds once the fault is gone, under the id the failed one
// would have taken; a site deleted after it leaves its id taken.
TEST_F(ConsoleSites, EveryFailedWriteOfACreationIsTakenBack) {
  const std::string root = Platform();
  // A creation writes parameters only if the parent has some. Without this row the cases that
  // refuse inserts into rtc_site_room_params would have nothing to refuse.
  Exec("INSERT INTO rtc_site_room_params (site_id, `key`, value) VALUES (1, 'max_video', '9')");
  const Params sdk = {
      {"name", "sdk"}, {"site_id", "1"}, {"site_type", "0"}, {"room_access_key", "akx"}, {"room_secret_key", "skx"}};
  // Each row names a route, a valid request, and the table whose inserts are refused while that
  // request runs.
  const struct {
    const char* route;
    Params query;
    const char* refused;  // the table whose insert fails
  } rows[] = {
      {"add_meeting_site", MeetingSite("2"), "rtc_depart"},
      {"add_meeting_site", MeetingSite("2"), "rtc_user"},
      {"add_meeting_site", MeetingSite("2"), "rtc_account"},
      {"add_meeting_site", MeetingSite("2"), "rtc_company"},
      {"add_meeting_site", MeetingSite("2"), "rtc_site_room_params"},  // after the company row
      {"add", MeetingSite("2"), "rtc_site_room_params"},
      {"add_sdk_site", sdk, "rtc_company"},
      {"add_sdk_site", sdk, "rtc_account"},  // after the company row
  };
  // The id that the next creation should get. It grows by one per round: the first case works with
  // site 2, the eighth and last with site 9.
  std::int64_t next = 2;
  for (const auto& row : rows) {
    const std::string site = "site_id = " + std::to_string(next);
    const std::int64_t before = Rows();
    {
      // The refusal lasts as long as this object, so the inner block must end before the same
      // request is sent again and expected to succeed.
      RefusedInserts refused(row.refused);
      auto r = Call(row.route, root, row.query);
      EXPECT_NE(r.Ret(), 0) << row.route << " " << row.refused << ": " << r.body;
    }
    EXPECT_EQ(Rows(), before) << row.route << " " << row.refused;
    // The total alone would not show under which id a row was left, so the expected id is checked
    // as well in the two tables that are written last for a meeting site.
    EXPECT_EQ(Count("rtc_site_room_params", site) + Count("rtc_company", site), 0) << row.refused;
    // The same request now makes the site, under the id the failure left.
    ASSERT_EQ(Call(row.route, root, row.query).Ret(), 0) << row.route << " " << row.refused;
    EXPECT_EQ(Count("rtc_company", site), 1) << row.refused;
    // The rows are cleared directly, so that the next round can use the same name, key, e-mail and
    // room again without being refused as a duplicate.
    Exec("DELETE FROM rtc_site_room_params WHERE " + site);
    for (const char* t : {"rtc_company", "rtc_account", "rtc_user", "rtc_room", "rtc_depart"})
      Exec(std::string("DELETE FROM ") + t + " WHERE " + site);
    // The id just used stays taken although its rows are gone, so the next round expects a higher
    // one.
    ++next;
  }
}

// The rows of a creation are written in one transaction: a failure at its
// last write leaves none of them, also where no row could be deleted.
TEST_F(ConsoleSites, AFailedCreationIsRolledBackNotDeleted) {
  const std::string root = Platform();
  Exec("INSERT INTO rtc_site_room_params (site_id, `key`, value) VALUES (1, 'max_video', '9')");
  const Params sdk = {
      {"name", "sdk"}, {"site_id", "1"}, {"site_type", "0"}, {"room_access_key", "akx"}, {"room_secret_key", "skx"}};
  const std::int64_t before = Rows();
  const std::vector<std::string> tables = {"rtc_company", "rtc_account", "rtc_user",
                                           "rtc_room",    "rtc_depart",  "rtc_site_room_params"};
  // With these triggers any DELETE of a row in the six tables fails. A creation that cleaned up by
  // deleting would therefore leave its rows behind, while a transaction rollback does not fire
  // triggers and still removes them.
  for (const std::string& t : tables)
    Exec("CREATE TRIGGER no_delete_" + t + " BEFORE DELETE ON " + t +
         " FOR EACH ROW SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'");
  {
    // The parameters are the last write of a meeting site and the account is the last of an SDK
    // site, so in both cases the earlier rows have already been inserted when the failure comes.
    RefusedInserts refused("rtc_site_room_params");
    EXPECT_EQ(Call("add_meeting_site", root, MeetingSite("2")).Ret(), 10007);
  }
  {
    RefusedInserts refused("rtc_account");
    EXPECT_EQ(Call("add_sdk_site", root, sdk).Ret(), 10007);
  }
  // The triggers are dropped before the results are checked, so they are gone whatever the checks
  // say. The checks above are EXPECT, which do not end the test early and skip this line.
  for (const std::string& t : tables) Exec("DROP TRIGGER no_delete_" + t);
  EXPECT_EQ(Rows(), before);
  EXPECT_EQ(Count("rtc_company", "site_id = 2"), 0);
}

// A deleted site leaves its users, boxes, parameters, pins and more behind:
// the next site gets an id that none of them carries.
TEST_F(ConsoleSites, ANewSiteNeverTakesTheIdOfADeletedSite) {
  const std::string root = Platform();
  Exec("INSERT INTO rtc_site_room_params (site_id, `key`, value) VALUES (1, 'max_video', '9')");
  // Site "a" gets id 2 and site "b" id 3. Site "b" is the one deleted later, so its id is the
  // highest one in use at that time.
  ASSERT_EQ(Call("add_meeting_site", root, MeetingSite("a")).Ret(), 0);
  ASSERT_EQ(Call("add_meeting_site", root, MeetingSite("b")).Ret(), 0);
  ASSERT_EQ(One<model::RtcCompany>("rtc_company", "name = 'site b'").SiteID, 3);
  const std::string a = AdminOf("a");
  // The two box passwords serve as markers: "box-secret-b" must not turn up in any answer below,
  // and "box-secret-a" must still be shown to its own tenant.
  Exec(
      "INSERT INTO rtc_cluster_box (code, name, password, site_id, status, online_status) "
      "VALUES ('boxa', 'a', 'box-secret-a', 2, 1, 1), ('boxb', 'b', 'box-secret-b', 3, 1, 1)");
  // Site 3 holds a row in every table with a site column.
  {
    // The setting below applies to a single connection, so the inserts must run on that same one.
    // A kept session makes sure of that.
    auto session = Db().KeepSession();
    ASSERT_TRUE(session.ok()) << session.error();
    // With an empty sql_mode, MariaDB fills columns that have no default with an implicit value
    // instead of refusing the row, so naming site_id alone is enough for tables of any shape.
    ASSERT_TRUE(session->Exec("SET SESSION sql_mode = ''").ok());
    for (const auto& [table, rows] : RowsOfSite(3)) {
      // Not the company row (the deletion's own business), nor the
      // installation's values, which every test keeps.
      if (table == "rtc_company" || table == "rtc_company parent" || table == "rtc_system_info") continue;
      auto r = session->Exec("INSERT INTO " + table + " (site_id) VALUES (3)");
      EXPECT_TRUE(r.ok()) << table << ": " << r.error();
    }
  }
  const std::string b_company = std::to_string(One<model::RtcCompany>("rtc_company", "name = 'site b'").ID);
  ASSERT_EQ(Call("del_site", root, {{"company_id", b_company}}).Ret(), 0);
  // Remembered to be compared again after the next creation. The two checks make sure the case is
  // real: the company is gone, but boxes still carry id 3.
  const auto left = RowsOfSite(3);
  EXPECT_EQ(left.at("rtc_company"), 0);
  EXPECT_GT(left.at("rtc_cluster_box"), 0);

  ASSERT_EQ(Call("add_meeting_site", root, MeetingSite("c")).Ret(), 0);
  const std::int64_t c = One<model::RtcCompany>("rtc_company", "name = 'site c'").SiteID;
  // By company rows alone the highest id is now 2, which would give 3 again. The rows left in
  // other tables hold that id, so the new site gets 4.
  EXPECT_EQ(c, 4);
  // Every table of the new site holds what its creation wrote, nothing else.
  std::map<std::string, std::int64_t> want;
  // Starts from every table with 0, including the parent entry, and then sets the six written ones
  // to 1. A stray row in any other table breaks the comparison; the single parameter row is the
  // one copied from site 1.
  for (const auto& [table, rows] : RowsOfSite(c)) want[table] = 0;
  for (const char* t : {"rtc_company", "rtc_account", "rtc_user", "rtc_room", "rtc_depart", "rtc_site_room_params"})
    want[t] = 1;
  EXPECT_EQ(RowsOfSite(c), want);
  // The creation must not touch what the deleted site left either.
  EXPECT_EQ(RowsOfSite(3), left);

  // The new tenant's administrator sees nothing of the deleted site; the
  // other tenant keeps its own.
  const std::string admin_c = AdminOf("c");
  // The sessions are held as pointers to the strings above, which outlive the table. Site 3 is
  // refused to the new administrator, and its own site 4 is answered without the old data.
  const struct {
    const std::string* session;
    const char* path;
    const char* site;
    std::int64_t ret;
    const char* shows;  // a text of the answer; "" for none
  } reads[] = {
      {&admin_c, "/kelmoadmin/cluster/box/get", "4", 0, ""},
      {&admin_c, "/kelmoadmin/cluster/box/get", "3", 10302, ""},
      {&admin_c, "/kelmoadmin/kelmo2api/v1/freeswitch/get_rtc_freeswitch_manager_list", "4", 0, ""},
      {&a, "/kelmoadmin/cluster/box/get", "2", 0, "box-secret-a"},
  };
  for (const auto& read : reads) {
    auto r = Get(read.path, {{"site_id", read.site}, {"session_id", *read.session}});
    EXPECT_EQ(r.Ret(), read.ret) << read.path << " " << read.site << ": " << r.body;
    EXPECT_EQ(r.body.find("box-secret-b"), std::string::npos) << r.body;
    // An empty text is found in any string, so searching for it would prove nothing; those rows
    // rely on the check for "box-secret-b" alone.
    if (*read.shows != '\0') {
      EXPECT_NE(r.body.find(read.shows), std::string::npos) << r.body;
    }
  }
  EXPECT_EQ(Get("/kelmoadmin/cluster/box/get", {{"site_id", "4"}, {"session_id", admin_c}}).body,
            R"({"data":[],"msg":"success","ret":0})");

  // A site that a company row names as its parent is no new site either (a
  // deleted site's children keep naming it; no new site can name it).
  Exec("INSERT INTO rtc_company (name, site_id, parent_site_id, site_type) VALUES ('child', 5, 9, 0)");
  ASSERT_EQ(Call("add_meeting_site", root, MeetingSite("d")).Ret(), 0);
  // The highest site_id in the company table is 5, but the child row names 9 as its parent, so the
  // next id is 10 and not 6.
  EXPECT_EQ(One<model::RtcCompany>("rtc_company", "name = 'site d'").SiteID, 10);
}

TEST_F(ConsoleSites, SdkSiteAndConcurrentCreationsGetDistinctIds) {
  const std::string root = Platform();
  ASSERT_EQ(Call("add_sdk_site", root,
                 {{"name", "sdk"},
                  {"site_id", "0"},
                  {"site_type", "0"},
                  {"room_access_key", "akx"},
                  {"room_secret_key", "skx"}})
                .Ret(),
            0);
  auto sdk = One<model::RtcCompany>("rtc_company", "name = 'sdk'");
  EXPECT_EQ(sdk.SiteID, 2);
  // An SDK site may stand without a parent, given as 0, which a meeting site is refused. It gets a
  // company and an account, but no user, room or department.
  EXPECT_EQ(sdk.ParentSiteID, 0);
  EXPECT_EQ(Count("rtc_account", "site_id = 2 AND access_key = 'akx' AND status = 1"), 1);
  EXPECT_EQ(Count("rtc_user", "site_id = 2") + Count("rtc_room", "site_id = 2") + Count("rtc_depart", "site_id = 2"),
            0);

  constexpr int kEach = 6;
  std::vector<std::thread> threads;
  // One slot per thread, sized beforehand, so the threads write without a lock: meeting site 2
  // uses slot 2, SDK site 2 uses slot 8. The -1 would show a slot that was not filled in.
  std::vector<std::int64_t> rets(2 * kEach, -1);
  for (int i = 0; i < kEach; ++i) {
    // The index is captured by value because the loop goes on while the thread runs. The rest is
    // captured by reference and lives until the threads are joined.
    threads.emplace_back([&, i] {
      const std::string n = "m" + std::to_string(i);
      rets[i] = Call("add_meeting_site", root, MeetingSite(n)).Ret();
    });
    threads.emplace_back([&, i] {
      const std::string n = "s" + std::to_string(i);
      rets[kEach + i] = Call("add_sdk_site", root,
                             {{"name", n},
                              {"site_id", "1"},
                              {"site_type", "4"},
                              {"room_access_key", "ak" + n},
                              {"room_secret_key", "sk" + n}})
                            .Ret();
    });
  }
  // All threads must be finished before the results and the tables are read.
  for (auto& t : threads) t.join();
  for (std::int64_t ret : rets) EXPECT_EQ(ret, 0);
  auto companies = Db().Table("rtc_company").Find<model::RtcCompany>();
  ASSERT_TRUE(companies.ok());
  std::set<std::int64_t> ids;
  for (const auto& c : companies.value()) ids.insert(c.SiteID);
  // A set drops duplicates, so it is as large as the number of companies only if no two share an
  // id. The expected total is 14: the root site, the first SDK site and the 12 made by the
  // threads.
  EXPECT_EQ(ids.size(), companies->size());
  EXPECT_EQ(companies->size(), 2u + 2 * kEach);
  // Each meeting site's rows sit under its own company's site id.
  for (int i = 0; i < kEach; ++i) {
    auto c = One<model::RtcCompany>("rtc_company", "name = 'site m" + std::to_string(i) + "'");
    const std::string site = std::to_string(c.SiteID);
    EXPECT_EQ(Count("rtc_user", "site_id = " + site), 1) << site;
    EXPECT_EQ(Count("rtc_room", "site_id = " + site), 1) << site;
    EXPECT_EQ(Count("rtc_depart", "site_id = " + site), 1) << site;
    EXPECT_EQ(Count("rtc_account", "site_id = " + site), 1) << site;
  }
}

TEST_F(ConsoleSites, UpdatesKeepTheColumnsTheyDoNotChange) {
  const std::string root = Platform();
  ASSERT_EQ(Call("add_meeting_site", root, MeetingSite("2")).Ret(), 0);
  // A second account of site 2 that keeps the copied access key. A key change has to reach both
  // accounts, which is why the counts below expect 2.
  model::RtcAccount extra = One<model::RtcAccount>("rtc_account", "site_id = 2");
  extra.ID = 0;
  extra.Name = "extra";
  extra.Password = "p";
  Insert(extra);

  // Both routes must behave alike. Each round uses its own name and key, so the second cannot pass
  // on values left by the first.
  const struct {
    const char* route;
    const char* name;
    const char* key;
  } updates[] = {{"update_site", "renamed a", "naka"}, {"update_sdk_site", "renamed b", "nakb"}};
  for (const auto& u : updates) {
    ASSERT_EQ(
        Call(u.route, root, {{"site_id", "2"}, {"name", u.name}, {"room_access_key", u.key}, {"room_secret_key", "n"}})
            .Ret(),
        0)
        << u.route;
    auto c = One<model::RtcCompany>("rtc_company", "site_id = 2");
    EXPECT_EQ(c.Name, u.name);
    EXPECT_EQ(c.RoomAccessKey, u.key);
    // The request does not send the quotas, so they must still have the values from the creation.
    // An update that wrote the whole row from the request would have cleared them.
    EXPECT_EQ(c.LicenceNum, 10) << u.route;
    EXPECT_EQ(c.MaxVideoResolution, "720p") << u.route;
    EXPECT_EQ(c.ExpireTime, 1900000000) << u.route;
    EXPECT_EQ(Count("rtc_account", "site_id = 2 AND access_key = '" + std::string(u.key) + "'"), 2) << u.route;
  }
  // Another site's key, and missing keys.
  SeedSite(5, 1, 2);
  EXPECT_EQ(
      Call("update_site", root, {{"site_id", "2"}, {"name", "x"}, {"room_access_key", "ak5"}, {"room_secret_key", "s"}})
          .Ret(),
      12100);
  EXPECT_EQ(Call("update_site", root, {{"site_id", "2"}, {"name", "x"}, {"room_access_key", "k"}}).Ret(), 10001);
  // Neither refused request wrote its name "x": the name is still that of the last successful
  // update.
  EXPECT_EQ(One<model::RtcCompany>("rtc_company", "site_id = 2").Name, "renamed b");
  // A site id without a row is answered with success here, unlike stop_site and del_site, which
  // answer 11401 for an unknown company id.
  EXPECT_EQ(
      Call("update_site", root, {{"site_id", "77"}, {"name", "x"}, {"room_access_key", "k"}, {"room_secret_key", "s"}})
          .Ret(),
      0);

  // The meeting site's name and quotas; its keys stay.
  const std::string id = std::to_string(One<model::RtcCompany>("rtc_company", "site_id = 2").ID);
  // Here a quota that is not a number is taken as 0, whereas a creation refuses it with 10001.
  // Leaving the quotas out altogether is refused, as the last check of this part shows.
  const Params quotas = {{"id", id},
                         {"name", "meeting"},
                         {"licence_num", "20"},
                         {"max_video_num", "x"},
                         {"max_video_resolution", "1080p"},
                         {"expire_time", "5"},
                         {"add_user_num", "6"}};
  ASSERT_EQ(Call("update_meeting_site", root, quotas).Ret(), 0);
  auto c = One<model::RtcCompany>("rtc_company", "site_id = 2");
  EXPECT_EQ(c.Name, "meeting");
  EXPECT_EQ(c.LicenceNum, 20);
  EXPECT_EQ(c.MaxVideoNum, 0);  // not a number
  EXPECT_EQ(c.MaxVideoResolution, "1080p");
  EXPECT_EQ(c.AddUserNum, 6);
  EXPECT_EQ(c.RoomAccessKey, "nakb");
  EXPECT_EQ(c.ParentSiteID, 1);
  EXPECT_EQ(Count("rtc_account", "site_id = 2 AND access_key = 'nakb'"), 2);
  EXPECT_EQ(Call("update_meeting_site", root, {{"id", id}, {"name", "meeting"}}).Ret(), 10001);

  // The administrator's password, only in the company's own site.
  model::RtcUser namesake;  // a disabled user of another site with the same e-mail
  namesake.Email = "a2@example.com";
  namesake.Password = "old";
  namesake.SiteID = 5;
  namesake.Status = 1;
  Insert(namesake);
  // The same quotas as before with the two password fields appended; without them the update above
  // was accepted as well, so they are optional.
  Params with_password = quotas;
  with_password.emplace_back("admin_email", "a2@example.com");
  with_password.emplace_back("admin_password", "new");
  ASSERT_EQ(Call("update_meeting_site", root, with_password).Ret(), 0);
  auto admin = One<model::RtcUser>("rtc_user", "site_id = 2");
  EXPECT_EQ(admin.Name, "admin2");
  EXPECT_TRUE(VerifyPassword(admin.Password, common::GetMd5("new")).ok);
  // The user in site 5 has the same e-mail, so a change that looked for the e-mail alone would
  // have overwritten this password too.
  EXPECT_EQ(One<model::RtcUser>("rtc_user", "site_id = 5").Password, "old");
  EXPECT_EQ(
      Get("/kelmoadmin/cluster/admin/login", {{"email", "a2@example.com"}, {"password", common::GetMd5("new")}}).Ret(),
      0);
}

TEST_F(ConsoleSites, TenantsStayApart) {
  const std::string root = Platform();
  // The sites form a small tree: 5 and 9 lie below the root site, and 7 lies below 5. The
  // administrator tested here belongs to site 5.
  SeedSite(5, 1, 2);
  SeedSite(7, 5, 2);  // a child of site 5
  SeedSite(9, 1, 2);  // another tenant
  const std::string site_admin = Console(5, 4);
  const std::string nine = std::to_string(One<model::RtcCompany>("rtc_company", "site_id = 9").ID);
  const std::string seven = std::to_string(One<model::RtcCompany>("rtc_company", "site_id = 7").ID);
  // What the administrator of site 5 may do: list and create below its own site, list its child 7
  // and change that child's name and quotas. Stopping or deleting the child is refused, as is
  // anything aimed at the root site, at site 9 or at all sites together.
  const struct {
    const char* route;
    Params query;
    std::int64_t ret;
  } rows[] = {
      {"get", {{"site_id", "1"}, {"site_type", "2"}}, 10302},
      {"get", {{"site_id", "5"}, {"site_type", "2"}}, 0},
      {"get", {{"site_id", "7"}, {"site_type", "2"}}, 0},
      {"get_all_site_info", {}, 10302},
      {"stop_site", {{"company_id", seven}, {"status", "0"}}, 10302},
      {"del_site", {{"company_id", seven}}, 10302},
      {"add_sdk_site",
       {{"name", "n"}, {"site_id", "9"}, {"site_type", "2"}, {"room_access_key", "a"}, {"room_secret_key", "s"}},
       10302},
      {"add_meeting_site", MeetingSite("x", "9"), 10302},
      {"update_site", {{"site_id", "9"}, {"name", "x"}, {"room_access_key", "a"}, {"room_secret_key", "s"}}, 10302},
      {"update_meeting_site",
       {{"id", nine},
        {"name", "x"},
        {"licence_num", "1"},
        {"max_video_num", "1"},
        {"max_video_resolution", ""},
        {"expire_time", "1"},
        {"add_user_num", "1"}},
       10302},
      {"update_meeting_site",
       {{"id", seven},
        {"name", "mine"},
        {"licence_num", "1"},
        {"max_video_num", "1"},
        {"max_video_resolution", ""},
        {"expire_time", "1"},
        {"add_user_num", "1"}},
       0},
      {"add_meeting_site", MeetingSite("x", "5"), 0},
  };
  for (const auto& row : rows) EXPECT_EQ(Call(row.route, site_admin, row.query).Ret(), row.ret) << row.route;
  // The two names are checked together: the refused update left site 9 alone, and the permitted
  // one with the same route did reach site 7.
  EXPECT_EQ(One<model::RtcCompany>("rtc_company", "site_id = 9").Name, "site 9");
  EXPECT_EQ(One<model::RtcCompany>("rtc_company", "site_id = 7").Name, "mine");
  EXPECT_EQ(Count("rtc_account", "status = 1"), 5);  // sites 1, 5, 7, 9 and the new one

  // Without a console role, or with a role that is no number, nothing runs.
  const std::string plain = Console(5, 1);
  // The role is 4 as in the session above, but stored as a JSON string. It is not converted: the
  // session is refused with 11006, a different answer from the one for a role that is too low.
  const std::string odd = SessionWithText(R"({"id":3,"site_id":5,"is_company_admin":"4"})");
  for (const char* route :
       {"get", "get_all_site_info", "get_site_auth", "set_site_auth", "stop_site", "del_site", "add_sdk_site",
        "add_meeting_site", "add", "update_site", "update_sdk_site", "update_meeting_site"}) {
    // The site is the user's own, so the refusal is due to the role. Most of these routes also
    // lack required parameters here, yet the answer is not 10001: the role is checked first.
    EXPECT_EQ(Call(route, plain, {{"site_id", "5"}}).Ret(), 10302) << route;
    EXPECT_EQ(Call(route, odd, {{"site_id", "5"}}).Ret(), 11006) << route;
  }
  // The platform administrator may act on any site.
  EXPECT_EQ(Call("get", root, {{"site_id", "5"}, {"site_type", "2"}}).Ret(), 0);
  EXPECT_EQ(Call("stop_site", root, {{"company_id", nine}, {"status", "0"}}).Ret(), 0);
  EXPECT_EQ(Count("rtc_account", "site_id = 9 AND status = 0"), 1);
}

}  // namespace
}  // namespace kelmoadmin::controller::handler
