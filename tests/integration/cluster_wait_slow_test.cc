// Requests waiting on a slow cluster service cost no thread each. The
// service binary with the fake cluster answering after 3 s and a few
// thousand requests that ask it held at once: the process's threads stay a
// few hundred at most (before, each waiting call held a worker thread), every
// held request is answered once the cluster answers, and an upload, which
// needs no cluster, keeps its latency (against the same uploads before the
// load; a generous bound: a behaviour check, not a speed target).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/httpclient/client.h"
#include "support/burst.h"
#include "support/fault_world.h"
#include "support/proc_net.h"

namespace kelmoadmin {
namespace {

using namespace std::chrono_literals;
using testsupport::FakeReply;
using testsupport::FaultWorld;

constexpr int kHeld = 3000;
constexpr int kUploads = 15;

// The upload's latencies in ms, sorted; a failed upload fails the test.
std::vector<long> Uploads(const FaultWorld& w, const std::string& tag) {
  std::vector<long> took;
  for (int i = 0; i < kUploads; ++i) {
    namespace httpclient = platform::httpclient;
    httpclient::Request r;
    r.method = "POST";
    r.url = "http://127.0.0.1:" + std::to_string(w.ServicePort()) + "/kelmoadmin/uploadfile";
    r.headers = {{"Originscheme", "http"}};
    r.parts = {httpclient::Part{"file", std::string(64 << 10, 'u'), tag + std::to_string(i) + ".bin", ""}};
    r.timeout = 30s;
    const auto start = std::chrono::steady_clock::now();
    auto res = httpclient::Do(r);
    took.push_back(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    EXPECT_TRUE(res.ok() && res->status == 200 && res->body.find("\"ret\":0") != std::string::npos)
        << (res.ok() ? res->body : res.error());
  }
  std::sort(took.begin(), took.end());
  return took;
}

TEST(ClusterWait, ThousandsOfCallsWaitingOnASlowClusterHoldNoThreadEach) {
  FaultWorld w;
  ASSERT_EQ(w.Fetch(w.HostRoomTarget()).Ret(), 0);
  const std::vector<long> quiet = Uploads(w, "quiet");
  const int threads_quiet = testsupport::ThreadsOf(w.ServicePid());

  w.cluster().SetDefault(FakeReply::Delay(3s));
  testsupport::Burst held(w.ServicePort(), w.HostRoomTarget(), kHeld, 60s);
  // Most of them at the cluster before the uploads start.
  ASSERT_TRUE(w.cluster().WaitForCalls(kHeld * 9 / 10, 10s)) << w.cluster().CallCount() << " calls";
  int threads_most = testsupport::ThreadsOf(w.ServicePid());
  const std::vector<long> loaded = Uploads(w, "loaded");
  threads_most = std::max(threads_most, testsupport::ThreadsOf(w.ServicePid()));
  held.Wait();
  w.cluster().SetDefault(FakeReply{});

  const auto statuses = held.Statuses();
  std::printf("threads: %d quiet, %d at most with %d held calls; upload p50/max: quiet %ld/%ld ms, loaded %ld/%ld ms\n",
              threads_quiet, threads_most, kHeld, quiet[kUploads / 2], quiet.back(), loaded[kUploads / 2],
              loaded.back());
  EXPECT_EQ(statuses.count(200) ? statuses.at(200) : 0, kHeld) << "answers by status: " << [&] {
    std::string s;
    for (const auto& [code, n] : statuses) s += std::to_string(code) + ":" + std::to_string(n) + " ";
    return s;
  }();
  EXPECT_LT(threads_most, threads_quiet + 200);
  EXPECT_LT(loaded[kUploads / 2], 10 * quiet[kUploads / 2] + 250) << "uploads slowed by calls they do not make";
  ASSERT_TRUE(w.ServiceAlive()) << w.ServiceOutput();
}

}  // namespace
}  // namespace kelmoadmin
