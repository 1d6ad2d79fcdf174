// Sites, accounts and applications of AppDao on a real MariaDB, with the
// transactions rolled back by refusing triggers.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "dao_db.h"
#include "internal/dao/app_dao.h"
#include "internal/dao/user_dao.h"
#include "platform/orm/clock.h"

namespace kelmoadmin::dao {
namespace {

using model::RtcAccount;
using model::RtcClusterBox;
using model::RtcCompany;
using testing::DaoSuite;
using testing::LogCapture;
using testing::Pluck;
using testing::RecordingHandle;

// Every test starts from four emptied tables. Companies go in through the dao under test, while
// accounts and boxes are inserted straight through Db(), so lookups of those do not depend on the
// dao's own write methods.
class AppDaoSiteTest : public DaoSuite {
 protected:
  void SetUp() override {
    // Tables outside this list keep their rows between tests, so a test that writes to another one
    // has to clear it or delete its rows itself.
    Clear({"rtc_company", "rtc_account", "rtc_cluster_box", "rtc_cluster_room_box"});
    // UpdateRtcAccount names the account it creates after this setting. It is set again before
    // each test because one test changes it.
    conf_->InitAccountName = "quix";
  }

  // Adds a site and returns its row id.
  int64_t AddCompany(int64_t site, const std::string& name, int64_t type = 0, int64_t parent = 1,
                     const std::string& accessKey = "") {
    RtcCompany c;
    c.SiteID = site;
    c.Name = name;
    c.SiteType = type;
    c.ParentSiteID = parent;
    c.RoomAccessKey = accessKey;
    // EXPECT is used here since ASSERT needs a function returning void. CreateNewCompany reports
    // only a status, so the id is read back by site id, which is unique in the table.
    EXPECT_TRUE(dao.CreateNewCompany(c).ok());
    return dao.GetRtcCompanyBySiteId(std::to_string(site))->ID;
  }
  // Inserts an account past the dao. The secret is derived from the key, so "ak-40" gets
  // "sk-ak-40", and the credential checks rely on that pairing. Status 1 is an account in use, 0 a
  // stopped one.
  int64_t AddAccount(int64_t site, const std::string& name, const std::string& ak, int8_t status = 1) {
    RtcAccount a;
    a.SiteID = site;
    a.Name = name;
    a.AccessKey = ak;
    a.SecretKey = "sk-" + ak;
    a.Status = status;
    EXPECT_TRUE(Db().Create(a).ok());
    return a.ID;
  }
  // A failed insert ends only this helper, as ASSERT returns from the function it stands in; the
  // calling test runs on.
  void AddBox(const std::string& code, int64_t site) {
    RtcClusterBox b;
    b.Code = code;
    b.SiteID = site;
    ASSERT_TRUE(Db().Create(b).ok());
  }

  AppDao dao;
};

// Every table with a site column counts, and the parent of a company row.
TEST_F(AppDaoSiteTest, SiteIdsInUse) {
  // A failed query gives -1, which equals none of the expected ids, so the comparison fails too
  // and the test still goes on to its cleanup.
  const auto highest = [&] {
    Result<int64_t> r = dao.FindHighestSiteIdInUse();
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : -1;
  };
  // Each step puts a higher id in another place: 900001 in a box, 900002 in the dispatch log,
  // 900004 as the parent of company 900003. Because the ids rise, each expectation can only be met
  // by the source just added. They also lie far above the site ids used by the other tests here.
  AddBox("leftover", 900001);
  EXPECT_EQ(highest(), 900001);
  model::RtcClusterDispatchLog logged;
  logged.SiteID = 900002;
  ASSERT_TRUE(Db().Create(logged).ok());
  EXPECT_EQ(highest(), 900002);
  AddCompany(900003, "child", 0, 900004);
  EXPECT_EQ(highest(), 900004);
  // SetUp does not clear the dispatch log, so a row left behind would stay in the table and count
  // in later runs.
  Exec("DELETE FROM rtc_cluster_dispatch_log WHERE site_id = 900002");
}

TEST_F(AppDaoSiteTest, SiteLookups) {
  // An empty table gives 0 and an empty list, not an error.
  EXPECT_EQ(dao.GetMaxSiteId(), 0);
  EXPECT_TRUE(dao.GetAllCompany()->empty());
  // The rows differ in type and parent so that each filter has something to leave out: sites 2, 3
  // and 4 lie under parent 1 with types 2, 4 and 3, while site 5 has type 2 under parent 9.
  const int64_t root = AddCompany(1, "root", 0, 0);
  const int64_t a = AddCompany(2, "alpha app", 2);
  AddCompany(3, "beta_4", 4);
  AddCompany(4, "gamma", 3);
  AddCompany(5, "alpha other", 2, 9);

  EXPECT_EQ(dao.GetMaxSiteId(), 5);
  EXPECT_EQ(dao.GetAllCompany()->size(), 5u);
  EXPECT_EQ(dao.GetCompanyWithName("gamma")->SiteID, 4);
  // A lookup of one row that finds nothing succeeds with a default record, so callers have to test
  // for a zero id instead of an error.
  EXPECT_EQ(dao.GetCompanyWithName("delta")->SiteID, 0);
  EXPECT_EQ(dao.GetCompanyWithId(std::to_string(a))->Name, "alpha app");
  EXPECT_EQ(dao.GetCompanyWithId("0")->ID, 0);
  // The parent comes first, then the type. Only "alpha app" is of type 2 under parent 1, as "alpha
  // other" has the type but parent 9.
  EXPECT_EQ(dao.GetRtcCompanyWithSiteType("1", "2")->size(), 1u);

  // The name matches anywhere in the text and only types 2 and 4 under the given parent count, so
  // the empty name finds both and "gamma" of type 3 finds nothing. A percent sign in the name acts
  // as a wildcard: "a%p" finds "alpha app", which does not contain that text literally.
  const struct {
    std::string name;
    std::vector<std::string> want;
  } cases[] = {
      {"", {"alpha app", "beta_4"}},
      {"alpha", {"alpha app"}},
      {"a%p", {"alpha app"}},
      {"a_4", {"beta_4"}},
      {"gamma", {}},
  };
  for (const auto& c : cases) {
    Result<std::vector<RtcCompany>> got = dao.GetClusterCompanyWithName(c.name, 1);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(Pluck(*got, &RtcCompany::Name), c.want) << "name " << c.name;
  }

  // An id without a row is passed over without an error, so three ids give two companies.
  EXPECT_EQ(Pluck(*dao.GetCompanysWithIds({std::to_string(root), std::to_string(a), "9999"}), &RtcCompany::Name),
            (std::vector<std::string>{"root", "alpha app"}));
  // An empty id list has to mean no company, not a query without a filter.
  EXPECT_TRUE(dao.GetCompanysWithIds({})->empty());
}

TEST_F(AppDaoSiteTest, SiteWrites) {
  RtcCompany c;
  c.SiteID = 20;
  c.Name = "new";
  Result<int64_t> id = dao.CreateNewCompanyAndReTurnID(c);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(dao.GetRtcCompanyBySiteId("20")->ID, id.value());
  EXPECT_FALSE(dao.CreateNewCompany(c).ok()) << "site_id is unique";
  // The variant that returns an id must report the duplicate as well, or a caller would go on with
  // an id that belongs to no new row.
  Result<int64_t> again = dao.CreateNewCompanyAndReTurnID(c);
  EXPECT_FALSE(again.ok());

  // A record without id updates the row of its site id; all eight columns are written.
  RtcCompany change;
  change.SiteID = 20;
  change.Name = "renamed";
  change.RoomAccessKey = "ak";
  change.LicenceNum = 0;
  change.MaxVideoResolution = "1080p";
  change.ExpireTime = 99;
  // The logo is set only to show that the update writes a fixed list of columns: it still reads
  // back empty below.
  change.Logo = "not written";
  ASSERT_TRUE(dao.UpdateCompany(change).ok());
  Result<RtcCompany> got = dao.GetRtcCompanyBySiteId("20");
  EXPECT_EQ(got->Name, "renamed");
  EXPECT_EQ(got->RoomAccessKey, "ak");
  EXPECT_EQ(got->MaxVideoResolution, "1080p");
  EXPECT_EQ(got->ExpireTime, 99);
  EXPECT_EQ(got->Logo, "");

  // This record has no site id, so the name update has to find the row by its own id, unlike the
  // update above.
  RtcCompany byId;
  byId.ID = id.value();
  byId.Name = "by id";
  ASSERT_TRUE(dao.UpdateCompanyName(byId).ok());
  EXPECT_EQ(dao.GetRtcCompanyBySiteId("20")->Name, "by id");
  // The arguments are the access key, the secret key and then the site id.
  ASSERT_TRUE(dao.UpdateCompanyAccountInfo("ak2", "sk2", "20").ok());
  EXPECT_EQ(dao.GetRtcCompanyBySiteId("20")->RoomSecretKey, "sk2");

  // Deletion goes by the row id, not by the site id 20.
  ASSERT_TRUE(dao.DeleteCompanyWithId(std::to_string(id.value())).ok());
  EXPECT_EQ(Count("rtc_company"), 0);
}

TEST_F(AppDaoSiteTest, UpdateCompanyInfoTakesOnlyColumnsOfTheTable) {
  AddCompany(30, "before");
  // The column name becomes part of the statement's text, where no parameter can be bound, so it
  // has to be one of the table's columns. The value and the site id are ordinary arguments.
  ASSERT_TRUE(dao.UpdateCompanyInfo("name", "after", "30").ok());
  // "desc" is a reserved word in MariaDB, so this update works only if the column name is quoted
  // in the statement.
  ASSERT_TRUE(dao.UpdateCompanyInfo("desc", "described", "30").ok());
  // The value arrives as text whatever the column's type; "12" reads back as the number 12.
  ASSERT_TRUE(dao.UpdateCompanyInfo("licence_num", "12", "30").ok());
  Result<RtcCompany> got = dao.GetRtcCompanyBySiteId("30");
  EXPECT_EQ(got->Name, "after");
  EXPECT_EQ(got->Desc, "described");
  EXPECT_EQ(got->LicenceNum, 12);

  // From here on statements go to the recorder and not to the server, so the test can see that a
  // refusal comes before any SQL.
  RecordingHandle rec(platform::orm::Dialect::Mysql());
  // The name has to match exactly. A trailing space, a quote, a second assignment, other letter
  // case and a name already in backquotes are all refused, even where the server itself would
  // accept them.
  for (const char* bad : {"", "name ", "name`", "na'me", "name=1,logo", "description", "NAME", "`name`"}) {
    EXPECT_FALSE(dao.UpdateCompanyInfo(bad, "x", "30").ok()) << bad;
  }
  EXPECT_TRUE(rec.Sql().empty()) << "a refused name runs no statement";
}

TEST_F(AppDaoSiteTest, AccountLookups) {
  AddCompany(40, "enabled", 0, 1, "ak-40");
  AddCompany(41, "stopped", 0, 1, "ak-41");
  // Site 42 holds the access key of site 40's account, to show that a matching key alone is not
  // enough.
  AddCompany(42, "foreign key", 0, 1, "ak-40");
  const int64_t enabled = AddAccount(40, "a40", "ak-40");
  AddAccount(41, "a41", "ak-41", 0);
  AddAccount(40, "second", "ak-40b", 0);

  // The lookup takes two steps: it reads the company by site id, then the account with that
  // company's access key. The account must also belong to the same site and have status 1,
  // otherwise the result has a zero id.
  EXPECT_EQ(dao.GetSiteAccount(40)->ID, enabled);
  Result<RtcAccount> stopped = dao.GetSiteAccount(41);
  ASSERT_TRUE(stopped.ok());
  EXPECT_EQ(stopped->ID, 0) << "a stopped account does not sign";
  EXPECT_EQ(dao.GetSiteAccount(42)->ID, 0) << "another site's account does not count";
  EXPECT_EQ(dao.GetSiteAccount(99)->ID, 0);

  EXPECT_EQ(dao.GetKeyWithInfo("ak-40")->ID, enabled);
  Result<RtcAccount> unknown = dao.GetKeyWithInfo("nope");
  ASSERT_TRUE(unknown.ok());
  EXPECT_EQ(unknown->ID, 0);
  // The key exists, but its account is stopped, so it reads like an unknown key.
  EXPECT_EQ(dao.GetKeyWithInfo("ak-41")->ID, 0);
  EXPECT_EQ(dao.GetKeyByteSiteId(40)->ID, enabled);
  // This list ignores the status: site 40 has one account in use and one stopped, and both are
  // returned.
  EXPECT_EQ(dao.GetRtcAccountWithSiteId("40")->size(), 2u);
  EXPECT_EQ(dao.GetRtcAccountWithId(std::to_string(enabled))->Name, "a40");
  EXPECT_EQ(dao.CheckAccountAccessKeyExists("ak-40", "sk-ak-40", "40")->ID, enabled);
  EXPECT_EQ(dao.CheckAccountAccessKeyExists("ak-40", "wrong", "40")->ID, 0);
  // The name check finds the stopped account "a41" too, so a stopped account still occupies its
  // name. The next line shows that names are checked per site.
  EXPECT_EQ(dao.CheckAccountNameExists("a41", "41")->Name, "a41");
  EXPECT_EQ(dao.CheckAccountNameExists("a41", "40")->ID, 0);
}

TEST_F(AppDaoSiteTest, AccountWrites) {
  RtcAccount a;
  a.Name = "made";
  a.AccessKey = "ak1";
  a.SecretKey = "sk1";
  a.SiteID = 50;
  a.CreateTime = "2024-05-06 07:08:09";
  ASSERT_TRUE(dao.CreateNewAccount(a).ok());
  a.Name = "made 2";
  a.AccessKey = "ak2";
  ASSERT_TRUE(dao.CreateRtcAccount(a).ok());
  a.SiteID = 51;
  a.Name = "made 3";
  a.AccessKey = "ak3";
  ASSERT_TRUE(dao.CreateRtcAccount(a).ok());
  const int64_t id = dao.CheckAccountNameExists("made", "50")->ID;
  // The time is written with a space and read back with a "T". The first 19 characters are the
  // date (10), the separator (1) and the time (8); whatever follows the seconds is left out of the
  // comparison.
  EXPECT_EQ(dao.GetRtcAccountWithId(std::to_string(id))->CreateTime.substr(0, 19), "2024-05-06T07:08:09");

  // The first argument is the new status and the second the row id, despite the method's name.
  ASSERT_TRUE(dao.UpdateRtcAccountId("1", std::to_string(id)).ok());
  EXPECT_EQ(dao.GetRtcAccountWithId(std::to_string(id))->Status, 1);
  ASSERT_TRUE(dao.UpdateRtcAccountInfo("n", "p", "akx", "skx", std::to_string(id)).ok());
  EXPECT_EQ(dao.GetRtcAccountWithId(std::to_string(id))->AccessKey, "akx");
  ASSERT_TRUE(dao.UpdateAccountKey("same", "keys", "50").ok());
  // The change goes by site, so both accounts of site 50 take the same pair, and the one of site
  // 51 keeps "ak3".
  EXPECT_EQ(Count("rtc_account", "access_key = 'same' AND secret_key = 'keys'"), 2);
  ASSERT_TRUE(dao.UpdateAccountStatus("0", "50").ok());
  // Two accounts of site 50 were just set to 0; the third, of site 51, has had status 0 since its
  // creation.
  EXPECT_EQ(Count("rtc_account", "status = 0"), 3);
  ASSERT_TRUE(dao.UpdateAccountsStatus("1", {"50", "51"}).ok());
  EXPECT_EQ(Count("rtc_account", "status = 1"), 3);
  // An empty site list succeeds and changes nothing, so all three accounts keep status 1.
  ASSERT_TRUE(dao.UpdateAccountsStatus("0", {}).ok());
  EXPECT_EQ(Count("rtc_account", "status = 1"), 3);

  // This removes "made" alone by its row id. Deleting by site 50 then takes "made 2", which leaves
  // only "made 3" of site 51.
  ASSERT_TRUE(dao.DeleteCert(std::to_string(id)).ok());
  EXPECT_EQ(Count("rtc_account"), 2);
  ASSERT_TRUE(dao.DeleteAccountWithSiteId("50").ok());
  EXPECT_EQ(Count("rtc_account"), 1);
}

// The server's text of a duplicate key quotes the entry (a password and an
// access key, an e-mail); no log line holds it, and the error keeps its code.
TEST_F(AppDaoSiteTest, DuplicateKeyLinesHoldNoBoundValue) {
  // The first CreateUser below has to succeed, which a row left with the same e-mail would
  // prevent. SetUp does not empty this table.
  Clear({"rtc_user"});
  RtcAccount a;
  a.Name = "first";
  a.Password = "pw-s3cret";
  a.AccessKey = "ak-s3cret";
  model::RtcUser u;
  u.Name = "user";
  u.Email = "mail@s3cret.example";
  ASSERT_TRUE(dao.CreateRtcAccount(a).ok());
  ASSERT_TRUE(UserDao().CreateUser(u).ok());
  // Only the names change, so the second inserts clash on the access key and on the e-mail.
  a.Name = "second";
  u.Name = "user 2";

  // The capture starts after the successful inserts, so the counts below cover the two refused
  // ones alone.
  LogCapture log;
  const Status account = dao.CreateRtcAccount(a);
  const Status user = UserDao().CreateUser(u);
  // The number 1062, the state 23000 and the name of the key survive, so a caller can still tell
  // what clashed; just the quoted entry is replaced.
  EXPECT_EQ(account.message(), "Error 1062 (23000): Duplicate entry '?' for key 'index_accesskey'");
  EXPECT_EQ(user.message(), "Error 1062 (23000): Duplicate entry '?' for key 'idx_email_status'");
  EXPECT_EQ(log.LinesWith("error CreateRtcAccount:").size(), 1u) << log.Text();
  EXPECT_EQ(log.LinesWith("error CreateUser:").size(), 1u) << log.Text();
  EXPECT_EQ(log.LinesWith("Duplicate entry '?'").size(), 4u) << log.Text();  // statement log and error line
  // All the bound values that could leak share the marker "s3cret", so one search covers password,
  // access key and e-mail.
  EXPECT_EQ(log.LinesWith("s3cret"), std::vector<std::string>{});
}

TEST_F(AppDaoSiteTest, UpdateRtcAccountReplacesTheSitesAccounts) {
  AddAccount(60, "one", "k1");
  AddAccount(60, "two", "k2", 0);
  AddAccount(60, "three", "k3");
  AddAccount(61, "neighbour", "k4");

  // A failed insert keeps all three.
  Refuse("no_account_insert", "BEFORE INSERT", "rtc_account");
  // The method deletes the old accounts before it inserts the new one. The trigger lets the delete
  // through and refuses the insert, so the three rows can only still be there if the delete was
  // rolled back.
  EXPECT_FALSE(dao.UpdateRtcAccount("60", "ignored", "new-ak", "new-sk").ok());
  DropTrigger("no_account_insert");
  EXPECT_EQ(Count("rtc_account", "site_id = 60"), 3);

  const std::time_t fixed = 1700000000;
  // A fixed clock makes the creation time of the new account predictable to the second.
  platform::orm::SetClockForTest([&] { return std::chrono::system_clock::from_time_t(fixed); });
  ASSERT_TRUE(dao.UpdateRtcAccount("60", "ignored", "new-ak", "new-sk").ok());
  // Later tests need the real clock back, and the lambda refers to a local variable of this test.
  platform::orm::SetClockForTest(nullptr);
  std::tm local{};
  // The expected text goes through the machine's own time zone, so the check holds in any zone. In
  // UTC, 1700000000 would read 2023-11-14T22:13:20.
  localtime_r(&fixed, &local);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &local);
  Result<std::vector<RtcAccount>> left = dao.GetRtcAccountWithSiteId("60");
  ASSERT_TRUE(left.ok());
  ASSERT_EQ(left->size(), 1u);
  const RtcAccount& a = left->front();
  EXPECT_EQ(a.Name, "quix");
  EXPECT_EQ(a.AccessKey, "new-ak");
  EXPECT_EQ(a.SecretKey, "new-sk");
  // Status and licence count are set by the method itself; the caller hands over only the site and
  // the keys that count.
  EXPECT_EQ(a.Status, 1);
  EXPECT_EQ(a.CustomerLicence, 1000);
  EXPECT_EQ(a.CreateTime.substr(0, 19), when) << "the current local time";
  EXPECT_EQ(Count("rtc_account", "site_id = 61"), 1);

  // The setting is read at each call, so a changed name takes effect without a new dao.
  conf_->InitAccountName = "acme";
  ASSERT_TRUE(dao.UpdateRtcAccount("60", "ignored", "k", "s").ok());
  EXPECT_EQ(dao.GetKeyWithInfo("k")->Name, "acme") << "the account name is the setting's";
}

TEST_F(AppDaoSiteTest, Applications) {
  AddCompany(1, "root", 0, 0);
  AddCompany(70, "parent", 4);
  // Lookups by application take the row id returned here, not the site id 71.
  const int64_t app = AddCompany(71, "app", 2, 70);
  const int64_t orphan = AddCompany(72, "orphan", 2, 0);
  AddBox("root-box", 1);
  AddBox("parent-box-1", 70);
  AddBox("parent-box-2", 70);
  AddBox("app-box", 71);

  // The application's row leads to its parent, site 70, and the boxes of that site are the result.
  // The application's own "app-box" is not among them.
  EXPECT_EQ(Pluck(*dao.GetBoxCodeByAppId(std::to_string(app)), &RtcClusterBox::Code),
            (std::vector<std::string>{"parent-box-1", "parent-box-2"}));
  // Parent 0 means no parent, and the boxes of the root site serve instead.
  EXPECT_EQ(Pluck(*dao.GetBoxCodeByAppId(std::to_string(orphan)), &RtcClusterBox::Code),
            (std::vector<std::string>{"root-box"}));
  EXPECT_EQ(Pluck(*dao.GetBoxCodeByAppId("987654"), &RtcClusterBox::Code), (std::vector<std::string>{"root-box"}))
      << "an unknown application reads as one without parent";

  // A pin belongs to the application's site, 71, while the box it names belongs to the parent, 70.
  // The three rows cover a usable pin, a pin to a box that does not exist and a pin of a different
  // site.
  Exec(
      "INSERT INTO rtc_cluster_room_box (rid, room_id, box_code, site_id, device_addr) "
      "VALUES (0, 'room-1', 'parent-box-2', 71, 'room-1'), (0, 'room-2', 'gone-box', 71, 'room-2'), "
      "(0, 'room-3', 'parent-box-1', 70, 'room-3')");
  // The application gives the site, room and site give the pin, and the pin's code gives the box.
  // If any of these steps finds nothing, the result is an empty record and no error.
  EXPECT_EQ(dao.GetBoxCodeByRoomId("room-1", std::to_string(app))->Code, "parent-box-2");
  EXPECT_EQ(dao.GetBoxCodeByRoomId("room-2", std::to_string(app))->Code, "") << "the pinned box is gone";
  EXPECT_EQ(dao.GetBoxCodeByRoomId("room-3", std::to_string(app))->Code, "") << "a pin of another site";
  EXPECT_EQ(dao.GetBoxCodeByRoomId("room-9", std::to_string(app))->Code, "");
}

TEST_F(AppDaoSiteTest, DeleteAppIsOneTransaction) {
  const int64_t a = AddCompany(80, "a", 2);
  const int64_t b = AddCompany(81, "b", 2);
  AddCompany(82, "kept", 2);
  AddAccount(80, "a80", "k80");
  AddAccount(81, "a81", "k81");
  AddAccount(82, "a82", "k82");

  // Empty lists succeed and leave all three companies in place.
  ASSERT_TRUE(dao.DeleteApp({}, {}).ok());
  EXPECT_EQ(Count("rtc_company"), 3);

  Refuse("no_company_delete", "BEFORE DELETE", "rtc_company");
  // The first list holds site ids, for the accounts, and the second row ids, for the companies.
  // Accounts are deleted first, so refusing the company delete shows whether the earlier step is
  // undone.
  EXPECT_FALSE(dao.DeleteApp({"80", "81"}, {std::to_string(a), std::to_string(b)}).ok());
  DropTrigger("no_company_delete");
  EXPECT_EQ(Count("rtc_account"), 3) << "the account delete is rolled back";

  ASSERT_TRUE(dao.DeleteApp({"80", "81"}, {std::to_string(a), std::to_string(b)}).ok());
  EXPECT_EQ(Count("rtc_account"), 1);
  EXPECT_EQ(Count("rtc_company"), 1);
}

TEST(AppDaoSiteTransactions, FailedCommitIsReported) {
  RecordingHandle rec(platform::orm::Dialect::Mysql());
  AppDao dao;
  for (int i = 0; i < 3; ++i) rec.Answer(platform::orm::Rows{});  // BEGIN, delete, insert
  // The three answers above are used up by the statements before it, so this failure falls on
  // COMMIT. A commit that fails must not be reported as success.
  rec.Fail("commit refused", 1);
  EXPECT_FALSE(dao.UpdateRtcAccount("1", "", "a", "s").ok());

  // Without this the statements of UpdateRtcAccount would also appear in the list compared below.
  rec.Clear();
  for (int i = 0; i < 3; ++i) rec.Answer(platform::orm::Rows{});  // BEGIN, two deletes
  rec.Fail("commit refused", 1);
  EXPECT_FALSE(dao.DeleteApp({"1"}, {"2"}).ok());
  // The whole list is compared, so it also fixes the order, accounts before companies, and that no
  // statement follows the failed COMMIT.
  EXPECT_EQ(rec.Sql(), (std::vector<std::string>{"BEGIN", "DELETE FROM `rtc_account` WHERE site_id IN(?)",
                                                 "DELETE FROM `rtc_company` WHERE id In(?)", "COMMIT"}));
}

TEST(AppDaoSiteErrors, DatabaseErrorsComeBackWithTheirLogText) {
  RecordingHandle rec(platform::orm::Dialect::Mysql());
  const AppDao dao;
  // Reduces a result of whatever type to its status, so that calls with different return types fit
  // in one table.
  auto st = [](const auto& r) { return r.status(); };
  const platform::orm::Rows none;
  // Each row gives a label, a call, the log text expected of it and the empty answers served
  // before the failure. These choose the failing statement: {none, none} lets GetBoxCodeByAppId
  // read the application and the parent, so the box query fails. In transactions the first answer
  // goes to BEGIN. Texts are matched as the dao spells them, and several methods share one, so a
  // text does not always name its method.
  testing::ExpectFailures(
      rec,
      {
          {"GetAllCompany", [&] { return st(dao.GetAllCompany()); }, nullptr},
          {"GetCompanyWithName", [&] { return st(dao.GetCompanyWithName("n")); }, "error GetCompanyWithName:gone"},
          {"GetCompanyWithId", [&] { return st(dao.GetCompanyWithId("1")); }, "GetCompanyWithId:gone"},
          {"GetRtcCompanyBySiteId", [&] { return st(dao.GetRtcCompanyBySiteId("1")); },
           "error GetRtcCompanyBySiteId:gone"},
          {"GetRtcCompanyWithSiteType", [&] { return st(dao.GetRtcCompanyWithSiteType("1", "2")); },
           "error GetRtcCompanyWithSiteType:gone"},
          {"GetClusterCompanyWithName", [&] { return st(dao.GetClusterCompanyWithName("n", 1)); },
           "error GetCompanyWithName:gone"},
          {"GetCompanysWithIds", [&] { return st(dao.GetCompanysWithIds({"1"})); }, "GetCompanyWithId:gone"},
          {"CreateNewCompany", [&] { return dao.CreateNewCompany(RtcCompany{}); }, "error CreateNewCompany:gone"},
          {"CreateNewCompanyAndReTurnID", [&] { return st(dao.CreateNewCompanyAndReTurnID(RtcCompany{})); },
           "error CreateNewCompany:gone"},
          {"UpdateCompany", [&] { return dao.UpdateCompany(RtcCompany{}); }, "error UpdateCompany:gone"},
          {"UpdateCompanyName", [&] { return dao.UpdateCompanyName(RtcCompany{}); }, "error UpdateCompanyInfo:gone"},
          {"UpdateCompanyAccountInfo", [&] { return dao.UpdateCompanyAccountInfo("a", "s", "1"); },
           "error UpdateCompanyInfo:gone"},
          {"UpdateCompanyInfo", [&] { return dao.UpdateCompanyInfo("name", "v", "1"); },
           "error UpdateCompanyInfo:gone"},
          {"DeleteCompanyWithId", [&] { return dao.DeleteCompanyWithId("1"); }, "error DeleteCompanyWithId:gone"},
          {"GetSiteAccount: the site", [&] { return st(dao.GetSiteAccount(1)); }, "error GetSiteComapny:gone"},
          {"GetSiteAccount: the account",
           [&] { return st(dao.GetSiteAccount(1)); },
           "error GetSiteAccount:gone",
           {none}},
          {"GetKeyWithInfo", [&] { return st(dao.GetKeyWithInfo("k")); }, "error GetKeyWithInfo:gone"},
          {"GetKeyByteSiteId", [&] { return st(dao.GetKeyByteSiteId(1)); }, "error GetKeyWithInfo:gone"},
          {"GetRtcAccountWithSiteId", [&] { return st(dao.GetRtcAccountWithSiteId("1")); },
           "error GetKeyWithInfo:gone"},
          {"GetRtcAccountWithId", [&] { return st(dao.GetRtcAccountWithId("1")); }, "error GetKeyWithInfo:gone"},
          {"CheckAccountAccessKeyExists", [&] { return st(dao.CheckAccountAccessKeyExists("a", "s", "1")); },
           "error GetKeyWithInfo:gone"},
          {"CheckAccountNameExists", [&] { return st(dao.CheckAccountNameExists("n", "1")); },
           "error GetKeyWithInfo:gone"},
          {"CreateNewAccount", [&] { return dao.CreateNewAccount(RtcAccount{}); }, "error CreateNewCompany:gone"},
          {"CreateRtcAccount", [&] { return dao.CreateRtcAccount(RtcAccount{}); }, "error CreateRtcAccount:gone"},
          {"UpdateRtcAccountId", [&] { return dao.UpdateRtcAccountId("1", "1"); }, "error UpdateRtcAccount:gone"},
          {"UpdateRtcAccountInfo", [&] { return dao.UpdateRtcAccountInfo("n", "p", "a", "s", "1"); },
           "error UpdateRtcAccount:gone"},
          {"UpdateAccountKey", [&] { return dao.UpdateAccountKey("a", "s", "1"); }, "error UpdateAccountKey:gone"},
          {"UpdateAccountStatus", [&] { return dao.UpdateAccountStatus("1", "1"); }, "error UpdateAccountStatus:gone"},
          {"UpdateAccountsStatus", [&] { return dao.UpdateAccountsStatus("1", {"1"}); },
           "error UpdateAccountStatus:gone"},
          {"DeleteCert", [&] { return dao.DeleteCert("1"); }, "error DeleteCert:gone"},
          {"DeleteAccountWithSiteId", [&] { return dao.DeleteAccountWithSiteId("1"); },
           "error DeleteAccountWithSiteId:gone"},
          {"UpdateRtcAccount: the delete",
           [&] { return dao.UpdateRtcAccount("1", "", "a", "s"); },
           "error delete account:gone",
           {none}},
          {"UpdateRtcAccount: the insert",
           [&] { return dao.UpdateRtcAccount("1", "", "a", "s"); },
           "error create account:gone",
           {none, none}},
          {"GetBoxCodeByAppId: the application", [&] { return st(dao.GetBoxCodeByAppId("3")); },
           "GetCompanyWithId:gone"},
          {"GetBoxCodeByAppId: the parent",
           [&] { return st(dao.GetBoxCodeByAppId("3")); },
           "error getParentCompany:gone",
           {none}},
          {"GetBoxCodeByAppId: the boxes",
           [&] { return st(dao.GetBoxCodeByAppId("3")); },
           "Get rtc_cluster_box:gone",
           {none, none}},
          {"GetBoxCodeByRoomId: the application", [&] { return st(dao.GetBoxCodeByRoomId("r", "3")); },
           "GetCompanyWithId:gone"},
          {"GetBoxCodeByRoomId: the pin",
           [&] { return st(dao.GetBoxCodeByRoomId("r", "3")); },
           "Get rtc_cluster_room_box:gone",
           {none}},
          {"GetBoxCodeByRoomId: the box",
           [&] { return st(dao.GetBoxCodeByRoomId("r", "3")); },
           "Get rtc_cluster_box:gone",
           {none, none}},
          {"DeleteApp: the accounts",
           [&] { return dao.DeleteApp({"1"}, {"2"}); },
           "DeleteApp rtc_account:gone",
           {none}},
          {"DeleteApp: the sites",
           [&] { return dao.DeleteApp({"1"}, {"2"}); },
           "DeleteApp rtc_company:gone",
           {none, none}},
      });

  LogCapture log;
  rec.Fail("gone");
  // This method returns a bare number, so it has no status to check in the table above. A failure
  // gives 0, the same as an empty table, and only the log tells them apart.
  EXPECT_EQ(dao.GetMaxSiteId(), 0);
  EXPECT_NE(log.Text().find("error GetMaxSiteId:gone"), std::string::npos);
}

}  // namespace
}  // namespace kelmoadmin::dao
