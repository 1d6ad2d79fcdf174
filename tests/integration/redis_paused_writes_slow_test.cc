// Redis holding writes back (CLIENT PAUSE 7000 WRITE, as an operator's
// failover or a replica catching up does) beside clients that write tokens:
// 64 clients reading live sessions and tokens on kept-alive connections are
// answered as ever, none of them as dead and none after the pause; only the
// writes may wait or fail. After the pause every route works as before.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
using Clock = std::chrono::steady_clock;
using testsupport::FaultWorld;

// Anything but a JSON object with a signed integer "ret" gives -1, so an empty, cut-off or
// non-JSON body counts as a failure just as a non-zero code does. The error_code overload keeps a
// parse failure from throwing inside a client thread.
std::int64_t RetOf(const std::string& body) {
  boost::system::error_code ec;
  auto v = boost::json::parse(body, ec);
  const auto* ret = !ec && v.is_object() ? v.get_object().if_contains("ret") : nullptr;
  return ret != nullptr && ret->is_int64() ? ret->get_int64() : -1;
}

TEST(RedisPausedWrites, LiveSessionsAndTokensAreNeverAnsweredAsDead) {
  FaultWorld w;
  const std::string redis = w.redis().addr();
  // 32 sessions and 32 tokens of their own, copies of the world's.
  auto session = testsupport::Command(redis, {"GET", w.session()});
  // GET or HGET on a missing key still succeeds, with a nil reply; the type check stops the test
  // before empty values are copied into all the new keys.
  ASSERT_TRUE(session.ok() && session->type == redislib::Reply::Type::kString);
  auto token = testsupport::Command(redis, {"HGET", w.token(), w.token()});
  ASSERT_TRUE(token.ok() && token->type == redislib::Reply::Type::kString);
  std::vector<std::string> targets;
  for (int i = 0; i < 32; ++i) {
    const std::string s = w.session() + "r" + std::to_string(i);
    ASSERT_TRUE(testsupport::Command(redis, {"SET", s, session->str, "EX", "7200"}).ok());
    targets.push_back("/kelmoadmin/kelmo2api/v1/company/get_info?site_id=2&session_id=" + s);
    // The last four characters give way to 1000 + i, so each copy keeps the token's length and
    // differs from the others: i = 0 ends in 1000, i = 31 in 1031.
    const std::string t = w.token().substr(0, w.token().size() - 4) + std::to_string(1000 + i);
    ASSERT_TRUE(testsupport::Command(redis, {"HSET", t, t, token->str}).ok());
    ASSERT_TRUE(testsupport::Command(redis, {"EXPIRE", t, "86400"}).ok());
    targets.push_back("/kelmoadmin/rtc/auth/check_valid?access_token=" + platform::httpclient::EscapeQueryValue(t));
  }
  // Each copy must be accepted before the pause, or a later refusal could come from a bad copy
  // instead of from Redis.
  for (const std::string& t : targets) ASSERT_EQ(w.Fetch(t).Ret(), 0) << t;

  std::atomic<bool> stop{false};
  std::mutex mu;
  std::vector<std::string> bad;
  std::chrono::milliseconds slowest_read{0};
  std::atomic<int> reads{0}, writes{0}, writes_failed{0};
  std::vector<std::thread> clients;
  // The 30 s limit is well beyond the 7 s pause, so a held-back answer is measured as slow instead
  // of being cut off.
  const auto exchange = [&](testsupport::RawConnection& conn, const std::string& target) {
    const auto start = Clock::now();
    conn.Send(testsupport::Get(target));
    auto r = conn.Read(false, 30s);
    return std::make_pair(r, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start));
  };
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back([&] {
      testsupport::RawConnection conn(static_cast<uint16_t>(w.ServicePort()));
      while (!stop.load()) {
        auto [r, took] = exchange(conn, w.RoomTokenTarget());
        ++writes;
        if (!r.ok || RetOf(r.body) != 0) ++writes_failed;
        if (!r.ok) return;
      }
    });
  }
  for (const std::string& target : targets) {
    clients.emplace_back([&, target] {
      testsupport::RawConnection conn(static_cast<uint16_t>(w.ServicePort()));
      while (!stop.load()) {
        auto [r, took] = exchange(conn, target);
        ++reads;
        // Taken only after the exchange, so the lock guards slowest_read and bad without making
        // the readers wait for each other's requests.
        std::lock_guard lock(mu);
        slowest_read = std::max(slowest_read, took);
        if (!r.ok || r.status != 200 || RetOf(r.body) != 0) {
          bad.push_back(target.substr(0, target.find('?')) + ": " + std::to_string(r.status) + " " + r.body);
          if (!r.ok) return;
        }
      }
    });
  }
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(testsupport::Command(redis, {"CLIENT", "PAUSE", "7000", "WRITE"}).ok());
  const int reads_before = reads.load();
  // Outlasts the pause by half a second, so the clients also run across the moment when the held
  // writes are released.
  std::this_thread::sleep_for(7500ms);
  stop = true;
  // Once the threads are joined, bad and slowest_read can be read below without the lock.
  for (auto& t : clients) t.join();

  EXPECT_TRUE(bad.empty()) << bad.size() << " reads answered as dead, the first: " << bad.front();
  // A read stuck behind a write held from the start of the pause would take about 7 s, far over
  // this bound.
  EXPECT_LT(slowest_read, 2s) << "a read waited for the pause";
  // 640 reads, an average of ten for each of the 64 readers; without this, readers that had
  // stalled or quit could go unnoticed.
  EXPECT_GT(reads.load() - reads_before, 64 * 10) << "the reads went on during the pause";
  // Failed writes are printed, not asserted, since the pause may rightly fail them.
  std::printf("reads %d, slowest %lld ms; writes %d, of which failed %d\n", reads.load(),
              static_cast<long long>(slowest_read.count()), writes.load(), writes_failed.load());

  for (const std::string& t : targets) EXPECT_EQ(w.Fetch(t).Ret(), 0) << t;
  EXPECT_EQ(w.Fetch(w.RoomTokenTarget()).Ret(), 0);
  EXPECT_TRUE(w.ServiceAlive()) << w.ServiceOutput();
}

}  // namespace
}  // namespace kelmoadmin
