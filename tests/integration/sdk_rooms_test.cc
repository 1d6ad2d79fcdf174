// The SDK's rooms and participants against real servers and the fake
// cluster: room rows and their flags, the participant, kick and close
// commands at the pinned box, the open-room listing of the root site's
// boxes, and every handler keeping to the caller's own site.
#include <gtest/gtest.h>

#include <string>

#include <boost/json.hpp>

#include "support/handler_fixture.h"

namespace kelmoadmin {
namespace {

using testsupport::FakeReply;
using testsupport::Params;
using testsupport::Reply;

// Each route below is appended to this prefix, so every path given to Sdk or PostForm has to start
// with a slash.
const std::string kSdk = "/kelmoadmin/sdkapi/v2";

// Fixture for the room routes. A test writes room rows, pins and boxes straight into the database,
// sends a request under one of the four tokens, and then compares the answer, the stored row and
// the calls the fake cluster recorded. Checking the recorded calls matters as much as checking the
// answer: many cases require that a refusal comes before the cluster is asked at all.
class SdkRooms : public testsupport::HandlerSuite {
 protected:
  void SetUp() override {
    HandlerSuite::SetUp();
    token3_ = Token(SeedSite(3).account);
    token2_ = Token(SeedSite(2).account);
    // One root account gets two tokens that differ only in scope, so a test comparing root_ with
    // root_login_ shows what the scope alone decides.
    const Site root = SeedSite(1, 0);
    root_ = Token(root.account);
    root_login_ = Token(root.account, controller::handler::TokenScope::kLogin);
  }

  // The list is taken by value and the token is added to that copy. A table row can therefore be
  // sent again under another token without piling up two token parameters.
  static Params With(const std::string& token, Params p) {
    p.emplace_back("token", token);
    return p;
  }
  // Sends a GET with the token among the query parameters. Tests that want the POST form of a
  // route call PostForm together with With instead.
  Reply Sdk(const std::string& path, const std::string& token, const Params& p) {
    return Get(kSdk + path, With(token, p));
  }
  // Reads the stored row back past the handlers. It returns a value, so it cannot use ASSERT,
  // which needs a void function: a missing row is recorded as a failure and the caller goes on
  // with a default room.
  model::RtcRoom Room(const std::string& room_id) {
    auto r = Db().Table("rtc_room").Where("room_id = ?", room_id).First<model::RtcRoom>();
    EXPECT_TRUE(r.ok());
    return r.ok() ? r.value() : model::RtcRoom{};
  }
  // Writes the pin that ties a room to a box. The pin has a site of its own, separate from the one
  // in the room row, so a test can make the two disagree, as Participants does with site 7 against
  // a room of site 3. DeviceAddr repeats the room id.
  void Pin(const std::string& room_id, const std::string& box, int64_t site) {
    model::RtcClusterRoomBox pin;
    pin.RoomID = room_id;
    pin.DeviceAddr = room_id;
    pin.BoxCode = box;
    pin.SiteID = site;
    Insert(pin);
  }
  // Inserts a box with Status and OnlineStatus both 1, which the room listing takes as usable. The
  // listing test then sets online_status to 0 on one box to drop it from the round.
  void Box(const std::string& code, int64_t site) {
    model::RtcClusterBox b;
    b.Code = code;
    b.Name = code;
    b.Status = 1;
    b.OnlineStatus = 1;
    b.SiteID = site;
    Insert(b);
  }

  std::string token3_, token2_, root_, root_login_;
};

// Only the exact lowercase text "true" switches a flag on. Recording sets 0x20 and voice
// activation sets 0x1000, so both together store 0x1020; "TRUE", "True", "1" and "yes" leave the
// bits at 0.
TEST_F(SdkRooms, CreatedRoomsCarryTheirFlagsAndReadBack) {
  const struct {
    const char* record;
    const char* voice;
    int64_t room_type;
  } rows[] = {
      {"", "", 0},      {"true", "", 0x20}, {"", "true", 0x1000}, {"true", "true", 0x1020},
      {"TRUE", "1", 0}, {"yes", "True", 0},
  };
  // Numbers the rows from 1, giving room-1 to room-6, because an id that is already taken would be
  // refused. It also marks the first row, the one that sends "true" for transcoding; the rest send
  // "1" and must store 0.
  int n = 0;
  for (const auto& row : rows) {
    const std::string id = "room-" + std::to_string(++n);
    Reply r = Sdk("/room/create", token3_,
                  {{"room_id", id},
                   {"topic", "weekly"},
                   {"user_id", "u7"},
                   {"start_time", "1700000000"},
                   {"enable_auto_cloud_recording", row.record},
                   {"enable_voice_activated", row.voice},
                   {"enable_transcode_video", n == 1 ? "true" : "1"}});
    ASSERT_EQ(r.Ret(), 0) << r.body;
    // The body is compared as text, so the order of the keys counts here as well as their values.
    EXPECT_EQ(r.body, R"({"msg":"success","ret":0,"room_id":")" + id + R"("})");
    model::RtcRoom room = Room(id);
    EXPECT_EQ(room.RoomType, row.room_type) << id;
    EXPECT_EQ(room.SiteID, 3);
    EXPECT_EQ(room.RoomExtendID, id);
    EXPECT_EQ(room.OwnerID, "u7");
    // The request has no host parameter: the host is filled from user_id, the same as the owner.
    EXPECT_EQ(room.HostID, "u7");
    EXPECT_EQ(room.StartTime, 1700000000);
    // No limits were sent, so these three values are what the create route fills in by itself.
    EXPECT_EQ(room.AttendeeMax, 9999);
    EXPECT_EQ(room.MaxVideo, 9999);
    EXPECT_EQ(room.MaxAudio, 9999);
    EXPECT_EQ(room.IsTranscodeVideo, n == 1 ? 1 : 0);
    EXPECT_EQ(room.IsHostRoom, "0");
    EXPECT_FALSE(room.CreateTime.empty());

    Reply read = Sdk("/room/read", token3_, {{"room_id", id}});
    ASSERT_EQ(read.Ret(), 0) << read.body;
    const auto& d = read.Data().as_object();
    EXPECT_EQ(d.at("room_id").as_string(), id);
    EXPECT_EQ(d.at("user_id").as_string(), "u7");
    EXPECT_EQ(d.at("topic").as_string(), "weekly");
    // The read route turns the stored bits back into booleans. For 0x1020 both are true, for 0x20
    // only recording is. No row sets 0x80, the bit behind enable_auto_avc, so that one stays false
    // throughout.
    EXPECT_EQ(d.at("enable_auto_cloud_recording").as_bool(), (row.room_type & 0x20) != 0);
    EXPECT_EQ(d.at("enable_voice_activated").as_bool(), (row.room_type & 0x1000) != 0);
    EXPECT_FALSE(d.at("enable_auto_avc").as_bool());
  }
}

// A room id alone is refused, while a topic alone is accepted and gets a drawn id, so the topic is
// the parameter that cannot be left out.
TEST_F(SdkRooms, CreateRefusals) {
  Reply r = Sdk("/room/create", token3_, {{"room_id", "r1"}});
  EXPECT_EQ(r.body, R"({"msg":"request params required","ret":40002})");
  EXPECT_EQ(Count("rtc_room"), 0);

  // A drawn id has 11 digits; creating it again is refused.
  r = PostForm(kSdk + "/room/create", With(token3_, {{"topic", "t"}}));
  ASSERT_EQ(r.Ret(), 0) << r.body;
  const std::string id(r.At("room_id").as_string());
  ASSERT_EQ(id.size(), 11u);
  EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos);
  // The id was created by site 3 and is now tried by site 2: room ids are unique across sites, not
  // within one, and the refusal leaves the single row in place.
  r = Sdk("/room/create", token2_, {{"topic", "t"}, {"room_id", id}});
  EXPECT_EQ(r.body, R"({"msg":"room_id exist","ret":40005})");
  EXPECT_EQ(Count("rtc_room"), 1);
}

// Follows one room through update, read and delete. The seeded type 162 holds three bits so that a
// change of the recording bit can be told apart from an overwrite of the whole value.
TEST_F(SdkRooms, UpdateReadDelete) {
  model::RtcRoom seeded = SeedRoom(3, "r1", "owner");
  Exec("UPDATE rtc_room SET room_type = 162 WHERE room_id = 'r1'");  // 0x80 | 0x20 | 0x2

  // Any value but "true" or "false" keeps the bits; an absent topic empties it.
  Reply r = Sdk("/room/update", token3_, {{"room_id", "r1"}, {"enable_auto_cloud_recording", "TRUE"}});
  EXPECT_EQ(r.body, R"({"msg":"success","ret":0})");
  EXPECT_EQ(Room("r1").RoomType, 162);
  EXPECT_EQ(Room("r1").Topic, "");
  // The seeded owner was "owner". An update without user_id empties it, just as it empties the
  // topic, so a caller has to send both each time to keep them.
  EXPECT_EQ(Room("r1").OwnerID, "");

  r = Sdk("/room/update", token3_,
          {{"room_id", "r1"}, {"topic", "new"}, {"user_id", "u9"}, {"enable_auto_cloud_recording", "false"}});
  ASSERT_EQ(r.Ret(), 0) << r.body;
  model::RtcRoom room = Room("r1");
  // 162 less 0x20 is 130: "false" clears the recording bit alone, and 0x80 and 0x2 survive.
  EXPECT_EQ(room.RoomType, 130);
  EXPECT_EQ(room.Topic, "new");
  EXPECT_EQ(room.OwnerID, "u9");
  EXPECT_EQ(room.HostID, "u9");
  // This update leaves out topic and user_id, so it also wipes "new" and "u9". That is why the
  // read further down expects both as empty strings.
  EXPECT_EQ(Sdk("/room/update", token3_, {{"room_id", "r1"}, {"enable_auto_cloud_recording", "true"}}).Ret(), 0);
  EXPECT_EQ(Room("r1").RoomType, 162);

  // 128 is 0x80 alone, so the read has to report enable_auto_avc as true and the two other flags
  // as false.
  Exec("UPDATE rtc_room SET room_type = 128 WHERE room_id = 'r1'");
  r = Sdk("/room/read", token3_, {{"room_id", "r1"}});
  EXPECT_EQ(r.Data(), boost::json::parse(R"({"enable_auto_avc":true,"enable_auto_cloud_recording":false,)"
                                         R"("enable_voice_activated":false,"room_id":"r1","topic":"",)"
                                         R"("user_id":""})"));

  EXPECT_EQ(Sdk("/room/del", token3_, {{"room_id", "r1"}}).body, R"({"msg":"success","ret":0})");
  EXPECT_EQ(Count("rtc_room"), 0);
  // The room is gone by now, so a request with its id gets 40004 on all three routes, while one
  // without an id gets 40002.
  for (const char* path : {"/room/update", "/room/read", "/room/del"}) {
    EXPECT_EQ(Sdk(path, token3_, {{"room_id", "r1"}}).body, R"({"msg":"no such room_id","ret":40004})") << path;
    EXPECT_EQ(Sdk(path, token3_, {}).body, R"({"msg":"request params required","ret":40002})") << path;
  }
  (void)seeded;
}

TEST_F(SdkRooms, Participants) {
  SeedRoom(3, "r1");
  Reply r = Sdk("/room/participate/list", token3_, {{"room_id", "r1"}});
  // Kept in a named string because the table of replies further down stores its c_str() pointer,
  // which stays valid as long as this string does. This route repeats its error number in code as
  // well as ret.
  const std::string not_dispatched = R"({"code":41006,"msg":"room has not dispatch yet","ret":41006})";
  EXPECT_EQ(r.body, not_dispatched);
  EXPECT_EQ(Sdk("/room/participate/list", token3_, {}).body, R"({"msg":"arg room_id required","ret":40002})");
  EXPECT_EQ(Cluster().CallCount(), 0u);

  // Another site's pin on the room's id steers nothing.
  Pin("r1", "boxB", 7);
  EXPECT_EQ(Sdk("/room/participate/list", token3_, {{"room_id", "r1"}}).body, not_dispatched);
  EXPECT_EQ(Cluster().CallCount(), 0u);
  // Takes away the pin of site 7, so that the one added next is the only pin on r1.
  Exec("DELETE FROM rtc_cluster_room_box");

  Pin("r1", "boxA", 3);
  // The cluster sends user_list as JSON text inside a JSON string, so it is decoded a second time.
  // Elements that are no objects, such as "x", pass through, and the answer carries the list
  // twice, as data and as participates.
  Cluster().Once("GetRoomUserList",
                 FakeReply::Text(R"({"ret":0,"user_list":"[{\"user_id\":\"u1\",\"node_id\":3},\"x\"]"})"));
  r = Sdk("/room/participate/list", token3_, {{"room_id", "r1"}});
  EXPECT_EQ(r.body, R"({"code":200,"data":[{"node_id":3,"user_id":"u1"},"x"],"msg":"success",)"
                    R"("participates":[{"node_id":3,"user_id":"u1"},"x"],"ret":0})");
  auto calls = Cluster().Calls("GetRoomUserList");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].site_id, "3");  // the pin's site, which is the room's
  EXPECT_EQ(calls[0].box_code, "boxA");
  EXPECT_EQ(calls[0].room_id, "r1");

  // With ret 0, a user_list that is absent or does not decode counts as an empty room and still
  // succeeds. A non-zero ret or an HTTP failure gives the same answer as a room without a pin.
  const struct {
    FakeReply reply;
    const char* body;
  } rows[] = {
      {FakeReply::Text(R"({"ret":0,"user_list":"not json"})"),
       R"({"code":200,"data":[],"msg":"success","participates":[],"ret":0})"},
      {FakeReply::Text(R"({"ret":0})"), R"({"code":200,"data":[],"msg":"success","participates":[],"ret":0})"},
      {FakeReply::Text(R"({"ret":3,"msg":"no"})"), not_dispatched.c_str()},
      {FakeReply::Status(500), not_dispatched.c_str()},
  };
  // Standing replies: the client may try a failed call again.
  for (const auto& row : rows) {
    // The script is not cleared between rows, so each standing reply has to take over from the one
    // before it.
    Cluster().On("GetRoomUserList", row.reply);
    EXPECT_EQ(Sdk("/room/participate/list", token3_, {{"room_id", "r1"}}).body, row.body);
  }
  Cluster().ClearScript();
}

TEST_F(SdkRooms, KickAndCloseAtThePinnedBox) {
  SeedRoom(3, "r1");
  // Kick and close answer without the code field that the participant list adds to the same error.
  const std::string not_dispatched = R"({"msg":"room has not dispatch yet","ret":41006})";
  // The first five requests each lack one thing: a user id, a room row, a pin, a room id, and a
  // pin again. None of them may get as far as the cluster, which the call count confirms.
  EXPECT_EQ(Sdk("/room/participate/kick", token3_, {{"room_id", "r1"}}).body, R"({"msg":"argrequired","ret":40002})");
  EXPECT_EQ(Sdk("/room/participate/kick", token3_, {{"room_id", "nope"}, {"user_id", "u1"}}).body,
            R"({"msg":"no such room_id","ret":40004})");
  EXPECT_EQ(Sdk("/room/participate/kick", token3_, {{"room_id", "r1"}, {"user_id", "u1"}}).body, not_dispatched);
  EXPECT_EQ(Sdk("/room/close", token3_, {}).body, R"({"msg":"arg room_id required","ret":40002})");
  EXPECT_EQ(Sdk("/room/close", token3_, {{"room_id", "r1"}}).body, not_dispatched);
  EXPECT_EQ(Cluster().CallCount(), 0u);

  Pin("r1", "boxA", 3);
  // Success is reported as ret 200 here, not 0. A refusal by the cluster becomes 41005 with the
  // cluster's own msg after the colon, so "busy" ends up in the text; an HTTP failure or an empty
  // body gets a fixed text instead.
  const struct {
    const char* operation;
    FakeReply reply;
    const char* body;
  } rows[] = {
      {"KickUser", FakeReply::Text(R"({"ret":0})"), R"({"msg":"success","ret":200})"},
      {"KickUser", FakeReply::Text(R"({"ret":5,"msg":"user gone"})"),
       R"({"msg":"Internal server error:user gone","ret":41005})"},
      {"KickUser", FakeReply::Status(500), R"({"msg":"Internal server error:service connect shutdown.","ret":41005})"},
      {"KickUser", FakeReply::Text(""), R"({"msg":"Internal server error:service connect shutdown.","ret":41005})"},
      {"CloseRoom", FakeReply::Text(R"({"ret":0})"), R"({"msg":"success","ret":200})"},
      {"CloseRoom", FakeReply::Text(R"({"ret":9,"msg":"busy"})"),
       R"({"msg":"Internal server error:busy","ret":41005})"},
      {"CloseRoom", FakeReply::Status(500), R"({"msg":"Internal server error:service connect shutdown.","ret":41005})"},
  };
  for (const auto& row : rows) {
    // Without this, the first recorded call read below could belong to an earlier row.
    Cluster().ClearCalls();
    Cluster().ClearScript();
    Cluster().On(row.operation, row.reply);
    const bool kick = std::string(row.operation) == "KickUser";
    Reply r = kick ? PostForm(kSdk + "/room/participate/kick", With(token3_, {{"room_id", "r1"}, {"user_id", "u1"}}))
                   : PostForm(kSdk + "/room/close", With(token3_, {{"room_id", "r1"}}));
    EXPECT_EQ(r.body, row.body) << row.operation;
    auto calls = Cluster().Calls(row.operation);
    // At least one call rather than exactly one, since a failed call may be tried again.
    ASSERT_GE(calls.size(), 1u) << row.operation;
    EXPECT_EQ(calls[0].box_code, "boxA");
    EXPECT_EQ(calls[0].room_id, "r1");
    // Kick names the room's site, close the caller's.
    EXPECT_EQ(calls[0].site_id, "3");
    if (kick) {
      EXPECT_EQ(calls[0].user_id, "u1");
    }
  }
  // The root site closes another site's room under its own site id.
  Cluster().ClearScript();
  Cluster().ClearCalls();
  // Nothing is scripted any more, and the fake's own default reply is enough for the close to
  // succeed.
  EXPECT_EQ(Sdk("/room/close", root_, {{"room_id", "r1"}}).Ret(), 200);
  ASSERT_EQ(Cluster().Calls("CloseRoom").size(), 1u);
  // The room and its pin both belong to site 3, yet the call carries the root's own id.
  EXPECT_EQ(Cluster().Calls("CloseRoom")[0].site_id, "1");
}

// Another site's room is answered as if it did not exist; the root site's
// accounts reach every site's rooms.
TEST_F(SdkRooms, OtherSitesRoomsAreNotThere) {
  SeedRoom(3, "r3");
  Pin("r3", "boxA", 3);
  Pin("dev-3", "boxA", 3);  // a pinned key without a room row belongs to the pin's site
  const std::string no_room = R"({"msg":"no such room_id","ret":40004})";
  const std::string not_dispatched = R"({"msg":"room has not dispatch yet","ret":41006})";
  // The refusal depends on the route: update, read, delete and kick say the room does not exist,
  // while the participant list and close say it is not dispatched. The root pass below relies on
  // the order of the rows, with delete coming before kick, list and close.
  const struct {
    const char* path;
    Params params;
    std::string body;
  } rows[] = {
      {"/room/update", {{"room_id", "r3"}, {"topic", "mine"}}, no_room},
      {"/room/read", {{"room_id", "r3"}}, no_room},
      {"/room/del", {{"room_id", "r3"}}, no_room},
      {"/room/participate/kick", {{"room_id", "r3"}, {"user_id", "u"}}, no_room},
      {"/room/participate/list",
       {{"room_id", "r3"}},
       R"({"code":41006,"msg":"room has not dispatch yet","ret":41006})"},
      {"/room/participate/list",
       {{"room_id", "dev-3"}},
       R"({"code":41006,"msg":"room has not dispatch yet","ret":41006})"},
      {"/room/close", {{"room_id", "r3"}}, not_dispatched},
      {"/room/close", {{"room_id", "dev-3"}}, not_dispatched},
  };
  // Another site's token, and a login token of the root site (any user of
  // the root site has one): neither reaches site 3.
  for (const std::string* token : {&token2_, &root_login_}) {
    for (const auto& row : rows) {
      EXPECT_EQ(Sdk(row.path, *token, row.params).body, row.body) << row.path;
    }
  }
  // Two tokens times eight rows, and not one request went out to a box.
  EXPECT_EQ(Cluster().CallCount(), 0u);
  // The topic is still the one SeedRoom wrote, so the refused update changed nothing, and finding
  // a row at all shows the refused delete did not either.
  model::RtcRoom room = Room("r3");
  EXPECT_EQ(room.Topic, "room r3");

  for (const auto& row : rows) {
    Reply r = Sdk(row.path, root_, row.params);
    // Kick and close report success as 200, the other routes as 0.
    EXPECT_TRUE(r.Ret() == 0 || r.Ret() == 200) << row.path << " " << r.body;
    // The rows after the delete need the room again. Seeding the room row is enough for them, as
    // the pin on r3 is still there.
    if (std::string(row.path) == "/room/del") SeedRoom(3, "r3");
  }
  EXPECT_EQ(Room("r3").Topic, "room r3");  // deleted and seeded again after the update
  EXPECT_EQ(Count("rtc_room", "site_id = 3"), 1);
}

// The listing works in two steps: each usable box of the root site is asked for its room ids, then
// for the details of each id. With no boxes there is nobody to ask, so the answer is an empty list
// without a call.
TEST_F(SdkRooms, OpenRoomsOfTheRootSitesBoxes) {
  Reply r = Sdk("/room/list", token3_, {});
  EXPECT_EQ(r.body, R"({"msg":"success","ret":0,"rooms":[]})");
  EXPECT_EQ(Cluster().CallCount(), 0u);

  Box("root-a", 1);
  Box("root-b", 1);
  Exec("UPDATE rtc_cluster_box SET online_status = 0 WHERE code = 'root-b'");  // not usable
  Box("root-c", 1);
  Box("other", 3);  // another site's box is never asked
  // These rows decide who may see which open room: r-mine belongs to site 3 and r-theirs to site
  // 2.
  SeedRoom(3, "r-mine");
  SeedRoom(2, "r-theirs");
  // Shows what is reshaped on the way out: the key Room_Id is matched regardless of case,
  // init_time becomes create_time, user_list becomes users, and the fields extra and
  // room_extend_id are dropped.
  const std::string mine =
      R"([{"user_list":[{"user_name":"Ann","node_id":4,"user_id":"u1","extra":1}],"room_extend_id":"e",)"
      R"("init_time":1700,"Room_Id":"r-mine"}])";
  // A null user list stays null in the answer and is not turned into an empty array.
  const std::string theirs = R"([{"user_list":null,"init_time":5,"room_id":"r-theirs"}])";
  const std::string mine_entry =
      R"({"users":[{"user_name":"Ann","node_id":4,"user_id":"u1"}],"room_id":"r-mine","create_time":1700})";
  const std::string theirs_entry = R"({"users":null,"room_id":"r-theirs","create_time":5})";
  // Queues one-time replies that are used up in order per command: the first id list goes to
  // root-a and the second to root-c, the first details to r-mine and the second to r-theirs. Ids
  // are taken from the values of the listed objects, whatever their keys, here x and y.
  auto script = [&](const std::string& second_info) {
    Cluster().ClearCalls();
    Cluster().OnceCommand("room", "get_room_ids", FakeReply::Text(R"([{"x":"r-mine"},{"y":"r-theirs"}])"));
    // An answer that is no list gives no rooms for its box.
    Cluster().OnceCommand("room", "get_room_ids", FakeReply::Text(R"({"ret":0,"ids":["r-free"]})"));
    Cluster().OnceCommand("room", "get_room_info_and_user", FakeReply::Text(mine));
    Cluster().OnceCommand("room", "get_room_info_and_user", FakeReply::Text(second_info));
  };

  // The root site sees every open room; another site only its own.
  const struct {
    std::string token;
    std::string rooms;
  } rows[] = {
      {root_, "[" + mine_entry + "," + theirs_entry + "]"},
      {token3_, "[" + mine_entry + "]"},
      {token2_, "[" + theirs_entry + "]"},
  };
  for (const auto& row : rows) {
    // Scripted anew for each token, because the previous listing used up the one-time replies.
    script(theirs);
    r = PostForm(kSdk + "/room/list", With(row.token, {}));
    EXPECT_EQ(r.body, R"({"msg":"success","ret":0,"rooms":)" + row.rooms + "}");
    auto calls = Cluster().Calls("CommonUseRequest");
    // The four calls are ids from root-a, details of r-mine, details of r-theirs, then ids from
    // root-c. The number is the same for every token: a site's own view is cut from the answers,
    // not from the questions.
    ASSERT_EQ(calls.size(), 4u);
    // The calls go out under the root site, even when the caller belongs to site 2 or 3.
    for (const auto& call : calls) EXPECT_EQ(call.site_id, "1");
    EXPECT_EQ(calls[0].box_code, "root-a");
    EXPECT_EQ(calls[0].command, boost::json::parse(R"({"cmd":"get_room_ids","data":{},"rpc_type":"room"})"));
    EXPECT_EQ(calls[1].command,
              boost::json::parse(R"({"cmd":"get_room_info_and_user","data":{},"room_id":"r-mine","rpc_type":"room"})"));
    EXPECT_EQ(calls[2].command.at("room_id"), "r-theirs");
    EXPECT_EQ(calls[2].box_code, "root-a");
    EXPECT_EQ(calls[3].box_code, "root-c");
  }

  // One answer that does not decode ends the listing with 11402 and no rooms.
  script(R"([{"init_time":"soon","room_id":"r-theirs"}])");
  // "soon" is no number. The details of r-mine decoded well before it, but they are not returned
  // either.
  EXPECT_EQ(Sdk("/room/list", root_, {}).body, R"({"msg":"","ret":11402})");
  // Drops any reply that the listing did not use before it ended.
  Cluster().ClearScript();
}

// These routes accept a valid token, do no visible work and return status 200 with an empty body,
// by GET and by POST alike. Without a token they are refused like a request that lacks a
// parameter.
TEST_F(SdkRooms, EmptyRoutesAnswerNothing) {
  for (const char* path : {"/room/get_statistic", "/room/avc/start", "/room/avc/stop", "/room/avc/update_layout",
                           "/room/avc/select_media", "/room/avc/set_focus_video", "/room/avc/get_avc_setting"}) {
    for (bool post : {false, true}) {
      Reply r = post ? PostForm(kSdk + path, With(token3_, {})) : Sdk(path, token3_, {});
      EXPECT_EQ(r.status, 200) << path;
      EXPECT_EQ(r.body, "") << path;
    }
    EXPECT_EQ(Get(kSdk + path).body, R"({"msg":"request params required","ret":40002})") << path;
  }
}

}  // namespace
}  // namespace kelmoadmin
