// etcd and a busy cluster route: while etcd is stopped the service calls
// the cluster service it found before, so every request of the route still
// succeeds, and it registers again as soon as etcd is back; however many
// requests ask at once, the service holds no more than a few connections
// to etcd.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "platform/micro/etcd.h"
#include "support/fault_world.h"
#include "support/proc_net.h"
#include "support/test_env.h"

namespace kelmoadmin {
namespace {

using namespace std::chrono_literals;
using testsupport::Answer;
using testsupport::FaultWorld;

// Clients that ask one target over and over, one request after another
// each, and keep every answer that is not a success.
class Load {
 public:
  Load(const FaultWorld& w, std::string target, int clients) {
    for (int i = 0; i < clients; ++i) {
      threads_.emplace_back([this, &w, target] {
        while (!stop_) {
          Answer a = w.Fetch(target, 30s);
          if (a.Ret() == 0) {
            ++ok_;
            continue;
          }
          std::lock_guard lock(mu_);
          bad_.push_back(std::to_string(a.status) + " " + a.body);
        }
      });
    }
  }
  // Stops the clients; the answers that were no success.
  std::vector<std::string> Stop() {
    stop_ = true;
    for (auto& t : threads_) t.join();
    threads_.clear();
    return bad_;
  }
  int ok() const { return ok_; }
  ~Load() { Stop(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> ok_{0};
  std::mutex mu_;
  std::vector<std::string> bad_;
  std::vector<std::thread> threads_;
};

TEST(EtcdAwayUnderLoad, ClusterCallsKeepSucceedingAndTheServiceRegistersAgainAtOnce) {
  FaultWorld w;
  ASSERT_TRUE(testsupport::WaitFor(20, [&] { return w.ServiceRegistrations() == 1; }));
  ASSERT_EQ(w.Fetch(w.HostRoomTarget()).Ret(), 0);

  Load load(w, w.HostRoomTarget(), 16);
  std::this_thread::sleep_for(1s);
  w.etcd().Kill();
  std::this_thread::sleep_for(8s);
  const int while_away = load.ok();
  ASSERT_TRUE(w.etcd().Restart());
  // A retry every half second finds it back; a bound far above that.
  EXPECT_TRUE(testsupport::WaitFor(5, [&] { return w.ServiceRegistrations() == 1; })) << w.ServiceOutput();
  std::this_thread::sleep_for(1s);
  const std::vector<std::string> bad = load.Stop();

  EXPECT_GT(while_away, 0);
  EXPECT_TRUE(bad.empty()) << bad.size() << " failed, the first: " << bad.front();
  EXPECT_NE(w.ServiceLog().find("[release] Registry [etcd] Reachable again, registered node: "), std::string::npos)
      << w.ServiceOutput();
  EXPECT_TRUE(w.ServiceAlive()) << w.ServiceOutput();
}

TEST(EtcdConnections, ABurstOnAClusterRouteHoldsAFewConnectionsToEtcd) {
  FaultWorld w;
  const int port = testsupport::SplitHostPort(w.etcd().addr()).port;
  ASSERT_TRUE(testsupport::WaitFor(20, [&] { return w.ServiceRegistrations() == 1; }));

  std::atomic<bool> done{false};
  std::atomic<int> most{0};
  std::thread sampler([&] {
    while (!done) {
      most = std::max(most.load(), testsupport::TcpConnectionsTo(w.ServicePid(), port));
      std::this_thread::sleep_for(2ms);
    }
  });
  {
    // Past the time the service keeps a node list, so lists are read again
    // under the burst.
    Load burst(w, w.HostRoomTarget(), 256);
    std::this_thread::sleep_for(4s);
    EXPECT_TRUE(burst.Stop().empty());
    EXPECT_GT(burst.ok(), 0);
  }
  done = true;
  sampler.join();
  EXPECT_GT(most.load(), 0) << "the registration keeps one";
  EXPECT_LE(most.load(), platform::micro::kEtcdConnections);
  EXPECT_TRUE(w.ServiceAlive()) << w.ServiceOutput();
}

}  // namespace
}  // namespace kelmoadmin
