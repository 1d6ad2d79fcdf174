// The console's statistics: live user counts of every site from the live
// room hash, the dispatch log with its filters, the two placeholder routes,
// and that all of it is the platform administrator's, over HTTP against real
// MariaDB and Redis.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/console_suite.h"

namespace kelmoadmin::controller::handler {
namespace {

using testsupport::Params;

// Fixture for the statistics routes: log rows go straight into the database and are read back
// through the HTTP routes, so each test fixes the times and codes it later expects.
class ConsoleStatistics : public testsupport::ConsoleSuite {
 protected:
  // Every row belongs to site 5, and no id is set here, so a test that needs the id takes it from
  // the reply.
  static void LogRow(std::int64_t time, const std::string& room, const std::string& box) {
    model::RtcClusterDispatchLog row;
    row.Time = time;
    row.RoomID = room;
    row.BoxCode = box;
    row.SiteID = 5;
    Insert(row);
  }
};

TEST_F(ConsoleStatistics, LiveUserCountsOfEverySite) {
  const std::string root = Platform();
  SeedSite(5, 1, 2);
  SeedSite(6, 1, 2);
  SeedRoom(5, "r1");
  SeedRoom(5, "r2");
  SeedRoom(5, "r3");
  SeedRoom(6, "r4");  // no live entry
  Redis({"HSET", "box_room_info_map", "r1", R"({"userCount":3})"});
  Redis({"HSET", "box_room_info_map", "r2", R"({"userCount":4.9})"});
  Redis({"HSET", "box_room_info_map", "r3", R"({"other":1})"});  // no count: adds nothing

  // Site 5 adds 3 from r1, 4 from r2 (4.9 loses its fraction; rounding would make the total 8) and
  // 0 from r3. Site 1 and site 6 are listed with 0 rather than left out. Comparing the whole body
  // also fixes the order of sites and keys.
  EXPECT_EQ(Call("/statistic/get_all", root).body,
            R"({"data":{"total_user_count":7,"user_count_list":[{"count":0,"name":"site 1","site_id":1},)"
            R"({"count":7,"name":"site 5","site_id":5},{"count":0,"name":"site 6","site_id":6}]},)"
            R"("msg":"success","ret":0})");
  // No console session outlives its own site's row, so an empty company
  // table is never counted.
  Exec("DELETE FROM rtc_company");
  EXPECT_EQ(Call("/statistic/get_all", root).Ret(), 10004);
}

TEST_F(ConsoleStatistics, DispatchLogFilters) {
  const std::string root = Platform();
  LogRow(50, "r1", "xAAy");
  LogRow(100, "r2", "B");
  LogRow(150, "room-r1", "AA");
  LogRow(200, "r3", "C");
  LogRow(250, "r4", "B");
  // Both time bounds are inclusive: 100 to 200 keeps the rows at 100 and 200, while a start of 201
  // drops the latter. Box code and room id match anywhere in the value, so "AA" finds "xAAy" and
  // "r1" finds "room-r1". Filters combine: "r1" with "AA" matches 50 and 150, and a start of 100
  // leaves 150. The paging parameters change nothing: page 2 of size 2 still returns all five
  // rows.
  const struct {
    Params query;
    std::vector<std::int64_t> times;  // newest first
  } rows[] = {
      {{}, {250, 200, 150, 100, 50}},
      {{{"start_time", "100"}, {"stop_time", "200"}}, {200, 150, 100}},
      {{{"stop_time", "150"}}, {150, 100, 50}},
      {{{"start_time", "201"}}, {250}},
      {{{"box_code", "AA"}}, {150, 50}},
      {{{"room_id", "r1"}}, {150, 50}},
      {{{"room_id", "r1"}, {"box_code", "AA"}, {"start_time", "100"}}, {150}},
      {{{"pagesize", "2"}, {"currpage", "2"}}, {250, 200, 150, 100, 50}},
      {{{"room_id", "none"}}, {}},
  };
  for (const auto& row : rows) {
    auto r = Call("/statistic/query_dispatch_log", root, row.query);
    ASSERT_EQ(r.Ret(), 0) << r.body;
    EXPECT_EQ(r.At("total_number").as_int64(), static_cast<std::int64_t>(row.times.size())) << r.body;
    std::vector<std::int64_t> times;
    for (const auto& e : r.Data().as_array()) times.push_back(e.at("time").as_int64());
    EXPECT_EQ(times, row.times) << r.body;
  }
  // The inclusive start leaves just the newest row. Its id comes from the reply and is spliced
  // into the expected text, so the check covers the remaining fields and their order.
  auto one = Call("/statistic/query_dispatch_log", root, {{"start_time", "250"}});
  const auto& e = one.Data().as_array()[0].as_object();
  EXPECT_EQ(one.body, R"({"data":[{"id":)" + std::to_string(e.at("id").as_int64()) +
                          R"(,"time":250,"room_id":"r4","box_code":"B","site_id":5}],"msg":"success","ret":0,)"
                          R"("total_number":1})");
}

TEST_F(ConsoleStatistics, PlaceholdersAndWhoMayRead) {
  const std::string root = Platform();
  for (const char* path : {"/statistic/get_statistic_info", "/statustic/set_statistic_params"}) {
    auto r = Call(path, root);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.body, "") << path;
  }
  // The site's row must exist before its sessions are used, or they would be refused as no session
  // at all.
  SeedSite(5, 1, 2);
  const std::string site_admin = Console(5, 16);
  for (const char* path : {"/statistic/get_all", "/statistic/query_dispatch_log"})
    EXPECT_EQ(Call(path, site_admin).Ret(), 10302) << path;
  // The same session gets through here, so the 10302 above comes from a stricter rule on the two
  // data routes. A level 1 user is refused even at the placeholder.
  EXPECT_EQ(Call("/statistic/get_statistic_info", site_admin).body, "");
  EXPECT_EQ(Call("/statistic/get_statistic_info", Console(5, 1)).Ret(), 10302);
}

}  // namespace
}  // namespace kelmoadmin::controller::handler
