// Slow work of a request never holds the I/O thread that serves others.
// The service binary: 32 connections logging in, right and wrong passwords
// alike (each a 100,000-round hash), beside a probe route that needs
// nothing, whose latency stays low (against the same probes before the
// load; a generous bound: a behaviour check, not a speed target); and the
// room parameters' defaults file replaced by a FIFO that never gets a
// writer, which no request waits on, while new connections are accepted and
// other routes answer.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common/util.h"
#include "internal/controller/handler/password.h"
#include "support/burst.h"
#include "support/fault_world.h"
#include "support/mysql_database.h"

namespace kelmoadmin {
namespace {

using namespace std::chrono_literals;
using testsupport::Answer;
using testsupport::FaultWorld;

constexpr int kProbes = 300;

// The probe's latencies in ms, sorted.
std::vector<long> Probes(const FaultWorld& w) {
  std::vector<long> took;
  for (int i = 0; i < kProbes; ++i) {
    const Answer a = w.Fetch(FaultWorld::MasterPortTarget(), std::chrono::seconds(10));
    EXPECT_EQ(a.status, 200);
    took.push_back(a.took.count());
  }
  std::sort(took.begin(), took.end());
  return took;
}

long P99(const std::vector<long>& v) { return v[v.size() * 99 / 100]; }

std::string LoginTarget(const std::string& password) {
  return "/kelmoadmin/kelmo2api/v1/auth/login?email=fault%40example.com&password=" + common::GetMd5(password);
}

TEST(Offload, LogInsBesideAProbeRouteKeepItsLatency) {
  FaultWorld w;
  {
    auto db = testsupport::OpenMysql(w.mysql().user() + ":" + w.mysql().password() + "@(" + w.mysql().host() + ":" +
                                     std::to_string(w.mysql().port()) + ")/kelmo_fault");
    ASSERT_TRUE(db);
    const std::string stored = controller::handler::HashPassword(common::GetMd5("right"));
    ASSERT_TRUE(
        db->Exec("UPDATE rtc_user SET password = ?, room_id = 'fault-room' WHERE email = 'fault@example.com'", stored)
            .ok());
  }
  ASSERT_EQ(w.Fetch(LoginTarget("right")).Ret(), 0) << w.Fetch(LoginTarget("right")).body;
  ASSERT_NE(w.Fetch(LoginTarget("wrong")).Ret(), 0);

  const std::vector<long> quiet = Probes(w);
  std::atomic<bool> stop{false};
  std::atomic<int> logins{0}, wrong_answers{0};
  std::vector<std::thread> load;
  for (int i = 0; i < 32; ++i) {
    load.emplace_back([&, i] {
      for (int n = 0; !stop; ++n) {
        const bool right = (i + n) % 2 == 0;
        const Answer a = w.Fetch(LoginTarget(right ? "right" : "wrong"), std::chrono::seconds(30));
        if ((a.Ret() == 0) != right) ++wrong_answers;
        ++logins;
      }
    });
  }
  std::this_thread::sleep_for(500ms);
  const int before = logins;
  const auto start = std::chrono::steady_clock::now();
  const std::vector<long> loaded = Probes(w);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const int during = logins - before;
  stop = true;
  for (auto& t : load) t.join();

  std::printf("probe p50/p99: quiet %ld/%ld ms, beside 32 log-in connections %ld/%ld ms (%.0f log-ins/s)\n",
              quiet[kProbes / 2], P99(quiet), loaded[kProbes / 2], P99(loaded), during / seconds);
  EXPECT_EQ(wrong_answers.load(), 0);
  EXPECT_GT(during, 0);
  EXPECT_LT(loaded[kProbes / 2], 5 * quiet[kProbes / 2] + 20);
  EXPECT_LT(P99(loaded), 10 * P99(quiet) + 100);
  ASSERT_TRUE(w.ServiceAlive()) << w.ServiceOutput();
}

TEST(Offload, AFifoInPlaceOfTheRoomDefaultsHoldsNoRequest) {
  FaultWorld w;
  const std::string params = "/kelmoadmin/kelmo2api/v1/room/get_room_params?room_id=fault-room";
  ASSERT_EQ(w.Fetch(params).Ret(), 0);
  const std::string file = w.service().dir() + "/service/kelmo_admin/internal/controller/handler/kelmoapi/room.json";
  ASSERT_EQ(::unlink(file.c_str()), 0);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);

  // A few on every I/O thread, then new connections to other routes.
  testsupport::Burst readers(w.ServicePort(), params, 16, 30s);
  readers.Wait();
  testsupport::Burst others(w.ServicePort(), FaultWorld::MasterPortTarget(), 64, 30s);
  others.Wait();
  const Answer room = w.Fetch(w.RoomTarget(), 10s);

  const auto read = readers.Statuses();
  const auto other = others.Statuses();
  EXPECT_EQ(read.count(200) ? read.at(200) : 0, 16) << "the requests that read the file";
  EXPECT_EQ(other.count(200) ? other.at(200) : 0, 64) << "new connections to another route";
  EXPECT_EQ(room.status, 200);
  EXPECT_NE(w.ServiceLog().find("open file fail"), std::string::npos);
  ASSERT_TRUE(w.ServiceAlive()) << w.ServiceOutput();
}

}  // namespace
}  // namespace kelmoadmin
