// Live-streaming servers and the live stream of a room, on MariaDB.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "dao_db.h"
#include "internal/dao/live_dao.h"

namespace kelmoadmin::dao {
namespace {

using Server = LiveDao::Server;
using testing::DaoSuite;
using testing::LogCapture;
using testing::RecordingHandle;

// These tests cover two tables: streaming servers, with one marked as default per site and service
// type, and the stream exporters of a room. Servers are added through the DAO, and the default
// marks of two sites are read back as one map, so a switch is checked for what it changes and for
// what it must leave alone. The failure test uses a recording handle instead of the database to
// pin the statements of the switch and their order.
class LiveDaoTest : public DaoSuite {
 protected:
  void SetUp() override { Clear({"rtc_liver_server_manager", "rtc_stream_exporter"}); }
  static int64_t Add(const std::string& name, int64_t serviceType, int8_t site, const std::string& isDefault) {
    Server s;
    s.Name = name;
    s.ServiceType = serviceType;
    s.SiteID = site;
    s.IsDefault = isDefault;
    s.RtmpURL = "rtmp://" + name;
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
    // void.
    EXPECT_TRUE(LiveDao().CreateRtcLiverServerManager(s).ok());
    // The id is found by reading the row back by name, so names must be unique within a test.
    return LiveDao().GetLiveServerWithName(name)->ID;
  }
  static std::map<std::string, std::string> Defaults() {
    std::map<std::string, std::string> out;
    // Only sites 3 and 4 are read; a server added for another site would not show up in the map.
    // Rows are keyed by name alone, so two servers of one name would merge into one entry.
    for (const char* site : {"3", "4"}) {
      auto rows = LiveDao().GetLiveServerManagerBySiteId(site);
      EXPECT_TRUE(rows.ok()) << rows.error();
      if (rows.ok()) {
        for (const auto& s : rows.value()) out[s.Name] = s.IsDefault;
      }
    }
    return out;
  }
};

TEST_F(LiveDaoTest, DefaultServerSwitch) {
  const int64_t a = Add("A", 1, 3, "1");
  const int64_t b = Add("B", 1, 3, "0");
  Add("C", 2, 3, "1");  // another service type
  Add("D", 1, 4, "1");  // another site
  ASSERT_NE(a, 0);
  // B takes the mark, and A loses it because it shares site 3 and service type 1 with B. C differs
  // in service type and D in site, so both keep theirs.
  ASSERT_TRUE(LiveDao().UpdateRtcLiveServerManager("1", std::to_string(b), "3", "1").ok());
  EXPECT_EQ(Defaults(), (std::map<std::string, std::string>{{"A", "0"}, {"B", "1"}, {"C", "1"}, {"D", "1"}}));
  EXPECT_EQ(LiveDao().GetLiveServerByType(1, 1, 3)->Name, "B");
  EXPECT_EQ(LiveDao().GetLiveServerByType(2, 1, 3)->Name, "C");
  // Site 4 has only D, of service type 1, so asking for type 2 gives an empty record with ID 0
  // instead of an error.
  EXPECT_EQ(LiveDao().GetLiveServerByType(2, 1, 4)->ID, 0);

  // A server of another site is not marked; the site's own servers of that
  // service type still lose their mark.
  ASSERT_TRUE(LiveDao().UpdateRtcLiveServerManager("1", std::to_string(b), "4", "1").ok());
  EXPECT_EQ(Defaults(), (std::map<std::string, std::string>{{"A", "0"}, {"B", "1"}, {"C", "1"}, {"D", "0"}}));
}

TEST_F(LiveDaoTest, ServerInfoAndLookups) {
  const int64_t a = Add("A", 0, 3, "0");
  ASSERT_TRUE(LiveDao()
                  .UpdateRtcLiverServerManagerInfo("A2", "cdn", "1", "rtmp://push/$livename", "", "rtmp://play", "{}",
                                                   std::to_string(a))
                  .ok());
  auto s = LiveDao().GetLiveServerWithName("A2");
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->ID, a);
  EXPECT_EQ(s->Type, "cdn");
  EXPECT_EQ(s->ServiceType, 1);
  EXPECT_EQ(s->LiverStreamURL, "rtmp://push/$livename");
  EXPECT_EQ(s->HlsURL, "");
  EXPECT_EQ(s->RtmpURL, "rtmp://play");
  EXPECT_EQ(s->Options, "{}");
  // The site is no argument of the update, so it must still be the 3 given at creation.
  EXPECT_EQ(s->SiteID, 3);
  EXPECT_EQ(LiveDao().GetLiveServerWithName("A")->ID, 0);
  ASSERT_TRUE(LiveDao().DeleteRtcLiveServerManager(std::to_string(a)).ok());
  EXPECT_TRUE(LiveDao().GetLiveServerManagerBySiteId("3")->empty());

  // One room gets three exporters, so that a lookup has to check both columns: "done" has the
  // right type 5 but status 2, "push" has status 1 but type 2, and only "view" has status 1 with
  // type 5.
  for (auto [id, status, type] : {std::tuple{"done", 2, 5}, {"push", 1, 2}, {"view", 1, 5}}) {
    model::RtcStreamExporter e;
    e.ID = id;
    e.RoomID = "r";
    e.Status = status;
    e.ExporterType = type;
    ASSERT_TRUE(Db().Create(e).ok());
  }
  EXPECT_EQ(LiveDao().GetStreamWithRoomId("r")->ID, "view");
  ASSERT_TRUE(Db().Table("rtc_stream_exporter")
                  .Where("id = ?", "view")
                  .Updates<model::RtcStreamExporter>({{"status", 2}})
                  .ok());
  EXPECT_EQ(LiveDao().GetStreamWithRoomId("r")->ID, "") << "a finished live stream is no live stream";
}

TEST(LiveDaoFailures, TheSwitchStopsAtItsFirstFailure) {
  RecordingHandle h(platform::orm::Dialect::Mysql());
  LogCapture log;
  // The first statement fails, and the count of one below shows that the second was not sent. The
  // previous default server therefore keeps its mark when the new one could not be given it.
  h.Fail("gone", 1);
  EXPECT_EQ(LiveDao().UpdateRtcLiveServerManager("1", "5", "3", "1").message(), "gone");
  EXPECT_EQ(h.Sql().size(), 1u);
  EXPECT_NE(log.Text().find("error UpdateRtcLiveServerManager:gone"), std::string::npos) << log.Text();
  // Drops the statement recorded by the failed run, which would otherwise stand at the head of the
  // list compared below.
  h.Clear();
  ASSERT_TRUE(LiveDao().UpdateRtcLiveServerManager("1", "5", "3", "1").ok());
  // The new default is marked first and the others are cleared after it. The second statement
  // leaves out the chosen id, since without that condition it would take away the mark just set.
  EXPECT_EQ(h.Sql(), (std::vector<std::string>{
                         "UPDATE `rtc_liver_server_manager` SET `is_default`=? WHERE id = ? AND site_id = ?",
                         "UPDATE `rtc_liver_server_manager` SET `is_default`=? WHERE service_type = ? AND site_id = ? "
                         "AND id not IN(?)",
                     }));
}

}  // namespace
}  // namespace kelmoadmin::dao
