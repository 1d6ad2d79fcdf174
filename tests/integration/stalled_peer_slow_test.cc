// A peer that stops answering holds only the requests that wait on it. The
// service binary with its I/O threads, and for each peer (MariaDB frozen,
// Redis frozen, the cluster service answering late) many more requests
// waiting on it at once than the service has I/O threads: meanwhile the
// routes that do not use that peer answer as always, within a second; once
// the peer is back, every held request has had its answer and none hung.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/fault_world.h"

namespace kelmoadmin {
namespace {

using namespace std::chrono_literals;
using testsupport::Answer;
using testsupport::FakeReply;
using testsupport::FaultWorld;

constexpr int kHeld = 48;

struct Stall {
  const char* peer;
  std::function<void(FaultWorld&)> stop;
  std::function<void(FaultWorld&)> resume;
  std::string held;                 // a route that waits on the peer
  std::vector<std::string> others;  // routes that do not use it
};

TEST(StalledPeer, HoldsOnlyTheRequestsThatWaitOnIt) {
  FaultWorld w;
  const std::vector<Stall> stalls = {
      {"MariaDB frozen",
       [](FaultWorld& w) { w.mysql().Freeze(); },
       [](FaultWorld& w) { w.mysql().Thaw(); },
       w.RoomTarget(),
       {w.TokenCheckTarget(), w.CheckAuthTarget(), w.SdkTarget(), FaultWorld::MasterPortTarget()}},
      {"Redis frozen",
       [](FaultWorld& w) { w.redis().Freeze(); },
       [](FaultWorld& w) { w.redis().Thaw(); },
       w.TokenCheckTarget(),
       {w.RoomTarget(), FaultWorld::MasterPortTarget()}},
      {"cluster late",
       [](FaultWorld& w) { w.cluster().SetDefault(FakeReply::Delay(4s)); },
       [](FaultWorld& w) { w.cluster().SetDefault(FakeReply{}); },
       w.HostRoomTarget(),
       {w.RoomTarget(), w.TokenCheckTarget(), w.SdkTarget(), FaultWorld::MasterPortTarget()}},
  };
  for (const Stall& s : stalls) {
    SCOPED_TRACE(s.peer);
    // Each route answers before the stall, so its connections are pooled.
    for (const std::string& t : s.others) ASSERT_EQ(w.Fetch(t).status, 200) << t;
    ASSERT_EQ(w.Fetch(s.held).status, 200);

    s.stop(w);
    std::vector<Answer> held(kHeld);
    std::vector<std::thread> load;
    for (int i = 0; i < kHeld; ++i) load.emplace_back([&, i] { held[i] = w.Fetch(s.held); });
    std::this_thread::sleep_for(500ms);
    for (int round = 0; round < 2; ++round)
      for (const std::string& t : s.others) {
        const Answer a = w.Fetch(t);
        EXPECT_EQ(a.status, 200) << t;
        EXPECT_LT(a.took, 1s) << t << ": " << a.took.count() << " ms";
      }
    s.resume(w);
    for (auto& t : load) t.join();
    for (const Answer& a : held) EXPECT_NE(a.status, 0) << "a held request hung";
    ASSERT_TRUE(w.ServiceAlive()) << w.ServiceOutput();
  }
}

}  // namespace
}  // namespace kelmoadmin
