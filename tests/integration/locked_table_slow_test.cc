// A table locked from outside (another client's LOCK TABLES ... WRITE)
// under more readers of it than the service has database sessions: every
// session is held by a reader stuck in the lock, and a route that reads
// another table waits for a free session only up to the wait limit, then
// gives its database-error answer, long before the lock ends. Once the lock
// is gone everything is served as before.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <thread>
#include <vector>

#include "config/config.h"
#include "internal/dao/dao.h"
#include "support/fault_world.h"
#include "support/mysql_database.h"

namespace kelmoadmin {
namespace {

using namespace std::chrono_literals;
using testsupport::Answer;
using testsupport::FaultWorld;

TEST(LockedTable, OtherRoutesWaitForASessionOnlyUpToTheLimit) {
  FaultWorld w;
  ASSERT_EQ(w.Fetch(w.RoomTarget()).status, 200);
  ASSERT_EQ(w.Fetch(w.CompanyTarget()).Ret(), 0);

  auto outside = testsupport::OpenMysql(w.mysql().user() + ":" + w.mysql().password() + "@(" + w.mysql().host() + ":" +
                                        std::to_string(w.mysql().port()) + ")/kelmo_fault");
  ASSERT_NE(outside, nullptr);
  auto holder = outside->KeepSession();  // LOCK TABLES belongs to its session
  ASSERT_TRUE(holder.ok()) << holder.error();
  const auto wait_limit = std::chrono::milliseconds(config::kDefaultDbSessionWaitMs);
  const auto lock_for = wait_limit + 5s;

  ASSERT_TRUE(holder->Exec("LOCK TABLES rtc_company WRITE").ok());
  const auto locked_at = std::chrono::steady_clock::now();
  // Half as many readers again as there are sessions: every one is held.
  constexpr int kReaders = dao::kMaxOpenConns * 3 / 2;
  std::vector<Answer> readers(kReaders);
  std::vector<std::thread> load;
  for (int i = 0; i < kReaders; ++i) load.emplace_back([&, i] { readers[i] = w.Fetch(w.CompanyTarget()); });
  std::this_thread::sleep_for(1s);
  const Answer probe = w.Fetch(w.RoomTarget());
  const auto probed_at = std::chrono::steady_clock::now();

  std::this_thread::sleep_until(locked_at + lock_for);
  ASSERT_TRUE(holder->Exec("UNLOCK TABLES").ok());
  for (auto& t : load) t.join();

  std::printf("probe answered %ld after %lld ms; table locked for %lld ms\n", probe.status,
              static_cast<long long>(probe.took.count()),
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(lock_for).count()));
  // The room lookup answers 404 on a database error; it ended at the wait
  // limit, while the table was still locked.
  EXPECT_EQ(probe.status, 404) << probe.body;
  EXPECT_GE(probe.took, wait_limit - 100ms);
  EXPECT_LT(probed_at, locked_at + lock_for) << "the probe waited for the lock";
  // Each reader got an answer: the company once the lock ended, or its
  // database error when no session came free within the limit.
  int served = 0;
  for (const Answer& a : readers) {
    EXPECT_EQ(a.status, 200) << a.body;
    served += a.Ret() == 0;
  }
  EXPECT_GE(served, dao::kMaxOpenConns / 2) << "the readers holding sessions were served after the lock";

  // Served as before.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(w.Fetch(w.RoomTarget()).status, 200);
    EXPECT_EQ(w.Fetch(w.CompanyTarget()).Ret(), 0);
  }
  EXPECT_TRUE(w.ServiceAlive()) << w.ServiceOutput();
  const std::string line = "no free database session within " + std::to_string(config::kDefaultDbSessionWaitMs) + " ms";
  EXPECT_NE(w.ServiceLog().find(line), std::string::npos) << w.ServiceOutput();
}

}  // namespace
}  // namespace kelmoadmin
