// The boxes' stream callbacks against a real database, and the SDK routes
// that act on one exporter row: transfer to the transcoding pool (with the
// exact packet the fake cluster received), the transcoding state and the
// status of a recording, each keeping to the caller's site.
#include <gtest/gtest.h>

#include <string>

#include <boost/json.hpp>

#include "support/sdk_exporter_suite.h"

namespace kelmoadmin {
namespace {

using testsupport::FakeReply;
using testsupport::Params;
using testsupport::Reply;

// Success answers are compared with this as text, so key order and spacing have to match exactly.
constexpr const char* kOk = R"({"msg":"success","ret":0})";

// Fixture for the callbacks that boxes send about their streams. It adds one known box to what the
// base suite seeds; a test then reports through BoxCall and reads the exporter row back with Row.
class StreamCallbacks : public testsupport::SdkExporterSuite {
 protected:
  void SetUp() override {
    SdkExporterSuite::SetUp();
    model::RtcClusterBox box;
    box.Code = "box1";
    box.Name = "box1";
    // Site 5 differs from the site_id values 9 and 7 that the tests send, so the stored site shows
    // whether it came from the box or from the parameter.
    box.SiteID = 5;
    Insert(box);
  }
};

// Follows one row through the three callbacks: add_new_stream creates it with status 0,
// update_stream_info moves it to 1 and then 2, and update_convered_info records the converted
// files.
TEST_F(StreamCallbacks, MoveARowFromCreatedToFinishedWithItsFiles) {
  // A raw string, so the text really holds two backslashes. Stripping or decoding on the way to
  // the database would show as a difference.
  const std::string options = R"({"files":["/rec/a\\b.mp4"]})";
  // The id e\x\1 is stored as ex1 and the room r\1 as r1. That is why the row is looked up under
  // ex1, and why the same characters in name serve as the counter-check.
  Reply r = BoxCall("/stream/add_new_stream", {{"id", R"(e\x\1)"},
                                               {"room_id", R"(r\1)"},
                                               {"box_code", "box1"},
                                               {"creater_id", "u1"},
                                               {"audio_type", "mix"},
                                               {"exporter_type", "6"},
                                               {"create_date", "1700000000"},
                                               {"stop_date", "0"},
                                               {"site_id", "9"},
                                               {"name", R"(n\1)"},
                                               {"tags", "t"},
                                               {"url", "/rec/a.mp4"},
                                               {"options", options},
                                               {"description", "d"}});
  EXPECT_EQ(r.body, kOk);
  model::RtcStreamExporter row = Row("ex1");
  EXPECT_EQ(row.RoomID, "r1");
  EXPECT_EQ(row.CreaterID, "u1");
  EXPECT_EQ(row.AudioType, "mix");
  EXPECT_EQ(row.Name, R"(n\1)") << "only id and room_id lose their backslashes";
  EXPECT_EQ(row.Tags, "t");
  EXPECT_EQ(row.Status, 0);
  EXPECT_EQ(row.ExporterType, 6);
  EXPECT_EQ(row.URL, "/rec/a.mp4");
  EXPECT_EQ(row.Options, options) << "stored as the box sent it";
  EXPECT_EQ(row.CreateDate, 1700000000);
  EXPECT_EQ(row.Description, "d");
  EXPECT_EQ(row.BoxCode, "box1");
  EXPECT_EQ(row.SiteID, 5) << "the site of the box, not the parameter";
  EXPECT_EQ(row.IsConvered, 0);

  // Updates strip backslashes from the id too: e\x1 finds the row ex1.
  EXPECT_EQ(BoxCall("/stream/update_stream_info", {{"id", R"(e\x1)"}, {"status", "1"}}).body, kOk);
  row = Row("ex1");
  EXPECT_EQ(row.Status, 1);
  EXPECT_EQ(row.StopDate, 0);
  EXPECT_EQ(row.AudioType, "") << "an absent audio_type clears it";

  EXPECT_EQ(
      BoxCall(
          "/stream/update_stream_info",
          {{"id", "ex1"}, {"status", "2"}, {"stop_date", "1700000600"}, {"audio_type", "a"}, {"description", "done"}})
          .body,
      kOk);
  row = Row("ex1");
  EXPECT_EQ(row.Status, 2);
  EXPECT_EQ(row.StopDate, 1700000600);
  EXPECT_EQ(row.AudioType, "a");
  EXPECT_EQ(row.Description, "done");

  const std::string converted =
      R"({"files":["/rec/a.tms.mp4"],"file_infos":[{"file_name":"a.tms.mp4","file_size":5}]})";
  EXPECT_EQ(BoxCall("/stream/update_convered_info", {{"id", "ex1"}, {"is_convered", "1"}, {"options", converted}}).body,
            kOk);
  row = Row("ex1");
  EXPECT_EQ(row.IsConvered, 1);
  EXPECT_EQ(row.Options, converted);
  // The conversion report replaces the options and the flag but leaves the recording status where
  // the last stream update put it.
  EXPECT_EQ(row.Status, 2);

  // Updates of an id without a row change nothing and still succeed.
  EXPECT_EQ(BoxCall("/stream/update_stream_info", {{"id", "nobody"}, {"status", "1"}}).body, kOk);
  EXPECT_EQ(BoxCall("/stream/update_convered_info", {{"id", "nobody"}, {"is_convered", "1"}}).body, kOk);
  // Still one row: an update for an unknown id does not insert it.
  EXPECT_EQ(Count("rtc_stream_exporter"), 1);
}

TEST_F(StreamCallbacks, NewStreamsAndTheirRefusals) {
  // A complete set of parameters. The loop leaves out one at a time, and the whole set is sent at
  // the end, when its id is already taken.
  const Params full = {{"id", "ex1"}, {"room_id", "r1"}, {"box_code", "box1"}};
  for (const char* missing : {"id", "room_id", "box_code"}) {
    Params p;
    for (const auto& kv : full)
      if (kv.first != missing) p.push_back(kv);
    EXPECT_EQ(BoxCall("/stream/add_new_stream", p).body, R"({"msg":"request params required","ret":40002})") << missing;
  }
  // The one difference from the complete set is the room r9, so it is the room that draws 11303.
  // Nothing is inserted.
  EXPECT_EQ(BoxCall("/stream/add_new_stream", {{"id", "ex1"}, {"room_id", "r9"}, {"box_code", "box1"}}).body,
            R"({"msg":"box_code doesn't exist","ret":11303})");
  EXPECT_EQ(Count("rtc_stream_exporter"), 0);

  // Numbers that are none count as 0; an unknown box leaves the site sent.
  EXPECT_EQ(BoxCall("/stream/add_new_stream", {{"id", "ex1"},
                                               {"room_id", "r1"},
                                               {"box_code", "nobox"},
                                               {"exporter_type", "x6"},
                                               {"create_date", "1.5"},
                                               {"site_id", "7"}})
                .body,
            kOk);
  // Adding a stream is lenient about numbers but does not keep a leading part: "1.5" is stored as
  // 0, not 1. The update callbacks are strict and refuse such text.
  EXPECT_EQ(Row("ex1").ExporterType, 0);
  EXPECT_EQ(Row("ex1").CreateDate, 0);
  EXPECT_EQ(Row("ex1").SiteID, 7);
  EXPECT_EQ(BoxCall("/stream/add_new_stream", {{"id", "ex2"}, {"room_id", "r1"}, {"box_code", "nobox"}}).body, kOk);
  // With neither a known box nor a site_id there is no source for the site, so it is stored as 0.
  EXPECT_EQ(Row("ex2").SiteID, 0);

  // The complete set would be accepted on its own, but its id ex1 was inserted above, so the
  // insert itself fails. The count then stays at the two rows from before.
  EXPECT_EQ(BoxCall("/stream/add_new_stream", full).body, R"({"msg":"insert failed","ret":10007})")
      << "the id is taken";
  EXPECT_EQ(Count("rtc_stream_exporter"), 2);
}

// The update callbacks refuse a request as a whole when one of its numbers is bad. All cases share
// a single row and expect it unchanged, so a partial write in one would show at once and in those
// after it.
TEST_F(StreamCallbacks, NumbersThatAreNoIntegersWriteNothing) {
  Job("ex1", "r1", 0, 1, 100, "/rec/a.mp4", R"({"files":[]})");
  // Marks the row with values that no case sends. An update that goes through without audio_type
  // clears that column, so finding 'keep' afterwards proves that nothing was written.
  Exec("UPDATE rtc_stream_exporter SET audio_type = 'keep', is_convered = 4 WHERE id = 'ex1'");
  // A missing id or status gives 40002, and a bad number in a stream update gives 10007. The
  // conversion callback answers 41002 for a flag that is no number and for an absent one alike.
  // "2x" and "2 " show that trailing characters count, and 99999999999 is beyond the 32-bit limit
  // of 2147483647.
  const struct {
    const char* path;
    Params params;
    const char* answer;
  } cases[] = {
      {"/stream/update_stream_info", {{"id", "ex1"}}, R"({"msg":"request params required","ret":40002})"},
      {"/stream/update_stream_info", {{"status", "2"}}, R"({"msg":"request params required","ret":40002})"},
      {"/stream/update_stream_info", {{"id", "ex1"}, {"status", "2x"}}, R"({"msg":"insert failed","ret":10007})"},
      {"/stream/update_stream_info", {{"id", "ex1"}, {"status", "2 "}}, R"({"msg":"insert failed","ret":10007})"},
      {"/stream/update_stream_info",
       {{"id", "ex1"}, {"status", "99999999999"}},
       R"({"msg":"insert failed","ret":10007})"},
      {"/stream/update_stream_info",
       {{"id", "ex1"}, {"status", "2"}, {"stop_date", "soon"}},
       R"({"msg":"insert failed","ret":10007})"},
      {"/stream/update_convered_info", {{"is_convered", "1"}}, R"({"msg":"request params required","ret":40002})"},
      {"/stream/update_convered_info", {{"id", "ex1"}, {"is_convered", "yes"}}, R"({"msg":"mysql error","ret":41002})"},
      {"/stream/update_convered_info", {{"id", "ex1"}, {"options", "{}"}}, R"({"msg":"mysql error","ret":41002})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BoxCall(c.path, c.params).body, c.answer) << c.path << " " << testsupport::EncodeParams(c.params);
    model::RtcStreamExporter row = Row("ex1");
    EXPECT_EQ(row.Status, 1);
    // 160 is the stop date that Job wrote, so a refused stop_date such as "soon" has not replaced
    // it.
    EXPECT_EQ(row.StopDate, 160);
    EXPECT_EQ(row.AudioType, "keep");
    EXPECT_EQ(row.IsConvered, 4);
    EXPECT_EQ(row.Options, R"({"files":[]})");
  }
  // A sign is a decimal integer too.
  EXPECT_EQ(BoxCall("/stream/update_stream_info", {{"id", "ex1"}, {"status", "+2"}, {"stop_date", "-1"}}).body, kOk);
  // "+2" is stored as 2, and a negative stop date is kept as it is.
  EXPECT_EQ(Row("ex1").Status, 2);
  EXPECT_EQ(Row("ex1").StopDate, -1);
}

TEST_F(StreamCallbacks, OnlyInternalSourcesReachThem) {
  for (const char* path : {"/stream/add_new_stream", "/stream/update_stream_info", "/stream/update_convered_info"}) {
    Reply r = Send("GET " + std::string(kBoxApi) + path + "?id=ex1&room_id=r1&box_code=box1&status=1" +
                       " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                   "127.0.0.2");
    EXPECT_EQ(r.body, R"({"msg":"access token invalid","ret":40003})") << path;
  }
  EXPECT_EQ(Count("rtc_stream_exporter"), 0);
}

// Fixture for the routes that act on one recording. It pins r1 to box1 of site 3 and theirs to
// box2 of site 2. The room r2 gets no pin, and the refusal with 40009 depends on that.
class RecordById : public testsupport::SdkExporterSuite {
 protected:
  void SetUp() override {
    SdkExporterSuite::SetUp();
    SeedPin("r1", "box1", 3);
    SeedPin("theirs", "box2", 2);
  }
};

// A recording with status 2 counts as finished and may be transferred. The packet goes to the box
// and site of the room's pin.
TEST_F(RecordById, TransferHandsAFinishedRecordingOfTheRoomToThePool) {
  Job("done", "r1", 0, 2);
  Reply r = SdkPost("/room/record/transfer", {{"room_id", "r1"}, {"record_id", "done"}}, token3_);
  EXPECT_EQ(r.body, kOk);
  auto calls = CommandCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].site_id, "3");
  EXPECT_EQ(calls[0].box_code, "box1");
  // Compared as parsed JSON: key order does not matter, but a missing or additional field fails
  // the test.
  EXPECT_EQ(
      calls[0].command,
      boost::json::parse(R"({"cmd":"add_exporter_to_pool","rpc_type":"tms_transfer","id":"done","room_id":"r1"})"));
  EXPECT_EQ(Row("done").Status, 2) << "the row is left to the box's reports";
  // The root site's accounts act on every site.
  EXPECT_EQ(Sdk("/room/record/transfer", {{"room_id", "r1"}, {"record_id", "done"}}, root_).body, kOk);
}

// Each row seeded here fits the request except in one respect, so that each refusal has one cause.
// The codes also show an order: record r2/done answers 40090 although r2 has no pin, so the record
// is checked before the pin.
TEST_F(RecordById, TransferRefusals) {
  Job("done", "r1", 0, 2);
  Job("running", "r1", 0, 1);
  Job("nopin", "r2", 0, 2);
  // The recording is finished, but its room no longer has a row, which gives 40004 rather than the
  // 40090 of an unsuitable record.
  Job("orphan", "gone", 0, 2);
  Job("foreign", "theirs", 0, 2);
  // Each row gives the token, the parameters, the scripted cluster reply and the expected ret; the
  // last number is how many calls may reach the cluster. Refusals before the call expect 0. After
  // it, an error or an empty reply gives 40035, while a reply lacking ret or msg gives 40082.
  ExpectAnswers(
      "/room/record/transfer", "tms_transfer", "add_exporter_to_pool",
      {
          {"no record id", token3_, {{"room_id", "r1"}}, nullptr, 31001, nullptr, 0},
          {"no room id", token3_, {{"record_id", "done"}}, nullptr, 31001, nullptr, 0},
          {"not finished", token3_, {{"room_id", "r1"}, {"record_id", "running"}}, nullptr, 40090, nullptr, 0},
          {"no such record", token3_, {{"room_id", "r1"}, {"record_id", "none"}}, nullptr, 40090, nullptr, 0},
          {"record of another room", token3_, {{"room_id", "r2"}, {"record_id", "done"}}, nullptr, 40090, nullptr, 0},
          {"room gone", token3_, {{"room_id", "gone"}, {"record_id", "orphan"}}, nullptr, 40004, nullptr, 0},
          {"room without pin", token3_, {{"room_id", "r2"}, {"record_id", "nopin"}}, nullptr, 40009, nullptr, 0},
          {"another site's", token3_, {{"room_id", "theirs"}, {"record_id", "foreign"}}, nullptr, 40090, nullptr, 0},
          {"second site", token2_, {{"room_id", "r1"}, {"record_id", "done"}}, nullptr, 40090, nullptr, 0},
          {"refused",
           token3_,
           {{"room_id", "r1"}, {"record_id", "done"}},
           R"({"ret":3,"msg":"busy"})",
           40035,
           nullptr,
           1},
          {"no answer", token3_, {{"room_id", "r1"}, {"record_id", "done"}}, "", 40035, nullptr, 1},
          {"no msg", token3_, {{"room_id", "r1"}, {"record_id", "done"}}, R"({"ret":0})", 40082, nullptr, 1},
          {"no ret", token3_, {{"room_id", "r1"}, {"record_id", "done"}}, R"({"msg":"ok"})", 40082, nullptr, 1},
      });
}

// Ownership follows the room of the recording, not the box that made it. A recording of another
// site is answered with 40090, the same code as one that does not exist.
TEST_F(RecordById, TranscodeStateAndStatusOfTheCallersRecordings) {
  Job("mine", "r1", 0, 1);
  // The recording status is 1 and the conversion state 2, so the two routes cannot be confused:
  // /transcode/query has to return 2 and /room/record/status 1.
  Exec("UPDATE rtc_stream_exporter SET is_convered = 2 WHERE id = 'mine'");
  Job("foreign", "theirs", 0, 2);
  Job("orphan", "gone", 0, 2);
  Job("boxsite", "r1", 0, 2, 100, "", "", "rec", "box2", 2);  // made by a box of site 2, in site 3's room

  EXPECT_EQ(Sdk("/transcode/query", {{"record_id", "mine"}}, token3_).body, R"({"msg":"success","ret":0,"status":2})");
  EXPECT_EQ(SdkPost("/transcode/query", {{"record_id", "mine"}}, token3_).body,
            R"({"msg":"success","ret":0,"status":2})");
  EXPECT_EQ(Sdk("/room/record/status", {{"record_id", "mine"}}, token3_).body,
            R"({"msg":"success","record_status":1,"ret":0})");
  // The box belongs to site 2, but r1 is a room of site 3, so site 3 may read the recording and
  // site 2 may not.
  EXPECT_EQ(Sdk("/room/record/status", {{"record_id", "boxsite"}}, token3_).Ret(), 0);
  EXPECT_EQ(Sdk("/room/record/status", {{"record_id", "boxsite"}}, token2_).Ret(), 40090)
      << "the site of the row's box does not make it that site's";
  // Without a room row no ordinary site can claim the recording: token3_ is refused for it in the
  // table below, while the root site still reads it.
  EXPECT_EQ(Sdk("/room/record/status", {{"record_id", "orphan"}}, root_).Ret(), 0);

  // A missing record_id is treated differently by the two routes: the transcoding query answers
  // 31001, while the status route answers 40090 as for an unknown recording.
  const struct {
    const char* path;
    std::string token;
    Params params;
    std::int64_t ret;
  } refusals[] = {
      {"/transcode/query", token3_, {}, 31001},
      {"/transcode/query", token3_, {{"record_id", "none"}}, 40090},
      {"/transcode/query", token3_, {{"record_id", "foreign"}}, 40090},
      {"/transcode/query", token3_, {{"record_id", "orphan"}}, 40090},
      {"/transcode/query", token2_, {{"record_id", "mine"}}, 40090},
      {"/room/record/status", token3_, {}, 40090},
      {"/room/record/status", token3_, {{"record_id", "foreign"}}, 40090},
      {"/room/record/status", token2_, {{"record_id", "mine"}}, 40090},
  };
  for (const auto& c : refusals) {
    Reply r = Sdk(c.path, c.params, c.token);
    EXPECT_EQ(r.Ret(), c.ret) << c.path << " " << testsupport::EncodeParams(c.params) << ": " << r.body;
  }

  // The repair route answers 200 with an empty body, even for a recording the caller owns.
  Reply repair = Sdk("/room/record/repair", {{"record_id", "mine"}}, token3_);
  EXPECT_EQ(repair.status, 200);
  EXPECT_EQ(repair.body, "");
}

}  // namespace
}  // namespace kelmoadmin
