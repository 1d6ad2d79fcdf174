// The box online monitor against MariaDB and fake boxes, with short timing.
#include "handler/box_monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <new>
#include <stdexcept>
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

// Runs the box online check against local fake HTTP boxes and compares the states it leaves in the
// database. A test adds box rows that point at a fake box, then either calls one cycle directly or
// starts a monitor that repeats cycles on a timer, and reads the recorded state back. Any HTTP
// answer counts as online, while silence, a dropped connection or a refused one counts as offline.
// Probe limits and intervals are a fraction of a second here, so the time checks leave room for
// slow scheduling.
constexpr auto kShortProbe = 300ms;

// The trigger that makes status writes fail lives in the database and outlasts the test that
// creates it. It is dropped both before and after each test, so an interrupted run can't make the
// status updates of a later one fail.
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
    // ASSERT_TRUE returns only from the function it stands in, here the lambda: if the domain row
    // fails, the test is marked failed but the port row is still tried.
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
    // -1 is neither online nor offline, so a failed read can't pass for either state in a
    // comparison.
    return b.ok() ? b->OnlineStatus : -1;
  }
  // Waits until the box's state is `want`.
  static bool Becomes(const std::string& code, int64_t want, std::chrono::milliseconds limit = 3s) {
    // Polls the database every 20 ms, because the monitor writes from its own threads and gives
    // the test no signal. A state that is only passed through between two polls can be missed, so
    // wait for states that last.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (Online(code) == want) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // count box rows "<prefix>0".. of site 1 in one statement, all at the
  // address of `box`, recorded as `online`.
  static void AddBoxes(const std::string& prefix, int count, int64_t online, const FakeBox& box) {
    // Builds two multi-row inserts. With prefix "b", count 2 and online 0, rows becomes
    // ('b0',1,1,0),('b1',1,1,0), and config gets two entries for each box, domain and port. count
    // must be at least 1, or VALUES is left with nothing after it.
    std::string rows, config;
    for (int i = 0; i < count; ++i) {
      const std::string code = "'" + prefix + std::to_string(i) + "'";
      rows += (i ? ",(" : "(") + code + ",1,1," + std::to_string(online) + ")";
      config += (i ? ",(" : "(") + code + ",'','/box/base/domain_name','" + box.host() + "'),(" + code +
                ",'','/box/base/http_port','" + std::to_string(box.port()) + "')";
    }
    Exec("INSERT INTO rtc_cluster_box (code, site_id, status, online_status) VALUES " + rows);
    Exec("INSERT INTO rtc_cluster_box_config (box_code, service_code, `key`, value) VALUES " + config);
  }
  static int64_t CountOnline(const std::string& prefix, int64_t online) {
    auto boxes = dao::AppDao().GetClusterBoxWithSiteId(1);
    EXPECT_TRUE(boxes.ok());
    int64_t n = 0;
    if (boxes.ok()) {
      // rfind with position 0 can match only at the start, so this is a prefix test: "up" covers
      // "up0-" to "up3-". The comparison yields a bool, which adds 1 for a match and 0 otherwise.
      for (const auto& b : *boxes) n += b.Code.rfind(prefix, 0) == 0 && b.OnlineStatus == online;
    }
    return n;
  }
  // The caller owns the running box and must keep it for as long as probes are expected to be
  // answered. Many box rows may share one, and its request count is then the sum over those rows.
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

  // Where a box's state should change, its row starts with the opposite value, so the check can
  // pass only if the cycle wrote it. The two boxes with an incomplete address start at 1 and 0 and
  // must keep those values: they are skipped, not marked offline.
  AddBox("a-404", 0, *not_found);
  AddBox("b-refused", 1, "127.0.0.1", gone_port);
  AddBox("c-no-domain", 1, "", "8080");
  AddBox("c-no-port", 0, "127.0.0.1", "");
  // The last two arguments are site and status. A box with status 0 is still probed, and its 500
  // reply counts as an answer, so it goes from 0 to 1.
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
  // An unchanged state alone would not show that the box was left out, since it started at 0. The
  // request count shows that site 2 was never contacted by a cycle for site 1.
  EXPECT_EQ(other_site->RequestCount(), 0u);
  const auto probes = not_found->Requests();
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(probes[0].method, "GET");
  EXPECT_EQ(probes[0].target, "/get_site_id");
}

TEST_F(BoxMonitorTest, CyclesStartOneIntervalAfterStartAndFollowTheTick) {
  auto box = Box();
  AddBox("a", 0, *box);
  BoxMonitor monitor(MonitorOptions{.interval = 300ms, .cycle = {.probe_timeout = kShortProbe}});
  monitor.Start();
  // Half an interval: late enough to catch a probe sent at Start, early enough to come before the
  // tick at 300 ms.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(box->RequestCount(), 0u) << "no probe before the first tick";
  ASSERT_TRUE(box->WaitForRequests(3, 3s));
  EXPECT_TRUE(Becomes("a", 1));
  auto probes = box->Requests();
  // Probes should be about 300 ms apart. The 100 ms of slack absorbs uneven thread wake-ups, yet
  // cycles run back to back would still fail.
  for (size_t i = 1; i < probes.size(); ++i) EXPECT_GE(probes[i].received - probes[i - 1].received, 200ms);

  // The box goes down: the next cycle records it.
  box->Stop();
  EXPECT_TRUE(Becomes("a", 0));
  monitor.Stop();
  // The count is read after Stop, as a cycle that finished in between would change it. The 400 ms
  // wait is longer than one interval, so a timer still running would show up.
  const uint64_t cycles = monitor.Cycles();
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(monitor.Cycles(), cycles) << "no cycle after Stop";
}

TEST_F(BoxMonitorTest, ProbesRunSideBySideSoSilentBoxesDoNotHoldTheCycle) {
  // A thousand boxes of which a hundred never answer: one after another the
  // silent ones alone would hold the cycle for 100 probe limits.
  constexpr auto kProbe = 500ms;
  // Four answering boxes with 225 rows each make 900, two silent ones with 50 rows each make 100.
  // The up rows start offline and the down rows online, so the final counts need a write for each
  // of the thousand.
  std::vector<std::unique_ptr<FakeBox>> answering, silent;
  for (int i = 0; i < 4; ++i) {
    answering.push_back(Box());
    AddBoxes("up" + std::to_string(i) + "-", 225, 0, *answering.back());
  }
  for (int i = 0; i < 2; ++i) {
    silent.push_back(Box(BoxReply::Hang()));
    AddBoxes("down" + std::to_string(i) + "-", 50, 1, *silent.back());
  }

  // The elapsed time is bounded on both sides. Above, the cycle must fit in the normal check
  // interval. Below, 100 silent probes of 500 ms add up to 50000 ms of waiting, divided by the
  // number allowed at once; a shorter time would mean that the limit on parallel probes is not
  // kept.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(CheckBoxOnlineStatus(1, CycleOptions{.probe_timeout = kProbe}).ok());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, kCheckInterval) << "the cycle ends within its interval";
  // No more than kProbesAtOnce probes wait at once: the hundred silent ones
  // take at least 100 / kProbesAtOnce probe limits.
  EXPECT_GE(took, kProbe * 100 / kProbesAtOnce);

  EXPECT_EQ(CountOnline("up", 1), 900);
  EXPECT_EQ(CountOnline("down", 0), 100);
  size_t probes = 0;
  for (const auto& box : answering) probes += box->RequestCount("/get_site_id");
  EXPECT_EQ(probes, 900u) << "each answering box probed once";
  for (const auto& box : silent) EXPECT_EQ(box->RequestCount("/get_site_id"), 50u);
}

TEST_F(BoxMonitorTest, AFailedStatusWriteEndsTheCycleButNotTheMonitor) {
  auto first = Box();
  auto second = Box();
  AddBox("a", 0, *first);
  // With "a" this makes 201 boxes. The bound on requests below says something only while that is
  // more than kProbesAtOnce, so raise the count if the limit grows.
  AddBoxes("b", 200, 0, *second);
  // The trigger fires on updates only, so rows can still be inserted. Every box starts at 0 and
  // answers, so each probe leads to an update, which the trigger turns into an error carrying this
  // message.
  Exec(
      "CREATE TRIGGER box_status_writes_fail BEFORE UPDATE ON rtc_cluster_box FOR EACH ROW "
      "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'status writes fail'");

  testsupport::LogCapture log;
  Status st = CheckBoxOnlineStatus(1, kShortProbe);
  EXPECT_FALSE(st.ok());
  EXPECT_NE(st.message().find("status writes fail"), std::string::npos) << st.message();
  // Every probe thread stops at its own failed write: the boxes not yet
  // started wait for the next cycle.
  EXPECT_LE(first->RequestCount() + second->RequestCount(), static_cast<size_t>(kProbesAtOnce));
  EXPECT_EQ(CountOnline("b", 1), 0);

  // With one probe at a time, a cycle ends at its first failed write. Repeated requests to the
  // first box therefore come from separate cycles, and clearing its requests leaves out the one
  // from the direct call.
  BoxMonitor monitor(MonitorOptions{.interval = 100ms, .cycle = {.probe_timeout = kShortProbe, .probes_at_once = 1}});
  first->ClearRequests();
  monitor.Start();
  EXPECT_TRUE(first->WaitForRequests(3, 3s)) << "the monitor keeps probing after failed writes";
  EXPECT_GE(log.LinesWith("error UpdateCluseterBoxOnlineStatus:").size(), 3u);
  // One less than the requests waited for: the third request can be seen before its cycle has
  // failed and been logged.
  EXPECT_GE(log.LinesWith("error CheckBoxOnlineStatus:").size(), 2u);

  // Once writes work again, every box is recorded, and a box that then goes down as well.
  Exec("DROP TRIGGER box_status_writes_fail");
  EXPECT_TRUE(Becomes("a", 1));
  // b199 is the last row added, so its change shows that cycles get past the early boxes again.
  EXPECT_TRUE(Becomes("b199", 1));
  first->Stop();
  EXPECT_TRUE(Becomes("a", 0));
  monitor.Stop();
}

// An exception anywhere in a cycle (memory exhausted included) is logged and
// the monitor goes on: in a box's steps the other boxes of the same cycle are
// still recorded; in the cycle itself the next cycle runs as usual.
TEST_F(BoxMonitorTest, AnExceptionInAProbeOrTheCycleLeavesTheMonitorRunning) {
  struct Case {
    const char* name;
    bool in_cycle;  // else in the steps of box "a"
    bool bad_alloc;
  };
  for (const Case& c : {Case{"box, bad_alloc", false, true}, Case{"box, runtime_error", false, false},
                        Case{"cycle, bad_alloc", true, true}, Case{"cycle, runtime_error", true, false}}) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole test, not for each case, so the rows of the previous case must
    // go here. Otherwise "a" and "b" could already be online.
    Clear({"rtc_cluster_box", "rtc_cluster_box_config"});
    auto box = Box();
    AddBox("a", 0, *box);
    AddBox("b", 0, *box);
    // The hooks run on the monitor's threads while the test reads the count, hence the atomic. The
    // hooks hold references to throws, raise and c, so these are declared before the monitor and
    // outlive it.
    std::atomic<int> throws{0};
    auto raise = [&] {
      ++throws;
      if (c.bad_alloc) throw std::bad_alloc();
      throw std::runtime_error("probe seam");
    };
    MonitorOptions options{.interval = 100ms, .cycle = {.probe_timeout = kShortProbe, .probes_at_once = 2}};
    if (c.in_cycle) {
      // Only the first cycle throws.
      options.cycle.on_cycle = [&] {
        if (throws.load() == 0) raise();
      };
    } else {
      // This hook throws for "a" in each cycle, so the number of throws is also the number of
      // cycles that reached "a".
      options.cycle.on_box = [&](const std::string& code) {
        if (code == "a") raise();
      };
    }
    testsupport::LogCapture log;
    BoxMonitor monitor(options);
    monitor.Start();
    if (c.in_cycle) {
      EXPECT_TRUE(Becomes("a", 1)) << "the cycle after the one that threw";
      EXPECT_TRUE(Becomes("b", 1));
      EXPECT_EQ(throws.load(), 1);
    } else {
      EXPECT_TRUE(Becomes("b", 1)) << "the other box of the cycle";
      const auto until = std::chrono::steady_clock::now() + 3s;
      while (throws.load() < 3 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
      EXPECT_GE(throws.load(), 3) << "the next cycles run";
      // The fake box would have answered for "a" too, so a state of 0 means that its steps ended
      // before anything was written.
      EXPECT_EQ(Online("a"), 0) << "the box whose steps threw keeps its state";
    }
    // Stopping first means that no cycle is still adding to the log while it is searched.
    monitor.Stop();
    EXPECT_FALSE(log.LinesWith(c.bad_alloc ? "std::bad_alloc" : "probe seam").empty());
    EXPECT_FALSE(log.LinesWith("error CheckBoxOnlineStatus:").empty());
  }
}

}  // namespace
}  // namespace kelmoadmin::handler
