// What a request reads of the database depends on the rows it touches, not on
// how many rows the platform holds: each route is asked once on a database
// with one tenant, and again after every table has been given a few thousand
// rows of other sites. The rows read come from the server's per-table
// statistics of the suite's own database, which no other test program reads
// or writes, so the programs that share the server do not count.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "internal/model/model.h"
#include "support/console_suite.h"
#include "support/log_capture.h"

namespace kelmoadmin {
namespace {

using testsupport::Params;
using testsupport::Reply;

constexpr char kApi[] = "/kelmoadmin/kelmo2api/v1";
constexpr char kSdk[] = "/kelmoadmin/sdkapi/v2";
constexpr char kTenantTime[] = "1700000000";

// Rows of other sites given to every table.
constexpr int kOtherRows = 3000;
// What a request may read beyond the first time: the rows it wrote itself
// then (a pin, a log line) and the optimizer's choice between two indexes.
constexpr std::int64_t kSlack = 10;

class RowsRead : public testsupport::ConsoleSuite {
 protected:
  static void SetUpTestSuite() {
    ConsoleSuite::SetUpTestSuite();
    // The statistics are the server's own and cost nothing noticeable.
    Exec("SET GLOBAL userstat = 1");
  }

  // Rows read so far, per table of the suite's database.
  static std::map<std::string, std::int64_t> ReadSoFar() {
    auto rows = Db().Raw(
                        "SELECT table_name, rows_read FROM information_schema.table_statistics "
                        "WHERE table_schema = DATABASE()")
                    .Fetch();
    EXPECT_TRUE(rows.ok()) << rows.error();
    std::map<std::string, std::int64_t> out;
    if (!rows.ok()) return out;
    for (const auto& r : rows->rows) {
      const auto* name = std::get_if<std::string>(&r[0]);
      const std::int64_t n = std::holds_alternative<std::int64_t>(r[1]) ? std::get<std::int64_t>(r[1])
                             : std::holds_alternative<std::uint64_t>(r[1])
                                 ? static_cast<std::int64_t>(std::get<std::uint64_t>(r[1]))
                                 : 0;
      if (name != nullptr) out[*name] = n;
    }
    return out;
  }

  // The rows one call reads, per table (tables it did not read are left out).
  static std::map<std::string, std::int64_t> RowsOf(const std::function<Reply()>& call, Reply* reply) {
    const auto before = ReadSoFar();
    *reply = call();
    std::map<std::string, std::int64_t> out;
    for (const auto& [table, n] : ReadSoFar()) {
      auto it = before.find(table);
      const std::int64_t d = n - (it == before.end() ? 0 : it->second);
      if (d != 0) out[table] = d;
    }
    return out;
  }

  static std::int64_t Sum(const std::map<std::string, std::int64_t>& per_table) {
    std::int64_t s = 0;
    for (const auto& [t, n] : per_table) s += n;
    return s;
  }
  static std::string Text(const std::map<std::string, std::int64_t>& per_table) {
    std::string s;
    for (const auto& [t, n] : per_table) s += fmt::format("{}{}={}", s.empty() ? "" : " ", t, n);
    return s;
  }

  // Rows of other sites in every table: site columns of 50001 and up, texts
  // that no tenant key equals, small numbers elsewhere; a duplicate of a
  // unique key is skipped.
  static void SeedOtherSites() {
    auto cols = Db().Raw(
                        "SELECT table_name, column_name, data_type, character_maximum_length, extra "
                        "FROM information_schema.columns WHERE table_schema = DATABASE() "
                        "ORDER BY table_name, ordinal_position")
                    .Fetch();
    ASSERT_TRUE(cols.ok()) << cols.error();
    auto text = [](const platform::orm::Datum& d) {
      if (const auto* s = std::get_if<std::string>(&d)) return *s;
      if (const auto* i = std::get_if<std::int64_t>(&d)) return std::to_string(*i);
      if (const auto* u = std::get_if<std::uint64_t>(&d)) return std::to_string(*u);
      return std::string();
    };
    std::map<std::string, std::pair<std::string, std::string>> inserts;  // table: (columns, values)
    for (const auto& r : cols->rows) {
      const std::string table = text(r[0]), column = text(r[1]), type = text(r[2]), length = text(r[3]);
      if (text(r[4]).find("auto_increment") != std::string::npos) continue;
      std::string value;
      if (type == "tinyint") {
        value = "seq % 3";
      } else if (type == "int" || type == "bigint" || type == "smallint" || type == "mediumint") {
        value = column.find("site") != std::string::npos || column == "id" ? "50000 + seq" : "seq % 7";
      } else if (type == "decimal" || type == "float" || type == "double") {
        value = "seq";
      } else if (type == "timestamp" || type == "datetime" || type == "date") {
        value = "NOW() - INTERVAL seq MINUTE";
      } else {
        value = fmt::format("LEFT(CONCAT('other-', seq), {})", length.empty() ? "40" : length);
      }
      auto& [names, values] = inserts[table];
      names += (names.empty() ? "`" : ", `") + column + "`";
      values += (values.empty() ? "" : ", ") + value;
    }
    for (const auto& [table, nv] : inserts)
      Exec(fmt::format("INSERT IGNORE INTO `{}` ({}) SELECT {} FROM seq_1_to_{}", table, nv.first, nv.second,
                       kOtherRows));
    std::string all;
    for (const auto& [table, nv] : inserts) all += (all.empty() ? "`" : ", `") + table + "`";
    Exec("ANALYZE TABLE " + all);
    ASSERT_GE(Count("rtc_room"), kOtherRows);
  }

  static void Row(model::RtcStreamExporter e) { Insert(e); }
};

struct Route {
  std::string name;
  std::function<Reply()> call;
  // The rows of other sites that the route reads by its nature: those its
  // answer lists (the platform-wide lists of the root site), one index dive
  // per site column of every table for a new site id. Everything else reads
  // the tenant's rows only.
  std::int64_t other_rows = 0;
};

// One index dive for each column that names a site, in the tables that have one.
constexpr std::int64_t kSiteIdDives = 25;

TEST_F(RowsRead, EveryRouteReadsTheRowsOfItsTenantWhateverThePlatformHolds) {
  const std::string root = Platform();
  const Site tenant = SeedSite(3, 1, 2);
  const model::RtcUser ann = SeedUser(3, "ann@example.com", 2);
  const std::string ann_id = std::to_string(ann.ID);
  const std::string client = Login(ann);
  const std::string console = Console(3, 2);
  const std::string token = Token(tenant.account);
  const std::string room_token = Token(tenant.account, controller::handler::TokenScope::kRoom);
  SeedRoom(3, "r3", ann_id);
  {
    // An arranged room of ann's, to which she is invited too.
    SeedRoom(3, "r3b", ann_id);
    Exec("UPDATE rtc_room SET room_type = 18 WHERE room_id = 'r3b'");
  }
  {
    model::RtcDepart d;
    d.Name = "site 3";
    d.SiteID = 3;
    Insert(d);
    model::RtcClusterBox b;
    b.Code = "b3";
    b.Name = "box b3";
    b.Status = 1;
    b.OnlineStatus = 1;
    b.SiteID = 3;
    Insert(b);
    for (const auto& [key, value] : {std::pair{"/box/base/domain_name", "b3.example"}, {"/box/base/http_port", "80"}}) {
      model::RtcClusterBoxConfig c;
      c.BoxCode = "b3";
      c.Key = key;
      c.Value = value;
      Insert(c);
    }
    model::RtcClusterSiteBox sb;
    sb.SiteID = 3;
    sb.BoxCode = "b3";
    Insert(sb);
    SeedPin("r3", "b3", 3);
    model::RtcRoomMember m;
    m.RoomID = "r3b";
    m.OwnerID = ann_id;
    m.UserID = ann_id;
    Insert(m);
    model::RtcInviteRecord inv;
    inv.RoomID = "r3";
    inv.UserID = ann_id;
    inv.InviteTime = 1700000100;
    Insert(inv);
    model::RtcClusterDispatchLog log;
    log.RoomID = "r3";
    log.BoxCode = "b3";
    log.SiteID = 3;
    log.Time = 1700000200;
    Insert(log);
    for (std::int64_t type : {1, 2, 3}) {
      model::RtcClusterSiteRoomStatistic s;
      s.RoomID = "r3";
      s.SiteID = 3;
      s.EventType = type;
      s.Time = 1700000000 + type;
      s.UserAgent = "web";
      s.UserID = ann_id;
      Insert(s);
    }
    for (std::int64_t type : {0, 6}) {
      model::RtcStreamExporter e;
      e.ID = "rec" + std::to_string(type);
      e.RoomID = "r3";
      e.CreaterID = ann_id;
      e.Name = "rec";
      e.ExporterType = type;
      e.CreateDate = 1700000300;
      e.StopDate = 1700000400;
      e.BoxCode = "b3";
      e.SiteID = 3;
      e.Status = 2;
      e.Options = R"({"files":[]})";
      Row(e);
    }
  }
  auto client_call = [&](const std::string& path, Params p) {
    return [=]() {
      Params q = p;
      q.emplace_back("session_id", client);
      return Get(std::string(kApi) + path, q);
    };
  };
  auto sdk_call = [&](const std::string& path, Params p) {
    return [=]() {
      Params q = p;
      q.emplace_back("token", token);
      return Get(std::string(kSdk) + path, q);
    };
  };
  auto console_call = [&](const std::string& path, const std::string& session, Params p) {
    return [=]() { return Call(path, session, p); };
  };
  int made = 0;
  const std::vector<Route> routes = {
      {"client user/get", client_call("/user/get", {{"user_id", ann_id}})},
      {"client company/get_info", client_call("/company/get_info", {{"site_id", "3"}})},
      {"client company/get_organization_info", client_call("/company/get_organization_info", {{"site_id", "3"}})},
      {"client room/list", client_call("/room/list", {{"user_id", ann_id}})},
      {"client room/get_invited_list", client_call("/room/get_invited_list", {{"user_id", ann_id}})},
      {"client room/user_list", client_call("/room/user_list", {{"user_id", ann_id}})},
      {"client record/get_record_list",
       client_call("/record/get_record_list", {{"user_id", ann_id}, {"currpage", "1"}, {"pagesize", "10"}})},
      {"client record/get_site_record_list",
       client_call("/record/get_site_record_list", {{"site_id", "3"}, {"currpage", "1"}, {"pagesize", "10"}})},
      {"sdk app/get_token",
       [&] {
         return Get(std::string(kSdk) + "/app/get_token", {{"access_key", "ak3"}, {"secret_key", "sk3"}});
       }},
      {"sdk room/read", sdk_call("/room/read", {{"room_id", "r3"}})},
      {"sdk room/get_record_list", sdk_call("/room/get_record_list", {{"room_id", "r3"}})},
      {"sdk room/get_record", sdk_call("/room/get_record", {{"room_id", "r3"}})},
      {"sdk room/mix_record/get", sdk_call("/room/mix_record/get", {{"room_id", "r3"}})},
      {"get_mcu",
       [&] {
         return Get("/kelmoadmin/sdk/get_mcu", {{"room_id", "r3"}, {"access_token", room_token}});
       }},
      {"console site/get of the root", console_call("/site/get", root, {{"site_id", "1"}, {"site_type", "2"}})},
      {"console site/get of a tenant", console_call("/site/get", console, {{"site_id", "3"}, {"site_type", "2"}})},
      {"console box/get", console_call("/box/get", console, {{"site_id", "3"}})},
      {"console cert/get_site_cert", console_call("/cert/get_site_cert", console, {{"site_id", "3"}})},
      {"console site_box/get", console_call("/site_box/get", console, {{"site_id", "3"}})},
      {"console room_box/get", console_call("/room_box/get", console, {{"site_id", "3"}})},
      {"console dispatch log", console_call("/statistic/query_dispatch_log", root, {{"start_time", kTenantTime}})},
      {"console room statistics",
       console_call("/room/get_statistic_info", console, {{"room_id", "r3"}, {"start_time", "0"}})},
      {"console statistic/get_all", console_call("/statistic/get_all", root, {}),
       // every company, twice (the list, then the rooms of the listed sites), and their rooms
       3 * kOtherRows},
      {"console site/add_sdk_site",
       [&] {
         const std::string n = std::to_string(++made);
         return Call("/site/add_sdk_site", root,
                     {{"name", "sdk " + n},
                      {"site_type", "0"},
                      {"room_access_key", "sak" + n},
                      {"room_secret_key", "ssk" + n},
                      {"site_id", "1"}});
       },
       kSiteIdDives},
      {"console site/add_meeting_site",
       [&] {
         return Call("/site/add_meeting_site", root, testsupport::MeetingSiteQuery("m" + std::to_string(++made)));
       },
       kSiteIdDives},
  };

  std::vector<std::map<std::string, std::int64_t>> small;
  std::vector<Reply> first;
  for (const Route& r : routes) {
    Reply reply;
    small.push_back(RowsOf(r.call, &reply));
    first.push_back(reply);
    EXPECT_TRUE(reply.ok) << r.name;
    EXPECT_EQ(reply.Ret(), 0) << r.name << ": " << reply.body;
  }
  SeedOtherSites();
  for (size_t i = 0; i < routes.size(); ++i) {
    Reply reply;
    const auto large = RowsOf(routes[i].call, &reply);
    EXPECT_EQ(reply.Ret(), first[i].Ret()) << routes[i].name << ": " << reply.body;
    EXPECT_LE(Sum(large), Sum(small[i]) + routes[i].other_rows + kSlack)
        << routes[i].name << "\n  alone:  " << Text(small[i]) << "\n  beside " << kOtherRows
        << " rows of other sites per table: " << Text(large);
  }
}

// A list makes the same number of statements whatever its length: the
// statement log of one request, with few and with many listed rows.
TEST_F(RowsRead, ListsMakeABoundedNumberOfStatements) {
  const std::string root = Platform();
  const std::string tenant = Console(3, 2);
  SeedSite(3, 1, 2);
  auto statements = [](const std::function<Reply()>& call) {
    testsupport::LogCapture log;
    const Reply r = call();
    EXPECT_EQ(r.Ret(), 0) << r.body;
    return log.LinesWith("[rows:").size();
  };
  const std::vector<Route> lists = {
      {"site/get of the root",
       [&] {
         return Call("/site/get", root, {{"site_id", "1"}, {"site_type", "2"}});
       }},
      {"room_box/get of a tenant",
       [&] {
         return Call("/room_box/get", tenant, {{"site_id", "3"}});
       }},
      {"statistic/get_all", [&] { return Call("/statistic/get_all", root, {}); }},
      {"site_box/get of the root",
       [&] {
         return Call("/site_box/get", root, {{"site_id", "1"}});
       }},
      {"site_box/get_site_user_box of a tenant",
       [&] {
         return Call("/site_box/get_site_user_box", tenant, {{"name", "site 3"}});
       }},
  };
  std::vector<size_t> few;
  for (const Route& r : lists) few.push_back(statements(r.call));
  // Twenty more sites below the root, each with its account, users and
  // rooms; twenty more users in the tenant's sites.
  for (std::int64_t site = 10; site < 30; ++site) {
    SeedSite(site, 1, 2);
    SeedUser(site, fmt::format("admin{}@example.com", site), 2);
    SeedRoom(site, fmt::format("room{}", site));
    SeedUser(3, fmt::format("user{}@example.com", site));
  }
  for (size_t i = 0; i < lists.size(); ++i) {
    EXPECT_GT(few[i], 0u) << lists[i].name;
    EXPECT_EQ(statements(lists[i].call), few[i]) << lists[i].name;
  }
}

}  // namespace
}  // namespace kelmoadmin
