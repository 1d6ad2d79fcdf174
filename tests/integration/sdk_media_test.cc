// Media players against real servers and the fake cluster: creating a player
// on the room's box and its row, the six controls with their packets and
// play counters, the playing position, the listing of a room's players, and
// other sites' rooms and players.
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

// Replies are compared as whole text, so key order and spacing count. Stop, pause and resume
// answer exactly this, while the starting controls add a data object.
const std::string kOk = R"({"msg":"success","ret":0})";
// An unknown id, a player of another room and a status the control does not accept all get this
// one reply. The trailing "or " is part of the expected bytes.
const std::string kNoPlayer = R"({"msg":"room doesn't have media player or ","ret":40081})";

// Gives each test room r1 on site 3, pinned to boxA, plus helpers that write player and play rows
// straight to the database. Their timestamps are fixed, so a row the server wrote itself can be
// told apart by a later time.
class SdkMedia : public testsupport::SdkSuite {
 protected:
  void SetUp() override {
    SdkSuite::SetUp();
    SeedRoom(3, "r1");
    // The pin names the box that gets the commands. A room seeded without one, like r3 in the
    // tests below, is answered with 40009.
    SeedPin("r1", "boxA", 3);
  }

  // Inserts a player without going through the create call, so a test can pick its id and status.
  // ID is not set here; EachControlSendsItsPacket expects the ID of the returned record as the
  // packet's id.
  model::RtcMediaRecord Player(const std::string& play_id, const std::string& room_id, int64_t status = 0,
                               const std::string& name = "clip") {
    model::RtcMediaRecord p;
    p.ExporterID = play_id;
    p.RoomID = room_id;
    p.UserID = "u1";
    p.CreatorID = "u1";
    p.Name = name;
    p.Status = status;
    p.Created = p.Updated = 1700000000;
    Insert(p);
    return p;
  }
  // Seeds the counter row of one player and url. Created and Updated lie 100 seconds apart, and
  // both differ from the player's own time, so the listing test would notice swapped columns.
  void PlayRow(const std::string& play_id, const std::string& room_id, const std::string& url, int64_t count,
               const std::string& options) {
    model::RtcMediaPlayRecord p;
    p.ExporterID = play_id;
    p.RoomID = room_id;
    p.URL = url;
    p.PlayCount = count;
    p.Options = options;
    p.Created = 1700000100;
    p.Updated = 1700000200;
    Insert(p);
  }
  // Ordering by id puts the url played first at index 0. A failed query records a test failure and
  // yields an empty vector, so callers check the size before indexing.
  std::vector<model::RtcMediaPlayRecord> PlayRows() {
    auto r = Db().Table("rtc_media_play_record").Order("id").Find<model::RtcMediaPlayRecord>();
    EXPECT_TRUE(r.ok());
    return r.ok() ? r.value() : std::vector<model::RtcMediaPlayRecord>{};
  }
  // Returns a new vector on each call, so a reference into it needs a local copy that stays alive.
  std::vector<testsupport::RecordedCall> Sent() { return Cluster().Calls("CommonUseRequest"); }
};

TEST_F(SdkMedia, CreateAPlayer) {
  const struct {
    const char* mock;
    // Just the exact text "true" turns the mock audio on; "True", "1", "yes" and a missing field
    // all send false.
    bool want;
  } rows[] = {{"true", true}, {"True", false}, {"1", false}, {"yes", false}, {nullptr, false}};
  std::set<std::string> play_ids;
  for (const auto& row : rows) {
    // Without this the calls of earlier turns would add up and the size check of 1 below would
    // fail on the second row.
    Cluster().ClearCalls();
    Params p{{"room_id", "r1"}, {"name", "intro"}, {"user_id", "u7"}};
    // A null mock leaves the field out of the form altogether, which is a different case from
    // sending it empty.
    if (row.mock != nullptr) p.emplace_back("auto_publish_mock_audio", row.mock);
    Reply r = PostForm(kSdk + "/media/create", With(token3_, p));
    ASSERT_EQ(r.Ret(), 0) << r.body;
    // The play_id differs on every run, so the set of keys is compared instead of the body text.
    EXPECT_EQ(Keys(r.Object()), (std::set<std::string>{"msg", "play_id", "ret"}));
    const std::string play_id(r.At("play_id").as_string());
    EXPECT_EQ(play_id.size(), 32u);
    play_ids.insert(play_id);

    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Sent()[0].site_id, "3");  // the room's site
    EXPECT_EQ(Sent()[0].box_code, "boxA");
    // Object equality ignores key order but fails on a missing or extra key, so this pins down the
    // whole packet. The name goes out twice, as name and as exporter_name, and exporter_id must be
    // the id given to the client.
    boost::json::object want{{"room_id", "r1"},
                             {"name", "intro"},
                             {"user_id", "u7"},
                             {"token", token3_},
                             {"cmd", "create_stream_import_req"},
                             {"exporter_name", "intro"},
                             {"exporter_id", play_id},
                             {"rpc_type", "stream_importer"},
                             {"auto_publish_mock_audio", row.want}};
    EXPECT_EQ(Sent()[0].command, want);

    // Looking the row up by the returned play_id ties reply, packet and row to one id.
    auto stored = Db().Table("rtc_media_record").Where("exporter_id = ?", play_id).First<model::RtcMediaRecord>();
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored->RoomID, "r1");
    EXPECT_EQ(stored->UserID, "u7");
    EXPECT_EQ(stored->CreatorID, "u7");
    EXPECT_EQ(stored->Name, "intro");
    EXPECT_EQ(stored->Status, 0);
    // Later than the helpers' fixed time, so the stamp comes from the server's clock and not from
    // a seeded row.
    EXPECT_GT(stored->Created, 1700000000);
    EXPECT_EQ(stored->Updated, stored->Created);
  }
  EXPECT_EQ(play_ids.size(), 5u);  // the same name makes new players

  // user_id is optional: leaving it out stores empty text in both the user and the creator column.
  Reply r = Sdk("/media/create", {{"room_id", "r1"}, {"name", "anon"}});
  ASSERT_EQ(r.Ret(), 0) << r.body;
  EXPECT_EQ(Count("rtc_media_record", "name = 'anon' AND user_id = '' AND creator_id = ''"), 1);
}

TEST_F(SdkMedia, CreateRefusals) {
  // r2 is complete, with a pin of its own, so its refusal below can come just from the site. It
  // gets the same 40004 as a room that does not exist.
  SeedRoom(2, "r2");
  SeedPin("r2", "boxB", 2);
  SeedRoom(3, "r3");  // no pin
  const struct {
    Params params;
    std::string body;
  } rows[] = {
      {{{"room_id", "r1"}}, R"({"msg":"request params required","ret":40002})"},
      {{{"name", "n"}}, R"({"msg":"request params required","ret":40002})"},
      {{{"room_id", "nope"}, {"name", "n"}}, R"({"msg":"no such room_id","ret":40004})"},
      {{{"room_id", "r2"}, {"name", "n"}}, R"({"msg":"no such room_id","ret":40004})"},
      {{{"room_id", "r3"}, {"name", "n"}}, R"({"msg":"room not open or exist","ret":40009})"},
  };
  for (const auto& row : rows) EXPECT_EQ(Sdk("/media/create", row.params).body, row.body);
  // Covers all five rows above: each refusal is decided before anything is sent to a box.
  EXPECT_EQ(Cluster().CallCount(), 0u);

  // Any answer of the box will do; none at all is a refusal.
  Cluster().On("CommonUseRequest", FakeReply::Text(R"({"msg":"whatever"})"));
  // Create accepts a reply that has no ret, whereas the controls answer 40082 to one. A nonzero
  // ret such as the 9 below counts as a failed call.
  EXPECT_EQ(Sdk("/media/create", {{"room_id", "r1"}, {"name", "n"}}).Ret(), 0);
  Cluster().On("CommonUseRequest", FakeReply::Text(R"({"ret":9})"));
  EXPECT_EQ(Sdk("/media/create", {{"room_id", "r1"}, {"name", "n"}}).body,
            R"({"msg":"connect shut down, check service status","ret":40083})");
  // The scripted ret 9 has to go, because the last part needs the box to accept the player so that
  // the row write is what fails.
  Cluster().ClearScript();
  // One row from two attempts: the accepted create wrote it, and the one answered with ret 9 left
  // nothing behind.
  EXPECT_EQ(Count("rtc_media_record"), 1);

  // The player made on the box stays when its row cannot be written.
  Cluster().ClearCalls();
  // Renaming the table makes the insert fail. It is renamed back before the reply is checked, so
  // the table is in place again whatever the checks find.
  Exec("RENAME TABLE rtc_media_record TO rtc_media_record_gone");
  Reply r = Sdk("/media/create", {{"room_id", "r1"}, {"name", "n"}});
  Exec("RENAME TABLE rtc_media_record_gone TO rtc_media_record");
  EXPECT_EQ(r.body, R"({"msg":"Internal server error","ret":41005})");
  // The single call shows the order of work: the box is asked first and the row is written
  // afterwards.
  EXPECT_EQ(Cluster().CallCount(), 1u);
}

TEST_F(SdkMedia, EachControlSendsItsPacket) {
  const model::RtcMediaRecord player = Player("p1", "r1");
  const struct {
    const char* path;
    const char* cmd;
    // A starting control returns the box's info as data, sends replay_times and raises the play
    // counter.
    bool starts;
    // Kept apart from starts because resume rewrites the options without counting a play.
    bool writes_options;
  } controls[] = {
      {"/media/play", "start_stream_import_req", true, true},
      {"/media/replay", "restart_stream_import_req", true, true},
      {"/media/switch", "switch_stream_import_req", true, true},
      {"/media/stop", "stop_stream_import_req", false, false},
      {"/media/pause", "pause_stream_import_req", false, false},
      {"/media/resume", "resume_stream_import_req", false, true},
  };
  for (const auto& ctl : controls) {
    // Each control begins from one fresh row with count 4 and known options, so a change in it
    // belongs to this control alone.
    Exec("DELETE FROM rtc_media_play_record");
    PlayRow("p1", "r1", "http://media/a.mp4", 4, R"({"width":1})");
    Cluster().ClearCalls();
    Cluster().On("CommonUseRequest", FakeReply::Text(R"({"ret":0,"info":{"duration":9}})"));
    Reply r =
        PostForm(kSdk + ctl.path, With(token3_, {{"room_id", "r1"}, {"play_id", "p1"}, {"url", "http://media/a.mp4"}}));
    EXPECT_EQ(r.body, ctl.starts ? R"({"data":{"duration":9},"msg":"success","ret":0})" : kOk) << ctl.path;

    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].site_id, "3");  // the pin's site, which is the room's
    EXPECT_EQ(sent[0].box_code, "boxA");
    // The url goes out even for stop, pause and resume. exporter_name is the stored name "clip",
    // since the request carries no name, and enable_auto_close_stream is 1 when not given.
    boost::json::object want{{"rpc_type", "stream_importer"},
                             {"cmd", ctl.cmd},
                             {"token", token3_},
                             {"room_id", "r1"},
                             {"exporter_id", "p1"},
                             {"url", "http://media/a.mp4"},
                             {"id", player.ID},
                             {"exporter_name", "clip"},
                             {"enable_auto_close_stream", 1}};
    // A missing replay_times is sent as the number 0, not as text.
    if (ctl.starts) want["replay_times"] = 0;
    EXPECT_EQ(sent[0].command, want) << ctl.path;

    const auto rows = PlayRows();
    ASSERT_EQ(rows.size(), 1u);
    // The seeded 4 becomes 5 after a start and stays 4 after stop, pause or resume.
    EXPECT_EQ(rows[0].PlayCount, ctl.starts ? 5 : 4) << ctl.path;
    // Rewritten options are two quote characters, the JSON form of an empty string, and not an
    // empty column. The duration in the box's reply is not stored there.
    EXPECT_EQ(rows[0].Options, ctl.writes_options ? R"("")" : R"({"width":1})") << ctl.path;
  }
}

TEST_F(SdkMedia, PlayCountsAndOptions) {
  Player("p1", "r1");
  // A first play of a url inserts its counter; the next one counts up; a
  // switch to another url counts that one.
  const struct {
    const char* path;
    Params extra;
    // Held as JSON because the type changes: a missing value is the number 0, while a given one is
    // passed on as a string, even "x".
    std::string replay_times_json;
    // Just the exact text "false" gives 0; "False" and "0" leave the default of 1.
    int64_t close;
  } rows[] = {
      {"/media/play", {{"url", "u-a"}}, "0", 1},
      {"/media/play", {{"url", "u-a"}, {"replay_times", "3"}, {"enable_auto_close_stream", "false"}}, R"("3")", 0},
      {"/media/switch", {{"url", "u-b"}, {"enable_auto_close_stream", "False"}}, "0", 1},
      {"/media/replay", {{"url", "u-b"}, {"enable_auto_close_stream", "0"}, {"replay_times", "x"}}, R"("x")", 1},
  };
  for (const auto& row : rows) {
    // Calls are cleared on each turn but play rows are not, since the counts checked after the
    // loop build up over the four rows in order.
    Cluster().ClearCalls();
    Params p = row.extra;
    p.emplace_back("room_id", "r1");
    p.emplace_back("play_id", "p1");
    Reply r = Sdk(row.path, p);
    EXPECT_EQ(r.body, R"({"data":{},"msg":"success","ret":0})") << row.path;  // no "info" in the answer
    // Held in a local because cmd below refers into it.
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    const auto& cmd = sent[0].command.as_object();
    EXPECT_EQ(cmd.at("replay_times"), boost::json::parse(row.replay_times_json)) << row.path;
    EXPECT_EQ(cmd.at("enable_auto_close_stream"), row.close) << row.path;
  }
  // Two rows for four starts: u-a was played twice, and u-b was switched to once and replayed
  // once, so both counters stand at 2.
  const auto plays = PlayRows();
  ASSERT_EQ(plays.size(), 2u);
  EXPECT_EQ(plays[0].URL, "u-a");
  EXPECT_EQ(plays[0].PlayCount, 2);
  EXPECT_EQ(plays[0].RoomID, "r1");
  EXPECT_EQ(plays[0].ExporterID, "p1");
  EXPECT_EQ(plays[0].Options, R"("")");
  EXPECT_GT(plays[0].Created, 1700000000);
  EXPECT_EQ(plays[1].URL, "u-b");
  EXPECT_EQ(plays[1].PlayCount, 2);

  // Stop sends no replay_times, writes no counter and answers no data.
  Cluster().ClearCalls();
  // replay_times is passed on purpose, to show that stop drops it instead of forwarding it.
  EXPECT_EQ(Sdk("/media/stop", {{"room_id", "r1"}, {"play_id", "p1"}, {"replay_times", "3"}}).body, kOk);
  EXPECT_FALSE(Sent()[0].command.as_object().contains("replay_times"));
  // A missing url is still sent, as empty text.
  EXPECT_EQ(Sent()[0].command.at("url"), "");
  EXPECT_EQ(PlayRows().size(), 2u);
}

TEST_F(SdkMedia, ControlRefusals) {
  // The four players differ in status, which decides what is accepted. In the cases below play
  // takes 0 and 2 but not 1 or 3, switch takes 1, replay refuses 1, and resume refuses 3.
  Player("p-idle", "r1", 0);
  Player("p-paused", "r1", 2);
  Player("p-playing", "r1", 1);
  Player("p-ended", "r1", 3);
  SeedRoom(3, "r9");
  SeedPin("r9", "boxA", 3);
  // Same site and same box as r1, with a status that play accepts, so the room is all that sets
  // this player apart.
  Player("p-other-room", "r9", 0);
  SeedRoom(2, "r2");
  SeedPin("r2", "boxB", 2);
  Player("p-two", "r2", 0);
  SeedRoom(3, "r3");  // no pin
  Player("p-nopin", "r3", 0);

  const std::string required = R"({"msg":"request params required","ret":40002})";
  const struct {
    const char* path;
    Params params;
    std::string body;  // empty: success
  } rows[] = {
      {"/media/play", {{"room_id", "r1"}, {"play_id", "p-idle"}}, required},  // a start needs its url
      {"/media/switch", {{"room_id", "r1"}, {"url", "u"}}, required},
      {"/media/stop", {{"play_id", "p-idle"}}, required},
      {"/media/stop", {{"room_id", "r1"}, {"play_id", "p-idle"}}, ""},
      {"/media/play", {{"room_id", "r1"}, {"play_id", "p-paused"}, {"url", "u"}}, ""},
      {"/media/replay", {{"room_id", "r1"}, {"play_id", "p-playing"}, {"url", "u"}}, kNoPlayer},
      {"/media/switch", {{"room_id", "r1"}, {"play_id", "p-playing"}, {"url", "u"}}, ""},
      {"/media/pause", {{"room_id", "r1"}, {"play_id", "p-playing"}}, ""},
      {"/media/resume", {{"room_id", "r1"}, {"play_id", "p-ended"}}, kNoPlayer},
      {"/media/play", {{"room_id", "r1"}, {"play_id", "p-ended"}, {"url", "u"}}, kNoPlayer},
      {"/media/play", {{"room_id", "r1"}, {"play_id", "nope"}, {"url", "u"}}, kNoPlayer},
      // A player of another room is not this room's, whatever its status.
      {"/media/play", {{"room_id", "r1"}, {"play_id", "p-other-room"}, {"url", "u"}}, kNoPlayer},
      {"/media/stop", {{"room_id", "r2"}, {"play_id", "p-two"}}, R"({"msg":"no such room_id","ret":40004})"},
      {"/media/stop", {{"room_id", "nope"}, {"play_id", "p-two"}}, R"({"msg":"no such room_id","ret":40004})"},
      {"/media/play",
       {{"room_id", "r3"}, {"play_id", "p-nopin"}, {"url", "u-n"}},
       R"({"msg":"room not open or exist","ret":40009})"},
  };
  for (const auto& row : rows) {
    Cluster().ClearCalls();
    Reply r = Sdk(row.path, row.params);
    if (row.body.empty()) {
      // Just ret is compared on success, because the body differs between starts and the other
      // controls.
      EXPECT_EQ(r.Ret(), 0) << row.path << " " << r.body;
      EXPECT_EQ(Cluster().CallCount(), 1u);
    } else {
      EXPECT_EQ(r.body, row.body) << row.path;
      // No refusal reaches a box, including the 40009 of the room without a pin.
      EXPECT_EQ(Cluster().CallCount(), 0u) << row.path;
    }
  }
  // The counter of a start stays when the command then fails.
  EXPECT_EQ(Count("rtc_media_play_record", "exporter_id = 'p-nopin' AND url = 'u-n'"), 1);

  const struct {
    FakeReply reply;
    std::string body;
  } replies[] = {
      {FakeReply::Status(500), R"({"msg":"connect shut down, check service status","ret":40083})"},
      {FakeReply::Text(R"({"ret":2,"msg":"no"})"), R"({"msg":"connect shut down, check service status","ret":40083})"},
      {FakeReply::Text(R"({"msg":"odd"})"), R"({"msg":"Internal error or set error","ret":40082})"},
  };
  // A failed call and a nonzero ret both give 40083, and a reply without ret gives 40082. Play and
  // pause must report each of them alike.
  for (const auto& row : replies) {
    Cluster().On("CommonUseRequest", row.reply);
    EXPECT_EQ(Sdk("/media/play", {{"room_id", "r1"}, {"play_id", "p-idle"}, {"url", "u-f"}}).body, row.body);
    EXPECT_EQ(Sdk("/media/pause", {{"room_id", "r1"}, {"play_id", "p-idle"}}).body, row.body);
  }
  // Three failed plays, one per scripted reply, count to 3; the pauses between them add nothing.
  EXPECT_EQ(Count("rtc_media_play_record", "exporter_id = 'p-idle' AND url = 'u-f' AND play_count = 3"), 1);
  // No options are written when the box did not take the command.
  EXPECT_EQ(Count("rtc_media_play_record", "url = 'u-f' AND options = ''"), 1);
}

TEST_F(SdkMedia, PlayingPosition) {
  Player("p1", "r1");
  SeedRoom(2, "r2");
  SeedPin("r2", "boxB", 2);
  Player("p2", "r2");
  SeedRoom(3, "r3");
  Player("p3", "r3");

  Cluster().On("CommonUseRequest", FakeReply::Text(R"({"ret":0,"info":{"duration":12.5,"curpos":3}})"));
  Reply r = Sdk("/media/play/info", {{"room_id", "r1"}, {"play_id", "p1"}});
  // The fields of info are lifted to the top level of the reply, and the fraction in 12.5
  // survives.
  EXPECT_EQ(r.body, R"({"curpos":3,"duration":12.5,"msg":"success","ret":0})");
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0].site_id, "3");  // the room's site
  // Unlike the packets of the controls, this one carries no token, url, row id or name.
  EXPECT_EQ(Sent()[0].command, boost::json::parse(R"({"cmd":"get_playing_info","rpc_type":"stream_importer",)"
                                                  R"("exporter_id":"p1","room_id":"r1"})"));

  const struct {
    FakeReply reply;
    std::string body;
  } replies[] = {
      {FakeReply::Text(R"({"ret":0,"info":{"Duration":7,"curpos":"3"}})"),
       R"({"curpos":0,"duration":7,"msg":"success","ret":0})"},
      {FakeReply::Text(R"({"ret":0,"info":[1]})"), R"({"curpos":0,"duration":0,"msg":"success","ret":0})"},
      {FakeReply::Status(500), R"({"msg":"service connect shut down","ret":40035})"},
      {FakeReply::Text(R"({"info":{"duration":1}})"), R"({"msg":"Internal error or set error","ret":40082})"},
  };
  // The replies show how info is read: "Duration" is found despite its capital, a curpos sent as
  // text becomes 0, and an info that is not an object gives zeros. A failed call is 40035 here,
  // not the 40083 of the controls.
  for (const auto& row : replies) {
    Cluster().On("CommonUseRequest", row.reply);
    EXPECT_EQ(Sdk("/media/play/info", {{"room_id", "r1"}, {"play_id", "p1"}}).body, row.body);
  }

  // Drops the calls made so far, so the zero count below speaks for the refusals alone.
  Cluster().ClearCalls();
  const struct {
    Params params;
    std::string body;
    std::string token;
  } rows[] = {
      {{{"room_id", "r1"}, {"play_id", "nope"}}, kNoPlayer, ""},
      {{{"room_id", "r1"}}, kNoPlayer, ""},
      {{{"room_id", "r1"}, {"play_id", "p2"}}, kNoPlayer, ""},  // site 2's player
      {{{"room_id", "r2"}, {"play_id", "p1"}}, R"({"msg":"no such room_id","ret":40004})", ""},
      {{{"room_id", "nope"}, {"play_id", "p1"}}, R"({"msg":"no such room_id","ret":40004})", ""},
      {{{"room_id", "r3"}, {"play_id", "p3"}}, R"({"msg":"room not open or exist","ret":40009})", ""},
  };
  // The room is checked before the player: r2 with p1 gives 40004, not the missing player reply. A
  // request without play_id is treated like an unknown player instead of getting 40002.
  for (const auto& row : rows) EXPECT_EQ(Sdk("/media/play/info", row.params, row.token).body, row.body);
  EXPECT_EQ(Cluster().CallCount(), 0u);
  // The last scripted reply has no ret and would turn the two successes below into 40082.
  Cluster().ClearScript();
  EXPECT_EQ(Sdk("/media/play/info", {{"room_id", "r2"}, {"play_id", "p2"}}, token2_).Ret(), 0);
  // The root token reaches the same room as site 2's own token.
  EXPECT_EQ(Sdk("/media/play/info", {{"room_id", "r2"}, {"play_id", "p2"}}, root_).Ret(), 0);
}

TEST_F(SdkMedia, ListingARoomsPlayers) {
  Player("p1", "r1", 0, "first");
  Player("p2", "r1", 2, "second");
  // The duration of 61.9 is cut to 61 in the listing, not rounded to 62.
  PlayRow("p1", "r1", "u-a", 2, R"({"width":1280,"height":720,"has_audio":1,"has_video":1,"duration":61.9})");
  // Options holding just an empty JSON string must list as zeros and not fail the request.
  PlayRow("p1", "r1", "u-b", 1, R"("")");
  SeedRoom(2, "r2");
  Player("p9", "r2");

  Reply r = Sdk("/media/get_media_info", {{"room_id", "r1"}});
  // p2 has no play rows, so its item comes out blank: even its created time, name and status 2 are
  // lost, and play_files is null, not an empty array.
  EXPECT_EQ(
      r.body,
      R"({"data":[{"created":1700000000,"room_id":"r1","play_id":"p1","user_id":"u1","name":"first","play_files":[)"
      R"({"play_count":2,"duration":61,"has_audio":1,"updated":1700000200,"width":1280,"url":"u-a","has_video":1,)"
      R"("height":720,"created":1700000100},)"
      R"({"play_count":1,"duration":0,"has_audio":0,"updated":1700000200,"width":0,"url":"u-b","has_video":0,)"
      R"("height":0,"created":1700000100}],"status":0},)"
      R"({"created":0,"room_id":"","play_id":"","user_id":"","name":"","play_files":null,"status":0}],)"
      R"("msg":"success","ret":0})");

  // The filters: a url no play row has keeps the player, emptied.
  const struct {
    Params params;
    std::vector<std::string> play_ids;  // "" for an emptied item
    // Number of play files per item. The url filter narrows these too: with u-b, p1 keeps one of
    // its two files and p2 is emptied.
    std::vector<size_t> files;
  } rows[] = {
      {{{"url", "u-b"}}, {"p1", ""}, {1, 0}},
      {{{"url", "u-none"}}, {"", ""}, {0, 0}},
      {{{"play_id", "p1"}}, {"p1"}, {2}},
      {{{"name", "second"}}, {""}, {0}},
  };
  for (const auto& row : rows) {
    Params p = row.params;
    p.emplace_back("room_id", "r1");
    Reply list = Sdk("/media/get_media_info", p);
    ASSERT_EQ(list.Ret(), 0) << list.body;
    const auto& data = list.At("data").as_array();
    // Must stop the test on a mismatch, since the loop indexes row.play_ids and row.files by the
    // position in data.
    ASSERT_EQ(data.size(), row.play_ids.size()) << list.body;
    for (size_t i = 0; i < data.size(); ++i) {
      EXPECT_EQ(data[i].at("play_id"), row.play_ids[i].c_str()) << list.body;
      const auto& files = data[i].at("play_files");
      // An emptied item has null for play_files, which as_array cannot read, so it is counted as
      // 0.
      EXPECT_EQ(files.is_null() ? 0 : files.as_array().size(), row.files[i]) << list.body;
    }
  }

  // The answer when no player matches. A wrong name, an unknown room and another site's room look
  // the same, whereas a url without a match still lists the players, emptied.
  const std::string none = R"({"msg":"mysql error","ret":41002})";
  EXPECT_EQ(Sdk("/media/get_media_info", {{"room_id", "r1"}, {"name", "nope"}}).body, none);
  EXPECT_EQ(Sdk("/media/get_media_info", {{"room_id", "empty-room"}}).body, none);
  EXPECT_EQ(Sdk("/media/get_media_info", {{"room_id", "r2"}}).body, none);  // site 2's room
  // r2 has no pin here, so listing does not need one; it reads the rows without a box.
  EXPECT_EQ(Sdk("/media/get_media_info", {{"room_id", "r2"}}, token2_).Ret(), 0);
  EXPECT_EQ(Sdk("/media/get_media_info", {}).body, R"({"msg":"request params required","ret":40002})");
}

// The token and the media address stay out of every log line.
TEST_F(SdkMedia, TokensAndUrlsAreNotLogged) {
  Player("p1", "r1");
  // Declared outside the block so that the text can be searched after the capture has ended.
  std::string text;
  {
    testsupport::LogCapture log;
    EXPECT_EQ(Sdk("/media/play", {{"room_id", "r1"}, {"play_id", "p1"}, {"url", "http://m/secret-clip.mp4"}}).Ret(), 0);
    EXPECT_EQ(Sdk("/media/create", {{"room_id", "r1"}, {"name", "n"}}).Ret(), 0);
    text = log.Text();
    // Proves that the capture caught something; with an empty log the two searches below would
    // pass without showing anything.
    EXPECT_FALSE(log.LinesWith("create stream importer req:").empty());
  }
  // Searching for a piece of the address also finds it where the slashes were escaped or the url
  // was cut.
  EXPECT_EQ(text.find("secret-clip"), std::string::npos) << text;
  EXPECT_EQ(text.find(token3_), std::string::npos) << text;
}

}  // namespace
}  // namespace kelmoadmin
