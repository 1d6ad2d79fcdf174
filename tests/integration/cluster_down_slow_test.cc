// The cluster service slow, failing or gone under a running service: a route
// that asks it (room parameters of a room whose host must be present) gives
// its cluster-failure answer within the call's deadline, the routes that do
// not ask it answer meanwhile, nothing crashes, and the route works again
// once the cluster is back; the log lines name the node.
#include <gtest/gtest.h>

#include <future>

#include "platform/micro/registry.h"
#include "support/fault_world.h"

namespace kelmoadmin {
namespace {

using namespace std::chrono_literals;
using testsupport::Answer;
using testsupport::FakeReply;
using testsupport::FaultWorld;

constexpr const char* kHostCheck = "GetRoomHaveHost";

TEST(ClusterDown, SlowFailingOrGoneClusterAndRecovery) {
  FaultWorld w;
  ASSERT_EQ(w.Fetch(w.HostRoomTarget()).Ret(), 0);

  // Slow: beyond the call's 5 s deadline; other routes answer meanwhile.
  w.cluster().On(kHostCheck, FakeReply::Delay(12s));
  auto slow = std::async(std::launch::async, [&] { return w.Fetch(w.HostRoomTarget()); });
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(w.Fetch(FaultWorld::MasterPortTarget()).Ret(), 0);
  EXPECT_EQ(w.Fetch(w.RoomTarget()).status, 200);
  EXPECT_EQ(w.Fetch(w.DispatchTarget()).Ret(), 0);
  Answer a = slow.get();
  EXPECT_EQ(a.Ret(), 10008) << a.body;
  EXPECT_LT(a.took, 30s) << "the call outlived its deadline by far";

  // Failing: a dropped connection, an error status, bytes that are no answer.
  for (const FakeReply& r : {FakeReply::Drop(), FakeReply::Status(500), FakeReply::Garbage()}) {
    w.cluster().On(kHostCheck, r);
    a = w.Fetch(w.HostRoomTarget());
    EXPECT_EQ(a.Ret(), 10008) << a.body;
  }
  w.cluster().ClearScript();

  // Gone: first its record outlives it (it points at a port nobody serves),
  // then the record is gone too.
  ASSERT_TRUE(w.cluster().Deregister().ok());
  platform::micro::EtcdRegistry registry({w.etcd().addr()});
  platform::micro::Service stale;
  stale.name = FaultWorld::kClusterName;
  stale.nodes.push_back({"stale-node", "127.0.0.1:" + std::to_string(testsupport::FreePort()), {}});
  ASSERT_TRUE(registry.Register(stale, 30s).ok());
  EXPECT_TRUE(w.WaitUntil(w.HostRoomTarget(), 30, [](const Answer& r) { return r.Ret() == 10008; }));
  ASSERT_TRUE(registry.Deregister(stale).ok());
  EXPECT_TRUE(w.WaitUntil(w.HostRoomTarget(), 30, [](const Answer& r) { return r.Ret() == 10008; }));
  EXPECT_EQ(w.Fetch(w.RoomTarget()).status, 200);
  ASSERT_TRUE(w.ServiceAlive()) << w.ServiceOutput();

  // Back.
  ASSERT_TRUE(w.cluster().Register().ok());
  EXPECT_TRUE(w.WaitUntil(w.HostRoomTarget(), 30, [](const Answer& r) { return r.Ret() == 0; })) << w.ServiceOutput();
  EXPECT_TRUE(w.ServiceAlive()) << w.ServiceOutput();

  // The log names the node that kept the call waiting, and says when a node
  // that failed answers again.
  const std::string log = w.ServiceLog();
  const std::string node = w.cluster().address();
  EXPECT_NE(log.find("call timeout: context deadline exceeded (node " + node + ")"), std::string::npos)
      << w.ServiceOutput();
  EXPECT_NE(log.find(std::string("[release] rpc: ") + FaultWorld::kClusterName + " node " + node + " reachable again"),
            std::string::npos)
      << w.ServiceOutput();
}

}  // namespace
}  // namespace kelmoadmin
