// The generic command call waits up to 15 s for the cluster service, and not
// longer. Slow by nature: labelled "slow", still part of every run.
#include <gtest/gtest.h>

#include "api/cluster/cluster.h"
#include "api/mcu_server.h"
#include "support/fake_cluster.h"
#include "support/test_env.h"

namespace {

using kelmoadmin::testsupport::FakeCluster;
using kelmoadmin::testsupport::FakeReply;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(RpcDeadline, CommonUseRequestGivesUpAfterFifteenSeconds) {
  const std::string etcd = kelmoadmin::testsupport::EtcdAddr();
  ASSERT_FALSE(etcd.empty());
  FakeCluster::Options o;
  o.service_name = kelmoadmin::testsupport::UniqueServiceName("kelmocluster");
  o.etcd_addr = etcd;
  FakeCluster fake(o);
  ASSERT_TRUE(fake.Start().ok());
  kelmoadmin::testsupport::UseFakeCluster(fake, etcd);

  // 6 s is past the default deadline, and still answered.
  fake.OnceCommand("room", "slow", FakeReply::Delay(6s, R"({"ret":0,"v":1})"));
  fake.OnCommand("room", "slower", FakeReply::Delay(17s));
  const kelmoadmin::api::McuServer mcu;
  auto res = mcu.CommonUseRequest("1", "b", {{"rpc_type", "room"}, {"cmd", "slow"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->at("v").as_int64(), 1);

  auto t0 = Clock::now();
  EXPECT_FALSE(mcu.CommonUseRequest("1", "b", {{"rpc_type", "room"}, {"cmd", "slower"}}));
  auto took = Clock::now() - t0;
  EXPECT_GE(took, 14900ms);
  EXPECT_LT(took, 15800ms);
  EXPECT_EQ(fake.CallCount(), 2u);
  kelmoadmin::api::cluster::clusterServiceClient.reset();
}

}  // namespace
