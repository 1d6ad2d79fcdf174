// Rooms, invitees, room parameters, the room event log and the room lookups
// of RoomDao, on a real MariaDB; statement text through the recording driver.
#include "internal/dao/room_dao.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <memory>
#include <string>
#include <vector>

#include "dao_db.h"

namespace kelmoadmin::dao {
namespace {

using model::RtcClusterSiteRoomStatistic;
using model::RtcRoom;
using model::RtcRoomMember;
using testing::DaoSuite;
using testing::LogCapture;
using testing::Pluck;
using testing::RecordingHandle;

// Exercises RoomDao in two ways: most tests write and read rows in a real MariaDB, while the last
// two use a recording handle to force errors and to read the SQL made for Oracle. The fixture
// empties the tables before each test, so row counts can be compared with plain numbers. Tests set
// up rows through the DAO itself, through raw SQL, or through the ORM handle when the DAO call
// under test only reads. Lookups that find nothing mostly succeed with an all-zero row, which is
// why many checks look at a field and not at the status.
class RoomDaoTest : public DaoSuite {
 protected:
  void SetUp() override {
    Clear({"rtc_room", "rtc_room_member", "rtc_site_room_params", "rtc_single_room_params",
           "rtc_cluster_site_room_statistic", "rtc_cluster_room_box", "rtc_recorder"});
  }
  // Builds a room in memory without storing it. The topic is derived from the id, and site 1 is
  // the default, so tests about sites pass their own number.
  static RtcRoom Room(const std::string& roomId, const std::string& owner, int64_t type, int64_t site = 1) {
    RtcRoom r;
    r.RoomID = roomId;
    r.RoomExtendID = roomId;
    r.OwnerID = owner;
    r.RoomType = type;
    r.SiteID = site;
    r.Topic = "topic " + roomId;
    return r;
  }
  // ASSERT_TRUE returns from this helper only: a failed insert marks the test as failed, but the
  // test body goes on.
  void AddRoom(const RtcRoom& r) { ASSERT_TRUE(dao.CreateRoom(r).ok()); }

  RoomDao dao;
};

TEST_F(RoomDaoTest, RoomWritesAndLookups) {
  AddRoom(Room("1001", "u1", model::kRoomTypeUserRoom));
  EXPECT_FALSE(dao.CreateRoom(Room("1001", "u2", 2)).ok()) << "room_id is unique";

  Result<RtcRoom> none = dao.GetRoomWithId("nope");
  ASSERT_TRUE(none.ok());
  // A room that does not exist is a successful result with an empty row. Callers have to look at
  // RoomID or ID to notice it.
  EXPECT_EQ(none->RoomID, "");
  EXPECT_EQ(none->ID, 0);

  // UpdateRoom writes its four columns, zero values included, and nothing else.
  RtcRoom changed = Room("1001", "", 0);
  changed.Topic = "";
  changed.HostID = "";
  changed.Password = "never written";
  ASSERT_TRUE(dao.UpdateRoom(changed).ok());
  ASSERT_TRUE(dao.UpdateRoomPassword("1001", "secret").ok());
  ASSERT_TRUE(dao.UpdateRoomHost("1001", "1").ok());
  // The two times go in as text and are read back below as the numbers 3600 and 7200.
  ASSERT_TRUE(dao.UpdateRoomWithParams("t", "d", "3600", "7200", "1001", 25, 0).ok());
  ASSERT_TRUE(dao.UpdateRoomType("1001", 18).ok());
  ASSERT_TRUE(dao.UpdateRoomType("missing", 18).ok()) << "no matching row is no error";
  Result<RtcRoom> got = dao.GetRoomWithId("1001");
  ASSERT_TRUE(got.ok());
  // The room was created with owner u1, so the empty value shows that UpdateRoom wrote it and did
  // not skip it as unset.
  EXPECT_EQ(got->OwnerID, "");
  EXPECT_EQ(got->Password, "secret");
  EXPECT_EQ(got->Topic, "t");
  EXPECT_EQ(got->Description, "d");
  EXPECT_EQ(got->StartTime, 3600);
  EXPECT_EQ(got->EndTime, 7200);
  EXPECT_EQ(got->AttendeeMax, 25);
  EXPECT_EQ(got->IsHostRoom, "0");
  EXPECT_EQ(got->RoomType, 18);

  AddRoom(Room("2001", "u1", 2, 5));
  AddRoom(Room("2002", "u1", 2, 5));
  Result<std::vector<RtcRoom>> site5 = dao.GetRoomsWithSiteId(5);
  ASSERT_TRUE(site5.ok());
  EXPECT_EQ(site5->size(), 2u);
  // The site id is text here but a number in GetRoomsWithSiteId; both must reach the same rows.
  ASSERT_TRUE(dao.DeleteRoomsWithSiteId("5").ok());
  ASSERT_TRUE(dao.DeleteRoom("1001").ok());
  // The second call matches no row and still succeeds, so deleting a room can be repeated.
  ASSERT_TRUE(dao.DeleteRoom("1001").ok());
  EXPECT_EQ(Count("rtc_room"), 0);
}

TEST_F(RoomDaoTest, TypeBitFilters) {
  // RoomType is a set of bits: 18 is 16 + 2, and 16 | 128 is 144. The rooms differ in these bits
  // so that each filter below has both a match and a near miss.
  AddRoom(Room("a1", "owner", 2));
  AddRoom(Room("a2", "owner", 18));
  AddRoom(Room("a3", "owner", 16 | 128));
  AddRoom(Room("b1", "other", 18));
  AddRoom(Room("c1", "plain", 2));

  Result<std::vector<RtcRoom>> arranged = dao.GetRoomByUserId("owner");
  ASSERT_TRUE(arranged.ok());
  // Both listed rooms hold the bit 16; a1 has only 2 and is left out, although it has the same
  // owner.
  EXPECT_EQ(Pluck(*arranged, &RtcRoom::RoomID), (std::vector<std::string>{"a2", "a3"}));
  Result<std::vector<RtcRoom>> onlyUserRooms = dao.GetRoomByUserId("plain");
  ASSERT_TRUE(onlyUserRooms.ok());
  EXPECT_TRUE(onlyUserRooms->empty());

  EXPECT_EQ(Pluck(*dao.GetRoomWithOwnerIdAndRoomId("owner", "a2"), &RtcRoom::RoomID), (std::vector<std::string>{"a2"}));
  EXPECT_TRUE(dao.GetRoomWithOwnerIdAndRoomId("owner", "a1")->empty()) << "a user room is no arranged room";
  EXPECT_TRUE(dao.GetRoomWithOwnerIdAndRoomId("other", "a2")->empty());

  // a2 (16 + 2) gives nothing while a3 (16 + 128) is found, so holding 16 is not enough for this
  // lookup.
  EXPECT_FALSE(dao.GetRoomByType("a2").has_value());
  // An unknown room gives an empty optional here, not the all-zero row of GetRoomWithId.
  EXPECT_FALSE(dao.GetRoomByType("unknown").has_value());
  ASSERT_TRUE(dao.GetRoomByType("a3").has_value());
  EXPECT_EQ(dao.GetRoomByType("a3")->RoomID, "a3");
}

TEST_F(RoomDaoTest, Invitees) {
  auto member = [](const std::string& room, const std::string& owner, const std::string& user) {
    RtcRoomMember m;
    m.RoomID = room;
    m.OwnerID = owner;
    m.UserID = user;
    m.Created = 100;
    return m;
  };
  ASSERT_TRUE(dao.InsertRoomMember(member("r1", "o1", "u1")).ok());
  ASSERT_TRUE(dao.InsertRoomMember(member("r1", "o1", "u2")).ok());
  // u1 is an invitee in r1 and the owner of r2, which makes the difference between the two member
  // lookups visible.
  ASSERT_TRUE(dao.InsertRoomMember(member("r2", "u1", "u3")).ok());

  EXPECT_EQ(dao.GetRoomMember("u1")->size(), 2u) << "as invitee and as owner";
  EXPECT_EQ(dao.GetRoomMemberById("o1")->size(), 2u);
  // GetRoomMemberById goes by the owner: u2 is only an invitee and gets an empty list, where
  // GetRoomMember would match the invitee as well.
  EXPECT_TRUE(dao.GetRoomMemberById("u2")->empty());

  // r2 belongs to u1, so this call matches no row; it succeeds all the same, and the count has to
  // be checked.
  ASSERT_TRUE(dao.DeleteRoomMember("o1", "r2").ok());
  EXPECT_EQ(Count("rtc_room_member"), 3) << "owner and room must both match";
  ASSERT_TRUE(dao.DeleteRoomMember("u1", "r2").ok());
  // Removes the two remaining rows of r1 whoever the invitee is, taking the count from 2 to 0.
  ASSERT_TRUE(dao.DeleteRoomMemberByRoomId("r1").ok());
  EXPECT_EQ(Count("rtc_room_member"), 0);
}

// Strings are kept as they are and numbers are cut toward zero, so 25.9 gives "25" and -2.9 gives
// "-2"; -0.5 gives "0" without a sign. 1e20 is above the largest 64-bit integer and must still
// come out in full digits. Booleans, null, arrays and objects have no stored text and become
// empty.
TEST(ParamTextTest, StoredTextOfEachValueKind) {
  const struct {
    boost::json::value v;
    const char* want;
  } cases[] = {
      {"2", "2"},
      {"", ""},
      {25, "25"},
      {-4, "-4"},
      {std::uint64_t{18446744073709551615u}, "18446744073709551615"},
      {25.9, "25"},
      {2.9, "2"},
      {-2.9, "-2"},
      {-0.5, "0"},
      {1e20, "100000000000000000000"},
      {true, ""},
      {nullptr, ""},
      {boost::json::array{1, 2}, ""},
      {boost::json::object{{"a", 1}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ParamText(c.v), c.want) << boost::json::serialize(c.v);
}

TEST_F(RoomDaoTest, SiteParamsReplaceOnlyTheirSite) {
  Exec(
      "INSERT INTO rtc_site_room_params (site_id, `key`, value) VALUES (7, 'is_lock', 'old'), "
      "(8, 'is_lock', 'other site'), (7, 'keep', 'k')");
  // The three kinds of value go through the same rules as ParamText: true is stored as an empty
  // text, 25.9 as "25", and "2" unchanged.
  ParamMap params{{"is_lock", true}, {"max", 25.9}, {"mode", "2"}};
  ASSERT_TRUE(dao.SetSiteParams("7", params).ok());

  Result<std::vector<model::RtcSiteRoomParams>> rows = dao.GetSiteParams(7);
  ASSERT_TRUE(rows.ok());
  std::map<std::string, std::string> got;
  for (const auto& r : *rows) got[r.Key] = r.Value;
  // Only the names in the map are replaced: "keep" is not among them and survives, and is_lock has
  // a single row because its old one was deleted first.
  EXPECT_EQ(got, (std::map<std::string, std::string>{{"is_lock", ""}, {"keep", "k"}, {"max", "25"}, {"mode", "2"}}));
  ASSERT_EQ(dao.GetSiteParams(8)->size(), 1u);
  EXPECT_EQ(dao.GetSiteParams(8)->front().Value, "other site");

  ASSERT_TRUE(dao.SetSiteParams("abc", {{"x", 1}}).ok());
  ASSERT_EQ(dao.GetSiteParams(0)->size(), 1u) << "a site id that is no number stores under site 0";
}

TEST_F(RoomDaoTest, SiteParamsFailedDeleteSkipsAndFailedInsertStops) {
  Exec("INSERT INTO rtc_site_room_params (site_id, `key`, value) VALUES (3, 'b', 'old b')");
  // The triggers make the database refuse exactly one delete and one insert, so each failure hits
  // a known name.
  Refuse("no_delete_b", "BEFORE DELETE", "rtc_site_room_params", "OLD.`key` = 'b'");
  Refuse("no_insert_d", "BEFORE INSERT", "rtc_site_room_params", "NEW.`key` = 'd'");
  // Names go in map order: a, b (delete refused: skipped), c, d (insert refused: stop), e.
  LogCapture log;
  // For b the insert is skipped along with the refused delete, or the name would end up with two
  // rows. The failure at d ends the call with an error and e is never reached. What was written
  // before it stays: a and c are kept, so the call is not all or nothing.
  Status st = dao.SetSiteParams("3", {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}});
  // Both triggers go before the first check, because an ASSERT that fails below would leave the
  // test and keep them in place for later ones.
  DropTrigger("no_delete_b");
  DropTrigger("no_insert_d");
  EXPECT_FALSE(st.ok());
  std::map<std::string, std::string> got;
  Result<std::vector<model::RtcSiteRoomParams>> rows = dao.GetSiteParams(3);
  ASSERT_TRUE(rows.ok());
  for (const auto& r : *rows) got[r.Key] = r.Value;
  EXPECT_EQ(got, (std::map<std::string, std::string>{{"a", "1"}, {"b", "old b"}, {"c", "3"}}));
  EXPECT_NE(log.Text().find("error SetSiteParams:"), std::string::npos) << "a skipped name leaves a trace";
}

TEST_F(RoomDaoTest, SingleRoomParams) {
  EXPECT_EQ(dao.GetSingleRoomLockParams("r1")->Key, "") << "no is_lock row gives an all-zero row";
  ASSERT_TRUE(dao.SetSingleRoomParams("r1", "4", {{"is_lock", "1"}, {"topic", 3}}).ok());
  ASSERT_TRUE(dao.SetSingleRoomParams("r2", "4", {{"is_lock", "0"}}).ok());
  // Writes is_lock of r1 a second time, without topic. The lock must change from "1" to "0" while
  // topic stays, which gives the two rows counted below.
  ASSERT_TRUE(dao.SetSingleRoomParams("r1", "4", {{"is_lock", "0"}}).ok());

  Result<model::RtcSingleRoomParams> lock = dao.GetSingleRoomLockParams("r1");
  ASSERT_TRUE(lock.ok());
  EXPECT_EQ(lock->Key, "is_lock");
  EXPECT_EQ(lock->Value, "0");
  // The site id was passed as the text "4" and comes back as a number.
  EXPECT_EQ(lock->SiteID, 4);
  EXPECT_EQ(dao.GetSingleRoomParams("r1")->size(), 2u);
  EXPECT_EQ(Count("rtc_single_room_params", "room_id = 'r2'"), 1) << "other rooms are not touched";
}

// Inherits the clearing of the tables, so a test sees only the events it writes itself.
class RoomEventLogTest : public RoomDaoTest {
 protected:
  // Stores the row straight through the ORM handle, which lets a test choose time, node and site
  // freely. The defaults describe a room-level event: node 0, site 1, no user and no agent.
  void Event(const std::string& room, int64_t type, int64_t time, int64_t node = 0, int64_t site = 1,
             const std::string& user = "", const std::string& agent = "") {
    RtcClusterSiteRoomStatistic e;
    e.RoomID = room;
    e.EventType = type;
    e.Time = time;
    e.NodeID = node;
    e.SiteID = site;
    e.UserID = user;
    e.UserAgent = agent;
    ASSERT_TRUE(Db().Create(e).ok());
  }
};

TEST_F(RoomEventLogTest, MeetingListPaging) {
  // Times run from 1001 to 1025; odd ones belong to room1 and even ones to room0. The three events
  // after the loop each break one condition of the list and must not raise the total above 25.
  for (int64_t t = 1; t <= 25; ++t) Event("room" + std::to_string(t % 2), model::kRoomEventOpened, 1000 + t);
  Event("room1", model::kRoomEventOpened, 5000, /*node=*/3);     // no room-level record
  Event("room1", model::kRoomEventClosed, 5001);                 // no meeting
  Event("room1", model::kRoomEventOpened, 5002, 0, /*site=*/2);  // another site

  // Rows come newest first. Page 2 of size 10 skips 1025 to 1016 and starts at 1015, and page 3
  // has the last five, from 1005. Page 0 is treated as the first page, size 0 lifts the limit, and
  // a page past the end is empty.
  const struct {
    int64_t page, size;
    size_t rows;
    int64_t first;
  } cases[] = {{2, 10, 10, 1015}, {0, 10, 10, 1025}, {1, 0, 25, 1025}, {3, 10, 5, 1005}, {4, 10, 0, 0}};
  for (const auto& c : cases) {
    Result<Paged<RtcClusterSiteRoomStatistic>> got = dao.GetSiteRoomStatisticList("1", "", "", "", c.page, c.size);
    ASSERT_TRUE(got.ok()) << got.error();
    // The total counts every matching meeting, not the rows of the page, so it stays 25 even on
    // the empty page 4.
    EXPECT_EQ(got->total, 25) << "page " << c.page << " size " << c.size;
    ASSERT_EQ(got->list.size(), c.rows) << "page " << c.page << " size " << c.size;
    // The empty page has no first row, and front() on an empty vector is undefined.
    if (c.rows > 0) {
      EXPECT_EQ(got->list.front().Time, c.first);
    }
  }

  // Strict time bounds and the room-id pattern.
  Result<Paged<RtcClusterSiteRoomStatistic>> some = dao.GetSiteRoomStatisticList("1", "1010", "1015", "om1", 1, 0);
  ASSERT_TRUE(some.ok());
  // Between the bounds lie 1011 to 1014, as 1010 and 1015 themselves are excluded. "om1" matches
  // inside "room1", which leaves the odd times, newest first.
  EXPECT_EQ(Pluck(some->list, &RtcClusterSiteRoomStatistic::Time), (std::vector<int64_t>{1013, 1011}));
  EXPECT_EQ(some->total, 2);
}

TEST_F(RoomEventLogTest, EventLookups) {
  Event("r1", model::kRoomEventOpened, 100);
  Event("r1", model::kRoomEventOpened, 300);
  Event("r2", model::kRoomEventOpened, 200);
  Event("r1", model::kRoomEventClosed, 150);
  Event("r1", model::kRoomEventJoined, 110, 1, 1, "alice", "web");
  Event("r1", model::kRoomEventJoined, 120, 2, 1, "", "web");
  Event("r1", model::kRoomEventJoined, 130, 3, 1, "rec", "kelmo_record");
  Event("r1", model::kRoomEventJoined, 140, 4, 2, "bob", "web");
  Event("r1", model::kRoomEventLeft, 160, 1, 1, "alice");

  EXPECT_EQ(dao.GetSiteRoomStatisticByTypeTwo("1", "r1", 149)->Time, 150);
  // Nothing found is again a row with ID 0, not an error.
  EXPECT_EQ(dao.GetSiteRoomStatisticByTypeTwo("1", "r1", 150)->ID, 0) << "strictly after the time";

  // Empty arguments add no condition, so the opened events of both rooms come back, newest first.
  EXPECT_EQ(Pluck(*dao.GetSiteRoomStatisticByTypeOne("", "", ""), &RtcClusterSiteRoomStatistic::Time),
            (std::vector<int64_t>{300, 200, 100}));
  // The event at 100 is found with a lower bound of 100, so this range includes its start, unlike
  // the bounds of the paged list.
  EXPECT_EQ(Pluck(*dao.GetSiteRoomStatisticByTypeOne("r1", "100", "299"), &RtcClusterSiteRoomStatistic::Time),
            (std::vector<int64_t>{100}));
  EXPECT_EQ(Pluck(*dao.GetSiteRoomStatisticByTypeOne("r1", "100", ""), &RtcClusterSiteRoomStatistic::Time),
            (std::vector<int64_t>{300, 100}))
      << "one time alone adds no condition";
  // All four joins of r1 count here, the one from site 2 and the one without a user included.
  EXPECT_EQ(dao.GetSiteRoomStatisticByTypeThree("r1", "", "")->size(), 4u);
  // Gives the joins at 120, 130 and 140, so the upper bound is included too.
  EXPECT_EQ(dao.GetSiteRoomStatisticByTypeThree("r1", "115", "140")->size(), 3u);

  // Of the four joins, 120 has no user, 130 carries the agent kelmo_record and 140 is from site 2;
  // only 110 remains.
  EXPECT_EQ(Pluck(*dao.CheckSiteRoomStatisticByTypeThree("r1", "1", 0, 1000), &RtcClusterSiteRoomStatistic::Time),
            (std::vector<int64_t>{110}))
      << "services, events without user and other sites are left out";
  EXPECT_TRUE(dao.CheckSiteRoomStatisticByTypeThree("r1", "1", 111, 1000)->empty());

  // The leave event was written with node 1, so the last argument 1 finds it and 2 does not.
  EXPECT_EQ(Pluck(*dao.GetSiteRoomStatisticByTypeFour("r1", "1", 1), &RtcClusterSiteRoomStatistic::Time),
            (std::vector<int64_t>{160}));
  EXPECT_TRUE(dao.GetSiteRoomStatisticByTypeFour("r1", "1", 2)->empty());
}

TEST_F(RoomDaoTest, PinAndRecorderLookups) {
  EXPECT_EQ(dao.GetRtcClusterRoomBoxWithId("r1")->BoxCode, "");
  Exec(
      "INSERT INTO rtc_cluster_room_box (rid, room_id, box_code, site_id, device_addr) "
      "VALUES (3, 'r1', 'box-a', 2, 'r1')");
  // No rtc_room row exists for r1 yet, and the pin still counts. Only a room stored with a
  // different site rules it out, as the next step shows.
  Result<model::RtcClusterRoomBox> pin = dao.GetRtcClusterRoomBoxWithId("r1");
  EXPECT_EQ(pin->BoxCode, "box-a");
  EXPECT_EQ(pin->SiteID, 2);
  // A pin of another site than its room's steers nothing; the room's own does.
  AddRoom(Room("r1", "u1", 0, 3));
  EXPECT_EQ(dao.GetRtcClusterRoomBoxWithId("r1")->BoxCode, "");
  // Moves the room to the site of the pin; the pin row itself is unchanged and takes effect again.
  Exec("UPDATE rtc_room SET site_id = 2 WHERE room_id = 'r1'");
  EXPECT_EQ(dao.GetRtcClusterRoomBoxWithId("r1")->BoxCode, "box-a");

  // Recorder ids are text, so the sign of a missing recorder is an empty ID, not 0.
  EXPECT_EQ(dao.GetRtcRecorder("rec-1")->ID, "");
  model::RtcRecorder rec;
  rec.ID = "rec-1";
  rec.RoomID = "r1";
  rec.Name = "first";
  ASSERT_TRUE(Db().Create(rec).ok());
  EXPECT_EQ(dao.GetRtcRecorder("rec-1")->Name, "first");
}

// Every method hands a database error back, logged with its own text.
TEST(RoomDaoErrors, DatabaseErrorsComeBackWithTheirLogText) {
  RecordingHandle rec(platform::orm::Dialect::Mysql());
  // The object is const, so the table below compiles only while each method listed in it is const.
  const RoomDao dao;
  // Some methods return a Status and others a Result; this brings both to a Status, so that one
  // table can hold all the calls.
  auto st = [](const auto& r) { return r.status(); };
  // Each entry holds a name, the call and the text expected in the log. Several methods share a
  // text: UpdateRoomType, for example, logs "error UpdateRoom:". A changed log text therefore has
  // to be matched entry by entry.
  testing::ExpectFailures(
      rec,
      {
          {"CreateRoom", [&] { return dao.CreateRoom(RtcRoom{}); }, "error CreateRoom:gone"},
          {"UpdateRoom", [&] { return dao.UpdateRoom(RtcRoom{}); }, "error UpdateRoom:gone"},
          {"UpdateRoomPassword", [&] { return dao.UpdateRoomPassword("r", "p"); }, "error UpdateRoom:gone"},
          {"UpdateRoomType", [&] { return dao.UpdateRoomType("r", 2); }, "error UpdateRoom:gone"},
          {"UpdateRoomHost", [&] { return dao.UpdateRoomHost("r", "1"); }, "error UpdateRoomHost:gone"},
          {"UpdateRoomWithParams", [&] { return dao.UpdateRoomWithParams("", "", "", "", "r", 1, 1); },
           "error UpdateRoom:gone"},
          {"DeleteRoom", [&] { return dao.DeleteRoom("r"); }, "error DeleteRoom:gone"},
          {"DeleteRoomsWithSiteId", [&] { return dao.DeleteRoomsWithSiteId("1"); }, "error DeleteRoomsWithSiteId:gone"},
          {"GetRoomWithId", [&] { return st(dao.GetRoomWithId("r")); }, "error GetRoomWithId:gone"},
          {"GetRoomsWithSiteId", [&] { return st(dao.GetRoomsWithSiteId(1)); }, "error GetRoomsWithSiteId:gone"},
          {"GetRoomByUserId", [&] { return st(dao.GetRoomByUserId("u")); }, "error GetRoomByUserId:gone"},
          {"GetRoomWithOwnerIdAndRoomId", [&] { return st(dao.GetRoomWithOwnerIdAndRoomId("u", "r")); },
           "error GetRoomById:gone"},
          {"GetRoomMember", [&] { return st(dao.GetRoomMember("u")); }, "GetRoomMember:gone"},
          {"GetRoomMemberById", [&] { return st(dao.GetRoomMemberById("u")); }, "error GetRoomMember:gone"},
          {"InsertRoomMember", [&] { return dao.InsertRoomMember(RtcRoomMember{}); },
           "error Create InsertRoomMember:gone"},
          {"DeleteRoomMember", [&] { return dao.DeleteRoomMember("o", "r"); }, "error DeleteRoom:gone"},
          {"DeleteRoomMemberByRoomId", [&] { return dao.DeleteRoomMemberByRoomId("r"); }, "error DeleteRoom:gone"},
          {"GetSiteParams", [&] { return st(dao.GetSiteParams(1)); }, "error GetSiteParams:gone"},
          {"GetSingleRoomParams", [&] { return st(dao.GetSingleRoomParams("r")); }, "error GetSingleRoomParams:gone"},
          {"GetSingleRoomLockParams", [&] { return st(dao.GetSingleRoomLockParams("r")); },
           "error GetSingleRoomParams:gone"},
          {"GetSiteRoomStatisticList", [&] { return st(dao.GetSiteRoomStatisticList("1", "", "", "", 1, 10)); },
           "error GetSiteRoomStatisticList:gone"},
          {"GetSiteRoomStatisticByTypeTwo", [&] { return st(dao.GetSiteRoomStatisticByTypeTwo("1", "r", 1)); },
           "error GetSiteRoomStatistic"},
          {"GetSiteRoomStatisticByTypeOne", [&] { return st(dao.GetSiteRoomStatisticByTypeOne("r", "", "")); },
           "error GetSiteRoomStatisticByTypeOne"},
          {"GetSiteRoomStatisticByTypeThree", [&] { return st(dao.GetSiteRoomStatisticByTypeThree("r", "", "")); },
           "error GetSiteRoomStatisticByTypeOne"},
          {"CheckSiteRoomStatisticByTypeThree",
           [&] { return st(dao.CheckSiteRoomStatisticByTypeThree("r", "1", 0, 1)); },
           "error GetSiteRoomStatisticByTypeOne"},
          {"GetSiteRoomStatisticByTypeFour", [&] { return st(dao.GetSiteRoomStatisticByTypeFour("r", "1", 1)); },
           "error GetSiteRoomStatisticByTypeOne:gone"},
          {"GetRtcClusterRoomBoxWithId", [&] { return st(dao.GetRtcClusterRoomBoxWithId("r")); },
           "error GetRtcClusterRoomBoxWithId:gone"},
          {"GetRtcRecorder", [&] { return st(dao.GetRtcRecorder("1")); }, "error GetRtcRecorder :gone"},
      });

  // The type lookup folds an error into nothing, but still logs it.
  LogCapture log;
  rec.Fail("gone", 1);
  // The optional has no room for an error, so a caller cannot tell a failing database from an
  // absent room; the log line is the only trace.
  EXPECT_FALSE(dao.GetRoomByType("r").has_value());
  EXPECT_NE(log.Text().find("error GetRoomWithId:gone"), std::string::npos);
}

TEST(RoomDaoOracle, KeyConditionsSpeltForOracle) {
  RecordingHandle rec(platform::orm::Dialect::Oracle());
  RoomDao dao;
  (void)dao.GetSingleRoomLockParams("r1");
  (void)dao.SetSiteParams("7", {{"is_lock", "1"}});
  (void)dao.SetSingleRoomParams("r1", "7", {{"is_lock", "1"}});
  // The results of the three calls are dropped, since only the SQL text matters. One select, then
  // a delete and an insert for the single name in each map, make five statements.
  const std::vector<std::string> sql = rec.Sql();
  // This has to be an ASSERT, because the lines below index the vector.
  ASSERT_EQ(sql.size(), 5u);
  // The column is quoted as "key" here, where MariaDB takes backticks. The NOT EXISTS part drops a
  // parameter row whose room is stored under another site, and the limit is written as FETCH NEXT.
  EXPECT_EQ(sql[0],
            "SELECT * FROM rtc_single_room_params WHERE (room_id = :1) AND (\"key\" = :2) AND (NOT EXISTS "
            "(SELECT 1 FROM rtc_room WHERE rtc_room.room_id = :3 AND rtc_room.site_id <> "
            "rtc_single_room_params.site_id)) ORDER BY id FETCH NEXT 1 ROWS ONLY");
  EXPECT_EQ(sql[1], "DELETE FROM rtc_site_room_params WHERE (site_id = :1) AND (\"key\" = :2)");
  EXPECT_EQ(sql[2], "INSERT INTO rtc_site_room_params (site_id,\"key\",value) VALUES (:1,:2,:3)");
  // The delete names both room and key, so neither the other parameters of the room nor other
  // rooms are touched before the insert.
  EXPECT_EQ(sql[3], "DELETE FROM rtc_single_room_params WHERE (room_id = :1) AND (\"key\" = :2)");
  EXPECT_EQ(sql[4], "INSERT INTO rtc_single_room_params (room_id,site_id,\"key\",value) VALUES (:1,:2,:3,:4)");
}

}  // namespace
}  // namespace kelmoadmin::dao
