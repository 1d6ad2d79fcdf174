// McuServer against the fake cluster service and a real etcd: the outcome of
// every method for every kind of answer, what travels on the wire, and the
// log lines the methods leave.
#include "api/mcu_server.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "api/cluster/cluster.h"
#include "log/log.h"
#include "platform/json/writer.h"
#include "support/fake_cluster.h"
#include "support/test_env.h"

namespace {

using kelmoadmin::api::McuServer;
using kelmoadmin::testsupport::FakeCluster;
using kelmoadmin::testsupport::FakeReply;
namespace log = kelmoadmin::log;
using namespace std::chrono_literals;

// Fixture that gives each test its own fake cluster service, found through etcd, and sends the log
// to a temporary file that LogText reads and ClearLog empties. McuServer takes no address: it goes
// through the global clusterServiceClient, which SetUp points at the fake and TearDown clears.
class McuServerTest : public ::testing::Test {
 protected:
  // A failed assertion here skips the test body, but TearDown still runs, so it has to cope with a
  // half-finished setup.
  void SetUp() override {
    etcd_ = kelmoadmin::testsupport::EtcdAddr();
    ASSERT_FALSE(etcd_.empty());
    FakeCluster::Options o;
    // Every fixture registers under its own name, so tests that share one etcd cannot reach each
    // other's service.
    o.service_name = kelmoadmin::testsupport::UniqueServiceName("kelmocluster");
    o.etcd_addr = etcd_;
    fake_ = std::make_unique<FakeCluster>(o);
    ASSERT_TRUE(fake_->Start().ok());
    kelmoadmin::testsupport::UseFakeCluster(*fake_, etcd_);

    // mkstemp writes the chosen name over the X's, so this must be a writable array, and the path
    // is copied only afterwards.
    char path[] = "/tmp/mcu_server_log_XXXXXX";
    log_fd_ = mkstemp(path);
    log_path_ = path;
    // Both standard streams go to the one file, so a test finds a line whichever stream it was
    // written to.
    log::SetStdFdsForTest(log_fd_, log_fd_);
    ASSERT_TRUE(log::Init("debug", "", "", log::kStdLayout, "1").ok());
  }

  void TearDown() override {
    // The logger goes back to its usual settings and streams before the descriptor is closed. In
    // the other order it could write to a closed descriptor, or to another file that got the same
    // number.
    EXPECT_TRUE(log::Init("release", "", "", 0, "").ok());
    log::SetStdFdsForTest(STDOUT_FILENO, STDERR_FILENO);
    // Still -1 when SetUp stopped before the file was made.
    if (log_fd_ >= 0) {
      close(log_fd_);
      std::remove(log_path_.c_str());
    }
    // The client goes first, so it does not outlive the service it talks to.
    kelmoadmin::api::cluster::clusterServiceClient.reset();
    fake_.reset();
  }

  // The flush comes first because lines may still be waiting in the logger and would be missing
  // from the text.
  std::string LogText() const {
    log::Flush();
    std::ifstream in(log_path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Flushing first keeps waiting lines from landing in the emptied file. Truncating does not move
  // the write position, so without the seek the next line would be written at the old offset,
  // behind a run of zero bytes.
  void ClearLog() const {
    log::Flush();
    (void)!ftruncate(log_fd_, 0), lseek(log_fd_, 0, SEEK_SET);
  }

  std::string etcd_;
  std::unique_ptr<FakeCluster> fake_;
  int log_fd_ = -1;
  std::string log_path_;
  McuServer mcu_;
};

constexpr const char* kNothing = nullptr;      // no result object / no error
// Want compares this by pointer, so a row has to use the constant itself and not an equal text.
constexpr const char* kSame = "<the answer>";  // the answer's object as sent
// The error when no usable answer came back, as opposed to a refusal, which carries the cluster's
// own msg.
constexpr const char* kShutdown = "service connect shutdown.";

// One kind of answer and what each of the five methods makes of it. kNothing reads differently by
// column: for the three methods that return an object it means failure, for CloseRoom and
// KickRoomUser it means success.
struct Row {
  const char* situation;
  FakeReply reply;
  const char* have_host;  // RoomHaveHost: object JSON, kSame or kNothing
  const char* users;      // GetRoomUsers
  const char* close;      // CloseRoom: error text or kNothing
  const char* kick;       // KickRoomUser
  const char* common;     // CommonUseRequest: object JSON, kSame or kNothing
};

// Parses the answer and writes it again, so that both sides of a comparison have the same key
// order and number format. The caller must handle kNothing first, since a string cannot be built
// from a null pointer.
std::string Want(const char* want, const std::string& result) {
  if (want != kSame) return want;
  return kelmoadmin::platform::json::Dump(boost::json::parse(result));
}

// Only a non-zero JSON number in "ret" counts as a refusal; the text "5", true, null or no "ret"
// at all pass as success. RoomHaveHost hands even a refusal on as an object, while GetRoomUsers
// and CommonUseRequest return nothing for it. CommonUseRequest alone accepts a list, empty or of
// objects, and wraps it as {"res": ...}.
TEST_F(McuServerTest, OutcomeOfEveryMethodForEveryAnswer) {
  auto text = [](const char* t) {
    auto r = FakeReply::Text(t);
    r.id = -77;  // the answer's id is never compared with the request's
    return r;
  };
  const Row rows[] = {
      {"error status", FakeReply::Status(503), kNothing, kNothing, kShutdown, kShutdown, kNothing},
      {"dropped connection", FakeReply::Drop(), kNothing, kNothing, kShutdown, kShutdown, kNothing},
      {"undecodable answer", FakeReply::Garbage(), kNothing, kNothing, kShutdown, kShutdown, kNothing},
      {"empty result", text(""), "{}", kNothing, kShutdown, kShutdown, kNothing},
      {"list of objects", text(R"([{"a":1},{"b":2}])"), kNothing, kNothing, kNothing, kNothing,
       R"({"res":[{"a":1},{"b":2}]})"},
      {"empty list", text("[]"), kNothing, kNothing, kNothing, kNothing, R"({"res":[]})"},
      {"list of numbers", text("[1,2]"), kNothing, kNothing, kNothing, kNothing, kNothing},
      {"JSON text", text(R"("ok")"), kNothing, kNothing, kNothing, kNothing, kNothing},
      {"not JSON", text("ret=0"), kNothing, kNothing, kNothing, kNothing, kNothing},
      {"ret 0", text(R"({"msg":"ok","ret":0,"user_list":"[]"})"), kSame, kSame, kNothing, kNothing, kSame},
      {"ret 0.0", text(R"({"ret":0.0})"), kSame, kSame, kNothing, kNothing, kSame},
      {"ret -0", text(R"({"ret":-0})"), kSame, kSame, kNothing, kNothing, kSame},
      {"ret text 0", text(R"({"ret":"0"})"), kSame, kSame, kNothing, kNothing, kSame},
      {"ret text 5", text(R"({"msg":"x","ret":"5"})"), kSame, kSame, kNothing, kNothing, kSame},
      {"ret absent", text(R"({"msg":"x"})"), kSame, kSame, kNothing, kNothing, kSame},
      {"ret null", text(R"({"ret":null})"), kSame, kSame, kNothing, kNothing, kSame},
      {"ret boolean", text(R"({"ret":true})"), kSame, kSame, kNothing, kNothing, kSame},
      {"JSON null", text("null"), "{}", "{}", kNothing, kNothing, "{}"},
      {"ret 5 with msg", text(R"({"msg":"room busy","ret":5})"), kSame, kNothing, "room busy", "room busy", kNothing},
      {"ret 1 with numeric msg", text(R"({"msg":7,"ret":1})"), kSame, kNothing, "", "", kNothing},
      {"ret -1.5 without msg", text(R"({"ret":-1.5})"), kSame, kNothing, "", "", kNothing},
  };
  // The marker keeps "no object" apart from an empty object, which prints as "{}".
  auto dump = [](const std::optional<boost::json::object>& o) -> std::string {
    return o ? kelmoadmin::platform::json::Dump(*o) : "<nothing>";
  };
  auto want_obj = [](const char* w, const std::string& result) -> std::string {
    return w == kNothing ? "<nothing>" : Want(w, result);
  };
  // The prefix keeps an error with an empty message, as for a numeric msg, apart from success.
  auto status = [](const kelmoadmin::Status& s) -> std::string {
    return s.ok() ? "<no error>" : "error: " + s.message();
  };
  auto want_status = [](const char* w) -> std::string {
    return w == kNothing ? "<no error>" : std::string("error: ") + w;
  };
  const boost::json::object cmd{{"rpc_type", "room"}, {"cmd", "get_room_ids"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.situation);
    // The reply stays in force for all five calls below, so every method sees the same answer.
    fake_->SetDefault(row.reply);
    EXPECT_EQ(dump(mcu_.RoomHaveHost("r1", "box1")), want_obj(row.have_host, row.reply.result));
    EXPECT_EQ(dump(mcu_.GetRoomUsers("3", "box1", "r1")), want_obj(row.users, row.reply.result));
    EXPECT_EQ(status(mcu_.CloseRoom("r1", "3", "box1")), want_status(row.close));
    EXPECT_EQ(status(mcu_.KickRoomUser("r1", "3", "box1", "u1")), want_status(row.kick));
    EXPECT_EQ(dump(mcu_.CommonUseRequest("3", "box1", cmd)), want_obj(row.common, row.reply.result));
  }
}

TEST_F(McuServerTest, RequestsCarryTheirFields) {
  // The keys are out of order, one is a capital and one value holds HTML characters, so the text
  // sent shows both the sorting and the escaping.
  const boost::json::object cmd{
      {"rpc_type", "room"}, {"cmd", "get_room_info"}, {"room_id", "r9"}, {"b", 1}, {"Z", true}, {"a", "<&>"}};
  ASSERT_TRUE(mcu_.CommonUseRequest("12", "boxA", cmd));
  ASSERT_TRUE(mcu_.RoomHaveHost("r9", "boxA"));
  ASSERT_TRUE(mcu_.GetRoomUsers("12", "boxA", "r9"));
  ASSERT_TRUE(mcu_.CloseRoom("r9", "12", "boxA").ok());
  ASSERT_TRUE(mcu_.KickRoomUser("r9", "12", "boxA", "u5").ok());

  auto calls = fake_->Calls();
  // Five calls for five methods: none was sent twice.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].operation, "CommonUseRequest");
  EXPECT_EQ(calls[0].req,
            R"({"Z":true,"a":"\u003c\u0026\u003e","b":1,"cmd":"get_room_info","room_id":"r9","rpc_type":"room"})");
  EXPECT_EQ(calls[0].site_id, "12");
  EXPECT_EQ(calls[0].box_code, "boxA");
  // 15 s are 15000000000 ns, 11 digits. The length is compared and not the value, since some of
  // the time may already be used up; anything from 10 s to just under 100 s passes.
  EXPECT_EQ(calls[0].headers["timeout"].size(), 11u);  // about 15 s in nanoseconds

  EXPECT_EQ(calls[1].operation, "GetRoomHaveHost");
  // RoomHaveHost takes no site id, and the field must be absent rather than sent empty.
  EXPECT_FALSE(calls[1].has_site_id_field);
  EXPECT_EQ(calls[1].body.find('\x12'), std::string::npos);  // no field 2 on the wire
  EXPECT_EQ(calls[1].room_id, "r9");
  // 5 s are 5000000000 ns, 10 digits.
  EXPECT_EQ(calls[1].headers["timeout"].size(), 10u);  // about 5 s

  const char* ops[] = {"GetRoomUserList", "CloseRoom", "KickUser"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(ops[i]);
    // The first two calls were checked above, so the remaining three start at index 2.
    auto& c = calls[2 + i];
    EXPECT_EQ(c.operation, ops[i]);
    EXPECT_EQ(c.headers["micro-endpoint"], std::string("ClusterMcuService.") + ops[i]);
    EXPECT_EQ(c.headers["micro-method"], std::string("ClusterMcuService.") + ops[i]);
    EXPECT_EQ(c.headers["micro-service"], fake_->service_name());
    EXPECT_EQ(c.headers["content-type"], "application/protobuf");
    EXPECT_EQ(c.site_id, "12");
    EXPECT_EQ(c.box_code, "boxA");
    EXPECT_EQ(c.room_id, "r9");
    // Only KickUser, the last of the three, names a user.
    EXPECT_EQ(c.user_id, i == 2 ? "u5" : "");
  }
}

// With random 32-bit ids, 64 of them form 2016 pairs, so even one repeat is very unlikely, and the
// test allows for one. That none of the 64 is negative has a chance of 1 in 2^64.
TEST_F(McuServerTest, RequestIdsAreFreshAndSpanTheWholeRange) {
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(mcu_.RoomHaveHost("r", "b"));
  std::set<int32_t> ids;
  bool negative = false;
  for (const auto& c : fake_->Calls()) {
    ids.insert(c.id);
    negative = negative || c.id < 0;
  }
  EXPECT_GE(ids.size(), 63u);
  EXPECT_TRUE(negative);

  // A negative id travels as proto3 writes it: a ten-byte varint.
  fake_->ClearCalls();
  // The lower-level call is used because McuServer picks its own ids and this check needs a known
  // one.
  ASSERT_TRUE(kelmoadmin::api::cluster::CommonUseRequest(-123456789, "1", "b", "{}").ok());
  auto calls = fake_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].id, -123456789);
  // 0x08 is the tag of field 1 as a varint, and 0x12 the tag of field 2. The ten bytes between are
  // -123456789 widened to 64 bits, seven bits to a byte with the lowest first: the low byte 0xEB
  // gives 0x6B, plus the continuation bit 0xEB. That makes 1 + 10 + 1 = 12 bytes.
  EXPECT_EQ(calls[0].body.substr(0, 12), std::string("\x08\xeb\xe5\x90\xc5\xff\xff\xff\xff\xff\x01\x12", 12));
}

// The answer is a list, so the log gets a line about failed decoding although the call succeeds
// through the list wrapping. The command holds a token and an address with a password and a key,
// none of which may show in the log.
TEST_F(McuServerTest, LogLinesAndTheirSafeCommandCopy) {
  fake_->SetDefault(FakeReply::Text(R"([{"a":1}])"));
  const boost::json::object cmd{{"rpc_type", "stream_exporter"},
                                {"cmd", "create"},
                                {"token", "secret-token"},
                                {"url", "rtmp://user:pw@live.host/app/s?key=k3y"}};
  ASSERT_TRUE(mcu_.CommonUseRequest("7", "boxZ", cmd));
  std::string text = LogText();
  // The three bytes are a full-width colon in UTF-8. The literal is split after them because a hex
  // escape takes every hex digit that follows, so "\x9A7" would be read as one escape. The closing
  // brace right after rpc_type shows that token and url are left out whole.
  EXPECT_NE(text.find("siteId\xEF\xBC\x9A"
                      "7, boxCode:boxZ"
                      R"({"cmd":"create","rpc_type":"stream_exporter"})"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("CommonUseRequest result:[{\"a\":1}]"), std::string::npos) << text;
  EXPECT_NE(text.find("error unmarsha1 GetRoomUser result:"), std::string::npos) << text;
  EXPECT_EQ(text.find("secret-token"), std::string::npos);
  EXPECT_EQ(text.find("k3y"), std::string::npos);
  EXPECT_EQ(text.find("pw@"), std::string::npos);
  // The packet sent keeps everything.
  auto calls = fake_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].req.find("secret-token"), std::string::npos);
  EXPECT_NE(calls[0].req.find("user:pw@"), std::string::npos);

  ClearLog();
  fake_->SetDefault(FakeReply::Text(R"({"ret":"0"})"));
  ASSERT_TRUE(mcu_.GetRoomUsers("7", "boxZ", "r"));
  text = LogText();
  EXPECT_NE(text.find(R"(result:{"ret":"0"})"), std::string::npos) << text;
  // A "ret" that is text is logged as an error, yet the call succeeds, as the assertion above
  // shows.
  EXPECT_NE(text.find("error assert ret:string"), std::string::npos) << text;

  ClearLog();
  fake_->SetDefault(FakeReply::Status(503));
  EXPECT_FALSE(mcu_.RoomHaveHost("r", "b"));
  EXPECT_FALSE(mcu_.GetRoomUsers("7", "b", "r"));
  EXPECT_FALSE(mcu_.CommonUseRequest("7", "b", cmd));
  text = LogText();
  // The failure is logged as JSON, with the service name as its id and the HTTP status as its
  // code.
  EXPECT_NE(text.find(R"(error RoomHaveHost response:{"id":")" + fake_->service_name() + R"(","code":503,)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("error GetRoomUser response:{"), std::string::npos) << text;
  EXPECT_NE(text.find("error CommonUseRequest response:{"), std::string::npos) << text;
}

// A box may echo what it was sent: the copy of its answer leaves out what
// the copy of the command leaves out, also inside members that hold JSON as
// text; an answer that is no JSON shows only its length.
TEST_F(McuServerTest, AnAnswerIsCopiedUnderTheRuleOfItsCommand) {
  fake_->SetDefault(FakeReply::Text(
      R"({"ret":0,"token":"echoed-token","access_token":"echoed-access","device_addr":"sip:911@pbx",)"
      R"("publish_url":"rtmp://push.host:1935/live/key-one","url":"rtmp://u:pw@live.host/app/s?sign=q",)"
      R"("play_urls":"{\"publish_url\":\"rtmp://push.host/live/key-two\",\"hls_url\":\"http://cdn/key-three.m3u8\"}",)"
      R"("list":[{"token":"nested-token"}]})"));
  // Names a member that the caller wants left out of the log in addition to the usual ones.
  const std::string_view unlogged[] = {"device_addr"};
  const boost::json::object cmd{{"rpc_type", "sip"}, {"cmd", "x"}};
  auto answer = mcu_.CommonUseRequest("7", "boxZ", cmd, unlogged);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->at("token"), "echoed-token") << "the caller gets the answer as it came";
  std::string text = LogText();
  // Three treatments show here: token, access_token, device_addr and url are gone entirely,
  // publish_url is cut to scheme, host and port, and the JSON text in play_urls is opened,
  // shortened by the same rule and put back as text.
  EXPECT_NE(text.find(R"(CommonUseRequest result:{"list":[{}],"play_urls":"{\"hls_url\":\"http://cdn\",)"
                      R"(\"publish_url\":\"rtmp://push.host\"}","publish_url":"rtmp://push.host:1935",)"
                      R"("ret":0})"),
            std::string::npos)
      << text;
  // "live.host" is in the list because url must vanish, not just be shortened as publish_url is.
  // "911" comes from device_addr.
  const char* const secrets[] = {"echoed-token", "echoed-access", "nested-token", "911", "key-one",
                                 "key-two",      "key-three",     "live.host",    "pw@", "sign="};
  for (const char* secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
  // The room methods' answers, and an answer to a command whose caller names
  // nothing to leave out, are copied by the same rule.
  const std::string want_room = R"(result:{"list":[{}],"play_urls":)";
  for (int method = 0; method < 5; ++method) {
    SCOPED_TRACE(method);
    // Without this, a line left by the method before could satisfy the search below.
    ClearLog();
    switch (method) {
      case 0:
        ASSERT_TRUE(mcu_.GetRoomUsers("7", "boxZ", "r"));
        break;
      case 1:
        ASSERT_TRUE(mcu_.RoomHaveHost("r", "boxZ"));
        break;
      case 2:
        ASSERT_TRUE(mcu_.CloseRoom("r", "7", "boxZ").ok());
        break;
      case 3:
        ASSERT_TRUE(mcu_.KickRoomUser("r", "7", "boxZ", "u").ok());
        break;
      case 4:
        ASSERT_TRUE(mcu_.CommonUseRequest("7", "boxZ", cmd));
        break;
    }
    text = LogText();
    EXPECT_NE(text.find(method == 4 ? "CommonUseRequest " + want_room : want_room), std::string::npos) << text;
    // "911" is searched for here too, so device_addr stays out of the log even when no caller
    // names it.
    for (const char* secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
  }

  ClearLog();
  fake_->SetDefault(FakeReply::Text("not json token=abc"));
  EXPECT_FALSE(mcu_.CommonUseRequest("7", "boxZ", cmd));
  text = LogText();
  EXPECT_NE(text.find("CommonUseRequest result:"), std::string::npos) << text;
  // The line is still written, but the raw text must not be in it, since no members can be picked
  // out of something that is not JSON.
  EXPECT_EQ(text.find("token=abc"), std::string::npos) << text;
}

// The service itself keeps running; only its entry in etcd goes. The calls fail at the lookup, so
// none reaches the fake, and the log says 404 for the service name.
TEST_F(McuServerTest, CallsFailUntilTheServiceIsRegistered) {
  ASSERT_TRUE(fake_->Deregister().ok());
  EXPECT_FALSE(mcu_.RoomHaveHost("r", "b"));
  EXPECT_EQ(mcu_.CloseRoom("r", "1", "b").message(), kShutdown);
  EXPECT_EQ(fake_->CallCount(), 0u);
  EXPECT_NE(LogText().find(R"("code":404,"detail":"service )" + fake_->service_name() + ": not found"),
            std::string::npos);

  ASSERT_TRUE(fake_->Register().ok());
  // The same client finds the service again once it is registered, with no need to set it up anew.
  EXPECT_TRUE(mcu_.RoomHaveHost("r", "b"));
  EXPECT_TRUE(mcu_.CloseRoom("r", "1", "b").ok());
  // Only the two calls after the registration are counted.
  EXPECT_EQ(fake_->CallCount(), 2u);
}

TEST_F(McuServerTest, WithoutAClientEveryMethodFailsQuietly) {
  // TearDown resets the pointer a second time, which does nothing on an empty one.
  kelmoadmin::api::cluster::clusterServiceClient.reset();
  EXPECT_FALSE(mcu_.RoomHaveHost("r", "b"));
  EXPECT_FALSE(mcu_.CommonUseRequest("1", "b", {}));
  // A missing client gives the same error as a broken connection, so a caller needs no separate
  // case for it.
  EXPECT_EQ(mcu_.KickRoomUser("r", "1", "b", "u").message(), kShutdown);
}

}  // namespace
