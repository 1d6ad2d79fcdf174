// The box online monitor against MariaDB and fake boxes, with short timing.
#include "handler/box_monitor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dao_db.h"
#include "internal/dao/app_dao.h"
#include "internal/dao/dao.h"
#include "internal/model/model.h"
#include "support/fake_box.h"
#include "support/log_capture.h"

namespace kelmoadmin::handler {
namespace {

using namespace std::chrono_literals;
using testsupport::BoxReply;
using testsupport::FakeBox;

constexpr auto kShortProbe = 300ms;

class BoxMonitorTest : public dao::testing::DaoSuite {
 protected:
  void SetUp() override {
    Exec("DROP TRIGGER IF EXISTS box_status_writes_fail");
    Clear({"rtc_cluster_box", "rtc_cluster_box_config"});
  }
  void TearDown() override { Exec("DROP TRIGGER IF EXISTS box_status_writes_fail"); }

  // A box row with the given address rows ("" leaves a key out).
  static void AddBox(const std::string& code, int64_t online, const std::string& domain, const std::string& port,
                     int64_t site = 1, int64_t status = 1) {
    model::RtcClusterBox b;
    b.Code = code;
    b.SiteID = site;
    b.Status = status;
    b.OnlineStatus = online;
    ASSERT_TRUE(dao::Db().Create(b).ok());
    auto config = [&](const char* key, const std::string& value) {
      if (value.empty()) return;
      model::RtcClusterBoxConfig row;
      row.BoxCode = code;
      row.Key = key;
      row.Value = value;
      ASSERT_TRUE(dao::Db().Create(row).ok());
    };
    config("/box/base/domain_name", domain);
    config("/box/base/http_port", port);
  }
  static void AddBox(const std::string& code, int64_t online, const FakeBox& box, int64_t site = 1,
                     int64_t status = 1) {
    AddBox(code, online, box.host(), std::to_string(box.port()), site, status);
  }
  static int64_t Online(const std::string& code) {
    auto b = dao::AppDao().GetClusterBoxByBoxCode(code);
    EXPECT_TRUE(b.ok());
    return b.ok() ? b->OnlineStatus : -1;
  }
  // Waits until the box's state is `want`.
  static bool Becomes(const std::string& code, int64_t want, std::chrono::milliseconds limit = 3s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (Online(code) == want) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  static std::unique_ptr<FakeBox> Box(BoxReply probe_reply = BoxReply{}) {
    auto box = std::make_unique<FakeBox>();
    EXPECT_TRUE(box->Start().ok());
    box->On("/get_site_id", std::move(probe_reply));
    return box;
  }
};

TEST_F(BoxMonitorTest, OneCycleRecordsWhetherAnAnswerCame) {
  auto not_found = Box(BoxReply::Status(404, "404 page not found"));
  auto disabled = Box(BoxReply::Status(500));
  auto silent = Box(BoxReply::Hang());
  auto dropping = Box(BoxReply::Drop());
  auto other_site = Box();
  auto gone = Box();
  const std::string gone_port = std::to_string(gone->port());
  gone->Stop();  // refuses connections from now on

  AddBox("a-404", 0, *not_found);
  AddBox("b-refused", 1, "127.0.0.1", gone_port);
  AddBox("c-no-domain", 1, "", "8080");
  AddBox("c-no-port", 0, "127.0.0.1", "");
  AddBox("d-disabled", 0, *disabled, 1, 0);
  AddBox("e-silent", 1, *silent);
  AddBox("f-dropping", 1, *dropping);
  AddBox("g-other-site", 0, *other_site, 2);

  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(CheckBoxOnlineStatus(1, kShortProbe).ok());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, kShortProbe) << "the silent box holds the cycle until its probe's limit";
  EXPECT_LT(took, 2s);

  EXPECT_EQ(Online("a-404"), 1);
  EXPECT_EQ(Online("b-refused"), 0);
  EXPECT_EQ(Online("c-no-domain"), 1);
  EXPECT_EQ(Online("c-no-port"), 0);
  EXPECT_EQ(Online("d-disabled"), 1);
  EXPECT_EQ(Online("e-silent"), 0);
  EXPECT_EQ(Online("f-dropping"), 0);
  EXPECT_EQ(Online("g-other-site"), 0);
  EXPECT_EQ(other_site->RequestCount(), 0u);
  const auto probes = not_found->Requests();
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(probes[0].method, "GET");
  EXPECT_EQ(probes[0].target, "/get_site_id");
}

TEST_F(BoxMonitorTest, CyclesStartOneIntervalAfterStartAndFollowTheTick) {
  auto box = Box();
  AddBox("a", 0, *box);
  BoxMonitor monitor(MonitorOptions{.interval = 300ms, .probe_timeout = kShortProbe});
  monitor.Start();
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(box->RequestCount(), 0u) << "no probe before the first tick";
  ASSERT_TRUE(box->WaitForRequests(3, 3s));
  EXPECT_TRUE(Becomes("a", 1));
  auto probes = box->Requests();
  for (size_t i = 1; i < probes.size(); ++i) EXPECT_GE(probes[i].received - probes[i - 1].received, 200ms);

  // The box goes down: the next cycle records it.
  box->Stop();
  EXPECT_TRUE(Becomes("a", 0));
  monitor.Stop();
  const uint64_t cycles = monitor.Cycles();
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(monitor.Cycles(), cycles) << "no cycle after Stop";
}

TEST_F(BoxMonitorTest, AFailedStatusWriteEndsTheCycleButNotTheMonitor) {
  auto first = Box();
  auto second = Box();
  AddBox("a", 0, *first);
  AddBox("b", 0, *second);
  Exec(
      "CREATE TRIGGER box_status_writes_fail BEFORE UPDATE ON rtc_cluster_box FOR EACH ROW "
      "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'status writes fail'");

  testsupport::LogCapture log;
  Status st = CheckBoxOnlineStatus(1, kShortProbe);
  EXPECT_FALSE(st.ok());
  EXPECT_NE(st.message().find("status writes fail"), std::string::npos) << st.message();
  EXPECT_EQ(first->RequestCount(), 1u);
  EXPECT_EQ(second->RequestCount(), 0u) << "the boxes after a failed write wait for the next cycle";

  BoxMonitor monitor(MonitorOptions{.interval = 100ms, .probe_timeout = kShortProbe});
  monitor.Start();
  EXPECT_TRUE(first->WaitForRequests(4, 3s)) << "the monitor keeps probing after failed writes";
  EXPECT_GE(log.LinesWith("error UpdateCluseterBoxOnlineStatus:").size(), 3u);
  EXPECT_GE(log.LinesWith("error CheckBoxOnlineStatus:").size(), 2u);

  // Once writes work again, both boxes are recorded, and a box that then goes down as well.
  Exec("DROP TRIGGER box_status_writes_fail");
  EXPECT_TRUE(Becomes("a", 1));
  EXPECT_TRUE(Becomes("b", 1));
  second->Stop();
  EXPECT_TRUE(Becomes("b", 0));
  monitor.Stop();
}

}  // namespace
}  // namespace kelmoadmin::handler
