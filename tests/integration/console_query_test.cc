// The console's meeting records, invitation records, room statistics and
// open rooms over HTTP, against MariaDB and the fake cluster service, with
// the console's role and site rules.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "support/handler_fixture.h"

namespace kelmoadmin::controller::handler {
namespace {

using model::RtcClusterSiteRoomStatistic;
using testsupport::FakeReply;
using testsupport::Params;

// Call puts this in front of its path, so the tests name the rest of the route only.
constexpr const char* kCluster = "/kelmoadmin/cluster";

// Sites 5 and 6 are siblings below site 1, so neither lies in the other's reach. The two sessions
// stand for the two kinds of caller: one bound to site 5 and one that sees all sites.
class ConsoleQuery : public testsupport::HandlerSuite {
 protected:
  void SetUp() override {
    HandlerSuite::SetUp();
    SeedSite(1, 0);
    SeedSite(5, 1);
    SeedSite(6, 1);
    // The last argument is the role. Role 4 may use these lists within its site; 8 is the bit that
    // lifts the site limit.
    site_admin = Login(SeedUser(5, "admin5@example.com", 4));
    platform = Login(SeedUser(1, "root@example.com", 8));
  }
  // Stores one row of the event log from which meetings and statistics are worked out. The tests
  // use type 1 for opening a meeting, 2 for closing it, 3 for a participant joining and 4 for
  // leaving. The defaults suit types 1 and 2, which name no participant.
  static void Event(const std::string& room, int64_t site, int64_t type, int64_t time, int64_t node = 0,
                    const std::string& user = "", const std::string& agent = "") {
    RtcClusterSiteRoomStatistic e;
    e.RoomID = room;
    e.SiteID = site;
    e.EventType = type;
    e.Time = time;
    e.NodeID = node;
    e.UserID = user;
    e.UserName = user.empty() ? "" : "name-" + user;
    e.UserAgent = agent;
    e.BoxCode = "b1";
    e.Topic = "topic " + room;
    // A fixed text that is not empty, so that an empty description in an answer must have been
    // made by the handler.
    e.Description = "stored text";
    Insert(e);
  }
  // The parameters are taken by value: putting session_id in front leaves the caller's list as it
  // was, and the tables below go on to use theirs as labels.
  static testsupport::Reply Call(const std::string& path, const std::string& session, Params q = {}) {
    q.insert(q.begin(), {"session_id", session});
    return Get(std::string(kCluster) + path, q);
  }

  // Session ids, set anew by SetUp for each test.
  std::string site_admin, platform;
};

TEST_F(ConsoleQuery, MeetingRecordsWithEndsLengthsAndParticipants) {
  // r1: two meetings; the close event of the later one was stored first.
  Event("r1", 5, 2, 1900);
  // Meetings must be paired by time, not by the order of storing. The opening at 1000 belongs to
  // the close at 1600 and the one at 1700 to the close at 1900, although the row for 1900 was
  // stored before them all.
  Event("r1", 5, 1, 1000);
  Event("r1", 5, 3, 1100, 1, "u1", "win");
  Event("r1", 5, 3, 1200, 2, "u2", "android");
  Event("r1", 5, 3, 1300, 3, "rec", "kelmo_record");  // the platform's own service
  Event("r1", 5, 3, 1350, 4, "", "web");              // no user id
  // Only u1 and u2 leave. The recording service and the join without a user id have no leave
  // event, and the meeting is still expected to end at 1600.
  Event("r1", 5, 4, 1500, 1, "u1");
  Event("r1", 5, 4, 1550, 2, "u2");
  Event("r1", 5, 2, 1600);
  Event("r1", 5, 1, 1700);
  // r2: one participant never left.
  Event("r2", 5, 1, 2000);
  Event("r2", 5, 3, 2100, 7, "u7", "ios");
  Event("r2", 5, 2, 2500);
  // r3: still open. r9: another site's meeting.
  Event("r3", 5, 1, 3000);
  Event("r9", 6, 1, 3500);

  // Newest opening first. The four are r3, r2 and twice r1; r9 belongs to site 6 and is not
  // counted.
  auto r = Call("/meeting/get_meeting_record_list", site_admin, {{"site_id", "5"}});
  ASSERT_EQ(r.Ret(), 0) << r.body;
  EXPECT_EQ(r.At("total_number"), 4);
  const auto& list = r.Data().as_array();
  ASSERT_EQ(list.size(), 4u);
  struct Want {
    const char* room;
    int64_t time, end, duration, users;
  };
  // The lengths are end minus opening: 1900 - 1700 = 200 and 1600 - 1000 = 600. An end of 0 marks
  // a meeting not taken as ended: r3 has no close event, and r2 has one at 2500 but a participant,
  // u7, without a leave event. The first r1 meeting counts two users, as the service and the
  // nameless join are left out.
  const Want want[] = {
      {"r3", 3000, 0, 0, 0}, {"r2", 2000, 0, 0, 1}, {"r1", 1700, 1900, 200, 0}, {"r1", 1000, 1600, 600, 2}};
  for (size_t i = 0; i < 4; ++i) {
    const auto& m = list[i].as_object();
    EXPECT_EQ(m.at("room_id"), want[i].room) << i;
    EXPECT_EQ(m.at("time"), want[i].time) << i;
    EXPECT_EQ(m.at("end_time"), want[i].end) << i;
    EXPECT_EQ(m.at("duration"), want[i].duration) << i;
    EXPECT_EQ(m.at("user_number"), want[i].users) << i;
  }
  // A meeting row: the opening event without "id", "description" empty.
  std::vector<std::string> keys;
  // Iterating over the object follows the order in which keys were added, so this comparison fixes
  // the order of the members as well as their names. The three computed ones stand last.
  for (const auto& kv : list[3].as_object()) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"room_id", "user_id", "user_name", "node_id", "event_type", "time",
                                            "user_agent", "box_code", "site_id", "room_type", "topic", "description",
                                            "end_time", "duration", "user_number"}));
  EXPECT_EQ(list[3].at("description"), "");
  EXPECT_EQ(list[3].at("topic"), "topic r1");

  // The total counts the matching meetings whatever the page: page 2 of 3 rows holds the one left
  // of 4. In the overflow row two full pages are skipped, 2 * 4611686018427387904, one more than a
  // signed 64-bit number can hold. Unusable paging values fall back to a first page that holds all
  // four.
  const struct {
    Params q;
    size_t rows;  // 0: "data" is null
    int64_t total;
  } pages[] = {
      {{{"site_id", "5"}, {"pagesize", "2"}, {"currpage", "2"}}, 2, 4},
      {{{"site_id", "5"}, {"pagesize", "3"}, {"currpage", "2"}}, 1, 4},
      {{{"site_id", "5"}, {"pagesize", "2"}, {"currpage", "9"}}, 0, 4},
      // An offset beyond every number is a page beyond every row.
      {{{"site_id", "5"}, {"pagesize", "4611686018427387904"}, {"currpage", "3"}}, 0, 4},
      {{{"site_id", "5"}, {"pagesize", "x"}, {"currpage", "-3"}}, 4, 4},
      {{{"site_id", "5"}, {"room_id", "r1"}}, 2, 2},
      {{{"site_id", "5"}, {"start_time", "1000"}, {"end_time", "2500"}}, 2, 2},
      {{{"site_id", "7"}}, 0, 0},
  };
  for (const auto& p : pages) {
    // The platform session is used because one row asks for site 7, which the site administrator
    // may not name. That site was not seeded, and the answer is an empty list, not an error.
    r = Call("/meeting/get_meeting_record_list", platform, p.q);
    const std::string label = testsupport::EncodeParams(p.q);
    ASSERT_EQ(r.Ret(), 0) << label << " " << r.body;
    EXPECT_EQ(r.At("total_number"), p.total) << label;
    // An empty page is null here, with the total kept.
    if (p.rows == 0) {
      EXPECT_TRUE(r.Data().is_null()) << label << " " << r.body;
    } else {
      EXPECT_EQ(r.Data().as_array().size(), p.rows) << label;
    }
  }
  EXPECT_EQ(Call("/meeting/get_meeting_record_list", site_admin).body, R"({"msg":"args required","ret":10001})");
  EXPECT_EQ(Call("/meeting/get_meeting_record_list", site_admin, {{"site_id", "6"}}).Ret(), 10302);
  // The same site that was just refused is open to the platform session, which finds r9.
  EXPECT_EQ(Call("/meeting/get_meeting_record_list", platform, {{"site_id", "6"}}).At("total_number"), 1);
  // Belonging to the site is not enough: with role 1 the user is refused its own site's meetings.
  const std::string member = Login(SeedUser(5, "member@example.com", 1));
  EXPECT_EQ(Call("/meeting/get_meeting_record_list", member, {{"site_id", "5"}}).Ret(), 10302);
}

TEST_F(ConsoleQuery, InvitationsNewestFirstInPagesOfFifteen) {
  SeedRoom(5, "r5");
  SeedRoom(6, "r6");
  // The remainders set the numbers expected below: 5 of the 20 calls go to r6 and 15 to r5, and 10
  // have type 2. The time grows with i, so c20 is the newest.
  for (int i = 1; i <= 20; ++i) {
    model::RtcInviteRecord v;
    v.CallID = fmt::format("c{}", i);
    v.RoomID = i % 4 == 0 ? "r6" : "r5";
    v.UserName = "user" + std::to_string(i);
    v.InviteTime = 1000 + i;
    v.InviteType = i % 2 == 0 ? 2 : 3;
    Insert(v);
  }
  auto r = Call("/meeting/get_invite_record_info", platform);
  ASSERT_EQ(r.Ret(), 0) << r.body;
  EXPECT_EQ(r.At("total"), 20);
  ASSERT_EQ(r.Data().as_array().size(), 15u);
  EXPECT_EQ(r.Data().as_array()[0].at("call_id"), "c20");
  // Fifteen rows down from c20 end at c6.
  EXPECT_EQ(r.Data().as_array()[14].at("call_id"), "c6");

  // The page is named by "pagenum" here, not "currpage". A page size of 0 and a page that is no
  // number give the first fifteen rows; page 2 holds the remaining five. Asking for another site's
  // room is not refused but finds nothing.
  const struct {
    const std::string* session;
    Params q;
    size_t rows;
    int64_t total;
  } cases[] = {
      {&platform, {{"pagesize", "0"}, {"pagenum", "x"}}, 15, 20},
      {&platform, {{"pagenum", "2"}}, 5, 20},
      {&platform, {{"invite_type", "2"}}, 10, 10},
      {&platform, {{"room_id", "r6"}}, 5, 5},
      {&platform, {{"pagenum", "4611686018427387904"}}, 0, 20},
      // Without the platform administrator's bit: the own site's rooms only.
      {&site_admin, {}, 15, 15},
      {&site_admin, {{"room_id", "r6"}}, 0, 0},
  };
  for (const auto& c : cases) {
    r = Call("/meeting/get_invite_record_info", *c.session, c.q);
    const std::string label = testsupport::EncodeParams(c.q);
    ASSERT_EQ(r.Ret(), 0) << label;
    EXPECT_EQ(r.At("total"), c.total) << label;
    // Unlike the meeting list, this one sends an empty array for a page without rows. The check is
    // fatal because as_array would throw on anything else.
    ASSERT_TRUE(r.Data().is_array()) << label << " " << r.body;
    EXPECT_EQ(r.Data().as_array().size(), c.rows) << label;
  }
}

TEST_F(ConsoleQuery, RoomStatisticsCountMeetingsAndClientKinds) {
  SeedRoom(5, "r1");
  SeedRoom(5, "quiet");
  SeedRoom(6, "r6");
  Event("r1", 5, 1, 1000);
  Event("r1", 5, 1, 2000);
  // Two "win" joins make pc_cnt 2 and "android" makes android_cnt 1. The recording service, which
  // the meeting list leaves out of its user number, is counted here under other_cnt.
  for (const char* agent : {"win", "win", "android", "kelmo_record"}) Event("r1", 5, 3, 1500, 1, "u", agent);
  Event("r1", 5, 3, 9000, 1, "u", "web");  // outside the window below
  Event("r6", 6, 1, 1000);
  Event("r6", 6, 3, 1100, 1, "u", "box");

  auto r = Call("/room/get_statistic_info", site_admin, {{"room_id", "r1"}, {"start_time", "0"}, {"end_time", "5000"}});
  // Both openings, at 1000 and 2000, fall into the window, while the web join at 9000 does not and
  // leaves web_cnt at 0.
  EXPECT_EQ(r.body, R"({"data":{"android_cnt":1,"box_cnt":0,"ios_cnt":0,"meeting_total":2,"other_cnt":1,)"
                    R"("pc_cnt":2,"user_cnt":0,"web_cnt":0},"msg":"success","ret":0})");
  // Only start_time: no window.
  r = Call("/room/get_statistic_info", site_admin, {{"room_id", "r1"}, {"start_time", "5000"}});
  // The web join at 9000 is counted again, since no end time cuts it off.
  EXPECT_EQ(r.Data().at("web_cnt"), 1) << r.body;
  // A room that exists but has no events gives an empty object and not a row of zeros; a room that
  // does not exist is an error.
  EXPECT_EQ(Call("/room/get_statistic_info", site_admin, {{"room_id", "quiet"}}).body,
            R"({"data":{},"msg":"success","ret":0})");
  EXPECT_EQ(Call("/room/get_statistic_info", site_admin, {{"room_id", "nope"}}).body,
            R"({"msg":"room_id not exist","ret":10103})");
  // Another site's room is one the site administrator cannot name; its
  // counts of all rooms are its site's.
  EXPECT_EQ(Call("/room/get_statistic_info", site_admin, {{"room_id", "r6"}}).Ret(), 10103);
  // Without a room_id the counts are summed over the rooms the caller may see: the two meetings of
  // r1 here, and those plus the one in r6 for the platform.
  EXPECT_EQ(Call("/room/get_statistic_info", site_admin).Data().at("meeting_total"), 2);
  r = Call("/room/get_statistic_info", platform);
  EXPECT_EQ(r.Data().at("meeting_total"), 3) << r.body;
  EXPECT_EQ(r.Data().at("box_cnt"), 1);
  EXPECT_EQ(Call("/room/get_statistic_info", platform, {{"room_id", "r6"}}).Data().at("meeting_total"), 1);
}

// Without bit 8 the meeting, invitation and statistics lists show the user's
// own site and its child sites, as the console's other routes do.
TEST_F(ConsoleQuery, ListsShowTheOwnAndTheChildSites) {
  SeedSite(8, 5);  // a child site of site 5
  // Role 2 at the child site, to show that the reach goes down the tree and not up.
  const std::string child_admin = Login(SeedUser(8, "admin8@example.com", 2));
  // Each room gets the same data, one meeting, one "win" join and one invitation, so a meeting
  // total equals the number of sites the caller sees.
  for (const auto& [room, site] : {std::pair{"r5", 5}, std::pair{"r8", 8}, std::pair{"r6", 6}}) {
    SeedRoom(site, room);
    Event(room, site, 1, 1000);
    Event(room, site, 3, 1100, 1, "u", "win");
    model::RtcInviteRecord v;
    v.CallID = room;  // one call per room
    v.RoomID = room;
    // Gives 1005, 1008 and 1006, which puts the newest-first order at r8, r6, r5 and not in the
    // order of storing.
    v.InviteTime = 1000 + site;
    Insert(v);
  }
  // Returns the rooms in the order of the answer, so that comparing the vectors checks both the
  // selection and the sorting.
  auto invites = [&](const std::string& session) {
    std::vector<std::string> rooms;
    auto r = Call("/meeting/get_invite_record_info", session);
    EXPECT_EQ(r.Ret(), 0) << r.body;
    if (r.Data().is_array())
      for (const auto& v : r.Data().as_array()) rooms.emplace_back(v.at("room_id").as_string());
    return rooms;
  };
  auto meetings = [&](const std::string& session, const std::string& site) {
    return Call("/meeting/get_meeting_record_list", session, {{"site_id", site}});
  };
  // An empty room leaves the parameter out altogether, which asks for the counts of all visible
  // rooms.
  auto statistic = [&](const std::string& session, const std::string& room) {
    return Call("/room/get_statistic_info", session, room.empty() ? Params{} : Params{{"room_id", room}});
  };

  // The parent's administrator: sites 5 and 8.
  EXPECT_EQ(invites(site_admin), (std::vector<std::string>{"r8", "r5"}));
  EXPECT_EQ(meetings(site_admin, "8").At("total_number"), 1);
  EXPECT_EQ(meetings(site_admin, "6").Ret(), 10302);
  EXPECT_EQ(statistic(site_admin, "").Data().at("meeting_total"), 2);
  EXPECT_EQ(statistic(site_admin, "r8").Data().at("pc_cnt"), 1);
  EXPECT_EQ(statistic(site_admin, "r6").Ret(), 10103);
  // The child's administrator: site 8 alone.
  EXPECT_EQ(invites(child_admin), (std::vector<std::string>{"r8"}));
  EXPECT_EQ(meetings(child_admin, "8").At("total_number"), 1);
  // The child's administrator is refused its parent site, although the parent's may list the
  // child.
  EXPECT_EQ(meetings(child_admin, "5").Ret(), 10302);
  EXPECT_EQ(statistic(child_admin, "").Data().at("meeting_total"), 1);
  EXPECT_EQ(statistic(child_admin, "r5").Ret(), 10103);
  // Bit 8: every site.
  EXPECT_EQ(invites(platform), (std::vector<std::string>{"r8", "r6", "r5"}));
  EXPECT_EQ(statistic(platform, "").Data().at("meeting_total"), 3);
}

TEST_F(ConsoleQuery, OpenRoomsAskEveryUsableBoxOfTheUsersSite) {
  model::RtcUser user = SeedUser(5, "host@example.com", 1);
  user.RoomID = "own";
  Exec("UPDATE rtc_user SET room_id = 'own' WHERE id = " + std::to_string(user.ID));
  // The request needs the user's room to be pinned; without such a pin it is refused, as the user
  // "lonely" shows further down.
  model::RtcClusterRoomBox pin;
  pin.RoomID = "own";
  pin.BoxCode = "b1";
  pin.SiteID = 5;
  Insert(pin);
  // Status stays at 1, so the online flag alone decides whether a box of the right site is usable.
  auto box = [](const std::string& code, int64_t site, int64_t online) {
    model::RtcClusterBox b;
    b.Code = code;
    b.Status = 1;
    b.OnlineStatus = online;
    b.SiteID = site;
    Insert(b);
  };
  box("b1", 5, 1);
  box("b2", 5, 0);  // not usable
  box("b6", 6, 1);
  model::RtcRoom open = SeedRoom(5, "r1");
  // 130 is 128 + 2, so the bit that marks r1 for the list is set. The start time of 5 is there to
  // be replaced by the init_time from the cluster.
  Exec("UPDATE rtc_room SET room_type = 130, start_time = 5 WHERE room_id = 'r1'");
  SeedRoom(5, "plain");  // lacks the bit 128
  // This answer stays in force for later requests, while the ones below are used up once each, in
  // order: first r1, then plain. The ids are taken from the values of the objects, whose keys
  // differ on purpose of the check.
  Cluster().OnCommand("room", "get_room_ids", FakeReply::Text(R"([{"a":"r1"},{"b":"plain"}])"));
  Cluster().OnceCommand("room", "get_room_info_and_user",
                        FakeReply::Text(R"([{"room_id":"r1","init_time":1700000000,"room_extend_id":"x",)"
                                        R"("user_list":[{"user_name":"ann","node_id":3,"user_id":"u1"},)"
                                        R"({"user_name":"bob","node_id":4,"user_id":"u2"}]}])"));
  Cluster().OnceCommand("room", "get_room_info_and_user", FakeReply::Text(R"([{"room_id":"plain"}])"));

  const std::string uid = std::to_string(user.ID);
  auto r = Call("/room/get_open_rooms", site_admin, {{"user_id", uid}});
  ASSERT_EQ(r.Ret(), 0) << r.body;
  ASSERT_EQ(r.Data().as_array().size(), 1u) << r.body;
  const auto& entry = r.Data().as_array()[0].as_object();
  EXPECT_FALSE(entry.contains("id"));
  EXPECT_EQ(entry.at("room_id"), "r1");
  // The cluster's init_time wins over the 5 stored in the room row.
  EXPECT_EQ(entry.at("start_time"), 1700000000);
  // Counts the entries of user_list, which is itself passed on unchanged.
  EXPECT_EQ(entry.at("user_cnt"), 2);
  EXPECT_EQ(entry.at("user_list"), boost::json::parse(R"([{"user_name":"ann","node_id":3,"user_id":"u1"},)"
                                                      R"({"user_name":"bob","node_id":4,"user_id":"u2"}])"));
  EXPECT_EQ(std::prev(entry.end())->key(), "user_cnt");

  const auto calls = Cluster().Calls("CommonUseRequest");
  // One request for the list of ids and one for the details of each of the two ids, all to b1. The
  // details of "plain" are fetched too, although the room is missing from the answer.
  ASSERT_EQ(calls.size(), 3u);
  for (const auto& call : calls) {
    EXPECT_EQ(call.site_id, "1") << "the room commands always name the root site";
    EXPECT_EQ(call.box_code, "b1");
  }
  EXPECT_EQ(calls[0].command, boost::json::parse(R"({"rpc_type":"room","cmd":"get_room_ids","data":{}})"));
  EXPECT_EQ(calls[1].command,
            boost::json::parse(R"({"rpc_type":"room","cmd":"get_room_info_and_user","data":{},"room_id":"r1"})"));

  // Room details of the wrong form end the request.
  Cluster().OnceCommand("room", "get_room_info_and_user", FakeReply::Text(R"([{"room_id":5}])"));
  // The list of ids still comes from the standing answer above. A room_id that is a number and not
  // text fails the whole request, where a box that gives no answer is passed over.
  EXPECT_EQ(Call("/room/get_open_rooms", site_admin, {{"user_id", uid}}).body,
            R"({"msg":"error unmarsha1 result","ret":11402})");
  // A box that does not answer adds nothing.
  Cluster().ClearScript();
  // The script was cleared first, since the earlier standing answer would otherwise still be there
  // for this command.
  Cluster().OnCommand("room", "get_room_ids", FakeReply::Status(500));
  EXPECT_EQ(Call("/room/get_open_rooms", site_admin, {{"user_id", uid}}).body,
            R"({"data":[],"msg":"success","ret":0})");

  model::RtcUser lonely = SeedUser(5, "lonely@example.com", 1);
  model::RtcUser stranger = SeedUser(6, "stranger@example.com", 1);
  // The stranger shares the pinned room "own", so the pin check cannot be what refuses it below:
  // the site administrator gets 10302 because the user belongs to site 6.
  Exec("UPDATE rtc_user SET room_id = 'own' WHERE id = " + std::to_string(stranger.ID));
  EXPECT_EQ(Call("/room/get_open_rooms", site_admin, {{"user_id", std::to_string(lonely.ID)}}).Ret(), 10001)
      << "the user's room is not dispatched";
  EXPECT_EQ(Call("/room/get_open_rooms", site_admin, {{"user_id", "999999"}}).Ret(), 10101);
  EXPECT_EQ(Call("/room/get_open_rooms", site_admin).Ret(), 10001);
  EXPECT_EQ(Call("/room/get_open_rooms", site_admin, {{"user_id", std::to_string(stranger.ID)}}).Ret(), 10302);
  Cluster().ClearScript();
  // The recorded calls are dropped so that the count below covers the next request alone.
  Cluster().ClearCalls();
  r = Call("/room/get_open_rooms", platform, {{"user_id", std::to_string(stranger.ID)}});
  EXPECT_EQ(r.body, R"({"data":[],"msg":"success","ret":0})");
  ASSERT_EQ(Cluster().Calls("CommonUseRequest").size(), 1u);
  // The box follows from the user's site, 6, and not from the pin, which names b1.
  EXPECT_EQ(Cluster().Calls("CommonUseRequest")[0].box_code, "b6");
}

}  // namespace
}  // namespace kelmoadmin::controller::handler
