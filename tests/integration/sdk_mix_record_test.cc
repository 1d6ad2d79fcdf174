// Mixed recording, its layout, mixed live streams and desktop recording over
// HTTP: the exact "stream_exporter" packets the fake cluster received, the
// rows the checks read, the files a stopped recording answers, the refusals
// integrators see (no pin, a running job, no reply) and another site's room.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include <boost/json.hpp>

#include "internal/controller/handler/sdkapi/mix_record.h"
#include "support/log_capture.h"
#include "support/sdk_exporter_suite.h"

namespace kelmoadmin {
namespace {

namespace json = boost::json;
using testsupport::FakeReply;
using testsupport::Params;
using testsupport::Reply;

// Tests compare this with the raw body, so a "data" member or another key order would fail them.
// Answers that do carry data are spelled out where they are checked.
constexpr const char* kOk = R"({"msg":"success","ret":0})";

// -1 means that no stop has waited since the last SetUp; a wait stores its length, such as 3000.
// It is atomic because the handler that stores it need not run on the test's thread.
std::atomic<std::int64_t> waited_ms{-1};
// Takes the place of the pause before a stopped recording's files are read. It notes the length
// and returns at once, so the stop tests do not sleep.
void RecordWait(std::chrono::milliseconds d) { waited_ms = d.count(); }

// Accepts exactly 32 lowercase hex digits. An id with dashes or capitals fails, and so does a
// value that is no string, because the type is tested before as_string() is called.
bool IsId(const json::value& v) {
  if (!v.is_string() || v.as_string().size() != 32) return false;
  return v.as_string().find_first_not_of("0123456789abcdef") == json::string::npos;
}

// Fixture for the exporter commands. A test seeds rooms, pins and job rows, sends an SDK request,
// then compares the packets the fake cluster noted and the status left in the rows. Rooms, pins
// and jobs beyond those of SetUp belong to the test that adds them.
class Jobs : public testsupport::SdkExporterSuite {
 protected:
  // The wait hook is set once for the whole suite, after the base class has done its own setup.
  static void SetUpTestSuite() {
    SdkExporterSuite::SetUpTestSuite();
    controller::handler::sdkapi::SetMixRecordStopWait(RecordWait);
  }
  // The hook is set through a free function and would outlive this suite, so it is taken out
  // before the base class tears down.
  static void TearDownTestSuite() {
    controller::handler::sdkapi::SetMixRecordStopWait(nullptr);
    SdkExporterSuite::TearDownTestSuite();
  }
  // Gives the three usual cases: r1 is pinned to box1 of site 3, "nopin" is a room of site 3
  // without a pin, and "theirs" is pinned to box2 of site 2. Room r2 gets no pin here, which
  // LayoutUpdateRefusals relies on.
  void SetUp() override {
    SdkExporterSuite::SetUp();
    SeedRoom(3, "nopin");
    SeedPin("r1", "box1", 3);
    SeedPin("theirs", "box2", 2);
    // Without the reset a wait noted by an earlier test could pass for one of this test.
    waited_ms = -1;
  }
  // The packet without the ids this service makes up.
  static json::object WithoutIds(json::object cmd) {
    // A key goes only when its value has the shape of a made-up id. A user_id of "u1" or an empty
    // creator_id stays in the packet and is compared with the expected text. The packet is a copy,
    // so the caller can still read the ids from its own.
    for (const char* key : {"id", "exporter_id", "user_id", "creator_id"}) {
      if (const auto* v = cmd.if_contains(key); v != nullptr && IsId(*v)) cmd.erase(key);
    }
    return cmd;
  }
  static void ExpectAnswer(const Reply& r, std::int64_t ret, const char* msg, const std::string& what) {
    EXPECT_EQ(r.Ret(), ret) << what << ": " << r.body;
    EXPECT_EQ(r.Msg(), msg) << what;
  }
};

// ---- mixed recording ----

TEST_F(Jobs, MixRecordStartWithoutVideosSendsTheCreateOnly) {
  // The capture has to exist before the request, as the line it looks for is logged while the
  // request is handled.
  testsupport::LogCapture log;
  Reply r =
      SdkPost("/room/mix_record/start",
              {{"room_id", "r1"}, {"force_transcode", "true"}, {"video_bitrate", ""}, {"file_name", "f"}}, token3_);
  EXPECT_EQ(r.body, kOk);
  auto calls = CommandCalls();
  // ASSERT rather than EXPECT, because the lines below index calls[0] and would read past the end
  // of an empty list.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].site_id, "3");
  EXPECT_EQ(calls[0].box_code, "box1");
  const json::object& cmd = calls[0].command.as_object();
  // The ids differ from run to run, so their shape and their relation to one another are checked
  // here and the rest of the packet is compared below without them.
  EXPECT_TRUE(IsId(cmd.at("exporter_id")));
  EXPECT_TRUE(IsId(cmd.at("user_id")));
  EXPECT_EQ(cmd.at("creator_id"), cmd.at("user_id")) << "one new id for both";
  EXPECT_NE(cmd.at("exporter_id"), cmd.at("user_id"));
  // Without videos the job is of type 6 and gets the name "mix_record". The empty video_bitrate
  // counts as not given and yields 1500, and the absent resolution yields 720 by 1280. Objects
  // compare equal whatever the order of their keys.
  EXPECT_EQ(WithoutIds(cmd), json::parse(R"({"rpc_type":"stream_exporter","cmd":"OUTGOING_CREATE_STREAMS_EXPORTER_REQ",
      "room_id":"r1","exporter_name":"mix_record","exporter_type":6,"enable_realtime_transcode":0,
      "force_transcode":1,"enable_osdts_record":0,"split_file":0,"select_video_by_name":0,
      "viewWidth":720,"viewHeight":1280,"outFps":15,"outBitrate":1500,"auto_close":true,"file_name":"f",
      "enable_audio_record":0,"enable_save_mix":0,"enable_backup":0})"));
  // A start without videos still succeeds; the missing layout shows up as one log line and as the
  // absent second packet.
  EXPECT_EQ(log.LinesWith("selectMedia: videos error.").size(), 1u);
}

// With videos the job is of type 0, and the create is followed by a packet with the layout. The
// flags are sent as "1", "t", "true", "TRUE" and "True", and each of these spellings has to arrive
// as 1.
TEST_F(Jobs, MixRecordStartWithVideosSendsTheFirstLayout) {
  Reply r = Sdk("/room/mix_record/start",
                {{"room_id", "r1"},
                 {"user_id", "u1"},
                 {"name", "weekly"},
                 {"video_resolution", "1920*1080"},
                 {"video_bitrate", "800"},
                 {"video_framerate", "25"},
                 {"videos", R"([{"zorder":2,"x":0,"y":0,"w":640,"h":360,"video_name":"cam<1>"},{"x":"5"}])"},
                 {"osds", R"({"text":"hi"})"},
                 {"enable_realtime_transcode", "1"},
                 {"enable_osdts_record", "t"},
                 {"enable_individual_record", "true"},
                 {"enable_audio_record", "TRUE"},
                 {"enable_save_mix", "True"},
                 {"enable_backup", "1"}},
                token3_);
  EXPECT_EQ(r.body, kOk);
  auto cmds = Commands();
  ASSERT_EQ(cmds.size(), 2u);
  // A user_id from the request serves as creator_id too, where the test above got one new id for
  // both.
  EXPECT_EQ(cmds[0].at("user_id"), "u1");
  EXPECT_EQ(cmds[0].at("creator_id"), "u1");
  // force_transcode, split_file and select_video_by_name are expected as 1 although the request
  // has no parameters of those names; the other settings of this start imply them.
  EXPECT_EQ(WithoutIds(cmds[0]),
            json::parse(R"({"rpc_type":"stream_exporter","cmd":"OUTGOING_CREATE_STREAMS_EXPORTER_REQ",
      "room_id":"r1","user_id":"u1","creator_id":"u1","exporter_name":"weekly","exporter_type":0,
      "enable_realtime_transcode":1,"force_transcode":1,"enable_osdts_record":1,"split_file":1,
      "select_video_by_name":1,"viewWidth":1920,"viewHeight":1080,"outFps":25,"outBitrate":800,
      "auto_close":true,"file_name":"","enable_audio_record":1,"enable_save_mix":1,"enable_backup":1})"));
  EXPECT_EQ(cmds[1], json::parse(R"({"rpc_type":"stream_exporter","cmd":"OUTGOING_MIX_STREAMS_REQ",
      "exporter_id":)" + json::serialize(cmds[0].at("exporter_id")) +
                                 R"(,"room_id":"r1","layoutMode":1,
      "videos":[{"owner_user_id":"","zorder":2,"x":0,"y":0,"w":640,"h":360,"video_resource_id":"",
                 "video_data":"{\"video_name\":\"cam\\u003c1\\u003e\"}"},
                {"owner_user_id":"","zorder":null,"x":"5","y":null,"w":null,"h":null,"video_resource_id":"",
                 "video_data":"{\"video_name\":null}"}],
      "osds":{"text":"hi"},"audio_user_id":"userId2allUser"})"));
  // The layout has to reach the same site and box as the create, or it would name an exporter that
  // box does not have.
  EXPECT_EQ(CommandCalls()[1].site_id, "3");
  EXPECT_EQ(CommandCalls()[1].box_code, "box1");
}

// The resolution is split at "*" and counts only with exactly two pieces; otherwise 720 by 1280 is
// used. "1920x1080" is one piece and "1*2*3" is three, so both get the default. "a*b" and "*" have
// two pieces that are no numbers, and each of these becomes 0.
TEST_F(Jobs, MixRecordViewSizes) {
  const struct {
    const char* resolution;
    std::int64_t width, height;
  } cases[] = {{"1920*1080", 1920, 1080}, {"1920x1080", 720, 1280},
               {"", 720, 1280},           {"a*b", 0, 0},
               {"1*2*3", 720, 1280},      {"*", 0, 0}};
  for (const auto& c : cases) {
    // The cases share one cluster, so the calls of the case before have to go for the count of one
    // to hold.
    Cluster().ClearCalls();
    ASSERT_EQ(Sdk("/room/mix_record/start", {{"room_id", "r1"}, {"video_resolution", c.resolution}}, token3_).Ret(), 0);
    auto cmds = Commands();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].at("viewWidth").as_int64(), c.width) << c.resolution;
    EXPECT_EQ(cmds[0].at("viewHeight").as_int64(), c.height) << c.resolution;
  }
}

// In the rows below the fourth field is the reply scripted for the box, with nullptr for none
// scripted and "" for no reply. Then come the expected ret, the whole body if that is compared,
// and the number of packets sent. The last four rows pass videos "[]", so a layout sent after a
// failed create would raise their count to 2.
TEST_F(Jobs, MixRecordStartAndLayoutFailures) {
  // Job takes the id, the room, the exporter type and the status, where 0 is created, 1 running
  // and 2 finished. "done" and "desk" sit in r1, so the rows that get as far as the box in r1 also
  // show that neither of them blocks a start.
  Job("done", "r1", 0, 2);  // finished jobs hold nothing back
  Job("desk", "r1", 9, 1);  // nor do desktop ones
  // A running type 6 job blocks a new start with 40040. It has a room of its own so that the r1
  // rows are not blocked as well.
  Job("running6", "busy", 6, 1);
  SeedRoom(3, "busy");
  SeedPin("busy", "box1", 3);
  // No layout follows a failed create.
  ExpectAnswers(
      "/room/mix_record/start", "stream_exporter", "OUTGOING_CREATE_STREAMS_EXPORTER_REQ",
      {
          {"no room id", token3_, {}, nullptr, 40002, nullptr, 0},
          {"no number", token3_, {{"room_id", "r1"}, {"video_bitrate", "fast"}}, nullptr, 40002, nullptr, 0},
          {"no boolean", token3_, {{"room_id", "r1"}, {"enable_backup", "yes"}}, nullptr, 40002, nullptr, 0},
          {"no such room", token3_, {{"room_id", "r9"}}, nullptr, 40004, nullptr, 0},
          {"another site's room", token3_, {{"room_id", "theirs"}}, nullptr, 40004, nullptr, 0},
          {"second site", token2_, {{"room_id", "r1"}}, nullptr, 40004, nullptr, 0},
          {"running", token3_, {{"room_id", "busy"}}, nullptr, 40040, nullptr, 0},
          {"no pin", token3_, {{"room_id", "nopin"}}, nullptr, 40009, nullptr, 0},
          {"no reply", token3_, {{"room_id", "r1"}, {"videos", "[]"}}, "", 40035, nullptr, 1},
          {"refused", token3_, {{"room_id", "r1"}, {"videos", "[]"}}, R"({"ret":7,"msg":"no"})", 40035, nullptr, 1},
          {"no ret", token3_, {{"room_id", "r1"}, {"videos", "[]"}}, R"({"msg":"ok"})", 40082, nullptr, 1},
          {"no msg", token3_, {{"room_id", "r1"}, {"videos", "[]"}}, R"({"ret":0,"msg":1})", 40082, nullptr, 1},
      });

  // Layouts that cannot be read are logged and not sent.
  const struct {
    const char* videos;
    const char* osds;
    const char* line;
  } layouts[] = {
      {"{}", "", "selectMedia: videos unmarshal error."},
      {"[1]", "", "selectMedia: videos unmarshal error."},
      {"[{}]", "[1]", "selectMedia: osds unmarshal error."},
  };
  // The create has already succeeded when the layout is read, so a bad layout does not change the
  // answer. "{}" is no list, "[1]" has an element that is no object, and the last case has good
  // videos but osds that are no object.
  for (const auto& l : layouts) {
    // These creates need the cluster's normal success reply, not one scripted for the failures
    // above.
    Cluster().ClearScript();
    Cluster().ClearCalls();
    // A new capture for each case lets the count of one log line speak for that case alone.
    testsupport::LogCapture log;
    Reply r = Sdk("/room/mix_record/start", {{"room_id", "r1"}, {"videos", l.videos}, {"osds", l.osds}}, token3_);
    EXPECT_EQ(r.body, kOk);
    EXPECT_EQ(CommandCalls().size(), 1u) << l.videos;
    EXPECT_EQ(log.LinesWith(l.line).size(), 1u) << l.videos;
  }
}

TEST_F(Jobs, MixRecordStopAnswersTheRecordedFiles) {
  // The type is the piece after the first dot. "/data/rec/a.mp4" and "/rec/c.mp4.part" therefore
  // count as mp4, while "a.b.mp4" reads as "b" and is left out, as are the mp3 and the number 5.
  // In file_infos the entry with a size of "x" and the bare 7 must not disturb the good entry for
  // "a".
  Job("job0", "r1", 0, 1, 100, "/rec/a.mp4",
      R"({"files":["/data/rec/a.mp4","/data/rec/a.b.mp4","/rec/c.mp4.part",5,"/rec/d.mp3"],)"
      R"("file_infos":[{"file_name":"a","file_size":1234567},{"file_name":"a","file_size":"x"},7]})");
  // The Originscheme header supplies the "https" of the links in the answer; the next test shows
  // the links without it.
  Reply r = Sdk("/room/mix_record/stop", {{"room_id", "r1"}}, token3_, "Originscheme: https\r\n");
  ASSERT_EQ(r.Ret(), 0) << r.body;
  // The value comes from RecordWait, so this proves that the stop asked for the pause, not that
  // time went by.
  EXPECT_EQ(waited_ms.load(), 3000) << "the box gets 3 s to close the files";
  auto calls = CommandCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].site_id, "3");
  EXPECT_EQ(calls[0].box_code, "box1");
  EXPECT_EQ(calls[0].command, json::parse(R"({"rpc_type":"stream_exporter","cmd":"OUTGOING_DESTROY_EXPORTER_REQ",
      "room_id":"r1","exporter_id":"job0","exporter_type":0})"));
  const std::string base = "https://test.local:9050";
  // end_time is 160 because the seeded jobs end 60 after their start. The size 1234567 is divided
  // by 1000 and becomes "1234.567M". File "c" has no entry in file_infos, so its item has no
  // file_size at all, unlike a row without any file_infos, which gives "0M".
  EXPECT_EQ(r.Data(), json::parse(R"([
      {"room_id":"r1","record_id":"job0","start_time":100,"end_time":160,
       "download_url":")" + base + R"(/attachment?file=/data/rec/a.mp4",
       "down_url":")" + base + R"(/attachment?file=/data/rec/a.mp4",
       "play_url":")" + base +
                                  "/videoPlayer?url=" + base + R"(/attachment?file=/data/rec/a.mp4",
       "file_type":"mp4","file_name":"a","file_size":"1234.567M"},
      {"room_id":"r1","record_id":"job0","start_time":100,"end_time":160,
       "download_url":")" + base + R"(/attachment?file=/rec/c.mp4.part",
       "down_url":")" + base + R"(/attachment?file=/rec/c.mp4.part",
       "play_url":")" + base +
                                  "/videoPlayer?url=" + base + R"(/attachment?file=/rec/c.mp4.part",
       "file_type":"mp4","file_name":"c"}])"));
  EXPECT_EQ(Row("job0").Status, 1) << "the stop leaves the row to the box";
}

// Three successful stops give three shapes: no data for type 6, an empty object when no file is an
// mp4, and a list otherwise. The refusals follow.
TEST_F(Jobs, MixRecordStopAnswerShapes) {
  SeedRoom(3, "r3");
  SeedPin("r2", "box1", 3);
  SeedPin("r3", "box1", 3);
  // The row does hold an mp4, so the bare answer comes from the type and not from an empty file
  // list. Its status is 0, which shows that a job still being created can be stopped.
  Job("auto6", "r1", 6, 0, 100, "", R"({"files":["/rec/a.mp4"]})");
  Job("nomp4", "r2", 0, 1, 100, "", R"({"files":["/rec/a.mp3"]})");
  // The path has no leading slash, and the link is expected to take it over as it stands.
  Job("noinfos", "r3", 0, 1, 100, "", R"({"files":["rec/a.mp4"]})");
  EXPECT_EQ(Sdk("/room/mix_record/stop", {{"room_id", "r1"}}, token3_).body, kOk) << "type 6: no files";
  EXPECT_EQ(Sdk("/room/mix_record/stop", {{"room_id", "r2"}}, token3_).body, R"({"data":{},"msg":"success","ret":0})");
  Reply r = Sdk("/room/mix_record/stop", {{"room_id", "r3"}}, token3_);
  ASSERT_TRUE(r.Data().is_array()) << r.body;
  const json::object& item = r.Data().as_array().at(0).as_object();
  EXPECT_EQ(item.at("file_size"), "0M");
  EXPECT_EQ(item.at("file_name"), "a");
  EXPECT_EQ(item.at("download_url"), "://test.local:9050/attachment?file=rec/a.mp4") << "no Originscheme header";

  // Status 0 makes this job one that can be stopped, so the refusal for "nopin" is about the pin
  // (40009) and not about a missing job (40041).
  Job("stuck", "nopin", 0, 0);
  SeedRoom(3, "idle");
  SeedPin("idle", "box1", 3);
  // The room has a pin but its one job is finished, which leaves nothing to stop.
  Job("finished", "idle", 0, 2);
  // The last two rows stop r2 once more. That works because a stop does not change the row, so
  // "nomp4" still counts as running after the request above.
  ExpectAnswers("/room/mix_record/stop", "stream_exporter", "OUTGOING_DESTROY_EXPORTER_REQ",
                {
                    {"no room id", token3_, {}, nullptr, 40002},
                    {"no such room", token3_, {{"room_id", "r9"}}, nullptr, 40004},
                    {"another site's room", token3_, {{"room_id", "theirs"}}, nullptr, 40004},
                    {"second site", token2_, {{"room_id", "r1"}}, nullptr, 40004},
                    {"nothing to stop", token3_, {{"room_id", "idle"}}, nullptr, 40041},
                    {"a job but no pin", token3_, {{"room_id", "nopin"}}, nullptr, 40009},
                    {"no reply", token3_, {{"room_id", "r2"}}, "", 40035},
                    {"no msg", token3_, {{"room_id", "r2"}}, R"({"ret":0})", 40082},
                });
}

TEST_F(Jobs, LayoutUpdateOfTheNewestRunningRecording) {
  // Both jobs are running and only the start time tells them apart: 200 beats 100, so the packet
  // has to name "new".
  Job("old", "r1", 0, 1, 100);
  Job("new", "r1", 0, 1, 200);
  // The extra "layout" member is there to show that the box's whole reply is handed on as data.
  Cluster().OnCommand("stream_exporter", "OUTGOING_MIX_STREAMS_REQ",
                      FakeReply::Text(R"({"msg":"success","ret":0,"layout":"applied"})"));
  Reply r = Sdk("/room/mix_record/update_layout",
                {{"room_id", "r1"},
                 {"videos", R"([{"zorder":3,"x":10,"owner_user_id":"u","video_data":{"a":1},"w":"wide"},7])"},
                 {"osds", R"({"o":1})"}},
                token3_);
  EXPECT_EQ(r.body, R"({"data":{"layout":"applied","msg":"success","ret":0},"msg":"success","ret":0})");
  auto calls = CommandCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].site_id, "3") << "the pin's site";
  // Unlike the first layout of a start, an update fills gaps with 0 and "" instead of null. The
  // width "wide" is no number and becomes 0, and the element 7 turns into an entry made of
  // defaults. video_data stays an object here and is not turned into text.
  EXPECT_EQ(calls[0].command, json::parse(R"({"rpc_type":"stream_exporter","cmd":"OUTGOING_MIX_STREAMS_REQ",
      "exporter_id":"new","id":"new","room_id":"r1","layoutMode":1,
      "videos":[{"owner_user_id":"u","zoder":0,"x":10,"y":0,"w":0,"h":0,"video_resource_id":"",
                 "video_data":{"a":1},"video_name":""},
                {"owner_user_id":"","zoder":0,"x":0,"y":0,"w":0,"h":0,"video_resource_id":"",
                 "video_data":null,"video_name":""}],
      "osds":{"o":1},"audio_user_id":"userId2allUser"})"));

  // Texts that are no list or object go as null and {}; no reply is no failure.
  Cluster().ClearScript();
  // Drops the packet of the first update, so that the count and the index below refer to the
  // second one.
  Cluster().ClearCalls();
  Cluster().OnCommand("stream_exporter", "OUTGOING_MIX_STREAMS_REQ", FakeReply::Text(""));
  r = Sdk("/room/mix_record/update_layout", {{"room_id", "r1"}, {"videos", "{}"}, {"osds", "[]"}}, token3_);
  EXPECT_EQ(r.body, R"({"data":null,"msg":"success","ret":0})");
  ASSERT_EQ(Commands().size(), 1u);
  // The two texts fail in different ways: videos that are no list become null, while osds that are
  // no object become an empty object.
  EXPECT_TRUE(Commands()[0].at("videos").is_null());
  EXPECT_EQ(Commands()[0].at("osds"), json::object{});
}

// The rows also fix the order of the checks. Room r2 has a running job but no pin, and yet a
// missing osds answers 40046 and not 10609, so the layout texts are checked before the pin.
// Refusals for a missing or foreign room carry no data member, the later ones carry a null.
TEST_F(Jobs, LayoutUpdateRefusals) {
  Job("auto", "r1", 6, 1);  // a recording without a layout never takes one
  // Status 0 is not enough for a layout update, although it is for a stop. Together with the type
  // 6 job this leaves r1 with nothing to update.
  Job("created", "r1", 0, 0);
  Job("running", "r2", 0, 1);
  // The room "gone" is never seeded, so this row has no room behind it.
  Job("orphan", "gone", 0, 1);
  const Params layout = {{"videos", "[]"}, {"osds", "{}"}};
  // Takes the parameters by value, so adding the room does not change the shared layout that the
  // first row sends without one.
  auto with = [&](const char* room, Params p) {
    p.emplace_back("room_id", room);
    return p;
  };
  ExpectAnswers(
      "/room/mix_record/update_layout", "stream_exporter", "OUTGOING_MIX_STREAMS_REQ",
      {
          {"no room id", token3_, layout, nullptr, 0, R"({"msg":"request params required","ret":40002})"},
          {"nothing running", token3_, with("r1", layout), nullptr, 0,
           R"({"data":null,"msg":"room hasn't start mix_record","ret":40041})"},
          {"no osds", token3_, with("r2", {{"videos", "[]"}}), nullptr, 0,
           R"({"data":null,"msg":"update videos or osds at least","ret":40046})"},
          {"no videos", token3_, with("r2", {{"osds", "{}"}}), nullptr, 0,
           R"({"data":null,"msg":"update videos or osds at least","ret":40046})"},
          {"no pin", token3_, with("r2", layout), nullptr, 0,
           R"({"data":null,"msg":"this room id is not dispatch yet","ret":10609})"},
          // The rows of a room that is gone are no running job of a room.
          {"room gone", token3_, with("gone", layout), nullptr, 0,
           R"({"data":null,"msg":"room hasn't start mix_record","ret":40041})"},
          {"another site's room", token3_, with("theirs", layout), nullptr, 0,
           R"({"msg":"no such room_id","ret":40004})"},
          {"second site", token2_, with("r2", layout), nullptr, 0, R"({"msg":"no such room_id","ret":40004})"},
      });
  // Covers the whole table: each refusal happens before a packet goes out.
  EXPECT_TRUE(CommandCalls().empty());
}

// ---- mixed live ----

TEST_F(Jobs, MixLiveStartSendsTheCreate) {
  // Captures the log so that the test can search it for the stream key and the password sent in
  // the links below.
  testsupport::LogCapture log;
  Reply r = Sdk("/room/mix_live/start",
                {{"room_id", "r1"},
                 {"push_url", "rtmp://u:pw@live.example/app/secretkey"},
                 {"rtmp_url", "rtmp://live.example/app/secretkey"},
                 {"hls_url", "http://live.example/hls/secretkey.m3u8"}},
                token3_);
  EXPECT_EQ(r.body, kOk);
  auto calls = CommandCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].site_id, "3");
  EXPECT_EQ(calls[0].box_code, "box1");
  const json::object& cmd = calls[0].command.as_object();
  EXPECT_TRUE(IsId(cmd.at("id")));
  EXPECT_TRUE(IsId(cmd.at("exporter_id")));
  EXPECT_NE(cmd.at("id"), cmd.at("exporter_id"));
  // The box gets the three links unchanged, with user, password and key. The empty creator_id is
  // not a made-up id, so WithoutIds leaves it in. The default view is 1280 by 720, the other way
  // round from a mixed recording.
  EXPECT_EQ(WithoutIds(cmd), json::parse(R"({"rpc_type":"stream_exporter","cmd":"OUTGOING_CREATE_STREAMS_EXPORTER_REQ",
      "room_id":"r1","creator_id":"","exporter_type":5,"exporter_name":"auto_record",
      "publish_url":"rtmp://u:pw@live.example/app/secretkey","rtmp_url":"rtmp://live.example/app/secretkey",
      "hls_url":"http://live.example/hls/secretkey.m3u8","enable_realtime_transcode":0,"select_video_by_name":0,
      "force_transcode":0,"enable_osdts_record":0,"viewWidth":1280,"viewHeight":720,"auto_close":true,
      "outFps":15,"outBitrate":1500})"));
  // The key stands in all three links, so one search covers them; "pw@" then looks for the
  // password of push_url.
  EXPECT_EQ(log.Text().find("secretkey"), std::string::npos) << "the debug copy keeps no stream key";
  EXPECT_EQ(log.Text().find("pw@"), std::string::npos);
  // Shows that the debug line was written. With an empty log the two searches above would pass
  // without proving anything.
  EXPECT_FALSE(log.LinesWith("exporterType:5").empty());

  // Live streams read the resolution more loosely than recordings: "640*360*x" has three pieces
  // and still gives 640 by 360, while "640x360" has no "*" and falls back to the default. A frame
  // rate of "abc" becomes 0 and not the default of 15.
  const struct {
    Params params;
    std::int64_t width, height, fps, bitrate;
    const char* name;
  } variants[] = {
      {{{"video_resolution", "640*360*x"}, {"video_framerate", "abc"}, {"video_bitrate", "900"}, {"name", "n"}},
       640,
       360,
       0,
       900,
       "n"},
      {{{"video_resolution", "640x360"}, {"video_framerate", "30"}}, 1280, 720, 30, 1500, "auto_record"},
  };
  for (const auto& v : variants) {
    Cluster().ClearCalls();
    // The table is const, so the room is added to a copy.
    Params p = v.params;
    p.emplace_back("room_id", "r1");
    ASSERT_EQ(Sdk("/room/mix_live/start", p, token3_).body, kOk);
    auto c = Commands();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].at("viewWidth").as_int64(), v.width);
    EXPECT_EQ(c[0].at("viewHeight").as_int64(), v.height);
    EXPECT_EQ(c[0].at("outFps").as_int64(), v.fps);
    EXPECT_EQ(c[0].at("outBitrate").as_int64(), v.bitrate);
    EXPECT_EQ(c[0].at("exporter_name"), v.name);
  }
}

// A room that does not exist answers 10609 here, where a recording start answers 40004. A ret
// other than 0 gives the same 40063 as no reply, but a reply without a ret passes, as the last row
// shows.
TEST_F(Jobs, MixLiveStartRefusals) {
  SeedRoom(3, "live");
  SeedPin("live", "box1", 3);
  Job("streaming", "live", 5, 1);
  ExpectAnswers(
      "/room/mix_live/start", "stream_exporter", "OUTGOING_CREATE_STREAMS_EXPORTER_REQ",
      {
          {"no room id", token3_, {}, nullptr, 0, R"({"msg":"request params required","ret":40002})"},
          {"running", token3_, {{"room_id", "live"}}, nullptr, 0, R"({"msg":"room already has mixlive","ret":40040})"},
          {"no such room",
           token3_,
           {{"room_id", "r9"}},
           nullptr,
           0,
           R"({"msg":"this room id is not dispatch yet","ret":10609})"},
          {"another site's room",
           token3_,
           {{"room_id", "theirs"}},
           nullptr,
           0,
           R"({"msg":"no such room_id","ret":40004})"},
          {"second site", token2_, {{"room_id", "r1"}}, nullptr, 0, R"({"msg":"no such room_id","ret":40004})"},
          {"no reply", token3_, {{"room_id", "r1"}}, "", 0, R"({"msg":"live service connect shut down","ret":40063})"},
          {"refused",
           token3_,
           {{"room_id", "r1"}},
           R"({"ret":1,"msg":"full"})",
           0,
           R"({"msg":"live service connect shut down","ret":40063})"},
          {"a reply of any content", token3_, {{"room_id", "r1"}}, R"({"msg":1})", 0, kOk},
      });
}

TEST_F(Jobs, MixLiveStopFinishesTheRowsOnlyAfterAReply) {
  // "older" and "newer" are the two live jobs to finish. "ended" starts later but is finished, and
  // "record" starts last but is of type 0, so a choice by start time alone would pick the wrong
  // job.
  Job("older", "r1", 5, 1, 100);
  Job("newer", "r1", 5, 0, 200);
  Job("ended", "r1", 5, 2, 300);
  Job("record", "r1", 0, 1, 400);

  // An empty text stands for a box that does not answer.
  Cluster().OnCommand("stream_exporter", "OUTGOING_DESTROY_EXPORTER_REQ", FakeReply::Text(""));
  EXPECT_EQ(Sdk("/room/mix_live/stop", {{"room_id", "r1"}}, token3_).body,
            R"({"msg":"live service connect shut down","ret":40063})");
  EXPECT_EQ(Row("older").Status, 1) << "without a reply nothing changes";
  EXPECT_EQ(Row("newer").Status, 0);

  // Takes the silent reply away, so the same request now gets the cluster's success reply.
  Cluster().ClearScript();
  Cluster().ClearCalls();
  EXPECT_EQ(Sdk("/room/mix_live/stop", {{"room_id", "r1"}}, token3_).body, kOk);
  auto calls = CommandCalls();
  ASSERT_EQ(calls.size(), 1u);
  // One packet goes out, for the newest live job that is not finished. "newer" qualifies with
  // status 0, so a stream still being created can be stopped.
  EXPECT_EQ(calls[0].command, json::parse(R"({"rpc_type":"stream_exporter","cmd":"OUTGOING_DESTROY_EXPORTER_REQ",
      "room_id":"r1","exporter_type":5,"id":"newer","exporter_id":"newer"})"));
  // "older" is finished as well although the packet did not name it: after a reply the room's open
  // live rows are closed together.
  EXPECT_EQ(Row("older").Status, 2);
  EXPECT_EQ(Row("newer").Status, 2);
  EXPECT_EQ(Row("record").Status, 1);

  // The stop before has set both rows to 2, so a repeated stop finds no live job and is refused.
  EXPECT_EQ(Sdk("/room/mix_live/stop", {{"room_id", "r1"}}, token3_).body,
            R"({"msg":"room hasn't start mix live","ret":40041})");

  // A room without a pin is refused before any row changes.
  Job("unpinned", "nopin", 5, 1);
  EXPECT_EQ(Sdk("/room/mix_live/stop", {{"room_id", "nopin"}}, token3_).body,
            R"({"msg":"this room id is not dispatch yet","ret":10609})");
  EXPECT_EQ(Row("unpinned").Status, 1);

  // The row is running and its room has a pin, so nothing but the site of the caller can be the
  // reason for this refusal.
  Job("foreign", "theirs", 5, 1);
  EXPECT_EQ(Sdk("/room/mix_live/stop", {{"room_id", "theirs"}}, token3_).body,
            R"({"msg":"no such room_id","ret":40004})");
  EXPECT_EQ(Row("foreign").Status, 1);
  EXPECT_EQ(Sdk("/room/mix_live/stop", {{"room_id", "r1"}}, token2_).body, R"({"msg":"no such room_id","ret":40004})");
  EXPECT_EQ(Sdk("/room/mix_live/stop", {}, token3_).body, R"({"msg":"request params required","ret":40002})");
}

// ---- desktop recording ----

TEST_F(Jobs, DesktopRecordStartAndItsSelection) {
  SeedRoom(3, "d1");
  // Box8 is used by no other room here, so seeing it in the call shows that the room's pin chose
  // the box.
  SeedPin("d1", "box8", 3);
  EXPECT_EQ(Sdk("/room/desktop_record/start",
                {{"room_id", "d1"}, {"name", "desk"}, {"enable_realtime_transcode", "True"}}, token3_)
                .body,
            kOk);
  auto calls = CommandCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].site_id, "3");
  EXPECT_EQ(calls[0].box_code, "box8");
  const json::object& cmd = calls[0].command.as_object();
  EXPECT_TRUE(IsId(cmd.at("id")));
  EXPECT_TRUE(IsId(cmd.at("exporter_id")));
  // Without a resource_id the job is of type 9 and no selection follows. "True" counts as 0 here,
  // although a mixed recording takes that spelling as 1; the second request sends "true" and gets
  // 1.
  EXPECT_EQ(WithoutIds(cmd), json::parse(R"({"rpc_type":"stream_exporter","cmd":"OUTGOING_CREATE_STREAMS_EXPORTER_REQ",
      "enable_realtime_transcode":0,"exporter_name":"desk","room_id":"d1","exporter_type":9,"file_name":"",
      "viewWidth":1280,"viewHeight":720,"outBitrate":1500,"outFps":20,"auto_close":true})"));

  Cluster().ClearCalls();
  Cluster().OnCommand("stream_exporter", "OUTGOING_SELECT_STREAM_REQ", FakeReply::Text(""));
  // The resource_id turns the job into type 11 and adds the selection packet. The start is
  // accepted for the same room, so the first one has left no job in creation that would answer
  // 40044.
  EXPECT_EQ(SdkPost("/room/desktop_record/start",
                    {{"room_id", "d1"},
                     {"name", "desk"},
                     {"resource_id", "res1"},
                     {"user_id", "u2"},
                     {"enable_realtime_transcode", "true"}},
                    token3_)
                .body,
            kOk)
      << "the selection's missing reply changes nothing";
  auto cmds = Commands();
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[0].at("exporter_type"), 11);
  EXPECT_EQ(cmds[0].at("enable_realtime_transcode"), 1);
  // id and exporter_id are both read back from the create, so the selection must point at the job
  // made by this request.
  EXPECT_EQ(cmds[1],
            json::parse(R"({"rpc_type":"stream_exporter","cmd":"OUTGOING_SELECT_STREAM_REQ",
      "video_resource_id":"res1","video_user_id":"u2","audio_user_id":"userId2allUser",
      "id":)" + json::serialize(cmds[0].at("id")) +
                        R"(,"exporter_id":)" + json::serialize(cmds[0].at("exporter_id")) + R"(,"room_id":"d1"})"));
}

TEST_F(Jobs, DesktopRecordRefusals) {
  SeedRoom(3, "created");
  SeedPin("created", "box1", 3);
  // Status 0 blocks a new start with 40044. Type 11 is used here and type 9 for the running job
  // below, so both kinds of desktop job appear.
  Job("c1", "created", 11, 0);
  SeedRoom(3, "running");
  SeedPin("running", "box1", 3);
  Job("c2", "running", 9, 1);  // reported running: no longer holds a start back
  // No selection follows a failed create.
  ExpectAnswers(
      "/room/desktop_record/start", "stream_exporter", "OUTGOING_CREATE_STREAMS_EXPORTER_REQ",
      {
          {"no name", token3_, {{"room_id", "r1"}}, nullptr, 31001},
          {"no room id", token3_, {{"name", "n"}}, nullptr, 31001},
          {"no such room", token3_, {{"room_id", "r9"}, {"name", "n"}}, nullptr, 40004},
          {"another site's room", token3_, {{"room_id", "theirs"}, {"name", "n"}}, nullptr, 40004},
          {"second site", token2_, {{"room_id", "r1"}, {"name", "n"}}, nullptr, 40004},
          {"being created", token3_, {{"room_id", "created"}, {"name", "n"}}, nullptr, 40044},
          {"running", token3_, {{"room_id", "running"}, {"name", "n"}}, nullptr, 0},
          {"no pin", token3_, {{"room_id", "nopin"}, {"name", "n"}}, nullptr, 40009},
          {"no reply", token3_, {{"room_id", "r1"}, {"name", "n"}, {"resource_id", "x"}}, "", 40035, nullptr, 1},
          {"no msg",
           token3_,
           {{"room_id", "r1"}, {"name", "n"}, {"resource_id", "x"}},
           R"({"ret":0})",
           40082,
           nullptr,
           1},
      });
  // A POST reads its form, not its query.
  Reply r =
      PostForm(std::string(kSdk) + "/room/desktop_record/start", With(token3_, {}), {{"room_id", "r1"}, {"name", "n"}});
  // room_id and name are sent, but outside the form, so they count as missing and give the same
  // 31001 as the first two rows of the table.
  EXPECT_EQ(r.Ret(), 31001) << r.body;
}

TEST_F(Jobs, DesktopRecordStop) {
  SeedRoom(3, "d1");
  SeedPin("d1", "box8", 3);
  // The room also has a running mixed recording, which the stop must pass over; the packet below
  // names "desk" and its type 11.
  Job("desk", "d1", 11, 1);
  Job("mix", "d1", 0, 1);
  EXPECT_EQ(SdkPost("/room/desktop_record/stop", {{"room_id", "d1"}}, token3_).body, kOk);
  auto calls = CommandCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].site_id, "3") << "the room's site";
  EXPECT_EQ(calls[0].box_code, "box8");
  EXPECT_EQ(calls[0].command, json::parse(R"({"rpc_type":"stream_exporter","cmd":"OUTGOING_DESTROY_EXPORTER_REQ",
      "room_id":"d1","exporter_id":"desk","exporter_type":11})"));
  // As with mixed recordings, the stop does not change the status. The last rows of the table
  // depend on this, since they stop "desk" again.
  EXPECT_EQ(Row("desk").Status, 1);

  // Gives "nopin" a desktop job that could be stopped, so the answer is about the missing pin and
  // not about a missing job.
  Job("unpinned", "nopin", 9, 0);
  ExpectAnswers(
      "/room/desktop_record/stop", "stream_exporter", "OUTGOING_DESTROY_EXPORTER_REQ",
      {
          {"no room id", token3_, {}, nullptr, 0, R"({"msg":"request params required","ret":40002})"},
          {"nothing to stop",
           token3_,
           {{"room_id", "r1"}},
           nullptr,
           0,
           R"({"msg":"room hasn't mix_record or mix_live","ret":40041})"},
          {"no pin", token3_, {{"room_id", "nopin"}}, nullptr, 0, R"({"msg":"room not open or exist","ret":40009})"},
          {"no such room", token3_, {{"room_id", "r9"}}, nullptr, 0, R"({"msg":"no such room_id","ret":40004})"},
          {"second site", token2_, {{"room_id", "d1"}}, nullptr, 0, R"({"msg":"no such room_id","ret":40004})"},
          {"no reply", token3_, {{"room_id", "d1"}}, "", 0, R"({"msg":"service connect shut down","ret":40035})"},
          {"no ret",
           token3_,
           {{"room_id", "d1"}},
           R"({"msg":"ok"})",
           0,
           R"({"msg":"Internal error or set error","ret":40082})"},
      });
}

}  // namespace
}  // namespace kelmoadmin
