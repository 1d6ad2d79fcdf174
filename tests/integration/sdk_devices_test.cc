// Device calls against real servers and the fake cluster: the command each
// scheme sends to the room's box, the checks before it, hanging up, the six
// controls, call status, the client routes with and without credentials,
// other sites' rooms and calls, and the log lines of a call.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "support/sdk_suite.h"
#include "support/log_capture.h"

namespace kelmoadmin {
namespace {

using testsupport::FakeReply;
using testsupport::Keys;
using testsupport::Params;
using testsupport::Reply;

// Base of the client routes, which take a session_id or a token; the SDK routes use the suite's
// kSdk.
const std::string kClient = "/kelmoadmin/kelmo2api/v1";
// The whole body of a success that returns no data. It is compared as text, so an extra member or
// another message fails the test.
const std::string kOk = R"({"msg":"success","ret":0})";

// Generated ids are 32 lowercase hex digits; dashes, uppercase letters or a value that is not a
// string are refused.
bool IsHex32(const boost::json::value& v) {
  if (!v.is_string() || v.get_string().size() != 32) return false;
  return std::string(v.get_string()).find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The fixture starts every test with room r1 of site 3 pinned to boxA. Sent relies on this, as it
// expects that site and box on each command. Rooms that a test adds without a pin have no box to
// send to, which the tests use to provoke error 40082.
class SdkDevices : public testsupport::SdkSuite {
 protected:
  void SetUp() override {
    SdkSuite::SetUp();
    SeedRoom(3, "r1");
    SeedPin("r1", "boxA", 3);
  }

  // Writes a call record straight into the table, without a command to the box. The types used
  // here are 1 for rtsp, 2 for sip, 4 for h323, and 9 as one that no scheme has. Status 1 is an
  // active call; the other values count as ended.
  void Invite(const std::string& call_id, const std::string& room_id, const std::string& user_id,
              const std::string& addr, int64_t type, int64_t status = 1) {
    model::RtcInviteRecord r;
    r.CallID = call_id;
    r.RoomID = room_id;
    r.UserID = user_id;
    r.InviteAddr = addr;
    r.InviteType = type;
    r.Status = status;
    r.InviteTime = 100;  // made in the room
    Insert(r);
  }
  // Returns the commands in the order the fake received them, since the last ClearCalls. Use it
  // only where all commands go to site 3 and boxA: one sent elsewhere, such as to r2 on boxB,
  // fails the expectations inside.
  std::vector<boost::json::object> Sent() {
    std::vector<boost::json::object> out;
    for (const auto& call : Cluster().Calls("CommonUseRequest")) {
      EXPECT_EQ(call.site_id, "3");
      EXPECT_EQ(call.box_code, "boxA");
      out.push_back(call.command.as_object());
    }
    return out;
  }
};

// One call per scheme: the packet carries exactly its scheme's keys.
TEST_F(SdkDevices, EachSchemeSendsItsOwnPacket) {
  // Members found in every packet of this test. For pstn they are all there is, so that packet
  // carries neither the number called nor the gain and rate given with it.
  const std::set<std::string> common = {"room_id", "user_id", "call_id", "user_name", "invite_type", "rpc_type", "cmd"};
  auto with = [&](std::set<std::string> extra) {
    extra.insert(common.begin(), common.end());
    return extra;
  };
  // In the first row addr wins over uri, video_rate 2 becomes call_bitrate 2 × 1024 = 2048, and
  // the missing audio_gain becomes 0. The h323 rows show the defaults 1280*720 and 15 beside
  // values given by the caller. A missing name falls back to the scheme.
  const struct {
    Params params;
    std::set<std::string> keys;
    const char* want;  // the scheme's own members (and the common ones a row sets)
  } rows[] = {
      {{{"addr", "sip:100@10.0.0.1"},
        {"uri", "sip:ignored"},
        {"name", "desk"},
        {"video_rate", "2"},
        {"audio_codec", "opus"},
        {"user_id", "dev-1"}},
       with({"device_addr", "sip_voice_increase_multiple", "call_bitrate", "audio_codec"}),
       R"({"rpc_type":"sip","cmd":"create_out_going_req","invite_type":2,"user_name":"desk","user_id":"dev-1",)"
       R"("device_addr":"sip:100@10.0.0.1","sip_voice_increase_multiple":0,"call_bitrate":2048,"audio_codec":"opus"})"},
      {{{"uri", "h323:10.0.0.2"}, {"audio_gain", "3"}},
       with({"device_addr", "video_resolution", "frame_rate", "h323_voice_increase_multiple"}),
       R"({"rpc_type":"h323","invite_type":4,"user_name":"h323","device_addr":"h323:10.0.0.2",)"
       R"("video_resolution":"1280*720","frame_rate":15,"h323_voice_increase_multiple":3})"},
      {{{"addr", "h323:10.0.0.3"}, {"frame_rate", "25"}, {"video_resolution", "1920*1080"}},
       with({"device_addr", "video_resolution", "frame_rate", "h323_voice_increase_multiple"}),
       R"({"video_resolution":"1920*1080","frame_rate":25,"h323_voice_increase_multiple":0})"},
      {{{"addr", "pstn:+49301234567"}, {"audio_gain", "4"}, {"video_rate", "9"}},
       common,
       R"({"rpc_type":"pstn","cmd":"create_out_going_req","invite_type":3,"user_name":"pstn"})"},
      {{{"addr", "rtmp"}},
       with({"exporter_name", "invite_addr"}),
       R"({"rpc_type":"rtmp","cmd":"create_out_going_req","invite_type":5,"user_name":"rtmp",)"
       R"("exporter_name":"rtmp","invite_addr":"rtmp"})"},
      {{{"addr", "rtmp://live.example/app/s"}, {"name", "push"}},
       with({"exporter_name", "invite_addr"}),
       R"({"exporter_name":"push","invite_addr":"rtmp://live.example/app/s"})"},
  };
  for (const auto& row : rows) {
    // Without this, Sent would return the commands of earlier rows too and the count of one would
    // fail from the second row on.
    Cluster().ClearCalls();
    Params p = row.params;
    p.emplace_back("room_id", "r1");
    Reply r = Sdk("/device/call", p);
    ASSERT_EQ(r.Ret(), 0) << r.body;
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u) << r.body;
    const boost::json::object& cmd = sent[0];
    // The key sets are compared whole, so a member of another scheme that slips into the packet is
    // caught; the loop below checks just the values a row names.
    EXPECT_EQ(Keys(cmd), row.keys) << cmd;
    const boost::json::value want = boost::json::parse(row.want);
    for (const auto& kv : want.as_object()) EXPECT_EQ(cmd.at(kv.key()), kv.value()) << kv.key();
    EXPECT_EQ(cmd.at("room_id"), "r1");
    EXPECT_TRUE(IsHex32(r.At("call_id"))) << r.body;
    // The caller gets the same ids that went to the box. It needs them later: call_id to ask for
    // the status, user_id to hang up or control the device.
    EXPECT_EQ(cmd.at("call_id"), r.At("call_id"));
    EXPECT_EQ(cmd.at("user_id"), r.At("user_id"));
    // The first row passes user_id "dev-1", which must be kept as it is. The other rows pass none,
    // so the id has to be a generated one.
    if (!cmd.at("user_id").as_string().starts_with("dev-")) {
      EXPECT_TRUE(IsHex32(r.At("user_id"))) << r.body;
    }
    EXPECT_EQ(Keys(r.Object()), (std::set<std::string>{"call_id", "msg", "ret", "user_id"}));
  }
}

TEST_F(SdkDevices, AnRtspStreamIsCreatedThenStarted) {
  Reply r = Sdk("/device/call", {{"room_id", "r1"}, {"uri", "rtsp://cam.local/live"}});
  ASSERT_EQ(r.Ret(), 0) << r.body;
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  const boost::json::object& create = sent[0];
  // The create command has no address in it; the stream's URL first appears in the start command.
  EXPECT_EQ(Keys(create), (std::set<std::string>{"room_id", "user_id", "call_id", "user_name", "invite_type",
                                                 "rpc_type", "cmd", "exporter_name", "exporter_id"}));
  EXPECT_EQ(create.at("rpc_type"), "stream_importer");
  EXPECT_EQ(create.at("cmd"), "create_stream_import_req");
  EXPECT_EQ(create.at("invite_type"), 1);
  EXPECT_EQ(create.at("exporter_name"), "rtsp");
  EXPECT_TRUE(IsHex32(create.at("exporter_id")));
  // The importer has an id of its own, and the start command must name that one and not the
  // call's.
  EXPECT_NE(create.at("exporter_id"), create.at("call_id"));
  EXPECT_EQ(create.at("call_id"), r.At("call_id"));

  // The expected start packet is the create packet with cmd replaced and id and url added.
  // Comparing whole objects also proves that exporter_id and the call's ids are carried over
  // unchanged.
  boost::json::object start = create;
  start["cmd"] = "start_stream_import_req";
  start["id"] = create.at("exporter_id");
  start["url"] = "rtsp://cam.local/live";
  EXPECT_EQ(sent[1], start);

  // The importer of the first command stays when the start fails.
  Cluster().ClearCalls();
  // Only the start command is scripted to fail, so the create before it still succeeds. The check
  // below looks at the first command alone, because the RPC client may send a failing start twice.
  Cluster().OnCommand("stream_importer", "start_stream_import_req", FakeReply::Status(500));
  r = Sdk("/device/call", {{"room_id", "r1"}, {"uri", "rtsp://cam.local/live"}});
  EXPECT_EQ(r.body, R"({"msg":"service connect shut down","ret":40035})");
  EXPECT_EQ(Cluster().Calls("CommonUseRequest").front().command.at("cmd"), "create_stream_import_req");
}

TEST_F(SdkDevices, CallRefusals) {
  SeedRoom(2, "r2");
  SeedPin("r2", "boxB", 2);
  SeedRoom(3, "r3");  // no pin
  // Two records in r1 that differ in status: the active one blocks a new call to its address, the
  // finished one must not, which the end of the test checks.
  Invite("c-old", "r1", "dev-9", "sip:busy@h", 2);
  Invite("c-done", "r1", "dev-8", "sip:done@h", 2, 2);

  const std::string required = R"({"msg":"request params required","ret":40002})";
  const std::string no_room = R"({"msg":"no such room_id","ret":40004})";
  const std::string bad_addr = R"({"msg":"invalid invite address","ret":40032})";
  // Numbers that do not parse as integers count as missing parameters. So does a rate that
  // overflows: 2^53 × 2^10 = 2^63, one more than a signed 64-bit value can hold. Scheme names are
  // case-sensitive, so "SIP:" is no valid address. A room of another site is answered exactly like
  // one that does not exist.
  const struct {
    Params params;
    std::string body;
  } rows[] = {
      {{{"addr", "sip:a@h"}}, required},
      {{{"room_id", "r1"}, {"addr", "sip:a@h"}, {"video_rate", "fast"}}, required},
      {{{"room_id", "r1"}, {"addr", "sip:a@h"}, {"frame_rate", "2.5"}}, required},
      // 2^53 × 1024 does not fit 64 bits.
      {{{"room_id", "r1"}, {"addr", "sip:a@h"}, {"video_rate", "9007199254740992"}}, required},
      {{{"room_id", "nope"}, {"addr", "sip:a@h"}}, no_room},
      {{{"room_id", "r2"}, {"addr", "sip:a@h"}}, no_room},  // site 2's room
      {{{"room_id", "r1"}, {"addr", "SIP:a@h"}}, bad_addr},
      {{{"room_id", "r1"}, {"addr", "tel:+4930"}}, bad_addr},
      {{{"room_id", "r1"}}, bad_addr},
      {{{"room_id", "nope"}}, no_room},  // the room is read before the address
      {{{"room_id", "r1"}, {"uri", "sip:busy@h"}}, R"({"msg":"user is in room","ret":40031})"},
      {{{"room_id", "r3"}, {"addr", "sip:a@h"}}, R"({"msg":"Internal error or set error","ret":40082})"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(Sdk("/device/call", row.params).body, row.body) << row.params.size();
  }
  // Every refusal above must come before anything is sent. The check has to stand here, as the
  // calls further down do reach the cluster.
  EXPECT_EQ(Cluster().CallCount(), 0u);
  // A room token names no site.
  EXPECT_EQ(Sdk("/device/call", {{"room_id", "r1"}, {"addr", "sip:a@h"}},
                Token(site3_.account, controller::handler::TokenScope::kRoom))
                .body,
            R"({"msg":"access token invalid","ret":40003})");

  // A POST binds its form, never its query.
  EXPECT_EQ(PostForm(kSdk + "/device/call", With(token3_, {{"room_id", "r1"}, {"addr", "sip:form@h"}})).Ret(), 0);
  // The form holds just the token, while room and address stand in the query. They are not read
  // from there, so they count as missing.
  EXPECT_EQ(PostForm(kSdk + "/device/call", With(token3_, {}), {{"room_id", "r1"}, {"addr", "sip:q@h"}}).body,
            required);

  // A finished call of the address, or an active one in another room, is no obstacle.
  EXPECT_EQ(Sdk("/device/call", {{"room_id", "r1"}, {"addr", "sip:done@h"}}).Ret(), 0);
  // The address is still busy in r1, but the check looks at the room being called, here r2.
  EXPECT_EQ(Sdk("/device/call", {{"room_id", "r2"}, {"addr", "sip:busy@h"}}, token2_).Ret(), 0);
  // The root site's token may call from a room of site 2, where site 3's token got "no such
  // room_id".
  EXPECT_EQ(Sdk("/device/call", {{"room_id", "r2"}, {"addr", "sip:x@h"}}, root_).Ret(), 0);
}

TEST_F(SdkDevices, WhatTheClusterAnswers) {
  // An empty body stands for success. A numeric ret other than 0 and an empty answer count as a
  // lost service, 40035. An answer whose ret is missing or not a number gives 40082, with its msg
  // appended if it has one; the text "0" is therefore no success.
  const struct {
    FakeReply reply;
    std::string body;
  } rows[] = {
      {FakeReply::Text(R"({"ret":0,"msg":"ok"})"), ""},
      {FakeReply::Status(500), R"({"msg":"service connect shut down","ret":40035})"},
      {FakeReply::Text(R"({"ret":7,"msg":"refused"})"), R"({"msg":"service connect shut down","ret":40035})"},
      {FakeReply::Text(""), R"({"msg":"service connect shut down","ret":40035})"},
      {FakeReply::Text(R"({"msg":"busy"})"), R"({"msg":"Internal error or set error:busy","ret":40082})"},
      {FakeReply::Text(R"({"ret":"0","msg":"odd"})"), R"({"msg":"Internal error or set error:odd","ret":40082})"},
      {FakeReply::Text(R"([{"a":1}])"), R"({"msg":"Internal error or set error","ret":40082})"},
  };
  for (const auto& row : rows) {
    // This answer stands until the next row replaces it, so the call, the hang-up and the control
    // below all get the same one.
    Cluster().On("CommonUseRequest", row.reply);
    Reply r = Sdk("/device/call", {{"room_id", "r1"}, {"addr", "sip:a@h"}});
    if (row.body.empty()) {
      EXPECT_EQ(r.Ret(), 0) << r.body;
    } else {
      EXPECT_EQ(r.body, row.body);
    }
    // The same handling for a hang-up and a control.
    Exec("DELETE FROM rtc_invite_record");
    // Hang-up and control both need an active call to find. One record serves the two, because a
    // hang-up leaves the status as it is.
    Invite("c1", "r1", "dev-1", "sip:a@h", 2);
    Reply kick = Sdk("/device/kick", {{"room_id", "r1"}, {"user_id", "dev-1"}});
    Reply mute = Sdk("/device/audio/mute", {{"room_id", "r1"}, {"user_id", "dev-1"}});
    for (const Reply* a : {&kick, &mute}) {
      if (row.body.empty()) {
        EXPECT_EQ(a->body, kOk);
      } else {
        EXPECT_EQ(a->body, row.body);
      }
    }
    // Record c1 is an active call to sip:a@h in r1. Left in place, it would make the next row's
    // call fail with "user is in room" before the cluster is asked.
    Exec("DELETE FROM rtc_invite_record");
  }
}

// The client route passes the access filter unchecked; the handler asks for
// a session or a token of the room's site.
TEST_F(SdkDevices, ClientRouteNeedsACallerOfTheRoomsSite) {
  SeedRoom(2, "r2");
  const std::string user3 = Login(SeedUser(3, "u3@x"));
  const std::string user2 = Login(SeedUser(2, "u2@x"));
  // A platform administrator may call into any site's room, so this user of site 2 succeeds where
  // the plain user2 is denied.
  const std::string admin2 = Login(SeedUser(2, "a2@x", model::kRolePlatformAdmin));
  // A session that exists but whose stored text names no user id; it must be refused like an
  // unknown one.
  const std::string no_id = SessionWithText(R"({"name":"x"})");
  const std::string denied = R"({"msg":"session_id invalid or timeout","ret":10004})";
  // Session and token are alternatives: user2's session alone is denied, but together with site
  // 3's token the call goes through. Of site 3's tokens, the room-scoped one is refused and the
  // login one accepted. An unknown room is reported as such only to an accepted caller.
  const struct {
    Params creds;
    std::string room;
    std::string body;  // empty: success
  } rows[] = {
      {{}, "r1", denied},
      {{}, "nope", denied},  // nothing is looked up without a caller
      {{{"session_id", "dead"}}, "r1", denied},
      {{{"session_id", no_id}}, "r1", denied},
      {{{"session_id", user3}}, "r1", ""},
      {{{"session_id", user2}}, "r1", denied},
      {{{"session_id", admin2}}, "r1", ""},
      {{{"token", token3_}}, "r1", ""},
      {{{"token", token2_}}, "r1", denied},
      {{{"token", root_}}, "r1", ""},
      {{{"token", "dead"}}, "r1", denied},
      {{{"token", Token(site3_.account, controller::handler::TokenScope::kRoom)}}, "r1", denied},
      {{{"token", Token(site3_.account, controller::handler::TokenScope::kLogin)}}, "r1", ""},
      {{{"token", root_login_}}, "r1", denied},  // a user of the root site, not its operators
      {{{"session_id", user2}, {"token", token3_}}, "r1", ""},
      {{{"session_id", user3}}, "nope", R"({"msg":"no such room_id","ret":40004})"},
  };
  // Running number of commands expected at the fake. A sip call sends exactly one, so a denied row
  // that still sent something shows up in that very row.
  size_t sent = 0;
  for (const auto& row : rows) {
    Params p = row.creds;
    p.emplace_back("room_id", row.room);
    p.emplace_back("addr", "sip:a@h");
    Reply r = Get(kClient + "/room/invite_device", p);
    if (row.body.empty()) {
      EXPECT_EQ(r.Ret(), 0) << r.body;
      ++sent;
    } else {
      EXPECT_EQ(r.body, row.body);
    }
    EXPECT_EQ(Cluster().CallCount(), sent) << r.body;
  }
}

TEST_F(SdkDevices, KickHangsUpTheFirstActiveCall) {
  // Two active calls of one user in one room, with the same invite time. The packet expected below
  // carries the address of c1, so c2 must stay untouched.
  Invite("c1", "r1", "dev-1", "sip:first@h", 2);
  Invite("c2", "r1", "dev-1", "sip:second@h", 2);
  Invite("c3", "r1", "cam-1", "rtsp://cam/live", 1);
  // Type 9 belongs to no scheme, and c5 below has an ended status. They lead to different
  // refusals: 40036 for the type, 40008 for the ended call.
  Invite("c4", "r1", "odd-1", "x:1", 9);
  Invite("c5", "r1", "gone-1", "sip:gone@h", 2, 3);
  SeedRoom(2, "r2");
  SeedPin("r2", "boxB", 2);
  Invite("c6", "r2", "dev-2", "sip:two@h", 2);
  // r3 has no pin, so its call is found but there is no box to send the hang-up to.
  SeedRoom(3, "r3");
  Invite("c7", "r3", "dev-3", "sip:three@h", 2);

  Reply r = Sdk("/device/kick", {{"room_id", "r1"}, {"user_id", "dev-1"}});
  EXPECT_EQ(r.body, kOk);
  r = PostForm(kSdk + "/device/kick", With(token3_, {{"room_id", "r1"}, {"user_id", "cam-1"}}));
  EXPECT_EQ(r.body, kOk);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  // The hang-up takes its address and type from the stored record, as the request names only room
  // and user.
  EXPECT_EQ(sent[0], boost::json::parse(R"({"user_id":"dev-1","room_id":"r1","device_addr":"sip:first@h",)"
                                        R"("invite_type":2,"cmd":"destroy_out_going_req","rpc_type":"sip"})"));
  EXPECT_EQ(sent[1].at("rpc_type"), "rtsp");  // not "stream_importer"
  EXPECT_EQ(sent[1].at("device_addr"), "rtsp://cam/live");
  // Seven records were made and c5 was never active, which leaves six. Two hang-ups have succeeded
  // by now and changed none of them.
  EXPECT_EQ(Count("rtc_invite_record", "status = 1"), 6);  // the box reports the end

  // Forgets the two hang-ups that worked, so that the zero at the end of the test speaks for the
  // refusals alone.
  Cluster().ClearCalls();
  const struct {
    Params params;
    std::string body;
  } rows[] = {
      {{{"room_id", "r1"}}, R"({"msg":"request params required","ret":40002})"},
      {{{"user_id", "dev-1"}}, R"({"msg":"request params required","ret":40002})"},
      {{{"room_id", "r1"}, {"user_id", "nobody"}}, R"({"msg":"user not in room","ret":40008})"},
      {{{"room_id", "r1"}, {"user_id", "gone-1"}}, R"({"msg":"user not in room","ret":40008})"},
      {{{"room_id", "r2"}, {"user_id", "dev-2"}}, R"({"msg":"no such room_id","ret":40004})"},
      {{{"room_id", "r2"}, {"user_id", "nobody"}}, R"({"msg":"no such room_id","ret":40004})"},
      {{{"room_id", "r1"}, {"user_id", "odd-1"}}, R"({"msg":"not support invite type","ret":40036})"},
      {{{"room_id", "r3"}, {"user_id", "dev-3"}}, R"({"msg":"Internal error or set error","ret":40082})"},
  };
  for (const auto& row : rows) EXPECT_EQ(Sdk("/device/kick", row.params).body, row.body);
  // Another site's room answers alike whoever is in it: a token of site 2,
  // and a login token of the root site, on site 3's room.
  for (const std::string* token : {&token2_, &root_login_}) {
    for (const char* user : {"dev-1", "nobody"}) {
      EXPECT_EQ(Sdk("/device/kick", {{"room_id", "r1"}, {"user_id", user}}, *token).body,
                R"({"msg":"no such room_id","ret":40004})")
          << user;
    }
  }
  EXPECT_EQ(Cluster().CallCount(), 0u);
}

TEST_F(SdkDevices, TheSixControls) {
  // An h323 call on purpose: the packet expected below still says "sip", so a control does not
  // follow the scheme of the call, unlike a hang-up.
  Invite("c1", "r1", "dev-1", "h323:10.0.0.2", 4);
  // The four open and close controls share two commands and differ in media_type: muting closes
  // the audio device, unmuting opens it.
  const struct {
    const char* path;
    const char* media_type;
    const char* cmd;
  } controls[] = {
      {"/device/video/focus", "video", "set_focus_video"},   {"/device/video/unfocus", "video", "cancel_focus_video"},
      {"/device/video/open", "video", "open_media_device"},  {"/device/video/close", "video", "close_media_device"},
      {"/device/audio/mute", "audio", "close_media_device"}, {"/device/audio/unmute", "audio", "open_media_device"},
  };
  SeedRoom(2, "r2");
  Invite("c2", "r2", "dev-2", "sip:two@h", 2);
  SeedRoom(3, "r3");
  Invite("c3", "r3", "dev-3", "sip:three@h", 2);
  for (const auto& ctl : controls) {
    Cluster().ClearCalls();
    Reply r = PostForm(kSdk + ctl.path, With(token3_, {{"room_id", "r1"}, {"user_id", "dev-1"}}));
    EXPECT_EQ(r.body, kOk) << ctl.path;
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    // Built from the table and compared whole, so neither a call_id nor a device address may
    // appear in a control packet.
    boost::json::object want{
        {"room_id", "r1"}, {"user_id", "dev-1"}, {"rpc_type", "sip"}, {"media_type", ctl.media_type}, {"cmd", ctl.cmd}};
    EXPECT_EQ(sent[0], want) << ctl.path;

    Cluster().ClearCalls();
    // A missing parameter and an empty one differ: without room_id the answer is 40002, with an
    // empty one the lookup runs and ends in 40004. An unknown user gives 40037 here, where the
    // hang-up answers 40008.
    const struct {
      Params params;
      std::string body;
    } rows[] = {
        {{{"room_id", "r1"}}, R"({"msg":"request params required","ret":40002})"},
        {{{"user_id", "dev-1"}}, R"({"msg":"request params required","ret":40002})"},
        {{{"room_id", ""}, {"user_id", "dev-1"}}, R"({"msg":"no such room_id","ret":40004})"},
        {{{"room_id", "r1"}, {"user_id", ""}}, R"({"msg":"no such call record","ret":40037})"},
        {{{"room_id", "r1"}, {"user_id", "nobody"}}, R"({"msg":"no such call record","ret":40037})"},
        {{{"room_id", "r2"}, {"user_id", "dev-2"}}, R"({"msg":"no such room_id","ret":40004})"},
        {{{"room_id", "r3"}, {"user_id", "dev-3"}}, R"({"msg":"Internal error or set error","ret":40082})"},
    };
    for (const auto& row : rows) EXPECT_EQ(Sdk(ctl.path, row.params).body, row.body) << ctl.path;
    // Holds for this control only, as the calls were cleared after its successful command.
    EXPECT_EQ(Cluster().CallCount(), 0u);
  }
}

TEST_F(SdkDevices, InviteStatus) {
  Invite("c-live", "r1", "dev-1", "sip:a@h", 2);
  Invite("c-done", "r1", "dev-2", "sip:b@h", 2, 4);
  SeedRoom(2, "r2");
  Invite("c-two", "r2", "dev-3", "sip:c@h", 2, 1);
  // A record whose room does not exist, so no site can be found for it. The root token still reads
  // its status, while site 3 gets the same answer as for an unknown call.
  Invite("c-orphan", "gone", "dev-4", "sip:d@h", 2, 5);

  const std::string none = R"({"msg":"no such call record","ret":40037})";
  // An empty call_id counts as given and is looked up, ending in 40037; leaving it out, as tested
  // after the loop, gives 40002.
  const struct {
    std::string token;
    std::string call_id;
    std::string body;
  } rows[] = {
      {token3_, "c-live", R"({"invite_status":1,"msg":"success","ret":0})"},
      {token3_, "c-done", R"({"invite_status":4,"msg":"success","ret":0})"},
      {token3_, "c-two", none},
      {token3_, "c-orphan", none},
      {token3_, "nope", none},
      {token3_, "", none},
      {token2_, "c-two", R"({"invite_status":1,"msg":"success","ret":0})"},
      {root_, "c-two", R"({"invite_status":1,"msg":"success","ret":0})"},
      {root_, "c-orphan", R"({"invite_status":5,"msg":"success","ret":0})"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(Sdk("/device/get_invite_status", {{"call_id", row.call_id}}, row.token).body, row.body) << row.call_id;
  }
  EXPECT_EQ(Sdk("/device/get_invite_status", {}).body, R"({"msg":"request params required","ret":40002})");
  EXPECT_EQ(PostForm(kSdk + "/device/get_invite_status", With(token3_, {{"call_id", "c-done"}})).At("invite_status"),
            4);

  // The client route only reads a status and needs no caller.
  EXPECT_EQ(Get(kClient + "/room/get_invite_status", {{"call_id", "c-two"}}).body,
            R"({"invite_status":1,"msg":"success","ret":0})");
  // Without a caller there is no site to compare, so c-two of site 2 is answered above and only an
  // unknown call_id ends in 40037.
  EXPECT_EQ(Get(kClient + "/room/get_invite_status", {{"call_id", "nope"}}).body, none);
  EXPECT_EQ(Get(kClient + "/room/get_invite_status", {}).body, R"({"msg":"request params required","ret":40002})");
}

// Device addresses and tokens stay out of every log line, debug lines included.
TEST_F(SdkDevices, AddressesAndTokensAreNotLogged) {
  // Every address in this test contains "secret-number", so one search of the captured text at the
  // end covers all schemes.
  const std::string addr = "sip:secret-number-4930@10.0.0.1";
  // The cluster's answer repeats the address, so logging the answer in full would be caught just
  // like logging the request.
  Cluster().On("CommonUseRequest", FakeReply::Text(R"({"ret":0,"device_addr":"sip:secret-number-4930@10.0.0.1"})"));
  std::string text;
  {
    testsupport::LogCapture log;
    EXPECT_EQ(Sdk("/device/call", {{"room_id", "r1"}, {"addr", addr}}).Ret(), 0);
    EXPECT_EQ(Sdk("/device/call", {{"room_id", "r1"}, {"addr", "pstn:+49-secret-number-4930"}}).Ret(), 0);
    EXPECT_EQ(Sdk("/device/call", {{"room_id", "r1"}, {"addr", "rtsp://u:p@cam/secret-number-4930"}}).Ret(), 0);
    // Here the token travels in the query of a client route, so a logged request line would show
    // both the token and the address.
    EXPECT_EQ(Get(kClient + "/room/invite_device",
                  {{"room_id", "r1"}, {"addr", "rtmp://secret-number-4930"}, {"token", token3_}})
                  .Ret(),
              0);
    // The hang-up reads its address from this record and not from the request, which makes it
    // another way for an address to reach the log.
    Invite("c1", "r1", "dev-1", addr, 2);
    EXPECT_EQ(Sdk("/device/kick", {{"room_id", "r1"}, {"user_id", "dev-1"}}).Ret(), 0);
    text = log.Text();
    // These two lines have to be there, otherwise an empty capture would pass the searches below
    // without proving anything.
    EXPECT_FALSE(log.LinesWith("invite type not support.").empty());
    EXPECT_FALSE(log.LinesWith("create_out_going_req").empty());  // the command is logged, without addresses
  }
  EXPECT_EQ(text.find("secret-number"), std::string::npos) << text;
  EXPECT_EQ(text.find(token3_), std::string::npos);
}

}  // namespace
}  // namespace kelmoadmin
