// Box dispatch and the SDK's discovery answers over HTTP: which box a room
// goes to (pins, the site rules, live user counts, priorities, the user
// limit, cascade proxies), the addresses a client receives, the dispatch log
// and pins written, the server information and the MQTT addresses.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <boost/json/serialize.hpp>
#include <fmt/format.h>

#include "common/util.h"
#include "internal/controller/handler/kelmoapi/dispatch.h"
#include "support/handler_fixture.h"
#include "support/log_capture.h"
#include "support/proxy_list.h"
#include "support/test_env.h"

namespace kelmoadmin::testsupport {
namespace {

namespace fs = std::filesystem;

constexpr char kGetMcu[] = "/kelmoadmin/sdk/get_mcu";
constexpr char kServerInfo[] = "/kelmoadmin/sdk/config/serverinfo";

class Dispatch : public HandlerSuite {
 protected:
  void SetUp() override {
    HandlerSuite::SetUp();
    site_ = SeedSite(3);
    token_ = Token(site_.account, controller::handler::TokenScope::kRoom);
    SeedRoom(3, "100");
  }

  // A box record with the address rows dispatch builds its answer from.
  static void Box(std::int64_t site, const std::string& code, std::int64_t priority = 0, std::int64_t status = 1,
                  std::int64_t online = 1) {
    model::RtcClusterBox b;
    b.Code = code;
    b.Name = "box " + code;
    b.Password = "box-secret";
    b.Status = status;
    b.OnlineStatus = online;
    b.SiteID = site;
    b.Priority = priority;
    Insert(b);
    Config(code, "/box/base/domain_name", code + ".example");
    Config(code, "/box/base/http_port", "80");
  }
  static void Config(const std::string& code, const std::string& key, const std::string& value) {
    model::RtcClusterBoxConfig c;
    c.BoxCode = code;
    c.Key = key;
    c.Value = value;
    Insert(c);
  }
  static void Pin(const std::string& key, const std::string& code) {
    model::RtcClusterRoomBox p;
    p.RoomID = key;
    p.DeviceAddr = key;
    p.BoxCode = code;
    p.SiteID = 3;
    Insert(p);
  }
  static void SitePin(std::int64_t site, const std::string& code) {
    model::RtcClusterSiteBox p;
    p.SiteID = site;
    p.BoxCode = code;
    Insert(p);
  }
  // The live user counts of boxes of a site, as the platform keeps them.
  static void Users(std::int64_t site, const std::vector<std::pair<std::string, int>>& counts) {
    boost::json::object m;
    for (const auto& [code, n] : counts) m[code] = "{\"user_number\":" + std::to_string(n) + "}";
    Redis({"HSET", "box_site_info_map", std::to_string(site), boost::json::serialize(m)});
  }

  Reply Mcu(const std::string& room = "100", std::string_view headers = "") {
    return Get(kGetMcu, {{"room_id", room}, {"access_token", token_}}, headers);
  }
  // The box an answer names ("<code>.example:80" as its REST address).
  static std::string BoxOf(const Reply& r) {
    if (r.Ret() != 0 || !r.At("cluster_rest_addr").is_string()) return "ret " + std::to_string(r.Ret());
    std::string rest(r.At("cluster_rest_addr").get_string());
    return rest.substr(0, rest.find('.'));
  }
  static std::vector<model::RtcClusterRoomBox> Pins(const std::string& key) {
    auto rows = Db().Table("rtc_cluster_room_box").Where("room_id = ?", key).Find<model::RtcClusterRoomBox>();
    EXPECT_TRUE(rows.ok());
    return rows.ok() ? *rows : std::vector<model::RtcClusterRoomBox>{};
  }
  static std::string PinOf(const std::string& key) {
    auto pins = Pins(key);
    return pins.size() == 1 ? pins[0].BoxCode : "pins: " + std::to_string(pins.size());
  }
  static void SystemValue(const std::string& key, const std::string& value) {
    model::RtcSystemInfo v;
    v.Key = key;
    v.Value = value;
    Insert(v);
  }

  Site site_;
  std::string token_;
};

TEST_F(Dispatch, RefusesWhatItCannotDispatch) {
  const struct {
    Params query;
    std::int64_t ret;
  } rows[] = {
      {{{"room_id", "100"}}, 10001},
      {{{"access_token", "x"}}, 10001},
      {{{"room_id", ""}, {"device_addr", ""}, {"token", "x"}}, 10001},
      {{{"room_id", "100"}, {"access_token", "not-a-live-token"}}, 10106},
  };
  for (const auto& r : rows) EXPECT_EQ(Get(kGetMcu, r.query).Ret(), r.ret);
  // No usable box at all.
  Box(3, "off", 0, 1, 0);
  EXPECT_EQ(Mcu().Ret(), 11003);
  // The room cannot be read.
  Exec("RENAME TABLE rtc_room TO rtc_room_gone");
  EXPECT_EQ(Mcu().Ret(), 10304);
  Exec("RENAME TABLE rtc_room_gone TO rtc_room");
  EXPECT_EQ(Count("rtc_cluster_dispatch_log"), 0);
}

TEST_F(Dispatch, RoomPinsSitePinsAndTheSiteRules) {
  // A pin to a usable box wins over the site pin: a log row, no new pin.
  Box(3, "pinned");
  Box(3, "sitebox");
  SitePin(3, "sitebox");
  Pin("100", "pinned");
  auto r = Mcu();
  EXPECT_EQ(BoxOf(r), "pinned") << r.body;
  EXPECT_EQ(r.At("access_token"), boost::json::value(token_));
  EXPECT_EQ(Count("rtc_cluster_room_box"), 1);
  EXPECT_EQ(Count("rtc_cluster_dispatch_log", "room_id = '100' AND box_code = 'pinned' AND site_id = 3"), 1);

  // The pinned box goes offline: the site pin decides and pins anew.
  Exec("UPDATE rtc_cluster_box SET online_status = 0 WHERE code = 'pinned'");
  EXPECT_EQ(BoxOf(Mcu()), "sitebox");
  EXPECT_EQ(PinOf("100"), "sitebox");
  EXPECT_EQ(Count("rtc_cluster_dispatch_log"), 2);
  auto logged =
      Db().Table("rtc_cluster_dispatch_log").Where("box_code = ?", "sitebox").Find<model::RtcClusterDispatchLog>();
  ASSERT_TRUE(logged.ok() && logged->size() == 1);
  EXPECT_NEAR(static_cast<double>((*logged)[0].Time), static_cast<double>(std::time(nullptr)), 5);

  // Without a usable site pin, a site's only usable box is taken whatever
  // its user count.
  Clear({"rtc_cluster_room_box", "rtc_cluster_site_box"});
  Exec("UPDATE rtc_cluster_box SET status = 0 WHERE code = 'sitebox'");
  Exec("UPDATE rtc_cluster_box SET online_status = 1 WHERE code = 'pinned'");
  Users(3, {{"pinned", 20000}});
  EXPECT_EQ(BoxOf(Mcu()), "pinned");
  EXPECT_EQ(PinOf("100"), "pinned");
}

TEST_F(Dispatch, PinnedBoxWhoseRecordCannotBeReadIsStillUsed) {
  Box(3, "pinned", 0, 0, 0);  // disabled and offline, but unreadable below
  Box(3, "other");
  Pin("100", "pinned");
  Exec("RENAME TABLE rtc_cluster_box TO rtc_cluster_box_gone");
  auto r = Mcu();
  Exec("RENAME TABLE rtc_cluster_box_gone TO rtc_cluster_box");
  EXPECT_EQ(BoxOf(r), "pinned") << r.body;
  EXPECT_EQ(Count("rtc_cluster_dispatch_log", "box_code = 'pinned'"), 1);
  EXPECT_EQ(Count("rtc_cluster_room_box"), 1);
}

TEST_F(Dispatch, FewestLiveUsersThenPriority) {
  const struct {
    std::vector<std::pair<std::string, int>> users;  // box, live users
    std::vector<std::int64_t> priorities;
    const char* chosen;  // "" when the user limit keeps no box
  } rows[] = {
      {{{"a", 5}, {"b", 0}, {"c", 0}}, {0, 0, 0}, "b"},
      {{{"a", 7}, {"b", 3}, {"c", 3}}, {4, 9, 2}, "c"},
      {{{"a", 10001}, {"b", 10000}}, {0, 1}, "b"},
      {{{"a", 10001}, {"b", 12000}}, {0, 0}, ""},
  };
  for (const auto& r : rows) {
    Clear({"rtc_cluster_box", "rtc_cluster_box_config", "rtc_cluster_room_box", "rtc_cluster_dispatch_log"});
    for (size_t i = 0; i < r.users.size(); ++i) Box(3, r.users[i].first, r.priorities[i]);
    Users(3, r.users);
    auto answer = Mcu();
    if (*r.chosen == '\0') {
      // Every box over the limit: refused, nothing written.
      EXPECT_EQ(answer.Ret(), 11004) << answer.body;
      EXPECT_EQ(answer.Msg(), "each box user number is bigger than max user number");
      EXPECT_EQ(Count("rtc_cluster_room_box"), 0);
      EXPECT_EQ(Count("rtc_cluster_dispatch_log"), 0);
      continue;
    }
    EXPECT_EQ(BoxOf(answer), r.chosen) << answer.body;
    EXPECT_EQ(PinOf("100"), r.chosen);
  }
  // Boxes without a known count count as empty.
  Clear({"rtc_cluster_box", "rtc_cluster_box_config", "rtc_cluster_room_box"});
  Redis({"DEL", "box_site_info_map"});
  Box(3, "x", 5);
  Box(3, "y", 2);
  EXPECT_EQ(BoxOf(Mcu()), "y");
}

TEST_F(Dispatch, SitesOfType2UseTheirParentsBoxes) {
  SeedSite(10, 1, 0);
  SeedSite(20, 10, 2);  // uses site 10's boxes
  SeedSite(40, 10, 4);  // uses its own
  SeedRoom(20, "r20");
  SeedRoom(40, "r40");
  Box(10, "parent1", 2);
  Box(10, "parent2", 1);
  Box(40, "own40a", 3);
  Box(40, "own40b", 0);
  Box(40, "own40c", 0, 1, 0);
  EXPECT_EQ(BoxOf(Mcu("r20")), "parent2");
  EXPECT_EQ(BoxOf(Mcu("r40")), "own40b");
  auto pins = Pins("r20");
  ASSERT_EQ(pins.size(), 1u);
  EXPECT_EQ(pins[0].SiteID, 20);  // the room's site, not the box's
}

// A room or site pin steers a room only to a box of the room's site, or of
// its parent for the child sites pinned to their parent's boxes (types 2 and
// 4): a pin left to a box code now of another site (deleted and added again,
// or moved) is no pin, and the site rules choose.
TEST_F(Dispatch, PinsCountOnlyForABoxOfTheRoomsSiteOrItsParent) {
  SeedSite(9, 1, 0);  // another tenant
  SeedSite(10, 1, 0);
  SeedSite(20, 10, 2);
  SeedSite(40, 10, 4);
  SeedRoom(20, "r20");
  SeedRoom(40, "r40");
  Box(3, "own3");
  Box(9, "foreign");
  Box(10, "parent");
  Box(40, "own40");
  const struct {
    const char* room;
    std::int64_t site;
    const char* room_pin;  // "" for none
    const char* site_pin;  // "" for none
    const char* chosen;
  } rows[] = {
      {"100", 3, "foreign", "", "own3"},   {"100", 3, "", "foreign", "own3"},   {"100", 3, "own3", "foreign", "own3"},
      {"r20", 20, "", "parent", "parent"}, {"r40", 40, "", "parent", "parent"}, {"r40", 40, "parent", "", "parent"},
      {"r40", 40, "foreign", "", "own40"}, {"r40", 40, "", "foreign", "own40"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.room) + " pinned to " + r.room_pin + ", site pinned to " + r.site_pin);
    Clear({"rtc_cluster_room_box", "rtc_cluster_site_box", "rtc_cluster_dispatch_log"});
    if (*r.room_pin != '\0') SeedPin(r.room, r.room_pin, r.site);
    if (*r.site_pin != '\0') SitePin(r.site, r.site_pin);
    auto answer = Get(kGetMcu, {{"room_id", r.room}, {"access_token", token_}});
    EXPECT_EQ(BoxOf(answer), r.chosen) << answer.body;
    EXPECT_EQ(Count("rtc_cluster_dispatch_log", "box_code = 'foreign'"), 0);
    EXPECT_EQ(Count("rtc_cluster_room_box", fmt::format("room_id = '{}' AND box_code <> '{}'", r.room, r.chosen)), 0);
  }
}

TEST_F(Dispatch, DeviceAddressIsTheKey) {
  Box(3, "roombox");
  Box(0, "devicebox", 0, 1, 1);
  Box(0, "devicebox2", 0, 1, 1);
  // The device address wins over the room id; it names no room, so site 0.
  auto r = Get(kGetMcu, {{"room_id", "100"}, {"device_addr", "10.1.1.1"}, {"token", token_}});
  EXPECT_EQ(BoxOf(r), "devicebox") << r.body;
  EXPECT_EQ(Count("rtc_cluster_dispatch_log", "room_id = '10.1.1.1' AND site_id = 0"), 1);
  // Its pin leads back to the same box.
  Exec("UPDATE rtc_cluster_box SET priority = 5 WHERE code = 'devicebox'");
  EXPECT_EQ(BoxOf(Get(kGetMcu, {{"device_addr", "10.1.1.1"}, {"token", token_}})), "devicebox");
}

TEST_F(Dispatch, AddressesFollowSchemeAndAgent) {
  Box(3, "a");
  Config("a", "/box/base/https_port", "443");
  Config("a", "/box/mcu/binary_port", "7000");
  Pin("100", "a");
  const struct {
    const char* headers;
    const char* rest;
    const char* addr;
  } rows[] = {
      {"", "a.example:80", "a.example:80/gate"},
      {"Originscheme: https\r\n", "a.example:443", "a.example:443/gate"},
      {"Originscheme: HTTPS\r\n", "a.example:80", "a.example:80/gate"},
      {"User-Agent: SDK\r\n", "a.example:80", "a.example:7000"},
      {"User-Agent: SDK/2.0\r\n", "a.example:80", "a.example:80/gate"},
      {"Originscheme: https\r\nUser-Agent: SDK\r\n", "a.example:443", "a.example:7000"},
  };
  auto check = [&](const char* label) {
    for (const auto& r : rows) {
      auto answer = Mcu("100", r.headers);
      EXPECT_EQ(answer.At("cluster_rest_addr"), boost::json::value(r.rest)) << label << r.headers << answer.body;
      EXPECT_EQ(answer.At("addr"), boost::json::value(r.addr)) << label << r.headers;
    }
  };
  check("inner ports ");
  // Outer ports replace the REST port (and the binary port), never the
  // port of the gate address.
  Config("a", "/box/base/http_outer_port", "8080");
  Config("a", "/box/base/https_outer_port", "8443");
  Config("a", "/box/mcu/binary_outer_port", "7700");
  auto plain = Mcu();
  EXPECT_EQ(plain.At("cluster_rest_addr"), boost::json::value("a.example:8080"));
  EXPECT_EQ(plain.At("addr"), boost::json::value("a.example:80/gate"));
  auto https = Mcu("100", "Originscheme: https\r\nUser-Agent: SDK\r\n");
  EXPECT_EQ(https.At("cluster_rest_addr"), boost::json::value("a.example:8443"));
  EXPECT_EQ(https.At("addr"), boost::json::value("a.example:7700"));
  // A box without configuration rows gives addresses with empty parts.
  Clear({"rtc_cluster_box_config"});
  auto bare = Mcu();
  EXPECT_EQ(bare.At("cluster_rest_addr"), boost::json::value(":"));
  EXPECT_EQ(bare.At("addr"), boost::json::value(":/gate"));
}

TEST_F(Dispatch, LogRowOrPinThatCannotBeWritten) {
  Box(3, "a");
  Exec("RENAME TABLE rtc_cluster_dispatch_log TO rtc_cluster_dispatch_log_gone");
  auto r = Mcu();
  Exec("RENAME TABLE rtc_cluster_dispatch_log_gone TO rtc_cluster_dispatch_log");
  EXPECT_EQ(r.Ret(), 10007) << r.body;
  EXPECT_EQ(r.Msg(), "mysql operation failed");
  EXPECT_EQ(Count("rtc_cluster_room_box"), 0);
  // The pin fails after the log row was written; the row stays.
  Exec("RENAME TABLE rtc_cluster_room_box TO rtc_cluster_room_box_gone");
  auto p = Mcu();
  Exec("RENAME TABLE rtc_cluster_room_box_gone TO rtc_cluster_room_box");
  EXPECT_EQ(p.Ret(), 10007) << p.body;
  EXPECT_EQ(Count("rtc_cluster_dispatch_log"), 1);
}

TEST_F(Dispatch, LogLinesNameBoxesByCodeAndNeverCarryTheToken) {
  LogCapture log;
  Box(3, "a", 2);
  Box(3, "b", 1);
  Box(3, "c", 1, 1, 0);
  Users(3, {{"a", 4}, {"b", 4}});
  EXPECT_EQ(BoxOf(Mcu()), "b");
  // The pinned box's record cannot be read: its addresses are logged.
  Exec("RENAME TABLE rtc_cluster_box TO rtc_cluster_box_gone");
  EXPECT_EQ(BoxOf(Mcu()), "b");
  Exec("RENAME TABLE rtc_cluster_box_gone TO rtc_cluster_box");
  const std::string info = common::Base64Encode(R"({"device":"d1","access_tocken":")" + token_ + R"("})");
  EXPECT_EQ(Send(testsupport::Get(std::string(kServerInfo) +
                                  "?uri_encode=yes&client_info=" + EncodeParams({{"x", info}}).substr(2)))
                .Ret(),
            0);

  EXPECT_EQ(log.LinesWith("successBox:[a b]").size(), 1u) << log.Text();
  EXPECT_EQ(log.LinesWith("getLeaseUserNumBox:[a b]").size(), 1u) << log.Text();
  EXPECT_EQ(log.LinesWith("getserverinfo:").size(), 1u) << log.Text();
  EXPECT_EQ(log.LinesWith("client_info:").size(), 1u) << log.Text();
  EXPECT_EQ(log.LinesWith("d1").size(), 1u) << log.Text();
  EXPECT_EQ(log.Text().find("box-secret"), std::string::npos) << log.Text();
  EXPECT_EQ(log.Text().find(token_), std::string::npos) << log.Text();
}

// The cascade proxy list lies beside the service's handler sources, named
// relative to the working directory; these tests run from a directory that
// finds it.
class CascadeDispatch : public Dispatch {
 protected:
  void SetUp() override {
    Dispatch::SetUp();
    list_.emplace(TempDir() / "cascade");
  }
  void TearDown() override {
    list_.reset();
    Dispatch::TearDown();
  }
  void WriteList(const std::string& text) { list_->Write(text); }
  Reply Cascade(std::string_view headers = "") {
    return Get(kGetMcu, {{"room_id", "100"}, {"token", token_}, {"is_use_cascade", "true"}}, headers);
  }

  std::optional<testsupport::ProxyListDir> list_;
};

TEST_F(CascadeDispatch, AnswersFromTheFirstProxyBox) {
  Box(3, "a");
  Pin("100", "a");
  WriteList(R"([{"name":"p","boxCode":"pc","cascadeServer":"cascade.example:7000","nodeDomain":"node.example",
                 "nodeHttpPort":"8080","nodeHttpsPort":"8443","status":1},
                {"name":"q","boxCode":"qc","status":1}])");
  const struct {
    const char* headers;
    const char* rest;
    const char* addr;
  } rows[] = {
      {"", "node.example:8080", "node.example:8080/proxy/gate"},
      {"Originscheme: https\r\n", "node.example:8443", "node.example:8443/proxy/gate"},
      {"User-Agent: SDK\r\n", "node.example:8080", "cascade.example:7000"},
  };
  for (const auto& r : rows) {
    auto answer = Cascade(r.headers);
    EXPECT_EQ(answer.Ret(), 0) << answer.body;
    EXPECT_EQ(answer.At("cluster_rest_addr"), boost::json::value(r.rest)) << r.headers;
    EXPECT_EQ(answer.At("addr"), boost::json::value(r.addr)) << r.headers;
    EXPECT_EQ(answer.At("access_token"), boost::json::value(token_));
  }
  // A first proxy out of service: success with null addresses.
  WriteList(R"([{"name":"p","status":0},{"name":"q","status":1}])");
  auto off = Cascade();
  EXPECT_EQ(off.Ret(), 0) << off.body;
  EXPECT_TRUE(off.Object().contains("addr") && off.At("addr").is_null());
  EXPECT_TRUE(off.At("cluster_rest_addr").is_null());
  // Cascade answers write neither log rows nor pins; "true" is compared exactly.
  EXPECT_EQ(Count("rtc_cluster_dispatch_log"), 0);
  EXPECT_EQ(BoxOf(Get(kGetMcu, {{"room_id", "100"}, {"token", token_}, {"is_use_cascade", "TRUE"}})), "a");
}

TEST_F(CascadeDispatch, UnusableListsAnswer11003) {
  for (const char* text : {"", "[]", "{\"status\":1}", R"([{"status":"1"}])", "null"}) {
    WriteList(text);
    auto r = Cascade();
    EXPECT_EQ(r.Ret(), 11003) << text;
    EXPECT_EQ(r.Msg(), "get no successfull or online box to use");
  }
  list_->Remove();
  EXPECT_EQ(Cascade().Ret(), 11003);
  // The list shipped with the service is found from its command directory;
  // it names no proxy box until the installation fills it in.
  fs::current_path(SourceRoot() / "src/cmd");
  auto shipped = controller::handler::kelmoapi::ReadProxyBoxes();
  ASSERT_TRUE(shipped.ok()) << shipped.error();
  EXPECT_TRUE(shipped->empty());
  EXPECT_EQ(Cascade().Ret(), 11003);
}

// ---- server information, MQTT addresses, site id ----

class ServerInfo : public Dispatch {
 protected:
  // The client information as an SDK sends it: Base64 of a JSON object,
  // percent-encoded in a query that also says "uri_encode=yes".
  Reply Info(const std::string& json, const std::string& extra = "") {
    std::string target = std::string(kServerInfo) +
                         "?uri_encode=yes&client_info=" + EncodeParams({{"x", common::Base64Encode(json)}}).substr(2) +
                         extra;
    return Send(testsupport::Get(target));
  }
  std::string Client() const { return R"({"device":"d1","access_tocken":")" + token_ + R"("})"; }
};

TEST_F(ServerInfo, NeedsTheTokenInsideTheClientInformation) {
  EXPECT_EQ(Get(kServerInfo).Ret(), 402);
  // Without "uri_encode=yes" the client information is not looked at.
  EXPECT_EQ(Get(kServerInfo, {{"client_info", common::Base64Encode(Client())}}).Ret(), 402);
  EXPECT_EQ(Info(R"({"device":"d1"})").Ret(), 402);
  EXPECT_EQ(Info(R"({"access_tocken":5})").Ret(), 402);
  EXPECT_EQ(Send(testsupport::Get(std::string(kServerInfo) + "?uri_encode=yes&client_info=%%%")).Ret(), 402);
  auto bad = Info(R"({"access_tocken":"gone"})");
  EXPECT_EQ(bad.Ret(), 10106);
  EXPECT_EQ(bad.Msg(), "error token invalid");
}

TEST_F(ServerInfo, AnswersTheInstallation) {
  // A piece without "=" is skipped; a later piece of a name replaces an
  // earlier one.
  auto r = Info(Client(), "&flag&client_info");
  ASSERT_EQ(r.Ret(), 0) << r.body;
  EXPECT_FALSE(r.Object().contains("msg"));
  EXPECT_EQ(r.At("rest_uri"), boost::json::value("test.local:9050"));
  EXPECT_EQ(r.At("room_server"), ParseJson(R"({"protocol":"websocket","uri":"test.local:9050/gate"})"));
  EXPECT_EQ(r.At("ice_servers"), boost::json::value(boost::json::object{}));
  EXPECT_EQ(r.At("trace_id").as_string().size(), 32u);
  EXPECT_EQ(r.At("is_cluster"), boost::json::value(true));
  EXPECT_EQ(r.At("open_statistic"), boost::json::value(0));
  EXPECT_EQ(r.At("open_logger"), boost::json::value(0));
  EXPECT_EQ(r.At("statistic_config"), boost::json::value(boost::json::object{}));

  // Any row "/box/base/is_box" makes it no cluster, whatever its value.
  SystemValue("/box/base/is_box", "0");
  EXPECT_EQ(Info(Client()).At("is_cluster"), boost::json::value(false));

  for (auto [key, value, type] : {std::tuple{"interval", "5", "media"}, std::tuple{"level", "debug", "log"},
                                  std::tuple{"ignored", "x", "other"}}) {
    model::RtcStatisticConfig row;
    row.Key = key;
    row.Value = value;
    row.Type = type;
    Insert(row);
  }
  SystemValue("open_statistic", "true");
  EXPECT_EQ(Info(Client()).At("open_statistic"), boost::json::value(0));
  Exec("UPDATE rtc_system_info SET value = '1' WHERE `key` = 'open_statistic'");
  auto on = Info(Client());
  ASSERT_EQ(on.Ret(), 0) << on.body;
  const std::string trace(on.At("trace_id").as_string());
  EXPECT_EQ(on.At("open_statistic"), boost::json::value(1));
  EXPECT_EQ(on.At("open_logger"), boost::json::value(1));
  EXPECT_EQ(on.At("statistic_config"), ParseJson(R"({"interval":"5","trace_id":")" + trace + "\"}"));
  EXPECT_EQ(on.At("logger_config"), ParseJson(R"({"level":"debug","trace_id":")" + trace + "\"}"));

  // Settings that cannot be read switch statistics off; the rest is answered.
  Exec("RENAME TABLE rtc_statistic_config TO rtc_statistic_config_gone");
  auto failed = Info(Client());
  Exec("RENAME TABLE rtc_statistic_config_gone TO rtc_statistic_config");
  ASSERT_EQ(failed.Ret(), 0) << failed.body;
  EXPECT_EQ(failed.At("open_statistic"), boost::json::value(0));
  EXPECT_EQ(failed.At("open_logger"), boost::json::value(0));
  EXPECT_EQ(failed.At("statistic_config"), boost::json::value(boost::json::object{}));
  EXPECT_EQ(failed.At("logger_config"), boost::json::value(boost::json::object{}));
  EXPECT_EQ(failed.At("trace_id").as_string().size(), 32u);
}

// Mobile encoders wrap their Base64 in lines or end it with a line break;
// what decodes is read.
TEST_F(ServerInfo, ClientInformationWrappedInLinesOrCutShort) {
  const std::string json = R"({"device":"a device with a long name","access_tocken":")" + token_ + R"("})";
  const std::string b64 = common::Base64Encode(json);
  auto wrapped = [&](size_t width, const std::string& eol) {
    std::string out;
    for (size_t i = 0; i < b64.size(); i += width) out += b64.substr(i, width) + eol;
    return out;
  };
  const struct {
    const char* name;
    std::string text;
    std::int64_t ret;
  } rows[] = {
      {"as sent", b64, 0},
      {"a trailing newline", b64 + "\n", 0},
      {"a trailing CR LF", b64 + "\r\n", 0},
      {"lines of 76 with CR LF", wrapped(76, "\r\n"), 0},
      {"lines of 16", wrapped(16, "\n"), 0},
      {"blanks and tabs", " " + b64.substr(0, 8) + "\t " + b64.substr(8), 0},
      {"garbage after the text", b64 + "*&^%", 0},
      // The prefix that decodes holds no whole JSON object.
      {"cut in half", b64.substr(0, b64.size() / 2), 402},
      {"a fault inside", b64.substr(0, 20) + "!" + b64.substr(20), 402},
  };
  for (const auto& row : rows) {
    const std::string target =
        std::string(kServerInfo) + "?uri_encode=yes&client_info=" + EncodeParams({{"x", row.text}}).substr(2);
    auto r = Send(testsupport::Get(target));
    EXPECT_EQ(r.Ret(), row.ret) << row.name << ": " << r.body;
  }
}

TEST_F(ServerInfo, MqttAddressesAndSiteId) {
  const char* path = "/kelmoadmin/sdk/mqtt/serverinfo";
  auto none = Get(path);
  EXPECT_EQ(none.Ret(), 0);
  EXPECT_EQ(none.Data(), ParseJson(R"({"mqtt_tcp_addr":"","mqtt_ws_addr":"test.local:9050/mqtt/ws"})"));
  model::RtcExtensionService mqtt;
  mqtt.Name = "mqtt";
  mqtt.TCPServer = "mqtt.example:1883";
  Insert(mqtt);
  EXPECT_EQ(Get(path).Data().at("mqtt_tcp_addr"), boost::json::value("mqtt.example:1883"));
  Exec("RENAME TABLE rtc_extension_service TO rtc_extension_service_gone");
  auto failed = Get(path);
  Exec("RENAME TABLE rtc_extension_service_gone TO rtc_extension_service");
  EXPECT_EQ(failed.Data(), ParseJson(R"({"mqtt_ws_addr":"test.local:9050/mqtt/ws"})"));

  auto site = Get("/kelmoadmin/get_site_id");
  EXPECT_EQ(site.body, R"({"site_id":1})");
}

}  // namespace
}  // namespace kelmoadmin::testsupport
