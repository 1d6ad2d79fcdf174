// Installation values, box configuration, boxes, pins, the dispatch log and
// the parent-site lookup of AppDao on a real MariaDB; the quoted columns'
// Oracle spelling through the recording driver.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "dao_db.h"
#include "internal/dao/app_dao.h"
#include "platform/orm/clock.h"

namespace kelmoadmin::dao {
namespace {

using model::RtcClusterBox;
using model::RtcClusterBoxConfig;
using model::RtcClusterDispatchLog;
using model::RtcCompany;
using testing::DaoSuite;
using testing::LogCapture;
using testing::Pluck;
using testing::RecordingHandle;

// Runs the box half of AppDao against a live database and then against a recording handle. The
// fixture tests start from emptied tables, write rows through the helpers or the DAO, and read
// them back through the DAO or by counting rows. In these tests a lookup that finds nothing mostly
// succeeds with an empty record, so a missing row shows as an empty key or code; the parent-site
// lookup returns an optional instead. The two plain tests at the end need no tables: one makes
// statements fail and checks the log text, the other compares the SQL built for Oracle.
class AppDaoBoxTest : public DaoSuite {
 protected:
  void SetUp() override {
    Clear({"rtc_system_info", "rtc_cluster_box_config", "rtc_cluster_box", "rtc_cluster_site_box",
           "rtc_cluster_room_box", "rtc_cluster_dispatch_log", "rtc_company", "rtc_room",
           "rtc_cluster_site_room_statistic"});
  }
  // Goes through CreateClusterBox, so every box used below also tests that insert. A failed ASSERT
  // leaves only this helper, and the calling test runs on with the failure recorded. Desc is
  // filled so that a later update to an empty text can be seen.
  void AddBox(const std::string& code, int64_t site, int64_t status, int64_t online, int64_t capability = 0) {
    RtcClusterBox b;
    b.Code = code;
    b.SiteID = site;
    b.Status = status;
    b.OnlineStatus = online;
    b.Capability = capability;
    b.Desc = "box " + code;
    ASSERT_TRUE(dao.CreateClusterBox(b).ok());
  }
  // Writes through the ORM handle directly, so the configuration reads are checked against rows
  // that no AppDao method has shaped.
  void AddConfig(const std::string& box, const std::string& key, const std::string& value) {
    RtcClusterBoxConfig c;
    c.BoxCode = box;
    c.Key = key;
    c.Value = value;
    ASSERT_TRUE(Db().Create(c).ok());
  }
  void AddCompany(int64_t site, int64_t type, int64_t parent, const std::string& name = "") {
    RtcCompany c;
    c.SiteID = site;
    c.SiteType = type;
    c.ParentSiteID = parent;
    // An empty name is replaced by one made from the id, so site 7 would be stored as "site 7".
    c.Name = name.empty() ? "site " + std::to_string(site) : name;
    ASSERT_TRUE(Db().Create(c).ok());
  }

  AppDao dao;
};

TEST_F(AppDaoBoxTest, ValuesAndBoxConfiguration) {
  model::RtcSystemInfo info;
  info.Key = "max_db_version";
  info.Value = "1.0.0";
  ASSERT_TRUE(Db().Create(info).ok());
  EXPECT_EQ(dao.GetValueWithKey("max_db_version")->Value, "1.0.0");
  // An absent key is a success with an empty record. Callers have to look at Key, because ok()
  // does not tell found from missing.
  Result<model::RtcSystemInfo> absent = dao.GetValueWithKey("absent");
  ASSERT_TRUE(absent.ok());
  EXPECT_EQ(absent->Key, "");

  AddConfig("b1", "/box/base/http_port", "80");
  AddConfig("b1", "/box/base/https_port", "443");
  AddConfig("b1", "/box/base/ip", "10.0.0.1");
  // The same key under a second box: a read that ignored the box code would find four rows for b1
  // instead of three.
  AddConfig("b2", "/box/base/http_port", "8080");
  EXPECT_EQ(dao.GetBoxConfig("b1")->size(), 3u);
  // Three keys are asked for and b1 has two of them. The unknown key adds no placeholder row, and
  // b2's http_port is not counted.
  Result<std::vector<RtcClusterBoxConfig>> two =
      dao.GetBoxConfigWithKey("b1", {"/box/base/http_port", "/box/base/https_port", "/box/base/none"});
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(two->size(), 2u);
  EXPECT_TRUE(dao.GetBoxConfigWithKey("b1", {})->empty()) << "an empty key list matches nothing";
  EXPECT_EQ(dao.GetBoxConfigByKey("b2", "/box/base/http_port")->Value, "8080");
  // The ip key exists, but only for b1, so this holds only if box code and key are both part of
  // the condition.
  EXPECT_EQ(dao.GetBoxConfigByKey("b2", "/box/base/ip")->Key, "");

  ASSERT_TRUE(dao.DeleteClusterBoxConfig("b1").ok());
  EXPECT_TRUE(dao.GetBoxConfig("b1")->empty());
  EXPECT_EQ(dao.GetBoxConfig("b2")->size(), 1u);
}

TEST_F(AppDaoBoxTest, BoxWritesAndLookups) {
  // Each of the other three boxes differs from "usable" in one respect that matters for selection:
  // online status, status or site. Capability 9 is the bits 8 and 1, which the mask table below
  // relies on.
  AddBox("usable", 3, 1, 1, 9);
  AddBox("offline", 3, 1, 0);
  AddBox("disabled", 3, 0, 1);
  AddBox("elsewhere", 4, 1, 1);
  RtcClusterBox dup;
  dup.Code = "usable";
  EXPECT_FALSE(dao.CreateClusterBox(dup).ok()) << "the code is the primary key";

  // Site 3 has three boxes, but this lookup wants status 1 and online status 1 together, which
  // leaves one. GetClusterBoxWithSiteId on the next line applies the site alone and returns all
  // three.
  EXPECT_EQ(Pluck(*dao.GetClusterBoxBySiteId(3), &RtcClusterBox::Code), (std::vector<std::string>{"usable"}));
  EXPECT_EQ(dao.GetClusterBoxWithSiteId(3)->size(), 3u);
  // The third argument decides which site is read. With 0 and 3 it is the first argument's site,
  // limited to usable boxes; reading site 4 would have returned "elsewhere". With 2 it is the
  // second argument's site, without the status limits.
  EXPECT_EQ(Pluck(*dao.GetParentSiteBoxList(3, 4, 0), &RtcClusterBox::Code), (std::vector<std::string>{"usable"}));
  EXPECT_EQ(Pluck(*dao.GetParentSiteBoxList(3, 4, 3), &RtcClusterBox::Code), (std::vector<std::string>{"usable"}));
  EXPECT_EQ(dao.GetParentSiteBoxList(4, 3, 2)->size(), 3u) << "every box of the parent, whatever its status";

  // One shared bit is enough for a match. Against capability 9, mask 1024 shares nothing, mask 8
  // shares 8, and mask 1025 shares only 1 yet still finds the box. Mask 0 can share no bit, so it
  // finds nothing, and neither does an unknown code.
  const struct {
    std::string code;
    int64_t mask;
    size_t want;
  } capability[] = {{"usable", 1024, 0}, {"usable", 8, 1}, {"usable", 1 | 1024, 1}, {"usable", 0, 0}, {"none", 8, 0}};
  for (const auto& c : capability) {
    Result<std::vector<RtcClusterBox>> got = dao.GetBoxByCodeAndCapability(c.code, c.mask);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->size(), c.want) << c.code << " mask " << c.mask;
  }

  // The plain bool gives the same false for a box that is offline and for a code that does not
  // exist.
  EXPECT_TRUE(dao.CheckBoxOnlineStatus("usable"));
  EXPECT_FALSE(dao.CheckBoxOnlineStatus("offline"));
  EXPECT_FALSE(dao.CheckBoxOnlineStatus("unknown"));

  // The update writes its five columns, empty texts and 0 included.
  RtcClusterBox change;
  // Code selects the row to change and is not itself one of the written columns.
  change.Code = "usable";
  change.Password = "pw";
  change.Name = "";
  change.Tag = "t";
  change.Desc = "";
  change.OnlineStatus = 0;
  change.Capability = 1;  // not written
  ASSERT_TRUE(dao.UpdateClusterBox(change).ok());
  // Priority has its own statement because UpdateClusterBox leaves that column out.
  ASSERT_TRUE(dao.UpdateClusterBoxPriority("usable", 4).ok());
  Result<RtcClusterBox> got = dao.GetClusterBoxByBoxCode("usable");
  EXPECT_EQ(got->Password, "pw");
  EXPECT_EQ(got->Tag, "t");
  EXPECT_EQ(got->Desc, "");
  EXPECT_EQ(got->OnlineStatus, 0);
  // Still the 9 given by AddBox, although the change carried 1.
  EXPECT_EQ(got->Capability, 9);
  EXPECT_EQ(got->Priority, 4);
  // The update above had set the online status to 0, so this call is what makes the box count as
  // online again.
  ASSERT_TRUE(dao.UpdateCluseterBoxOnlineStatus("usable", 1).ok());
  EXPECT_TRUE(dao.CheckBoxOnlineStatus("usable"));

  ASSERT_TRUE(dao.DeleteClusterBox("usable").ok());
  // Reading a deleted box gives an empty record, just as for a code that never existed.
  EXPECT_EQ(dao.GetClusterBoxByBoxCode("usable")->Code, "");
}

TEST_F(AppDaoBoxTest, SitePins) {
  EXPECT_EQ(dao.GetSiteBox(5)->BoxCode, "");
  // The first call has no row to change and inserts one; the second finds it and changes its box
  // from b1 to b2. The site id is passed as text here but as a number to GetSiteBox.
  ASSERT_TRUE(dao.UpdateSiteBox("5", "b1").ok());
  ASSERT_TRUE(dao.UpdateSiteBox("5", "b2").ok());
  EXPECT_EQ(dao.GetSiteBox(5)->BoxCode, "b2");
  EXPECT_EQ(Count("rtc_cluster_site_box"), 1) << "one pin per site";

  // Text that is not a number is stored as site 0, and the call still succeeds.
  ASSERT_TRUE(dao.UpdateSiteBox("abc", "b3").ok());
  EXPECT_EQ(Count("rtc_cluster_site_box", "site_id = 0 AND box_code = 'b3'"), 1);
  // Site 0 already holds b3's pin from the call above, so its box must become b4 without a second
  // row appearing.
  ASSERT_TRUE(dao.UpdateSiteBox("0", "b4").ok());
  EXPECT_EQ(Count("rtc_cluster_site_box", "site_id = 0"), 1) << "site 0's pin is changed in place too";
  EXPECT_EQ(dao.GetSiteBox(0)->BoxCode, "b4");

  ASSERT_TRUE(dao.DeleteSiteBox("5").ok());
  EXPECT_EQ(dao.GetSiteBox(5)->BoxCode, "");
}

TEST_F(AppDaoBoxTest, RoomPins) {
  // The room has to exist first, since pinning looks it up to fill the pin's Rid and reading
  // compares the pin's site with the room's.
  model::RtcRoom room;
  room.RoomID = "777";
  room.RoomExtendID = "777";
  room.SiteID = 2;
  ASSERT_TRUE(Db().Create(room).ok());

  // Each insert removes the key's old pins before it writes the new one, which is why two calls
  // leave a single row.
  ASSERT_TRUE(dao.InsertClusterRoomBox("777", "b1", 2).ok());
  ASSERT_TRUE(dao.InsertClusterRoomBox("777", "b2", 2).ok());
  Result<model::RtcClusterRoomBox> pin = dao.GetClusterRoomBox("777");
  EXPECT_EQ(pin->BoxCode, "b2") << "a new pin replaces the old";
  EXPECT_EQ(pin->Rid, room.ID);
  EXPECT_EQ(pin->DeviceAddr, "777");
  EXPECT_EQ(Count("rtc_cluster_room_box"), 1);

  // A pin of another site than its room's steers nothing; the room's own does.
  Exec("UPDATE rtc_room SET site_id = 3 WHERE room_id = '777'");
  // The pin still says site 2 while the room now says 3, so the lookup hides it. The row itself
  // stays in the table.
  EXPECT_EQ(dao.GetClusterRoomBox("777")->BoxCode, "");
  Exec("UPDATE rtc_room SET site_id = 2 WHERE room_id = '777'");

  // No room has this key, so there is no room site to compare with and the pin applies as it
  // stands.
  ASSERT_TRUE(dao.InsertClusterRoomBox("sip:10.1.1.1", "b1", 2).ok());
  Result<model::RtcClusterRoomBox> device = dao.GetClusterRoomBox("sip:10.1.1.1");
  EXPECT_EQ(device->BoxCode, "b1");
  EXPECT_EQ(device->Rid, 0) << "a key that names no room";

  // A pin found by its device address alone.
  Exec(
      "INSERT INTO rtc_cluster_room_box (rid, room_id, box_code, site_id, device_addr) "
      "VALUES (0, 'other', 'b9', 2, 'h323:9')");
  // The row's room_id is 'other', so only the match on device_addr can find it.
  EXPECT_EQ(dao.GetClusterRoomBox("h323:9")->BoxCode, "b9");
  EXPECT_EQ(dao.GetClusterRoomBox("nothing")->BoxCode, "");

  // Deleting succeeds although it removes nothing: the row's room_id is 'other', not the given
  // key.
  ASSERT_TRUE(dao.DeleteClusterRoomBox("h323:9").ok());
  EXPECT_EQ(dao.GetClusterRoomBox("h323:9")->BoxCode, "b9") << "the delete looks at room_id only";
  // Only the sip pin is on b1 by now, because room 777 was moved to b2.
  ASSERT_TRUE(dao.DeleteClusterRoomBoxWithBoxCode("b1").ok());
  EXPECT_EQ(dao.GetClusterRoomBox("sip:10.1.1.1")->BoxCode, "");
  ASSERT_TRUE(dao.DeleteClusterRoomBox("777").ok());
  // Of the three pins, the sip one went by box code and 777 by its room id, which leaves the b9
  // row inserted by hand.
  EXPECT_EQ(Count("rtc_cluster_room_box"), 1);
}

TEST_F(AppDaoBoxTest, DispatchLog) {
  int64_t now = 1000;
  // The lambda holds a reference to now, so adding 10 to the local moves the clock. The four rows
  // get the times 1000, 1010, 1020 and 1030, which then identify them in the expected lists.
  platform::orm::SetClockForTest([&] { return std::chrono::system_clock::time_point(std::chrono::seconds(now)); });
  const struct {
    const char* box;
    const char* room;
  } saved[] = {{"box-a", "r100"}, {"box-b", "r200"}, {"box-a", "r300"}, {"box-c", "r100"}};
  for (const auto& s : saved) {
    ASSERT_TRUE(dao.SaveDispatchLog(s.box, s.room, 1).ok());
    now += 10;
  }
  // The clock has to be put back before now goes out of scope, or later code would read a dead
  // variable.
  platform::orm::SetClockForTest(nullptr);

  // Stands for a request in which every filter is present but blank. A blank value must add no
  // condition.
  const std::map<std::string, std::string> empty{{"room_id", ""},   {"box_code", ""}, {"start_time", ""},
                                                 {"stop_time", ""}, {"currpage", ""}, {"pagesize", ""}};
  // Each case lays its filters over the blank set and lists the expected times, newest first. Both
  // time bounds are inclusive: stop 1010 keeps 1010 and 1000. Room "10" matches part of "r100" and
  // so finds 1030 and 1000. Box "a" with start 1001 drops the row at 1000 and keeps 1020. An
  // underscore finds all rows because it acts as a one-character wildcard, and page settings do
  // not shorten the list.
  const struct {
    std::map<std::string, std::string> set;
    std::vector<int64_t> want;
  } cases[] = {
      {{}, {1030, 1020, 1010, 1000}},
      {{{"currpage", "2"}, {"pagesize", "1"}}, {1030, 1020, 1010, 1000}},
      {{{"stop_time", "1010"}}, {1010, 1000}},
      {{{"start_time", "1010"}}, {1030, 1020, 1010}},
      {{{"room_id", "10"}}, {1030, 1000}},
      {{{"box_code", "a"}, {"start_time", "1001"}}, {1020}},
      {{{"box_code", "_"}}, {1030, 1020, 1010, 1000}},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps one case's filters out of the next.
    std::map<std::string, std::string> params = empty;
    for (const auto& [k, v] : c.set) params[k] = v;
    Result<Paged<RtcClusterDispatchLog>> got = dao.GetDispatchLog(params);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(Pluck(got->list, &RtcClusterDispatchLog::Time), c.want);
    // The total comes from a count statement of its own, so it is checked separately from the
    // rows.
    EXPECT_EQ(got->total, static_cast<int64_t>(c.want.size()));
  }
  EXPECT_EQ(dao.GetDispatchLog({})->total, 4) << "absent keys add no condition either";
}

TEST_F(AppDaoBoxTest, ParentSiteInfo) {
  // Type 4 answers with the site itself, so 10 gives 10. Type 2 answers with its parent, so 11
  // also gives 10. Type 3 gives nothing, even though site 12 names the existing site 1 as its
  // parent.
  AddCompany(1, 0, 0, "root");
  AddCompany(10, 4, 1, "own boxes");
  AddCompany(11, 2, 10, "parent's boxes");
  AddCompany(12, 3, 1, "type 3");

  ASSERT_TRUE(dao.GetParentSiteInfo(10).has_value());
  EXPECT_EQ(dao.GetParentSiteInfo(10)->SiteID, 10);
  ASSERT_TRUE(dao.GetParentSiteInfo(11).has_value());
  EXPECT_EQ(dao.GetParentSiteInfo(11)->SiteID, 10);
  EXPECT_FALSE(dao.GetParentSiteInfo(12).has_value()) << "the site exists but has type 3";
  EXPECT_FALSE(dao.GetParentSiteInfo(99).has_value());
}

TEST_F(AppDaoBoxTest, RoomStatisticInsert) {
  model::RtcClusterSiteRoomStatistic rs;
  rs.RoomID = "r1";
  rs.EventType = model::kRoomEventJoined;
  rs.Time = 1234;
  rs.UserAgent = "web";
  ASSERT_TRUE(dao.AddNewRoomStatistic(rs).ok());
  // Compares with the literal 3 and not the constant, so a changed value of kRoomEventJoined would
  // show up here.
  EXPECT_EQ(Count("rtc_cluster_site_room_statistic", "room_id = 'r1' AND event_type = 3 AND time = 1234"), 1);
}

TEST(AppDaoBoxErrors, DatabaseErrorsComeBackWithTheirLogText) {
  RecordingHandle rec(platform::orm::Dialect::Mysql());
  const AppDao dao;
  // Reduces a Result of whatever type to its Status, so that reads fit the same table as the
  // methods that return a Status directly.
  auto st = [](const auto& r) { return r.status(); };
  // An answer without rows lets a lookup succeed and find nothing, which moves the failure on to
  // the following statement.
  const platform::orm::Rows none;
  // An existing pin for site 5. With it UpdateSiteBox goes on to its update; with no rows it goes
  // on to the insert.
  const platform::orm::Rows pinned = testing::OneRow({{"id", int64_t{3}}, {"site_id", int64_t{5}}});
  // Each entry holds a label, the call, the expected log text and, where needed, the answers given
  // before the failure. The number of answers picks the failing statement: InsertClusterRoomBox
  // fails at the room lookup with none, at deleting the old pins with one, and at the insert with
  // two.
  testing::ExpectFailures(
      rec,
      {
          {"GetValueWithKey", [&] { return st(dao.GetValueWithKey("k")); }, "error GetValueWithKey:gone"},
          {"GetBoxConfig", [&] { return st(dao.GetBoxConfig("b")); }, "error GetBoxConfig:gone"},
          {"GetBoxConfigWithKey", [&] { return st(dao.GetBoxConfigWithKey("b", {"k"})); }, "error GetBoxConfig:gone"},
          {"GetBoxConfigByKey", [&] { return st(dao.GetBoxConfigByKey("b", "k")); }, "error GetBoxConfig:gone"},
          {"DeleteClusterBoxConfig", [&] { return dao.DeleteClusterBoxConfig("b"); },
           "error DeleteClusterBoxConfig:gone"},
          {"CreateClusterBox", [&] { return dao.CreateClusterBox(RtcClusterBox{}); }, "error CreateClusterBox:gone"},
          {"UpdateClusterBox", [&] { return dao.UpdateClusterBox(RtcClusterBox{}); }, "error UpdateClusterBox:gone"},
          {"UpdateClusterBoxPriority", [&] { return dao.UpdateClusterBoxPriority("b", 1); },
           "error UpdateClusterBoxPriority:gone"},
          {"UpdateCluseterBoxOnlineStatus", [&] { return dao.UpdateCluseterBoxOnlineStatus("b", 1); },
           "error UpdateCluseterBoxOnlineStatus:gone"},
          {"DeleteClusterBox", [&] { return dao.DeleteClusterBox("b"); }, "error DeleteClusterBox:gone"},
          {"GetClusterBoxByBoxCode", [&] { return st(dao.GetClusterBoxByBoxCode("b")); },
           "error GetClusterBoxByBoxCode:gone"},
          {"GetClusterBoxBySiteId", [&] { return st(dao.GetClusterBoxBySiteId(1)); },
           "error GetClusterBoxBySiteId:gone"},
          {"GetClusterBoxWithSiteId", [&] { return st(dao.GetClusterBoxWithSiteId(1)); },
           "error GetClusterBoxBySiteId:gone"},
          {"GetParentSiteBoxList", [&] { return st(dao.GetParentSiteBoxList(1, 0, 2)); },
           "error GetParentSiteBoxList:gone"},
          {"GetBoxByCodeAndCapability", [&] { return st(dao.GetBoxByCodeAndCapability("b", 1)); },
           "error GetBoxByCodeAndCapability:gone"},
          {"GetSiteBox", [&] { return st(dao.GetSiteBox(1)); }, "error GetSiteBox:gone"},
          {"UpdateSiteBox: the read", [&] { return dao.UpdateSiteBox("5", "b"); }, "no set site box."},
          {"UpdateSiteBox: the update",
           [&] { return dao.UpdateSiteBox("5", "b"); },
           "error UpdateSiteBox:gone",
           {pinned}},
          {"UpdateSiteBox: the first pin",
           [&] { return dao.UpdateSiteBox("5", "b"); },
           "error create site box.",
           {none}},
          {"DeleteSiteBox", [&] { return dao.DeleteSiteBox("1"); }, "error DeleteSiteBox:gone"},
          {"GetClusterRoomBox", [&] { return st(dao.GetClusterRoomBox("r")); }, "error GetClusterRoomBox:gone"},
          {"InsertClusterRoomBox: the room", [&] { return dao.InsertClusterRoomBox("r", "b", 1); },
           "error InsertClusterRoomBox:gone"},
          {"InsertClusterRoomBox: the old pins",
           [&] { return dao.InsertClusterRoomBox("r", "b", 1); },
           "error DeleteClusterRoomBox:gone",
           {none}},
          {"InsertClusterRoomBox: the pin",
           [&] { return dao.InsertClusterRoomBox("r", "b", 1); },
           "InsertClusterRoomBox:gone",
           {none, none}},
          {"DeleteClusterRoomBox", [&] { return dao.DeleteClusterRoomBox("r"); }, "error DeleteClusterRoomBox:gone"},
          {"DeleteClusterRoomBoxWithBoxCode", [&] { return dao.DeleteClusterRoomBoxWithBoxCode("b"); },
           "error DeleteClusterRoomBox:gone"},
          {"SaveDispatchLog", [&] { return dao.SaveDispatchLog("b", "r", 1); }, "error SaveDispatchLog:gone"},
          {"GetDispatchLog: the count", [&] { return st(dao.GetDispatchLog({})); }, "error GetDispatchLog:gone"},
          {"GetDispatchLog: the rows",
           [&] { return st(dao.GetDispatchLog({})); },
           "error GetDispatchLog:gone",
           {testing::OneRow({{"count(*)", int64_t{3}}})}},
          {"AddNewRoomStatistic", [&] { return dao.AddNewRoomStatistic(model::RtcClusterSiteRoomStatistic{}); },
           "error AddNewRoomStatistic:gone"},
      });

  // Results that fold an error into a plain value, still logged.
  LogCapture log;
  // The failure is set without a count because both calls below have to meet it.
  rec.Fail("gone");
  // False and an empty optional are also the answers for a missing row, so only the log shows that
  // the database failed.
  EXPECT_FALSE(dao.CheckBoxOnlineStatus("b"));
  EXPECT_FALSE(dao.GetParentSiteInfo(1).has_value());
  EXPECT_NE(log.Text().find("Get CheckBoxOnlineStatus:gone"), std::string::npos);
  EXPECT_NE(log.Text().find("error GetParentSiteInfo:gone"), std::string::npos);
}

TEST(AppDaoBoxOracle, QuotedColumnsSpeltForOracle) {
  // No database is involved; the handle keeps the statement texts, and the results of the calls
  // are dropped.
  RecordingHandle rec(platform::orm::Dialect::Oracle());
  AppDao dao;
  (void)dao.GetValueWithKey("k");
  (void)dao.GetBoxConfigWithKey("b", {"k1", "k2"});
  (void)dao.GetBoxConfigByKey("b", "k");
  RtcClusterBox box;
  box.Code = "b";
  (void)dao.UpdateClusterBox(box);
  // DESC is a reserved word in Oracle, so that column must be quoted, and quoted names are
  // case-sensitive there. Placeholders are numbered through the whole statement: two keys after
  // the box code become :2 and :3, and the update's condition follows its five columns as :6.
  EXPECT_EQ(rec.Sql(),
            (std::vector<std::string>{
                "SELECT * FROM rtc_system_info WHERE \"key\" = :1 ORDER BY id FETCH NEXT 1 ROWS ONLY",
                "SELECT * FROM rtc_cluster_box_config WHERE (box_code = :1) AND (\"key\" in (:2,:3))",
                "SELECT * FROM rtc_cluster_box_config WHERE (box_code = :1) AND (\"key\" = :2) ORDER BY id FETCH "
                "NEXT 1 ROWS ONLY",
                "UPDATE rtc_cluster_box SET password=:1,name=:2,tag=:3,\"desc\"=:4,online_status=:5 WHERE code = :6",
            }));
}

}  // namespace
}  // namespace kelmoadmin::dao
