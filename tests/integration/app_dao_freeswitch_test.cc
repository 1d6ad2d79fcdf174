// FreeSWITCH servers and SIP users, service records and the console pages of
// a site, on MariaDB.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "dao_db.h"
#include "internal/dao/app_dao.h"

namespace kelmoadmin::dao {
namespace {

using model::RtcFreeswitchManager;
using model::RtcFreeswitchUser;
using testing::DaoSuite;
using testing::LogCapture;
using testing::RecordingHandle;

// Checks how AppDao stores FreeSWITCH servers and their SIP users, reads and closes service
// records, and lists a site's pages. Tests build records with the static helpers, save them
// through the DAO, and read them back by name, id or address to see which columns a write touched
// and which it left. Updates of rows that do not exist succeed without inserting, so the tests
// look at the data as well as the status. The last test swaps the database for a recording handle
// to check the failure texts and the order of the two statements that switch a default account.
class AppDaoFreeswitch : public DaoSuite {
 protected:
  void SetUp() override {
    Clear({"rtc_freeswitch_manager", "rtc_freeswitch_user", "rtc_stream_exporter", "rtc_invite_record",
           "rtc_media_record", "rtc_liver", "rtc_cluster_site_auth"});
  }
  // Code is derived from the name, so "fs1" gets "fs1-code". ID is left unset, which makes
  // SetRtcFreeswitchManager insert; a test that wants an update fills it in.
  static RtcFreeswitchManager Manager(const std::string& name, const std::string& addr, int64_t site) {
    RtcFreeswitchManager m;
    m.Name = name;
    m.Code = name + "-code";
    m.Password = "pw";
    m.DestinationNumber = "100";
    m.DestinationNumberBridge = "200";
    m.Addr = addr;
    m.SiteID = site;
    m.Status = 1;
    return m;
  }
  // ID is not set here because adding a user assigns it. PhoneName repeats the username.
  static RtcFreeswitchUser User(const std::string& name, int64_t server, const std::string& box, int64_t isDefault) {
    RtcFreeswitchUser u;
    u.Username = name;
    u.FreeswitchID = server;
    u.BoxCode = box;
    u.IsDefault = isDefault;
    u.Password = "p";
    u.PhoneName = name;
    return u;
  }
  // Returns an empty user when the read fails, with the failure recorded, so that callers can
  // compare fields directly. A name that does not exist also gives an empty Username, but without
  // a failure.
  static RtcFreeswitchUser ByName(const std::string& name) {
    auto u = AppDao().GetRtcFreeswitchUserByName(name);
    EXPECT_TRUE(u.ok()) << u.error();
    return u.ok() ? u.value() : RtcFreeswitchUser{};
  }
};

TEST_F(AppDaoFreeswitch, ServersInsertUpdateAndLookup) {
  AppDao dao;
  ASSERT_TRUE(dao.SetRtcFreeswitchManager(Manager("fs1", "10.0.0.1", 3)).ok());
  ASSERT_TRUE(dao.SetRtcFreeswitchManager(Manager("fs2", "10.0.0.2", 3)).ok());
  // The checks below rely on this being fs1, since fs2 must still be found under its own address
  // after this row is renamed.
  auto first = dao.GetRtcFreeswitchManager("3");
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_NE(first->ID, 0);
  EXPECT_EQ(dao.GetRtcFreeswitchManagerList("3")->size(), 2u);

  // An update writes the six columns, empty ones included, and keeps site and status.
  RtcFreeswitchManager change = Manager("renamed", "10.0.0.9", 99);
  // A non-zero ID turns the same call from an insert into an update. Site 99 and status 0 are
  // there to show that they are not written.
  change.ID = first->ID;
  change.Password = "";
  change.Status = 0;
  ASSERT_TRUE(dao.SetRtcFreeswitchManager(change).ok());
  // With a blank address only the id can find the row.
  auto byId = dao.GetRtcFreeswitchManagerByAddr("", std::to_string(first->ID));
  ASSERT_TRUE(byId.ok()) << byId.error();
  EXPECT_EQ(byId->Name, "renamed");
  EXPECT_EQ(byId->Addr, "10.0.0.9");
  EXPECT_EQ(byId->Password, "");
  EXPECT_EQ(byId->SiteID, 3);
  EXPECT_EQ(byId->Status, 1);

  // An id that no longer exists updates nothing and inserts nothing.
  change.ID = first->ID + 1000;
  ASSERT_TRUE(dao.SetRtcFreeswitchManager(change).ok());
  EXPECT_EQ(dao.GetRtcFreeswitchManagerList("3")->size(), 2u);
  // Neither the real update nor the one that matched no row may have put a server under site 99.
  EXPECT_TRUE(dao.GetRtcFreeswitchManagerList("99")->empty());

  struct Case {
    const char* addr;
    std::string id;
    const char* want;  // name, "" for an all-zero record
  };
  const std::vector<Case> cases = {
      {"10.0.0.2", "", "fs2"},       {"10.0.0.2", std::to_string(first->ID), "renamed"},  // a row found by the id wins
      {"10.0.0.2", "424242", "fs2"},  // none found by the id keeps the address's
      {"10.9.9.9", "", ""},          {"", "", ""},
  };
  for (const Case& c : cases) {
    auto r = dao.GetRtcFreeswitchManagerByAddr(c.addr, c.id);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->Name, c.want) << c.addr << " / " << c.id;
  }

  ASSERT_TRUE(dao.UpdateRtcFreeswitchManagerStatus(std::to_string(first->ID), "0").ok());
  // Looks the row up by the address the earlier update gave it; the status was 1 until the line
  // above.
  EXPECT_EQ(dao.GetRtcFreeswitchManagerByAddr("10.0.0.9", "")->Status, 0);
  ASSERT_TRUE(dao.DeleteFreeswitchManager(std::to_string(first->ID)).ok());
  EXPECT_EQ(dao.GetRtcFreeswitchManagerList("3")->size(), 1u);
}

TEST_F(AppDaoFreeswitch, SipUsersGetTheNextFreeId) {
  AppDao dao;
  RtcFreeswitchUser a = User("1001", 1, "boxA", 0);
  a.ID = 77;  // not the caller's to choose
  ASSERT_TRUE(dao.AddNewRtcFreeswitchUser(a).ok());
  ASSERT_TRUE(dao.AddNewRtcFreeswitchUser(User("1002", 1, "boxA", 0)).ok());
  ASSERT_TRUE(dao.AddNewRtcFreeswitchUser(User("2001", 2, "boxB", 0)).ok());
  // Ids run across all servers: 2001 belongs to server 2 and still gets 3, not 1.
  EXPECT_EQ(ByName("1001").ID, 1);
  EXPECT_EQ(ByName("1002").ID, 2);
  EXPECT_EQ(ByName("2001").ID, 3);
  EXPECT_FALSE(dao.AddNewRtcFreeswitchUser(User("1001", 1, "boxA", 0)).ok()) << "a username is unique";
  ASSERT_TRUE(dao.DeleteRtcFreeswitchUserByName("1002").ok());
  ASSERT_TRUE(dao.AddNewRtcFreeswitchUser(User("1003", 1, "boxA", 0)).ok());
  // Ids 1 and 3 are in use after the delete, and the new user gets 4. The gap at 2 is not filled,
  // and the refused duplicate used up no number.
  EXPECT_EQ(ByName("1003").ID, 4);

  EXPECT_EQ(dao.GetRtcFreeswitchUserList("1")->size(), 2u);
  EXPECT_EQ(dao.GetRtcFreeswitchUserWithInfo("1", "1001")->Username, "1001");
  // The user exists but belongs to server 1, so server and name have to match together.
  EXPECT_EQ(dao.GetRtcFreeswitchUserWithInfo("2", "1001")->Username, "");
  // Removes 1001 and 1003, the two users left on server 1, and must leave 2001 on server 2 alone.
  ASSERT_TRUE(dao.DeleteRtcFreeswitchUserWithFreeswitchId("1").ok());
  EXPECT_TRUE(dao.GetRtcFreeswitchUserList("1")->empty());
  EXPECT_EQ(dao.GetRtcFreeswitchUserList("2")->size(), 1u);
}

TEST_F(AppDaoFreeswitch, SetSipUserWritesItsColumnsOnly) {
  AppDao dao;
  RtcFreeswitchUser u = User("1001", 1, "boxA", 1);
  u.PhoneNumber = "555";
  u.SiteID = 4;
  u.RecvAudio = "PCMA";
  ASSERT_TRUE(dao.AddNewRtcFreeswitchUser(u).ok());

  // The username selects the row. Server 9, phone number 999 and site 8 differ from the stored
  // values on purpose, because the update must leave those three columns alone.
  RtcFreeswitchUser change = User("1001", 9, "boxB", 0);
  change.PhoneNumber = "999";
  change.SiteID = 8;
  // An empty text is a value to be written, not a sign to keep the old one.
  change.Password = "";
  change.RecvAudio = "";
  change.SendVideo = "h264";
  change.BindKelmoRoomID = "10000000000";
  ASSERT_TRUE(dao.SetRtcFreeswitchUser(change).ok());
  RtcFreeswitchUser got = ByName("1001");
  EXPECT_EQ(got.BoxCode, "boxB");
  EXPECT_EQ(got.IsDefault, 0);
  EXPECT_EQ(got.Password, "");
  EXPECT_EQ(got.RecvAudio, "");
  EXPECT_EQ(got.SendVideo, "h264");
  EXPECT_EQ(got.BindKelmoRoomID, "10000000000");
  EXPECT_EQ(got.FreeswitchID, 1);
  EXPECT_EQ(got.PhoneNumber, "555");
  EXPECT_EQ(got.SiteID, 4);

  // An unknown username changes nothing, reports success and creates no account.
  ASSERT_TRUE(dao.SetRtcFreeswitchUser(User("nobody", 1, "boxA", 1)).ok());
  EXPECT_EQ(ByName("nobody").Username, "");
}

TEST_F(AppDaoFreeswitch, OneDefaultAccountAmongTheNamedServers) {
  AppDao dao;
  ASSERT_TRUE(dao.AddNewRtcFreeswitchUser(User("1001", 1, "boxA", 1)).ok());  // id 1
  ASSERT_TRUE(dao.AddNewRtcFreeswitchUser(User("1002", 1, "boxA", 0)).ok());  // id 2
  ASSERT_TRUE(dao.AddNewRtcFreeswitchUser(User("2001", 2, "boxB", 1)).ok());  // id 3, another server and box
  ASSERT_TRUE(dao.AddNewRtcFreeswitchUser(User("3001", 3, "boxC", 1)).ok());  // id 4, a server left out
  EXPECT_EQ(dao.GetFreeswitchUserWithBoxCode("boxA")->Username, "1001");

  // Marks account 2, then clears the mark on the other accounts of servers 1 and 2. So 1001 and
  // 2001 lose it, although 2001 is on another box, and 3001 keeps it because server 3 is not in
  // the list.
  ASSERT_TRUE(dao.UpdateRtcFreeswitchUserStatus("2", "1", {1, 2}).ok());
  EXPECT_EQ(ByName("1001").IsDefault, 0);
  EXPECT_EQ(ByName("1002").IsDefault, 1);
  EXPECT_EQ(ByName("2001").IsDefault, 0);
  EXPECT_EQ(ByName("3001").IsDefault, 1) << "another site's mark stays";
  EXPECT_EQ(dao.GetFreeswitchUserWithBoxCode("boxA")->Username, "1002");
  // boxB's only account has just lost its mark. A box without a default account gives an empty
  // record and no error.
  auto none = dao.GetFreeswitchUserWithBoxCode("boxB");
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->Username, "");

  // No server named: only the account's own mark changes.
  ASSERT_TRUE(dao.UpdateRtcFreeswitchUserStatus("1", "1", {}).ok());
  // With an empty server list nothing is cleared, so boxA now has two marked accounts.
  EXPECT_EQ(ByName("1001").IsDefault, 1);
  EXPECT_EQ(ByName("1002").IsDefault, 1);
}

TEST_F(AppDaoFreeswitch, ServiceRecordTables) {
  AppDao dao;
  // The four arguments are the ones the record query filters on or reports, so each row below can
  // differ in just what it is meant to test.
  auto exporter = [](const char* id, const char* box, int64_t type, int64_t status) {
    model::RtcStreamExporter e;
    e.ID = id;
    e.BoxCode = box;
    e.ExporterType = type;
    e.Status = status;
    ASSERT_TRUE(Db().Create(e).ok());
  };
  // Only "live" and "desk" should come back for box A, which shows that status 0 and 1 both count
  // as open. "auto" has the same status as "desk", so its type 6 alone must keep it out.
  exporter("live", "A", 2, 1);
  exporter("desk", "A", 11, 0);
  exporter("rec", "A", 0, 1);  // a recording type: left to the box itself
  exporter("auto", "A", 6, 0);
  exporter("done", "A", 2, 2);   // finished
  exporter("other", "B", 2, 1);  // another box
  model::RtcInviteRecord call;
  call.CallID = "call-1";
  call.RoomID = "r";
  call.Status = 1;
  ASSERT_TRUE(Db().Create(call).ok());

  // On this table the invite type makes no difference: blank, "nil" and "2" give the same rows.
  for (const char* inviteType : {"", "nil", "2"}) {
    auto r = dao.GetServiceRecord("rtc_stream_exporter", inviteType, "A");
    ASSERT_TRUE(r.ok()) << r.error();
    // The result is a variant over record types, and get_if yields null if it holds another one.
    // The table name decides which type is filled.
    const auto* rows = std::get_if<std::vector<model::RtcStreamExporter>>(&r.value());
    ASSERT_NE(rows, nullptr);
    std::vector<std::string> ids;
    for (const auto& e : *rows) ids.push_back(e.ID);
    // Sorted so that the comparison does not depend on the order the database returns rows in.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"desk", "live"})) << inviteType;
  }

  // Refused without a statement, or failing on tables that lack a column the
  // conditions name: nothing either way.
  struct Refused {
    const char* table;
    const char* inviteType;
    const char* box;
  };
  for (const Refused& c : std::vector<Refused>{{"rtc_user", "", "A"},
                                               {"rtc_stream_exporter", "", ""},
                                               {"rtc_stream_exporter; DROP TABLE rtc_user", "", "A"},
                                               {"rtc_invite_record", "2", "A"},
                                               {"rtc_media_record", "2", "A"},
                                               {"rtc_liver", "", "A"}}) {
    EXPECT_FALSE(dao.GetServiceRecord(c.table, c.inviteType, c.box).ok()) << c.table << " / " << c.box;
  }

  // Invite records are found by call_id, while stream exporters are found by id. Closing sets the
  // status to 2 in both tables.
  ASSERT_TRUE(dao.UpdateServiceRecordStatus("rtc_invite_record", "call-1").ok());
  EXPECT_EQ(Db().Table("rtc_invite_record").Where("call_id = ?", "call-1").First<model::RtcInviteRecord>()->Status, 2);
  ASSERT_TRUE(dao.UpdateServiceRecordStatus("rtc_stream_exporter", "live").ok());
  EXPECT_EQ(Db().Table("rtc_stream_exporter").Where("id = ?", "live").First<model::RtcStreamExporter>()->Status, 2);
  EXPECT_TRUE(dao.UpdateServiceRecordStatus("rtc_stream_exporter", "missing").ok()) << "no row is no error";
  // rtc_room is not among the tables this method accepts, so it is an error and not merely an
  // update without a match.
  EXPECT_FALSE(dao.UpdateServiceRecordStatus("rtc_room", "live").ok());
  // An untouched record keeps status 0, which shows that the updates were limited to the given id.
  EXPECT_EQ(Db().Table("rtc_stream_exporter").Where("id = ?", "desk").First<model::RtcStreamExporter>()->Status, 0);
}

TEST_F(AppDaoFreeswitch, SiteAuthPages) {
  // Two pages for site 3 and one for site 4, so a read without the site condition would return
  // three.
  Exec("INSERT INTO rtc_cluster_site_auth (site_id, vue_path) VALUES (3, '/a'), (3, '/b'), (4, '/c')");
  auto pages = AppDao().GetRtcClusterSiteAuth(3);
  ASSERT_TRUE(pages.ok()) << pages.error();
  EXPECT_EQ(pages->size(), 2u);
}

TEST(AppDaoFreeswitchFailures, LoggedAsEachMethodSays) {
  RecordingHandle h(platform::orm::Dialect::Mysql());
  // Entries give a label, the call and the log text to look for. The service records entry passes
  // nullptr because it names no log text.
  testing::ExpectFailures(
      h, {
             {"manager by addr", [] { return AppDao().GetRtcFreeswitchManagerByAddr("a", "").status(); },
              "error GetRtcFreeswitchManagerById:gone"},
             {"default account", [] { return AppDao().GetFreeswitchUserWithBoxCode("A").status(); },
              "error GetFreeswitchManagerWithBoxCode:gone"},
             {"add account", [] { return AppDao().AddNewRtcFreeswitchUser(RtcFreeswitchUser{}); },
              "error AddNewRtcFreeswitchUser:gone"},
             {"service records", [] { return AppDao().GetServiceRecord("rtc_stream_exporter", "", "A").status(); },
              nullptr},
             {"service record close", [] { return AppDao().UpdateServiceRecordStatus("rtc_liver", "x"); },
              "error UpdateServiceRecordStatus:gone"},
         });

  // The default switch stops after a failed first step.
  h.Fail("gone", 1);
  // Only one statement is set to fail. Had the method gone on, the second would have run and been
  // counted below.
  EXPECT_FALSE(AppDao().UpdateRtcFreeswitchUserStatus("7", "1", {3}).ok());
  EXPECT_EQ(h.Sql().size(), 1u);
  // Drops the statement recorded by the failed run, so that the comparison below sees the second
  // run alone.
  h.Clear();
  ASSERT_TRUE(AppDao().UpdateRtcFreeswitchUserStatus("7", "1", {3, 4}).ok());
  // The account is marked first and then left out of the clearing statement by its id, or the
  // second step would undo the first. Two servers give two placeholders in the last list.
  EXPECT_EQ(h.Sql(),
            (std::vector<std::string>{"UPDATE `rtc_freeswitch_user` SET `is_default`=? WHERE id = ?",
                                      "UPDATE `rtc_freeswitch_user` SET `is_default`=? WHERE (id not in (?)) AND "
                                      "(freeswitch_id in (?,?))"}));
}

}  // namespace
}  // namespace kelmoadmin::dao
