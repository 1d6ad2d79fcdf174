// A room's effective parameters over HTTP: the defaults file overlaid with
// the site's or the room's rows and their conversions, the cache entry, the
// room-type bits, the owner's password, the host check through the fake
// cluster; and the room password check.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "common/util.h"
#include "platform/json/writer.h"
#include "support/handler_fixture.h"
#include "support/test_env.h"

namespace kelmoadmin::controller::handler::kelmoapi {
namespace {

namespace fs = std::filesystem;
using testsupport::FakeReply;
using testsupport::Params;
using testsupport::ParseJson;

constexpr const char* kParams = "/kelmoadmin/kelmo2api/v1/room/get_room_params";
constexpr const char* kValidate = "/kelmoadmin/kelmo2api/v1/room/room_pass_validate";
// Used from both sides: the tests write the file under their own directory, and the service opens
// the same relative path from the working directory.
constexpr const char* kDefaultsPath = "service/kelmo_admin/internal/controller/handler/kelmoapi/room.json";

// Fixture that gives each test a private working directory, where the defaults file exists only
// once WriteDefaults has been called. The working directory belongs to the whole process, so it
// has to be put back afterwards.
class RoomParams : public testsupport::HandlerSuite {
 protected:
  void SetUp() override {
    HandlerSuite::SetUp();
    saved_cwd_ = fs::current_path();
    // The service reads the defaults file relative to its working directory.
    cwd_ = TempDir() / "cwd";
    // Removes what an earlier test left, so that a stale defaults file cannot leak into this one.
    fs::remove_all(cwd_);
    // An output stream creates the file but not its directories, so WriteDefaults depends on this.
    fs::create_directories(cwd_ / fs::path(kDefaultsPath).parent_path());
    fs::current_path(cwd_);
  }
  void TearDown() override {
    // Done before the base class tears down, so that its work runs from the usual directory again.
    fs::current_path(saved_cwd_);
    HandlerSuite::TearDown();
  }

  // The stream is a temporary and closes at the end of the statement, so the file is complete
  // before the next request. Opening it also cuts off any earlier content.
  void WriteDefaults(const std::string& json) { std::ofstream(cwd_ / kDefaultsPath, std::ios::binary) << json; }

  static void SiteRow(int64_t site, const std::string& key, const std::string& value) {
    model::RtcSiteRoomParams r;
    r.SiteID = site;
    r.Key = key;
    r.Value = value;
    Insert(r);
  }
  // Tied to site 2, the same site in which Room creates its rooms.
  static void RoomRow(const std::string& room, const std::string& key, const std::string& value) {
    model::RtcSingleRoomParams r;
    r.RoomID = room;
    r.SiteID = 2;
    r.Key = key;
    r.Value = value;
    Insert(r);
  }
  // Seeds the room and then sets by UPDATE what SeedRoom takes no argument for. The values are
  // pasted into the SQL text, so they must not contain a quote. The returned struct is brought up
  // to date for type and password only, not for the host flag.
  static model::RtcRoom Room(const std::string& room_id, int64_t type, const std::string& owner = "",
                             const std::string& password = "", const std::string& host_room = "0") {
    model::RtcRoom r = SeedRoom(2, room_id, owner);
    Exec("UPDATE rtc_room SET room_type = " + std::to_string(type) + ", password = '" + password +
         "', is_host_room = '" + host_room + "' WHERE room_id = '" + room_id + "'");
    r.RoomType = type;
    r.Password = password;
    return r;
  }
  // Selects the one column, so a test can compare the stored bits with those in the answer.
  static int64_t StoredType(const std::string& room_id) {
    auto rows = Db().Raw("SELECT room_type FROM rtc_room WHERE room_id = ?", room_id).Fetch();
    EXPECT_TRUE(rows.ok() && rows->rows.size() == 1);
    return std::get<int64_t>(rows->rows.at(0).at(0));
  }
  // An empty text is taken as no entry and gives an empty object, so contains() can be asked
  // either way. A check that a key is absent therefore also passes when nothing is cached.
  static boost::json::object Cached(const std::string& room_id) {
    std::string text = Redis({"HGET", "room_params", room_id});
    if (text.empty()) return {};
    return ParseJson(text).as_object();
  }

  fs::path saved_cwd_, cwd_;
};

// The overlay and its conversions, one row per defaults file and row set.
TEST_F(RoomParams, OverlayConvertsRowValues) {
  // One request with its surroundings: the defaults file, the rows laid over it and the type bits
  // before and after. The bits seen here are reserved 1, is_speeding 4, is_control 8 and
  // is_auto_avc_mode 128.
  struct Case {
    const char* name;
    const char* defaults;
    std::vector<std::pair<std::string, std::string>> site_rows, room_rows;
    int64_t type_before;
    const char* want;  // members the answer must hold exactly
    int64_t type_after;
  };
  // In the third case the type starts as 8|2|16 = 26. is_control becomes the number 2, which
  // clears 8; reserved and is_auto_avc_mode hold "true" and set 1 and 128; 2 and 16 have no switch
  // and stay, giving 147. In the second, a loss_scale too big for 64 bits stops at the largest
  // value. network_data is filled only where the file has network_status, whatever its value: 0 in
  // one case, true in another.
  const Case cases[] = {
      {"no rows: the file alone; site rows of a site that does not force are not read",
       R"({"video_codec":"H264","frame_rate":20,"is_control":false,"sampling_time":"5"})",
       {{"video_codec", "VP8"}, {"is_control", "1"}},
       {},
       8,
       R"({"video_codec":"H264","frame_rate":20,"is_control":false,"sampling_time":5,"sampling_count":0,
           "packet_loss_ratio":0,"loss_scale":0,"signal_level":0,"network_data":{},
           "force_use_site_params":false,"room_type":0})",
       0},
      {"room rows: integers, 0 and 1 as switches, texts kept, unknown keys ignored",
       R"({"is_control":false,"frame_rate":20,"record_kind":"1","sampling_time":5,"resolution":"640*360",
           "network_status":0,"loss_scale":"7"})",
       {},
       {{"is_control", "1"},
        {"frame_rate", "25"},
        {"record_kind", "0"},
        {"sampling_time", "0"},
        {"resolution", "1280*720"},
        {"not_in_file", "3"},
        {"loss_scale", "99999999999999999999"}},
       0,
       R"({"is_control":true,"frame_rate":25,"record_kind":"0","sampling_time":0,"resolution":"1280*720",
           "network_status":0,"loss_scale":9223372036854775807,
           "network_data":{"sampling_time":0,"sampling_count":0,"packet_loss_ratio":0,
                           "loss_scale":9223372036854775807,"signal_level":0}})",
       8},
      {"a switch that is neither true nor \"true\" clears its bit; other bits stay",
       R"({"is_control":true,"is_auto_avc_mode":"true","reserved":true,"signal_level":"-3"})",
       {},
       {{"is_control", "2"}, {"reserved", "true"}},
       8 | 2 | 16,
       R"({"is_control":2,"is_auto_avc_mode":"true","reserved":"true","signal_level":-3})",
       2 | 16 | 128 | 1},
      {"a JSON number for a network value in the file yields 0",
       R"({"sampling_time":5,"network_status":true})",
       {},
       {},
       0,
       R"({"sampling_time":0,"network_data":{"sampling_time":0,"sampling_count":0,"packet_loss_ratio":0,
           "loss_scale":0,"signal_level":0}})",
       0},
      {"a site whose force row reads as 1 uses its rows and the room's lock row",
       R"({"force_use_site_params":false,"is_lock":false,"video_codec":"H264","is_speeding":false})",
       {{"force_use_site_params", "+1"}, {"video_codec", "VP8"}, {"is_speeding", "1"}},
       {{"video_codec", "H265"}, {"is_lock", "1"}},
       0,
       R"({"force_use_site_params":true,"is_lock":true,"video_codec":"VP8","is_speeding":true,"room_type":4})",
       4},
      {"\"01\" forces too; without a lock row the room is not locked",
       R"({"video_codec":"H264"})",
       {{"force_use_site_params", "01"}, {"video_codec", "VP8"}},
       {{"video_codec", "H265"}},
       0,
       R"({"video_codec":"VP8","is_lock":false})",
       0},
      {"\"true\" does not force",
       R"({"video_codec":"H264","force_use_site_params":true})",
       {{"force_use_site_params", "true"}, {"video_codec", "VP8"}},
       {{"video_codec", "H265"}},
       0,
       R"({"video_codec":"H265","force_use_site_params":false})",
       0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The cases share room 3001, so its rows must go first. The cache is not cleared; each request
    // is expected to write its entry anew.
    Clear({"rtc_room", "rtc_site_room_params", "rtc_single_room_params"});
    WriteDefaults(k.defaults);
    Room("3001", k.type_before);
    for (const auto& [key, value] : k.site_rows) SiteRow(2, key, value);
    for (const auto& [key, value] : k.room_rows) RoomRow("3001", key, value);
    SiteRow(3, "force_use_site_params", "1");  // another site's rows never count

    // The host check is switched off so that the answer depends on the overlay alone.
    auto r = Get(kParams, {{"room_id", "3001"}, {"check_have_host", "false"}});
    ASSERT_EQ(r.Ret(), 0) << r.body;
    const boost::json::object& data = r.Data().as_object();
    const boost::json::value want = ParseJson(k.want);
    const boost::json::value defaults = ParseJson(k.defaults);
    for (const auto& [key, value] : want.as_object()) {
      // An ASSERT, because at() in the next check would throw on a missing key.
      ASSERT_TRUE(data.contains(key)) << key << " missing in " << r.body;
      EXPECT_EQ(data.at(key), value) << key << " in " << r.body;
    }
    // Rows may change the value of a key from the file but must not make the key vanish.
    for (const auto& [key, value] : defaults.as_object()) EXPECT_TRUE(data.contains(key)) << key;
    EXPECT_FALSE(data.contains("not_in_file"));
    // The new bits must appear both in the answer and in the stored room, since the request writes
    // them back.
    EXPECT_EQ(data.at("room_type"), k.type_after);
    EXPECT_EQ(StoredType("3001"), k.type_after);
    // The cache holds the answer without the password keys, keys in byte order.
    boost::json::object want_cache = data;
    // The entry is shared by all sessions while the password depends on who asks, so neither
    // password key may be stored in it.
    want_cache.erase("room_password");
    want_cache.erase("is_have_password");
    EXPECT_EQ(Redis({"HGET", "room_params", "3001"}), platform::json::Dump(want_cache));
  }
}

TEST_F(RoomParams, SecondRequestLeavesTheBitsAsTheyAre) {
  WriteDefaults(R"({"is_auto_avc_mode":true})");
  // Type 2 with is_auto_avc_mode on gives 2|128 = 130. On the second request the bit is already
  // set and the result stays 130; adding instead of setting would give 258.
  Room("3002", 2);
  // An old entry must be overwritten and not served, so the handler cannot be answering from the
  // cache.
  Redis({"HSET", "room_params", "3002", R"({"stale":1})"});
  for (int i = 0; i < 2; ++i) {
    auto r = Get(kParams, {{"room_id", "3002"}, {"check_have_host", "false"}});
    ASSERT_EQ(r.Ret(), 0) << r.body;
    EXPECT_EQ(r.Data().at("room_type"), 130);
  }
  EXPECT_EQ(StoredType("3002"), 130);
  EXPECT_FALSE(Cached("3002").contains("stale"));
}

TEST_F(RoomParams, MissingOrBrokenDefaultsLeaveTheFixedKeys) {
  Room("3003", 0);
  // No file, text that is not JSON, and JSON that is not an object. All three count as empty
  // defaults and not as an error.
  for (const char* file : {"", "not json", "[1,2]"}) {
    if (*file == 0) {
      // Does nothing on the first pass, as no file has been written yet; it keeps the case right
      // if the list is reordered.
      fs::remove(cwd_ / kDefaultsPath);
    } else {
      WriteDefaults(file);
    }
    auto r = Get(kParams, {{"room_id", "3003"}, {"check_have_host", "false"}});
    ASSERT_EQ(r.Ret(), 0) << r.body;
    // Compares the whole answer, so a fixed key that is added or dropped shows up here.
    EXPECT_EQ(platform::json::Dump(r.Data()),
              R"({"force_use_site_params":false,"is_have_password":false,"loss_scale":0,"network_data":{},)"
              R"("packet_loss_ratio":0,"room_password":"","room_type":0,"sampling_count":0,"sampling_time":0,)"
              R"("signal_level":0})");
  }
}

TEST_F(RoomParams, UnknownRoomWritesNothing) {
  WriteDefaults(R"({"is_control":true})");
  // An unknown, an empty and a missing room_id all end as "no such room", unlike the password
  // check, which answers 10001 when the id is missing.
  for (const Params& q : {Params{{"room_id", "9999"}}, Params{{"room_id", ""}}, Params{}}) {
    auto r = Get(kParams, q);
    EXPECT_EQ(r.Ret(), 10304) << r.body;
    EXPECT_EQ(r.Msg(), "no such room_id");
    EXPECT_FALSE(r.Object().contains("data"));
  }
  // Asks for the hash itself: not even an empty-looking entry for some id may have been made.
  EXPECT_EQ(Redis({"EXISTS", "room_params"}), "0");
}

TEST_F(RoomParams, OnlyTheOwnersSessionSeesThePassword) {
  SeedSite(2);
  WriteDefaults(R"({"video_codec":"H264"})");
  model::RtcUser owner = SeedUser(2, "owner@example.com");
  model::RtcUser other = SeedUser(2, "other@example.com");
  Room("3004", 0, std::to_string(owner.ID), "s3cret");
  const std::string owner_session = Login(owner);
  const std::string other_session = Login(other);
  // Valid JSON but no id. Here such a session counts as a stranger and still gets an answer, while
  // arranging a room refuses one without a numeric id.
  const std::string no_id = SessionWithText(R"({"name":"x"})");

  const struct {
    std::string session;
    const char* password;
  } rows[] = {
      {owner_session, "s3cret"},
      {other_session, ""},
      {"", ""},
      {no_id, ""},
  };
  for (const auto& row : rows) {
    auto r = Get(kParams, {{"room_id", "3004"}, {"session_id", row.session}});
    ASSERT_EQ(r.Ret(), 0) << r.body;
    EXPECT_EQ(r.Data().at("room_password"), row.password);
    // Strangers learn that there is a password, though not which.
    EXPECT_EQ(r.Data().at("is_have_password"), true);
  }
  // The owner's request came first, so a password that slipped into the entry would have had its
  // chance.
  EXPECT_FALSE(Cached("3004").contains("room_password"));

  // A session named but missing or not JSON: refused, yet the cache is fresh.
  const std::string broken = SessionWithText("not json");
  for (const std::string& s : {std::string("no-such-session"), broken}) {
    // Deletes the entries of earlier requests, so what is found below was written by the refused
    // request itself. The parameters are therefore cached before the session is looked up.
    Redis({"DEL", "room_params"});
    auto r = Get(kParams, {{"room_id", "3004"}, {"session_id", s}});
    EXPECT_EQ(r.Ret(), 10004) << r.body;
    EXPECT_FALSE(r.Object().contains("data"));
    EXPECT_TRUE(Cached("3004").contains("video_codec"));
  }
  // No request here switched the host check off, yet the cluster was not asked: the room's host
  // flag is "0".
  EXPECT_TRUE(Cluster().Calls().empty());
}

TEST_F(RoomParams, HostRoomsAskTheClusterWhetherTheHostIsThere) {
  SeedSite(2);
  WriteDefaults(R"({"video_codec":"H264"})");
  model::RtcUser owner = SeedUser(2, "owner@example.com");
  Room("3005", 0, std::to_string(owner.ID), "", "1");
  // Only the exact text "false" skips the check; "False" and "0" do not. Replies with ret 0, 1,
  // 404 and 445 let the request pass, while 500 gives 10304 with the data still attached. An HTTP
  // failure or a reply without ret gives 10008 and no data.
  const struct {
    const char* check;
    FakeReply reply;
    int64_t ret;  // -1: no call expected and ret 0
    bool data;
  } rows[] = {
      {"false", FakeReply::Text(R"({"ret":7})"), -1, true},
      {"", FakeReply::Text(R"({"ret":0,"msg":"host here"})"), 0, true},
      {"False", FakeReply::Text(R"({"ret":1,"msg":"no host"})"), 0, true},
      {"0", FakeReply::Text(R"({"ret":404,"msg":"x"})"), 0, true},
      {"", FakeReply::Text(R"({"ret":445,"msg":"x"})"), 0, true},
      {"", FakeReply::Text(R"({"ret":500,"msg":"room closed"})"), 10304, true},
      {"", FakeReply::Status(500), 10008, false},
      {"", FakeReply::Text(R"({"msg":"no ret"})"), 10008, false},
  };
  for (const auto& row : rows) {
    // Forgets the calls of the row before, so the count below belongs to this request.
    Cluster().ClearCalls();
    Cluster().On("GetRoomHaveHost", row.reply);
    auto r = Get(kParams, {{"room_id", "3005"}, {"check_have_host", row.check}});
    // Turns the marker -1 back into the 0 that the reply should carry.
    EXPECT_EQ(r.Ret(), row.ret < 0 ? 0 : row.ret) << r.body;
    EXPECT_EQ(r.Object().contains("data"), row.data) << r.body;
    // The cluster's own message must not be handed on to the caller.
    EXPECT_EQ(r.body.find("room closed"), std::string::npos);
    auto calls = Cluster().Calls("GetRoomHaveHost");
    ASSERT_EQ(calls.empty(), row.ret < 0) << r.body;
    if (!calls.empty()) {
      // Read only when a call was made, since the first row expects none.
      EXPECT_EQ(calls[0].room_id, "3005");
      EXPECT_EQ(calls[0].box_code, "");
    }
  }
  // The owner is never made to wait for the host.
  Cluster().ClearCalls();
  // No check_have_host is sent, so the session alone spares the owner. The last cluster reply set
  // above leads to 10008, so a call would also show in the result.
  auto r = Get(kParams, {{"room_id", "3005"}, {"session_id", Login(owner)}});
  EXPECT_EQ(r.Ret(), 0) << r.body;
  EXPECT_TRUE(Cluster().Calls().empty());
}

// The file the service ships holds what the readers of the cache expect.
TEST_F(RoomParams, ShippedDefaultsHaveTheReadersShape) {
  // Leaves the private directory so that the service opens the real file. TearDown goes back to
  // the saved directory as usual.
  fs::current_path(testsupport::SourceRoot());
  Room("3006", 0);
  auto r = Get(kParams, {{"room_id", "3006"}, {"check_have_host", "false"}});
  ASSERT_EQ(r.Ret(), 0) << r.body;
  const boost::json::object& d = r.Data().as_object();
  // These must be real booleans in the file; a text such as "true" would pass the overlay but fail
  // here.
  for (const char* k : {"reserved", "is_speeding", "is_control", "is_auto_record", "is_auto_avc_mode",
                        "force_use_site_params", "is_lock"}) {
    EXPECT_TRUE(d.contains(k) && d.at(k).is_bool()) << k;
  }
  ASSERT_TRUE(d.contains("avc_setting") && d.at("avc_setting").is_string());
  // The value is a text that itself holds a JSON object, so it is parsed a second time.
  EXPECT_TRUE(ParseJson(d.at("avc_setting").as_string()).is_object());
  ASSERT_TRUE(d.contains("resolution") && d.at("resolution").is_string());
  // Has the form width*height, so a star must be in it.
  EXPECT_NE(d.at("resolution").as_string().find('*'), std::string::npos);
  for (const char* k : {"frame_rate", "min_bandwidth", "max_bandwidth", "outBitrate", "layoutMode", "key_frame_span"})
    EXPECT_TRUE(d.contains(k) && d.at(k).is_int64()) << k;
  // Network values are given as texts, so their defaults reach the object.
  for (const char* k : {"sampling_time", "sampling_count", "packet_loss_ratio", "loss_scale", "signal_level"}) {
    ASSERT_TRUE(d.at(k).is_int64()) << k;
    // A bare number in the file would come out as 0, so a value above 0 shows that the text form
    // was used.
    EXPECT_GT(d.at(k).as_int64(), 0) << k;
    // Holds only if the file also has network_status; without that key network_data stays empty
    // and at() throws.
    EXPECT_EQ(d.at("network_data").at(k), d.at(k)) << k;
  }
}

TEST_F(RoomParams, PasswordCheck) {
  Room("3007", 0, "", "s3cret");
  Room("3008", 0, "", "");
  const std::string digest = common::GetMd5("s3cret");
  std::string upper = digest;
  // The cast to unsigned char is needed because toupper is undefined for a negative char.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The caller sends the MD5 digest and not the password: the plain text "s3cret" is refused, and
  // so is the right digest in capitals, as the comparison minds the case. A missing parameter
  // gives 10001 before any password is compared, and an unknown room gives 10304 even with a
  // well-formed digest.
  const struct {
    Params q;
    int64_t ret;
  } rows[] = {
      {{{"room_id", "3007"}, {"password", digest}}, 0},
      {{{"room_id", "3007"}, {"password", upper}}, 10505},
      {{{"room_id", "3007"}, {"password", common::GetMd5("other")}}, 10505},
      {{{"room_id", "3007"}, {"password", "s3cret"}}, 10505},
      {{{"room_id", "3008"}, {"password", common::GetMd5("")}}, 0},
      {{{"room_id", "9999"}, {"password", digest}}, 10304},
      {{{"room_id", "3007"}}, 10001},
      {{{"password", digest}}, 10001},
  };
  for (const auto& row : rows) {
    auto r = Get(kValidate, row.q);
    EXPECT_EQ(r.Ret(), row.ret) << r.body;
    // The check answers by its code alone and returns no room data, even on success.
    EXPECT_FALSE(r.Object().contains("data"));
    if (row.ret == 10505) {
      EXPECT_EQ(r.Msg(), "error room password");
    }
  }
}

}  // namespace
}  // namespace kelmoadmin::controller::handler::kelmoapi
