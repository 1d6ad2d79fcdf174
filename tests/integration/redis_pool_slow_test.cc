// Far more requests at once than Redis links: 128 kept-alive clients on a
// token-checked route and 128 on a session-checked route, each request at
// least one Redis command, against the 64 links of the pool. Commands wait
// for a link instead of failing, so a valid token or session is never
// answered as an invalid one.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <boost/json/parse.hpp>

#include "support/fault_world.h"
#include "support/http_fixture.h"

namespace kelmoadmin {
namespace {

using testsupport::FaultWorld;

TEST(RedisPoolSaturated, NoValidTokenOrSessionIsAnsweredInvalid) {
  FaultWorld w;
  ASSERT_EQ(w.Fetch(w.TokenCheckTarget()).Ret(), 0);
  ASSERT_EQ(w.Fetch(w.CompanyTarget()).Ret(), 0);

  constexpr int kPerRoute = 128;
  constexpr int kRequests = 30;  // on each connection, one after the other
  const std::string routes[] = {w.TokenCheckTarget(), w.CompanyTarget()};

  std::mutex mu;
  std::condition_variable go_cv;
  bool go = false;
  std::atomic<int> answered{0};
  std::vector<std::string> bad;
  std::vector<std::thread> clients;
  for (int i = 0; i < 2 * kPerRoute; ++i) {
    clients.emplace_back([&, i] {
      const std::string& target = routes[i % 2];
      testsupport::RawConnection conn(static_cast<uint16_t>(w.ServicePort()));
      {
        std::unique_lock lock(mu);
        go_cv.wait(lock, [&] { return go; });
      }
      for (int n = 0; n < kRequests; ++n) {
        auto r = conn.Exchange(testsupport::Get(target));
        boost::system::error_code ec;
        auto v = boost::json::parse(r.body, ec);
        const auto* ret = !ec && v.is_object() ? v.get_object().if_contains("ret") : nullptr;
        if (r.ok && r.status == 200 && ret != nullptr && ret->is_int64() && ret->get_int64() == 0) {
          ++answered;
          continue;
        }
        std::lock_guard lock(mu);
        bad.push_back(target.substr(0, target.find('?')) + ": " + std::to_string(r.status) + " " + r.body);
        if (!r.ok) return;  // the connection is of no further use
      }
    });
  }
  {
    std::lock_guard lock(mu);
    go = true;
  }
  go_cv.notify_all();
  for (auto& t : clients) t.join();

  EXPECT_EQ(answered.load(), 2 * kPerRoute * kRequests);
  EXPECT_TRUE(bad.empty()) << bad.size() << " bad answers, the first: " << bad.front();
  EXPECT_TRUE(w.ServiceAlive()) << w.ServiceOutput();
}

}  // namespace
}  // namespace kelmoadmin
