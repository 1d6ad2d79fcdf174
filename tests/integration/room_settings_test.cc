// A user's own room over HTTP: who may read its password and parameters,
// setting the password from the session, the enumerations of the settings
// dialog, the room record for the platform's services, and the mixed-video
// settings a box builds from the cached meeting parameters.
#include <gtest/gtest.h>

#include <string>

#include "support/handler_fixture.h"

namespace kelmoadmin::testsupport {
namespace {

constexpr char kGetPassword[] = "/kelmoadmin/kelmo2api/v1/company/get_room_password";
constexpr char kSetPassword[] = "/kelmoadmin/kelmo2api/v1/company/set_room_password";
constexpr char kSingleInfo[] = "/kelmoadmin/kelmo2api/v1/company/get_single_room_info";
// The outside caller's check below spells this path out again with its query, since it hands over
// a finished request; the two must change together.
constexpr char kRtcRoom[] = "/kelmoadmin/rtc/room/get";
constexpr char kAvc[] = "/kelmoadmin/kelmo/api/v1/room/get_default_avc_setting";

// The static helpers write rows straight into the database, and the tests then look at them only
// through HTTP answers or a direct read of the room table. Site 3 owns the rooms here; sites 1 and
// 5 exist so that administrators from elsewhere can be tried against it.
class RoomSettings : public HandlerSuite {
 protected:
  // The sites of the users below.
  void SetUp() override {
    HandlerSuite::SetUp();
    SeedSite(1, 0);
    SeedSite(3);
    SeedSite(5);
  }
  // An active user of the site owning the room.
  static model::RtcUser Owner(std::int64_t site, const std::string& email, std::int64_t roles,
                              const std::string& room_id) {
    // The seeded row gets its room by SQL, so the returned copy is given the same value to agree
    // with it. No room is created: a test that needs one calls SeedRoom, and one that wants a user
    // with a dangling room id leaves that out.
    model::RtcUser u = SeedUser(site, email, roles);
    Exec("UPDATE rtc_user SET room_id = '" + room_id + "' WHERE id = " + std::to_string(u.ID));
    u.RoomID = room_id;
    return u;
  }
  // The value may be left out for groups where only the key shows up in the answer. Lists are
  // compared in order, so the order of the calls matters.
  static void Enum(const std::string& group, const std::string& key, const std::string& value = "") {
    model::RtcEnumData e;
    e.Group = group;
    e.Key = key;
    e.Value = value;
    Insert(e);
  }
  static void RoomParam(const std::string& room_id, const std::string& key, const std::string& value) {
    model::RtcSingleRoomParams p;
    p.RoomID = room_id;
    // Fixed, so the helper suits only rooms seeded for site 3.
    p.SiteID = 3;
    p.Key = key;
    p.Value = value;
    Insert(p);
  }
};

TEST_F(RoomSettings, PasswordAndParametersOnlyForTheUserOrItsSiteConsole) {
  SeedRoom(3, "r-ann");
  Exec("UPDATE rtc_room SET password = '123456' WHERE room_id = 'r-ann'");
  RoomParam("r-ann", "frame_rate", "15");
  const model::RtcUser ann = Owner(3, "ann@example.com", 1, "r-ann");
  const model::RtcUser roomless = Owner(3, "nora@example.com", 1, "r-none");
  const std::string target = std::to_string(ann.ID);

  // Each row is tried on both the password and the parameters route, which must agree. Roles are 1
  // for a plain user, 4 for a site administrator, 16 for a conference administrator and 8 for a
  // platform administrator; of the callers from another site only the last gets through. 10302
  // refuses a known caller, 10101 means the target is not found, and 10004 means the session
  // itself is turned away.
  const struct {
    const char* who;
    std::string session;
    std::string user_id;
    std::int64_t ret;
  } rows[] = {
      {"the user itself", Login(ann), target, 0},
      {"a plain user of the site", Login(SeedUser(3, "bob@example.com", 1)), target, 10302},
      {"a site administrator of the site", Login(SeedUser(3, "sa@example.com", 4)), target, 0},
      {"a conference administrator of another site", Login(SeedUser(5, "ca@example.com", 16)), target, 10302},
      {"a platform administrator of another site", Login(SeedUser(1, "root@example.com", 8)), target, 0},
      {"no user_id", Login(ann), "", 10001},
      {"an unknown user", Login(ann), "999999", 10101},
      // A record that names no user is refused by the access filter.
      {"a session without a numeric id", SessionWithText(R"({"id":"x","site_id":3})"), target, 10004},
      {"an undecodable session", SessionWithText("garbage"), target, 10004},
  };
  for (const auto& r : rows) {
    auto pw = Get(kGetPassword, {{"session_id", r.session}, {"user_id", r.user_id}});
    EXPECT_EQ(pw.Ret(), r.ret) << r.who << ": " << pw.body;
    auto info = Get(kSingleInfo, {{"session_id", r.session}, {"user_id", r.user_id}});
    EXPECT_EQ(info.Ret(), r.ret) << r.who << ": " << info.body;
    // A refused row is judged by its code alone; the data below exists just for the allowed ones.
    if (r.ret != 0) continue;
    EXPECT_EQ(pw.Data(), ParseJson(R"({"room_password":"123456"})")) << r.who;
    EXPECT_EQ(info.Data(), ParseJson(R"({"frame_rate":"15"})")) << r.who;
  }
  // The user asks about itself, so access is granted and the answer turns on the room: "r-none"
  // has no row, which must give an error and not an empty password.
  auto none = Get(kGetPassword, {{"session_id", Login(roomless)}, {"user_id", std::to_string(roomless.ID)}});
  EXPECT_EQ(none.Ret(), 10502) << none.body;
  EXPECT_EQ(none.Msg(), "user isn't in the room");
  // A stopped user is no user here, and has no session of its own.
  const std::string console = Login(SeedUser(3, "sa2@example.com", 4));
  // With the target stopped, the administrator's standing session passes the filter and fails on
  // the lookup (10101), while ann's own session fails earlier, at the filter (10004).
  Exec("UPDATE rtc_user SET status = 1 WHERE id = " + target);
  EXPECT_EQ(Get(kGetPassword, {{"session_id", console}, {"user_id", target}}).Ret(), 10101);
  EXPECT_EQ(Get(kGetPassword, {{"session_id", Login(ann)}, {"user_id", target}}).Ret(), 10004);
}

TEST_F(RoomSettings, SetPasswordActsOnTheSessionUsersRoom) {
  SeedRoom(3, "r-ann");
  SeedRoom(3, "r-bob");
  const model::RtcUser ann = Owner(3, "ann@example.com", 1, "r-ann");
  const model::RtcUser bob = Owner(3, "bob@example.com", 1, "r-bob");
  const std::string session = Login(ann);
  // Gives "?" when the query fails or does not find exactly one room, so that a missing room can't
  // pass for one with an empty password.
  auto password_of = [&](const char* room) {
    auto rows = Db().Table("rtc_room").Where("room_id = ?", room).Find<model::RtcRoom>();
    return rows.ok() && rows->size() == 1 ? (*rows)[0].Password : std::string("?");
  };
  // "user_id" is ignored: only the session says whose room it is.
  EXPECT_EQ(
      Get(kSetPassword, {{"session_id", session}, {"password", "9876"}, {"user_id", std::to_string(bob.ID)}}).Ret(), 0);
  EXPECT_EQ(password_of("r-ann"), "9876");
  EXPECT_EQ(password_of("r-bob"), "");
  // Leaving out "password" clears it: "9876" from the call above becomes "".
  EXPECT_EQ(Get(kSetPassword, {{"session_id", session}}).Ret(), 0);
  EXPECT_EQ(password_of("r-ann"), "");

  const struct {
    std::string session;
    std::int64_t ret;
  } rows[] = {
      // Records that name no user who stands: the access filter refuses them.
      {SessionWithText(R"({"site_id":3})"), 10004},
      {SessionWithText("[1]"), 10004},
      {SessionWithText(R"({"id":999999})"), 10004},
  };
  for (const auto& r : rows) EXPECT_EQ(Get(kSetPassword, {{"session_id", r.session}, {"password", "1"}}).Ret(), r.ret);
  // Hiding the table makes the room's update fail while the user and session still stand, so the
  // request gets past the filter and reports the database error. The name is put back before the
  // answer is checked.
  Exec("RENAME TABLE rtc_room TO rtc_room_gone");
  auto failed = Get(kSetPassword, {{"session_id", session}, {"password", "1"}});
  Exec("RENAME TABLE rtc_room_gone TO rtc_room");
  EXPECT_EQ(failed.Ret(), 10007) << failed.body;
}

TEST_F(RoomSettings, EnumerationsOfTheSettingsDialog) {
  SeedRoom(3, "r-ann");
  const model::RtcUser ann = Owner(3, "ann@example.com", 1, "r-ann");
  // Run anew at each call, so the second answer sees the rows inserted after the first.
  auto info = [&] { return Get(kSingleInfo, {{"session_id", Login(ann)}, {"user_id", std::to_string(ann.ID)}}); };
  auto empty = info();
  EXPECT_EQ(empty.Ret(), 0) << empty.body;
  // Without enumeration rows the key is still there, holding null, and it stands beside the data,
  // not inside it.
  EXPECT_TRUE(empty.Object().contains("enum_data") && empty.At("enum_data").is_null()) << empty.body;
  EXPECT_EQ(empty.Data(), boost::json::value(boost::json::object{}));

  RoomParam("r-ann", "max_bandwidth", "1024");
  RoomParam("r-ann", "is_lock", "1");
  // The value is a "min,max" pair: 512 and 2048 here. One that is no such pair, like "x" below,
  // keeps its key with 0 for both.
  Enum("resolution", "720p", "512,2048");
  Enum("resolution", "4k", "hide_in_pavrel");  // hidden, but its bandwidth still counts
  Enum("resolution", "bad", "x");
  Enum("video_codec", "VP8");
  // Hidden in a plain list means dropped: the answer has VP8 and H264 only.
  Enum("video_codec", "H265", "hide_in_pavrel");
  Enum("video_codec", "H264");
  Enum("frame_rate", "30");
  Enum("other_group", "ignored");
  auto r = info();
  ASSERT_EQ(r.Ret(), 0) << r.body;
  EXPECT_EQ(r.Data(), ParseJson(R"({"is_lock":"1","max_bandwidth":"1024"})"));
  // A known group without rows is null, not an empty list, and "other_group" does not appear at
  // all.
  EXPECT_EQ(r.At("enum_data"), ParseJson(R"({
      "audio_codec": null,
      "bandwidth": {"720p": {"max_bandwidth": 2048, "min_bandwidth": 512},
                    "4k": {"max_bandwidth": 0, "min_bandwidth": 0},
                    "bad": {"max_bandwidth": 0, "min_bandwidth": 0}},
      "frame_rate": ["30"],
      "gallery_max_user_num": null,
      "invite_type": null,
      "proto_type": null,
      "video_codec": ["VP8", "H264"]})"));
}

TEST_F(RoomSettings, RoomRecordOnlyForTheInternalNetworks) {
  SeedRoom(3, "r1");
  Exec("UPDATE rtc_room SET password = 'secret' WHERE room_id = 'r1'");
  // Send takes the caller's address, which the plain Get calls leave at their default. The refusal
  // is a bare 403 without the usual JSON body.
  auto outside = Send(testsupport::Get("/kelmoadmin/rtc/room/get?room_id=r1"), "127.0.0.2");
  EXPECT_EQ(outside.status, 403);
  EXPECT_TRUE(outside.body.empty()) << outside.body;

  auto inside = Get(kRtcRoom, {{"room_id", "r1"}});
  ASSERT_EQ(inside.status, 200);
  // On success the record is the whole answer, with no "ret" around it; only errors carry one.
  EXPECT_FALSE(inside.Object().contains("ret")) << inside.body;
  EXPECT_EQ(inside.At("room_id"), boost::json::value("r1"));
  EXPECT_EQ(inside.At("password"), boost::json::value("secret"));
  EXPECT_EQ(inside.At("site_id"), boost::json::value(3));

  auto unknown = Get(kRtcRoom, {{"room_id", "nope"}});
  EXPECT_EQ(unknown.body, R"({"msg":"no such room_id","ret":404})");
  EXPECT_EQ(Get(kRtcRoom).Ret(), 10001);
}

TEST_F(RoomSettings, DefaultAvcSettingFromTheCachedParameters) {
  const auto defaults = ParseJson(R"({"focus_video_resource_id":"","focus_video_stream_name":"","key_frame_span":5,
      "layoutMode":"1","max_video_number":100,"stream_name":"","stream_nice_name":"","view_bg_color":"",
      "view_bg_image":""})");
  // A null argument writes nothing, so the room's field stays absent from the hash.
  auto avc = [&](const char* cached) {
    if (cached != nullptr) Redis({"HSET", "room_params", "r1", cached});
    return Get(kAvc, {{"room_id", "r1"}});
  };
  // Only a boolean true switches the mode on; false and the string "true" both give 1010. With
  // nothing cached, or no usable setting besides the switch, the defaults come back, whereas text
  // that is not JSON gives an empty object.
  const struct {
    const char* cached;  // nullptr: nothing cached
    std::int64_t ret;
    // In the full row, "1280*720" offers 1280 by 720, but viewWidth 9 from avc_setting stays. The
    // outer outBitrate 2048 replaces the inner 1, while layoutMode true is no number and leaves 4.
    // Fractions are cut first: 25.7 gives 25 and 1.9 gives 1, then 1000 after scaling. In the last
    // row "640" leaves the height 0, and the frame rate given as a string is dropped.
    const char* data;  // nullptr: the default setting
  } rows[] = {
      {nullptr, 0, nullptr},
      {"not json", 0, "{}"},
      {R"({"is_auto_avc_mode":false})", 1010, ""},
      {R"({"is_auto_avc_mode":"true"})", 1010, ""},
      {R"({"is_auto_avc_mode":true})", 0, nullptr},
      {R"({"is_auto_avc_mode":true,"avc_setting":""})", 0, nullptr},
      {R"({"is_auto_avc_mode":true,"avc_setting":{"x":1}})", 0, nullptr},
      {R"({"is_auto_avc_mode":true,"resolution":"1280*720","frame_rate":25.7,"min_bandwidth":512,
           "max_bandwidth":1.9,"outBitrate":2048,"layoutMode":true,"key_frame_span":3,
           "avc_setting":"{\"outBitrate\":1,\"layoutMode\":4,\"viewWidth\":9,\"extra\":\"kept\"}"})",
       0,
       R"({"viewWidth":9,"viewHeight":720,"outFps":25,"outBitrate":2048,"layoutMode":4,"extra":"kept",
           "min_bitrate":512000,"max_bitrate":1000,"key_frame_span":3})"},
      {R"({"is_auto_avc_mode":true,"resolution":"640","frame_rate":"25","avc_setting":"not json"})", 0,
       R"({"viewWidth":640,"viewHeight":0})"},
  };
  for (const auto& r : rows) {
    // Clears the previous row's entry, without which a row that caches nothing would read it.
    Redis({"DEL", "room_params"});
    auto answer = avc(r.cached);
    const char* label = r.cached ? r.cached : "(nothing cached)";
    EXPECT_EQ(answer.Ret(), r.ret) << label << " " << answer.body;
    if (r.ret != 0) {
      EXPECT_EQ(answer.Msg(), "room not start avc");
      // The data of these rows is "", which is not JSON and must not reach ParseJson.
      continue;
    }
    EXPECT_EQ(answer.Data(), r.data ? ParseJson(r.data) : defaults) << label << " " << answer.body;
  }
  EXPECT_EQ(Get(kAvc).Ret(), 10001);
}

}  // namespace
}  // namespace kelmoadmin::testsupport
