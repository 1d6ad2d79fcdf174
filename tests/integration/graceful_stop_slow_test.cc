// SIGTERM to the service binary while 64 kept-alive clients send requests in
// a tight loop, writes among them: every request sent is answered, before
// the signal or after it (those that reach the stop with "Connection:
// close"), connections that wait for a request are closed after the grace
// without a reset, new connections are refused, the registration is removed
// and the process ends with status 0 once the last connection is gone, not
// at the bound of the wait.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/parse.hpp>

#include "platform/httpclient/client.h"
#include "support/fault_world.h"
#include "support/http_fixture.h"
#include "support/redis_procs.h"

namespace kelmoadmin {
namespace {

using namespace std::chrono_literals;
using testsupport::FakeReply;
using testsupport::FaultWorld;
using testsupport::RawConnection;

// What became of the requests of all clients.
struct Tally {
  std::mutex mu;
  int answered_before = 0;  // sent before the signal, answered
  int lost_before = 0;      // sent before the signal, no whole answer
  int answered_after = 0;
  int unanswered_after = 0;  // sent after the signal, no whole answer
  int resets = 0;
  int refused = 0;                // a new connection after a "Connection: close"
  int closing_answers = 0;        // answers with "Connection: close"
  std::vector<std::string> bad;   // answers that are not the route's success
  std::vector<std::string> lost;  // requests without an answer
};

bool Succeeded(const testsupport::RawResponse& r) {
  if (r.status != 200) return false;
  boost::system::error_code ec;
  auto v = boost::json::parse(r.body, ec);
  return !ec && v.is_object() && v.as_object().contains("ret") && v.as_object().at("ret") == 0;
}

TEST(GracefulStop, KeptAliveClientsInFlightAreAnsweredOrRefused) {
  FaultWorld w;
  // Half the clients ask a route whose cluster call takes 300 ms, so at the
  // signal their requests are inside handlers; the other half a route that
  // waits on nothing, so theirs are being sent, read or answered.
  w.cluster().On("GetRoomHaveHost", FakeReply::Delay(300ms));
  ASSERT_EQ(w.Fetch(w.HostRoomTarget()).Ret(), 0) << w.ServiceOutput();
  const uint16_t port = static_cast<uint16_t>(w.service().port());

  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 8; ++i) {
    idle.push_back(std::make_unique<RawConnection>(port));
    ASSERT_TRUE(Succeeded(idle.back()->Exchange(testsupport::Get(FaultWorld::MasterPortTarget()))));
  }

  std::atomic<bool> signalled{false};
  Tally tally;
  // A write a client cannot send again blindly: each creates a room of its own.
  std::atomic<int> rooms{0};
  const std::string create = "/kelmoadmin/sdkapi/v2/room/create";
  auto request = [&](const std::string& target) {
    if (target != create) return testsupport::Get(target);
    const std::string form = "token=" + platform::httpclient::EscapeQueryValue(w.sdk_token()) +
                             "&topic=t&room_id=stop" + std::to_string(rooms.fetch_add(1));
    return testsupport::Post(target, "application/x-www-form-urlencoded", form);
  };
  auto client = [&](const std::string& target) {
    auto conn = std::make_unique<RawConnection>(port);
    int on_conn = 0;
    while (conn->Connected()) {
      const bool sent = conn->Send(request(target));
      // Sent before the signal only when it went out before the signal was raised.
      const bool before = !signalled.load();
      const auto at = std::chrono::steady_clock::now();
      auto r = sent ? conn->Read(false, 60s) : testsupport::RawResponse{};
      ++on_conn;
      std::lock_guard lock(tally.mu);
      if (!r.ok) {
        ++(before ? tally.lost_before : tally.unanswered_after);
        tally.resets += r.reset;
        tally.lost.push_back(
            target + ": request " + std::to_string(on_conn) + " of its connection, after " +
            std::to_string(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - at).count()) +
            " ms");
        return;
      }
      ++(before ? tally.answered_before : tally.answered_after);
      if (!Succeeded(r)) tally.bad.push_back(target + ": " + r.body);
      if (r.Header("Connection") != "close") continue;
      ++tally.closing_answers;
      conn = std::make_unique<RawConnection>(port);
      on_conn = 0;
    }
    std::lock_guard lock(tally.mu);
    ++tally.refused;
  };
  std::vector<std::thread> clients;
  for (int i = 0; i < 64; ++i)
    clients.emplace_back(client, i % 2 ? w.HostRoomTarget() : i % 4 ? create : FaultWorld::MasterPortTarget());

  std::this_thread::sleep_for(2s);
  signalled.store(true);
  w.service().Signal(SIGTERM);
  for (auto& t : clients) t.join();
  ASSERT_TRUE(testsupport::WaitFor(60, [&] { return w.service().Exited() >= 0; }));

  EXPECT_EQ(w.service().Exited(), 0) << w.ServiceOutput();
  EXPECT_EQ(tally.lost_before, 0) << tally.lost.front();
  // A request that reaches the stop on a kept-alive connection is answered,
  // not met by the close.
  EXPECT_EQ(tally.unanswered_after, 0) << tally.lost.front();
  EXPECT_EQ(tally.resets, 0);
  EXPECT_GT(tally.answered_before, 64);
  EXPECT_TRUE(tally.bad.empty()) << tally.bad.front();
  // The slow route's clients were inside handlers: their answers close.
  EXPECT_GE(tally.closing_answers, 32);
  EXPECT_GE(tally.refused, 32);
  // Nobody was left for the bound of the wait to cut off.
  EXPECT_EQ(w.ServiceOutput().find("connections still open"), std::string::npos) << w.ServiceOutput();
  EXPECT_EQ(w.ServiceRegistrations(), 0);
  for (auto& c : idle) EXPECT_TRUE(c->PeerClosed()) << "an idle connection was reset";
  std::printf("answered before the signal %d, after it %d; unanswered after it %d (reset %d); refused %d\n",
              tally.answered_before, tally.answered_after, tally.unanswered_after, tally.resets, tally.refused);
}

}  // namespace
}  // namespace kelmoadmin
