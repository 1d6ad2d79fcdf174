// The registry gone after start: the service keeps answering every route
// (the cluster route from the node it found before), does not crash while
// its registration renewals fail, and registers itself again and finds the
// cluster once etcd is back.
#include <gtest/gtest.h>

#include <thread>

#include "support/fault_world.h"

namespace kelmoadmin {
namespace {

using namespace std::chrono_literals;
using testsupport::Answer;
using testsupport::FaultWorld;

TEST(EtcdDown, ServiceKeepsServingAndRegistersAgain) {
  FaultWorld w;
  ASSERT_TRUE(testsupport::WaitFor(20, [&] { return w.ServiceRegistrations() == 1; }));
  ASSERT_EQ(w.Fetch(w.HostRoomTarget()).Ret(), 0);

  w.etcd().Kill();
  // Past two registration intervals and the lease's time-to-live.
  const auto until = std::chrono::steady_clock::now() + 12s;
  while (std::chrono::steady_clock::now() < until) {
    EXPECT_EQ(w.Fetch(FaultWorld::MasterPortTarget()).Ret(), 0);
    EXPECT_EQ(w.Fetch(w.RoomTarget()).status, 200);
    EXPECT_EQ(w.Fetch(w.TokenCheckTarget()).Ret(), 0);
    // The cluster is up and was found before: its node is called all the same.
    Answer a = w.Fetch(w.HostRoomTarget());
    EXPECT_EQ(a.Ret(), 0) << a.status << " " << a.body;
    std::this_thread::sleep_for(500ms);
  }
  ASSERT_TRUE(w.ServiceAlive()) << w.ServiceOutput();

  ASSERT_TRUE(w.etcd().Restart());
  EXPECT_TRUE(testsupport::WaitFor(30, [&] { return w.ServiceRegistrations() == 1; })) << w.ServiceOutput();
  EXPECT_TRUE(w.WaitUntil(w.HostRoomTarget(), 30, [](const Answer& r) { return r.Ret() == 0; })) << w.ServiceOutput();
  EXPECT_TRUE(w.ServiceAlive()) << w.ServiceOutput();
}

}  // namespace
}  // namespace kelmoadmin
