// Live start and stop through the fake cluster service: the exact command
// packets, the answers built from the cluster's replies (JSON and JSONP),
// the checks before anything is sent, and the running live of a room.
#include <gtest/gtest.h>

#include <string>

#include <boost/json.hpp>

#include "support/handler_fixture.h"
#include "support/log_capture.h"

namespace kelmoadmin::controller::handler {
namespace {

using testsupport::FakeReply;
using testsupport::Params;

// Drives the live routes over a seeded database and a scripted cluster service, checking both the
// HTTP answers and the commands that went out. The fixture prepares a room that can go live; each
// test adds live servers, parameters, boxes or pins, scripts the cluster's reply, calls a route
// and then compares the body and the recorded calls. Replies must be scripted before the request
// that uses them. The running-live lookup is tested from exporter rows alone, with no cluster
// reply scripted.
constexpr const char* kCreate = "/kelmoadmin/kelmo2api/v1/live/createUserLive";
constexpr const char* kDestroy = "/kelmoadmin/kelmo2api/v1/live/destroyLive";
constexpr const char* kRunning = "/kelmoadmin/kelmo2api/v1/live/getLiveByRoomId";

// Accepts exactly 32 lowercase hex digits, so a UUID written with dashes (36 characters) or in
// capitals fails. A null value also fails, which is what cmd["key"] yields for a key the command
// lacks.
bool IsUuid(const boost::json::value& v) {
  if (!v.is_string() || v.as_string().size() != 32) return false;
  return std::string(v.as_string()).find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Each test starts with room r1 of site 5 pinned to box b1, which is online and able to export
// streams, and with a logged-in user of that site. No live server is seeded, so a test that
// expects a start to succeed adds one or passes its own addresses.
class ClusterLive : public testsupport::HandlerSuite {
 protected:
  void SetUp() override {
    HandlerSuite::SetUp();
    site5 = SeedSite(5);
    room = SeedRoom(5, "r1");
    // Capability is a bit set: 1024 | 1 is 1025, and 1024 is the bit a live start needs.
    // CreateRefusals uses a box with only bit 1 to show the refusal.
    Box("b1", 1024 | 1);
    Pin("r1", "b1");
    member5 = Login(SeedUser(5, "member5@example.com"));
  }
  // A request of a user of site 5, the room's site.
  testsupport::Reply Call(const char* path, Params q) const {
    // Goes at the end, after the parameters of the test. When a test passes its own session_id the
    // query holds two, and the first has to win: CreateRefusals relies on this to act as an
    // administrator on a room of site 6.
    q.push_back({"session_id", member5});
    return Get(path, q);
  }
  // Inserts an enabled, online box of site 5, so capability is the only thing about it that can
  // stop a live. Boxes of other sites have to be built by hand.
  static void Box(const std::string& code, int64_t capability) {
    model::RtcClusterBox b;
    b.Code = code;
    b.Status = 1;
    b.OnlineStatus = 1;
    b.SiteID = 5;
    b.Capability = capability;
    Insert(b);
  }
  // The pin is written for site 5 whatever site the room belongs to. A pin counts only when its
  // site is the room's own, so this helper dispatches rooms of site 5 only.
  static void Pin(const std::string& room_id, const std::string& box) {
    model::RtcClusterRoomBox p;
    p.RoomID = room_id;
    p.DeviceAddr = room_id;
    p.BoxCode = box;
    p.SiteID = 5;
    Insert(p);
  }
  static void LiveServer(const std::string& name, const std::string& is_default, const std::string& push) {
    model::RtcLiverServerManager s;
    s.Name = name;
    s.LiverStreamURL = push;
    s.RtmpURL = "rtmp://play/" + name + "/$livename";
    s.HlsURL = "http://play/" + name + "/$livename.m3u8";
    s.SiteID = 5;
    s.IsDefault = is_default;
    Insert(s);
  }
  static void RoomParam(const std::string& room_id, const std::string& key, const std::string& value) {
    model::RtcSingleRoomParams p;
    p.RoomID = room_id;
    p.SiteID = 5;
    p.Key = key;
    p.Value = value;
    Insert(p);
  }
  // Scripts a lasting reply for one command: it answers every later call of that command in the
  // test, and clearing the recorded calls does not remove it.
  static void Reply(const std::string& cmd, const std::string& text) {
    Cluster().OnCommand("stream_exporter", cmd, FakeReply::Text(text));
  }
  // Returns the recorded commands by value, oldest first, so a single element has to be copied out
  // before the temporary vector is gone.
  static std::vector<testsupport::RecordedCall> Sent() { return Cluster().Calls("CommonUseRequest"); }

  Site site5;
  model::RtcRoom room;
  std::string member5;
};

// A is not the default and B is, so the push address under A proves that the room's liver_server
// parameter wins over the site default. A's push address holds $livename twice, to show that both
// places get the same name.
TEST_F(ClusterLive, CreateSendsTheRoomsServerWithOneLiveName) {
  LiveServer("A", "0", "rtmp://push/A/$livename?sign=$livename");
  LiveServer("B", "1", "rtmp://push/B/$livename");
  RoomParam("r1", "liver_server", "A");
  // play_urls is a string that itself contains JSON. The route has to parse it a second time and
  // lift its three addresses into data, next to exporter_id, which is answered as id.
  Reply("OUTGOING_CREATE_STREAMS_EXPORTER_REQ",
        R"({"ret":0,"msg":"created","exporter_id":"e1",)"
        R"("play_urls":"{\"publish_url\":\"p\",\"rtmp_url\":\"r\",\"hls_url\":\"h\"}"})");

  // Has to exist before the request, or the lines checked at the end would not be captured.
  testsupport::LogCapture log;
  auto r = Call(kCreate, {{"room_id", "r1"}, {"creator_id", "u7"}, {"accessToken", "secret-token-value"}});
  EXPECT_EQ(r.body, R"({"data":{"hls_url":"h","id":"e1","msg":"created","publish_url":"p","ret":0,"rtmp_url":"r"},)"
                    R"("ret":0})");
  ASSERT_EQ(Sent().size(), 1u);
  const auto call = Sent()[0];
  EXPECT_EQ(call.site_id, "5");
  EXPECT_EQ(call.box_code, "b1");
  // A mutable copy, because the generated fields are checked one by one and then erased.
  boost::json::object cmd = call.command.as_object();
  ASSERT_TRUE(IsUuid(cmd["exporter_id"])) << call.req;
  const std::string push(cmd["publish_url"].as_string());
  ASSERT_EQ(push.size(), std::string("rtmp://push/A/?sign=").size() + 64) << push;
  const std::string name = push.substr(14, 32);
  ASSERT_TRUE(IsUuid(boost::json::value(name))) << push;
  // The live name and the exporter id are two separate random ids; neither may be reused for the
  // other.
  EXPECT_NE(name, std::string(cmd["exporter_id"].as_string()));
  EXPECT_EQ(push, "rtmp://push/A/" + name + "?sign=" + name);
  EXPECT_EQ(cmd["rtmp_url"].as_string(), "rtmp://play/A/" + name);
  EXPECT_EQ(cmd["hls_url"], "http://play/A/$livename.m3u8") << "sent as stored";
  // With the random and already checked fields gone, the rest is compared as a whole, so an
  // unexpected extra key fails the test as surely as a missing one.
  cmd.erase("exporter_id");
  cmd.erase("publish_url");
  cmd.erase("rtmp_url");
  cmd.erase("hls_url");
  EXPECT_EQ(boost::json::value(cmd), boost::json::parse(R"({
      "rpc_type":"stream_exporter","cmd":"OUTGOING_CREATE_STREAMS_EXPORTER_REQ","room_id":"r1",
      "exporter_type":5,"liver_name":"auto_liver","exporter_name":"auto_liver","creator_id":"u7",
      "app_data":"","access_token":"secret-token-value","viewWidth":1280,"viewHeight":720,
      "outBitrate":1500,"outFps":20,"auto_close":true})"));
  // Proves first that the command was logged at all; otherwise the three absence checks below
  // would pass on an empty log.
  ASSERT_NE(log.Text().find(R"("publish_url":"rtmp://push")"), std::string::npos) << "the command copy is logged";
  EXPECT_EQ(log.Text().find(name), std::string::npos) << "a push address loses its stream key in the log";
  EXPECT_EQ(log.Text().find("secret-token-value"), std::string::npos) << "the token never reaches a log line";
  EXPECT_EQ(log.Text().find("sign="), std::string::npos) << "nor a push address's query";
}

// A box that echoes the command in its reply: the debug copy of the reply
// holds neither the caller's token nor a stream key; the answer holds what
// the box said.
TEST_F(ClusterLive, AnEchoingReplyReachesTheLogWithoutTokenOrStreamKey) {
  LiveServer("B", "1", "rtmp://push/B/fixed");
  // The reply carries a stream key in two places, once as a plain field and once inside the JSON
  // text of play_urls. Masking only top-level fields would let streamkey-two through.
  Reply(
      "OUTGOING_CREATE_STREAMS_EXPORTER_REQ",
      R"({"ret":0,"msg":"ok","exporter_id":"e1","access_token":"echoed-secret-token",)"
      R"("publish_url":"rtmp://push.host/live/streamkey-one",)"
      R"("play_urls":"{\"publish_url\":\"rtmp://push.host/live/streamkey-two\",\"rtmp_url\":\"r\",\"hls_url\":\"h\"}"})");
  testsupport::LogCapture log;
  auto r = Call(kCreate, {{"room_id", "r1"}, {"creator_id", "u7"}, {"accessToken", "echoed-secret-token"}});
  ASSERT_EQ(r.Ret(), 0) << r.body;
  // The address in the answer comes from play_urls, not from the top-level publish_url, and it
  // keeps its key: masking applies to the log copy only.
  EXPECT_EQ(r.Data().at("publish_url"), "rtmp://push.host/live/streamkey-two");
  const std::string text = log.Text();
  ASSERT_NE(text.find("CommonUseRequest result:"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("publish_url":"rtmp://push.host")"), std::string::npos) << text;
  // The caller's session id is checked along with the token and the two keys, since it travels in
  // the same request.
  for (const char* secret : {"echoed-secret-token", "streamkey-one", "streamkey-two", member5.c_str()}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
  }
}

// The room names a server "gone" that does not exist, so the default B is used. liver_name also
// fills exporter_name.
TEST_F(ClusterLive, CreateFallsBackToTheSiteDefault) {
  LiveServer("B", "1", "rtmp://push/B/fixed");
  RoomParam("r1", "liver_server", "gone");
  auto r = Call(kCreate, {{"room_id", "r1"}, {"creator_id", "u7"}, {"liver_name", "show"}, {"app_data", "x"}});
  EXPECT_EQ(r.Ret(), 0) << r.body;
  ASSERT_EQ(Sent().size(), 1u);
  const boost::json::object cmd = Sent()[0].command.as_object();
  EXPECT_EQ(cmd.at("publish_url"), "rtmp://push/B/fixed");
  EXPECT_EQ(cmd.at("rtmp_url"), "rtmp://play/B/$livename") << "no live name without one in the push address";
  EXPECT_EQ(cmd.at("liver_name"), "show");
  EXPECT_EQ(cmd.at("exporter_name"), "show");
  EXPECT_EQ(cmd.at("app_data"), "x");
}

TEST_F(ClusterLive, AnswersBuiltFromTheReply) {
  LiveServer("B", "1", "rtmp://push/B");
  // The three address keys appear together or not at all. If play_urls is absent, is not JSON, or
  // parses to something other than an object, such as [1], they are left out; if it is an object,
  // those it lacks are null. A reply without ret counts as 0, and a missing exporter_id or msg
  // becomes null.
  const struct {
    const char* reply;
    const char* callback;
    const char* body;
  } rows[] = {
      {R"({"ret":0,"msg":"m","exporter_id":"e2"})", "", R"({"data":{"id":"e2","msg":"m","ret":0},"ret":0})"},
      {R"({"ret":0,"msg":"m","exporter_id":"e2","play_urls":"not json"})", "",
       R"({"data":{"id":"e2","msg":"m","ret":0},"ret":0})"},
      {R"({"ret":0,"play_urls":"[1]"})", "", R"({"data":{"id":null,"msg":null,"ret":0},"ret":0})"},
      {R"({"msg":"no ret","play_urls":"{\"hls_url\":\"h\"}"})", "",
       R"({"data":{"hls_url":"h","id":null,"msg":"no ret","publish_url":null,"ret":0,"rtmp_url":null},"ret":0})"},
      {R"({"ret":0,"msg":"m","exporter_id":"e2"})", "cb.live_1",
       R"(cb.live_1({"data":{"id":"e2","msg":"m","ret":0},"ret":0}))"},
      // A callback that is no identifier path gets plain JSON.
      {R"({"ret":0,"msg":"m","exporter_id":"e2"})", "alert(1)//", R"({"data":{"id":"e2","msg":"m","ret":0},"ret":0})"},
  };
  for (const auto& row : rows) {
    // A one-time reply, so each row consumes its own and cannot be answered by the row before it.
    Cluster().OnceCommand("stream_exporter", "OUTGOING_CREATE_STREAMS_EXPORTER_REQ", FakeReply::Text(row.reply));
    Params q{{"room_id", "r1"}, {"creator_id", "u7"}};
    if (*row.callback) q.push_back({"callback", row.callback});
    auto r = Call(kCreate, q);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, row.body) << row.reply;
    // The content type stays JSON even when the body is wrapped in a callback.
    EXPECT_EQ(r.content_type, "application/json; charset=utf-8");
  }
}

// The rows also fix the order of the checks. Room empty_param has no pin, yet it is answered 10806
// and not 10609, so the live server is looked up before the pin; the box's capability comes after
// both.
TEST_F(ClusterLive, CreateRefusals) {
  SeedRoom(5, "unpinned");
  SeedRoom(5, "weak");
  SeedRoom(5, "empty_param");
  SeedRoom(6, "no_server");
  Box("b2", 1);  // no stream-exporter bit
  Pin("weak", "b2");
  Pin("no_server", "b1");
  LiveServer("B", "1", "rtmp://push/B");
  RoomParam("empty_param", "liver_server", "");
  SeedSite(6);
  const std::string admin = Login(SeedUser(6, "p6@example.com", model::kRolePlatformAdmin));
  const struct {
    Params q;
    const char* body;
  } rows[] = {
      {{{"room_id", "r1"}}, R"({"msg":"","ret":40002})"},
      {{{"creator_id", "u"}}, R"({"msg":"","ret":40002})"},
      {{{"room_id", "nope"}, {"creator_id", "u"}}, R"({"msg":"","ret":40004})"},
      {{{"room_id", "unpinned"}, {"creator_id", "u"}}, R"({"msg":"this room id is not dispatch yet","ret":10609})"},
      {{{"room_id", "weak"}, {"creator_id", "u"}},
       R"({"msg":"this box code don't have the capability to support this device.","ret":10009})"},
      {{{"room_id", "empty_param"}, {"creator_id", "u"}},
       R"({"msg":"this site have no liver server set","ret":10806})"},
      {{{"session_id", admin}, {"room_id", "no_server"}, {"creator_id", "u"}},
       R"({"msg":"this site have no liver server set","ret":10806})"},
  };
  for (const auto& row : rows) {
    auto r = Call(kCreate, row.q);
    EXPECT_EQ(r.body, row.body);
  }
  EXPECT_TRUE(Sent().empty()) << "nothing reaches the cluster service";

  // A refusal by the cluster service arrives as no reply at all.
  Reply("OUTGOING_CREATE_STREAMS_EXPORTER_REQ", R"({"ret":5,"msg":"busy"})");
  // The cluster's own ret 5 and "busy" do not reach the caller.
  EXPECT_EQ(Call(kCreate, {{"room_id", "r1"}, {"creator_id", "u"}}).body,
            R"({"msg":"service rpc no response. make sure that service is started","ret":10005})");
}

// A pin of another site than its room's (placed before the room was made,
// or left by a deleted room of that site) steers nothing: the room counts as
// not dispatched, and no command reaches the other site's box.
TEST_F(ClusterLive, AForeignPinSteersNoLive) {
  LiveServer("B", "1", "rtmp://push/B");
  // Built by hand because Box and Pin write site 5. The box is online and has the exporter bit, so
  // the site is the only reason left to refuse it.
  model::RtcClusterBox other;
  other.Code = "b6";
  other.Status = 1;
  other.OnlineStatus = 1;
  other.SiteID = 6;
  other.Capability = 1024 | 1;
  Insert(other);
  SeedRoom(5, "foreign");
  model::RtcClusterRoomBox pin;
  pin.RoomID = pin.DeviceAddr = "foreign";
  pin.BoxCode = "b6";
  pin.SiteID = 6;
  Insert(pin);
  // Both commands would be answered with success if they were sent, so the refusals below cannot
  // come from a silent cluster.
  Reply("OUTGOING_CREATE_STREAMS_EXPORTER_REQ", R"({"ret":0,"msg":"created","exporter_id":"e1"})");
  Reply("OUTGOING_DESTROY_EXPORTER_REQ", R"({"ret":0,"msg":"stopped","exporter_id":"L1"})");

  EXPECT_EQ(Call(kCreate, {{"room_id", "foreign"}, {"creator_id", "u"}}).body,
            R"({"msg":"this room id is not dispatch yet","ret":10609})");
  EXPECT_EQ(Call(kDestroy, {{"room_id", "foreign"}, {"liver_id", "L1"}}).body,
            R"({"err":"server no response, need to start service first","result":302})");
  EXPECT_TRUE(Sent().empty());

  // Once pinned for its own site, the room's live goes to that pin's box.
  Exec("UPDATE rtc_cluster_room_box SET site_id = 5, box_code = 'b1' WHERE room_id = 'foreign'");
  EXPECT_EQ(Call(kCreate, {{"room_id", "foreign"}, {"creator_id", "u"}}).Ret(), 0);
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0].box_code, "b1");
}

// Starting and stopping a room's live need rights on the room's site: a user
// of the site (a platform administrator: any site), or a token that reaches
// it; room tokens, which anyone can have, do not count. A refusal sends
// nothing, and the start then may also name its own push addresses.
TEST_F(ClusterLive, StartAndStopNeedRightsOnTheRoomsSite) {
  RoomParam("r1", "liver_server", "");  // given addresses read no room parameters
  Site root = SeedSite(1, 0);
  Site other = SeedSite(6);
  Reply("OUTGOING_CREATE_STREAMS_EXPORTER_REQ", R"({"ret":0,"msg":"created","exporter_id":"e1"})");
  Reply("OUTGOING_DESTROY_EXPORTER_REQ", R"({"ret":0,"msg":"stopped","exporter_id":"L1"})");
  const std::string denied = R"({"msg":"session_id invalid or timeout","ret":10004})";
  // Scope decides how far a token reaches. An account token of the root site covers site 5, while
  // a login token of the root site does not, though a login token works for its own site. The
  // site's token is also accepted under the name accessToken.
  const struct {
    const char* who;
    Params creds;
    bool allowed;
  } rows[] = {
      {"nobody", {}, false},
      {"a dead session", {{"session_id", "dead"}}, false},
      {"a user of another site", {{"session_id", Login(SeedUser(6, "u6@example.com"))}}, false},
      {"a platform administrator of another site",
       {{"session_id", Login(SeedUser(6, "p6@example.com", model::kRolePlatformAdmin))}},
       true},
      {"a user of the site", {{"session_id", member5}}, true},
      {"a dead token", {{"token", "not-a-live-token"}}, false},
      {"a room token of the site", {{"token", Token(site5.account, TokenScope::kRoom)}}, false},
      {"a token of another site", {{"token", Token(other.account)}}, false},
      {"a login token of the root site", {{"token", Token(root.account, TokenScope::kLogin)}}, false},
      {"an account token of the site", {{"token", Token(site5.account)}}, true},
      {"an account token of the root site", {{"token", Token(root.account)}}, true},
      {"a login token of the site", {{"token", Token(site5.account, TokenScope::kLogin)}}, true},
      {"the site's token as accessToken", {{"accessToken", Token(site5.account)}}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.who);
    // Drops the calls of the row before, so that the counts below, 0 or 2, belong to this row
    // alone.
    Cluster().ClearCalls();
    Params start{{"room_id", "r1"},
                 {"creator_id", "u"},
                 {"publishurl", "rtmp://mine/$livename"},
                 {"rtmpurl", "rtmp://mine/play/$livename"},
                 {"hlsurl", "http://mine/$livename.m3u8"}};
    Params stop{{"room_id", "r1"}, {"liver_id", "L1"}};
    for (const auto& c : row.creds) start.push_back(c), stop.push_back(c);
    // Uses Get and not Call, which would add the session of member5 and let every row in.
    auto created = Get(kCreate, start);
    auto destroyed = Get(kDestroy, stop);
    if (!row.allowed) {
      EXPECT_EQ(created.body, denied);
      EXPECT_EQ(destroyed.body, denied);
      EXPECT_TRUE(Sent().empty());
      continue;
    }
    EXPECT_EQ(created.Ret(), 0) << created.body;
    EXPECT_EQ(destroyed.Ret(), 0) << destroyed.body;
    ASSERT_EQ(Sent().size(), 2u);
    const boost::json::object cmd = Sent()[0].command.as_object();
    const std::string push(cmd.at("publish_url").as_string());
    EXPECT_EQ(push.rfind("rtmp://mine/", 0), 0u);
    EXPECT_EQ(cmd.at("rtmp_url").as_string(), "rtmp://mine/play/" + push.substr(12));
    EXPECT_EQ(cmd.at("hls_url"), "http://mine/$livename.m3u8");
    EXPECT_EQ(Sent()[1].command.at("cmd"), "OUTGOING_DESTROY_EXPORTER_REQ");
  }
  // Only some of the three: the room's own server is used, and there is none.
  EXPECT_EQ(Call(kCreate, {{"room_id", "r1"}, {"creator_id", "u"}, {"publishurl", "rtmp://mine"}}).Ret(), 10806);
  // Without any credential nothing is looked up, an unknown room neither.
  EXPECT_EQ(Get(kCreate, {{"room_id", "nope"}, {"creator_id", "u"}}).body, denied);
  EXPECT_EQ(Get(kDestroy, {{"room_id", "nope"}, {"liver_id", "L1"}}).body, denied);
}

// The live id goes out as both exporter_id and liver. An undispatched room and an unknown room get
// the same 302 answer, so the caller cannot tell them apart.
TEST_F(ClusterLive, DestroySendsTheLiveIdAndHidesWhyNothingWasSent) {
  Reply("OUTGOING_DESTROY_EXPORTER_REQ", R"({"ret":0,"msg":"stopped","exporter_id":"L1"})");
  auto r = Call(kDestroy, {{"room_id", "r1"}, {"liver_id", "L1"}});
  EXPECT_EQ(r.body, R"({"data":{"id":"L1","msg":"stopped","ret":0},"ret":0})");
  ASSERT_EQ(Sent().size(), 1u);
  const auto destroy = Sent()[0];
  boost::json::object cmd = destroy.command.as_object();
  EXPECT_EQ(destroy.site_id, "5");
  // req_id is random for each request, so its form is checked and it is removed before the whole
  // command is compared.
  EXPECT_TRUE(IsUuid(cmd["req_id"])) << destroy.req;
  cmd.erase("req_id");
  EXPECT_EQ(boost::json::value(cmd), boost::json::parse(R"({"rpc_type":"stream_exporter",
      "cmd":"OUTGOING_DESTROY_EXPORTER_REQ","room_id":"r1","exporter_id":"L1","exporter_type":5,"liver":"L1"})"));

  SeedRoom(5, "unserved");
  const struct {
    Params q;
    const char* body;
  } rows[] = {
      {{{"room_id", "r1"}}, R"({"msg":"args required","ret":300})"},
      {{{"room_id", "r1"}, {"callback", "cb"}}, R"(cb({"msg":"args required","ret":300}))"},
      {{{"liver_id", "L1"}}, R"({"msg":"args required","ret":300})"},
      {{{"room_id", "unserved"}, {"liver_id", "L1"}},
       R"({"err":"server no response, need to start service first","result":302})"},
      {{{"room_id", "nope"}, {"liver_id", "L1"}, {"callback", "cb"}},
       R"(cb({"err":"server no response, need to start service first","result":302}))"},
  };
  // The successful stop above was recorded too; without this the final check for no calls would
  // fail.
  Cluster().ClearCalls();
  for (const auto& row : rows) EXPECT_EQ(Call(kDestroy, row.q).body, row.body);
  EXPECT_TRUE(Sent().empty());
}

// A row counts only with type 5 and status 1. Of the rows in r1, "old" fails on status and "rec"
// on type, which leaves "live"; r2 has just a type 5 row with status 2 and so gets 10809.
TEST_F(ClusterLive, RunningLiveIsTheRoomsActiveAutoViewExporter) {
  auto exporter = [](const std::string& id, const std::string& room_id, int64_t type, int64_t status) {
    model::RtcStreamExporter e;
    e.ID = id;
    e.RoomID = room_id;
    e.ExporterType = type;
    e.Status = status;
    e.URL = "rtmp://push/" + id;
    e.CreateDate = 100;  // made in the room
    Insert(e);
  };
  exporter("old", "r1", 5, 2);
  exporter("rec", "r1", 3, 1);
  exporter("live", "r1", 5, 1);
  exporter("done", "r2", 5, 2);
  auto r = Call(kRunning, {{"room_id", "r1"}});
  ASSERT_EQ(r.Ret(), 0) << r.body;
  ASSERT_EQ(r.Data().as_array().size(), 1u);
  EXPECT_EQ(r.Data().as_array()[0].at("id"), "live");
  EXPECT_EQ(r.Data().as_array()[0].at("url"), "rtmp://push/live");
  EXPECT_EQ(Call(kRunning, {{"room_id", "r2"}}).body, R"({"msg":"no live in this room","ret":10809})");
  // A missing room_id is answered 10001 here, unlike the 40002 of a start and the 300 of a stop.
  EXPECT_EQ(Call(kRunning, {}).Ret(), 10001);
}

}  // namespace
}  // namespace kelmoadmin::controller::handler
