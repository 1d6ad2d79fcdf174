// Thousands of requests waiting at once on a frozen MariaDB, at the service
// binary, while fibers run out: past the cap of live fibers (set low here),
// or once no stack can be mapped (the address space capped with prlimit, as
// the mapping limit would), each further request is answered 503 and its
// connection closed. The process lives on, a route that needs no database
// answers meanwhile, and once the database is back every route answers
// again.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/fault_world.h"
#include "support/http_fixture.h"

namespace kelmoadmin {
namespace {

using namespace std::chrono_literals;
using testsupport::FaultWorld;
using testsupport::RawConnection;

constexpr int kRequests = 3000;

// The process's mapped address space, in bytes.
uint64_t MappedBytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  return 0;
}

struct Case {
  const char* what;
  std::vector<std::string> flags;
  // Applied to the running service before the flood.
  std::function<void(FaultWorld&)> squeeze;
};

TEST(FiberExhaustion, RefusedWith503AndTheServiceGoesOn) {
  const Case cases[] = {
      {"live fibers at their cap", {"--server_max_fibers", "300"}, [](FaultWorld&) {}},
      {"no address space for more stacks",
       {},
       [](FaultWorld& w) {
         // Room for a few hundred stacks more than the service maps now.
         const uint64_t limit = MappedBytes(w.ServicePid()) + (160ull << 20);
         rlimit as{limit, limit};
         ASSERT_EQ(::prlimit(w.ServicePid(), RLIMIT_AS, &as, nullptr), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FaultWorld w(c.flags);
    const uint16_t port = static_cast<uint16_t>(w.ServicePort());
    ASSERT_EQ(w.Fetch(w.RoomTarget()).status, 200);
    c.squeeze(w);
    w.mysql().Freeze();
    std::vector<std::unique_ptr<RawConnection>> conns;
    for (int i = 0; i < kRequests; ++i) {
      conns.push_back(std::make_unique<RawConnection>(port));
      ASSERT_TRUE(conns.back()->Connected()) << "connection " << i;
      ASSERT_TRUE(conns.back()->Send(testsupport::Get(w.RoomTarget())));
    }
    std::this_thread::sleep_for(2s);
    // A route that waits on nothing answers meanwhile.
    EXPECT_EQ(w.Fetch(FaultWorld::MasterPortTarget(), std::chrono::seconds(10)).status, 200);
    int refused = 0, other = 0;
    std::vector<RawConnection*> waiting;
    for (auto& conn : conns) {
      pollfd p{conn->fd(), POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) {
        waiting.push_back(conn.get());
        continue;
      }
      auto r = conn->Read();
      if (r.status == 503 && r.Header("Connection") == "close") {
        ++refused;
      } else {
        ++other;
      }
    }
    w.mysql().Thaw();
    int hung = 0;
    for (RawConnection* conn : waiting) hung += !conn->Read(false, 60s).ok;
    ASSERT_TRUE(w.ServiceAlive()) << w.ServiceOutput();
    EXPECT_GT(refused, 0);
    EXPECT_EQ(hung, 0) << "requests that never had an answer";
    std::printf("%s: of %d requests waiting at once, %d answered 503 at once, %d waited and were answered, %d other\n",
                c.what, kRequests, refused, static_cast<int>(waiting.size()), other);
    conns.clear();
    // Serving as before.
    EXPECT_TRUE(w.WaitUntil(w.RoomTarget(), 30, [](const testsupport::Answer& a) { return a.status == 200; }))
        << w.ServiceOutput();
    EXPECT_NE(w.ServiceLog().find("answered 503"), std::string::npos);
  }
}

}  // namespace
}  // namespace kelmoadmin
