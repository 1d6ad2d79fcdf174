// The RPC client against the fake cluster service and a real etcd: which
// failures are tried once more and when, and the deadline of a call.
#include "platform/micro/rpc_client.h"

#include <gtest/gtest.h>

#include "api/cluster/cluster.h"
#include "api/mcu_server.h"
#include "support/fake_cluster.h"
#include "support/test_env.h"

namespace {

namespace micro = kelmoadmin::platform::micro;
namespace cluster = kelmoadmin::api::cluster;
using kelmoadmin::testsupport::FakeCluster;
using kelmoadmin::testsupport::FakeReply;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Tests call Start themselves instead of relying on SetUp, because the client options are handed
// over there and one test needs its own.
class RpcClientTest : public ::testing::Test {
 protected:
  // The unique service name keeps this fake's registration apart from others in the same etcd. The
  // client is pointed at the fake only after the fake has started.
  void Start(micro::ClientOptions options = {}) {
    etcd_ = kelmoadmin::testsupport::EtcdAddr();
    ASSERT_FALSE(etcd_.empty());
    FakeCluster::Options o;
    o.service_name = kelmoadmin::testsupport::UniqueServiceName("kelmocluster");
    o.etcd_addr = etcd_;
    fake_ = std::make_unique<FakeCluster>(o);
    ASSERT_TRUE(fake_->Start().ok());
    kelmoadmin::testsupport::UseFakeCluster(*fake_, etcd_, options);
  }
  void TearDown() override {
    // The client is a global, so it is dropped here before the fake it talks to, and the next test
    // cannot inherit it.
    cluster::clusterServiceClient.reset();
    fake_.reset();
  }

  std::string etcd_;
  std::unique_ptr<FakeCluster> fake_;
};

TEST_F(RpcClientTest, TimeoutThenSuccessIsTriedTwiceTenMillisecondsApart) {
  Start();
  // Once scripts a single answer: the first attempt gets 408 and the second falls through to the
  // fake's normal success.
  fake_->Once("CloseRoom", FakeReply::Status(408));
  EXPECT_TRUE(cluster::CloseRoom(1, "1", "b", "r").ok());
  auto calls = fake_->Calls("CloseRoom");
  ASSERT_EQ(calls.size(), 2u);
  // Both times are taken on the fake's side, so the gap also holds the first answer's way back.
  // Hence a lower bound and no upper one.
  EXPECT_GE(calls[1].received - calls[0].received, 10ms);
  // Each attempt is a request of its own.
  EXPECT_NE(calls[0].headers["micro-id"], calls[1].headers["micro-id"]);
  EXPECT_EQ(calls[0].body, calls[1].body);
}

TEST_F(RpcClientTest, WhichFailuresAreRepeated) {
  Start();
  // A lost connection and an undecodable answer reach the caller as code 500 and are repeated like
  // a real 500, while 502 and 503 end the call at once.
  const struct {
    const char* name;
    FakeReply reply;
    size_t attempts;
    int code;
  } cases[] = {
      {"internal error twice", FakeReply::Status(500), 2, 500},
      {"time-out twice", FakeReply::Status(408), 2, 408},
      {"dropped connection twice", FakeReply::Drop(), 2, 500},
      {"undecodable answer twice", FakeReply::Garbage(), 2, 500},
      {"bad request", FakeReply::Status(400), 1, 400},
      {"not found", FakeReply::Status(404), 1, 404},
      {"conflict", FakeReply::Status(409), 1, 409},
      {"unavailable", FakeReply::Status(503), 1, 503},
      {"plain 502 without Micro-Error",
       [] {
         // Only the HTTP status is set, so the code 502 has to come from the status itself.
         FakeReply r;
         r.http_status = 502;
         return r;
       }(),
       1, 502},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->ClearCalls();
    // On answers every call until it is replaced, so the second attempt fails like the first and
    // the last error is the one reported.
    fake_->On("GetRoomUserList", c.reply);
    auto rsp = cluster::GetRoomUserList(1, "1", "b", "r");
    ASSERT_FALSE(rsp.ok());
    auto err = micro::RpcError::Parse(rsp.error());
    ASSERT_TRUE(err) << rsp.error();
    EXPECT_EQ(err->code, c.code);
    EXPECT_EQ(fake_->Calls("GetRoomUserList").size(), c.attempts);
  }
  // A dropped connection once is mended by the second attempt.
  fake_->ClearScript();
  fake_->ClearCalls();
  fake_->Once("KickUser", FakeReply::Drop());
  EXPECT_TRUE(cluster::KickUser(1, "1", "b", "r", "u").ok());
  EXPECT_EQ(fake_->CallCount(), 2u);
}

TEST_F(RpcClientTest, RoomCallsGiveUpAfterFiveSeconds) {
  Start();
  // The answer would come after 7 s, so ending below 5.8 s shows that the client's deadline cut
  // the call.
  fake_->On("GetRoomUserList", FakeReply::Delay(7s));
  auto t0 = Clock::now();
  EXPECT_FALSE(kelmoadmin::api::McuServer().GetRoomUsers("1", "b", "r"));
  auto took = Clock::now() - t0;
  EXPECT_GE(took, 4900ms);
  EXPECT_LT(took, 5800ms);
  // The time-out of the only attempt leaves no time for another.
  EXPECT_EQ(fake_->CallCount(), 1u);
}

TEST_F(RpcClientTest, OptionsReplaceTheDefaults) {
  // The first text is the deadline, the second the number of repeats: with "0" a 500, otherwise
  // tried twice, is sent once.
  auto options = micro::ClientOptionsFrom(std::string("300ms"), std::string("0"));
  ASSERT_TRUE(options.ok());
  Start(*options);
  fake_->On("CloseRoom", FakeReply::Status(500));
  EXPECT_FALSE(cluster::CloseRoom(1, "1", "b", "r").ok());
  EXPECT_EQ(fake_->CallCount(), 1u);

  // This replaces the standing 500. The bounds below fit neither the 2 s answer nor the 5 s
  // default, only the 300 ms set above.
  fake_->On("CloseRoom", FakeReply::Delay(2s));
  auto t0 = Clock::now();
  auto rsp = cluster::CloseRoom(1, "1", "b", "r");
  auto took = Clock::now() - t0;
  ASSERT_FALSE(rsp.ok());
  EXPECT_EQ(micro::RpcError::Parse(rsp.error())->code, 408);
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 1000ms);
}

}  // namespace
