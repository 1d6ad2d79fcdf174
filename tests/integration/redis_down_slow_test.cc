// Redis gone under a running service (killed, as a crash would): token and
// session checks fail closed with their codes, token writes report the
// failed write, routes that do not use Redis are untouched, nothing hangs or
// crashes, and the same token and session work again once Redis is back
// with its data, which the log says.
#include <gtest/gtest.h>

#include "support/fault_world.h"

namespace kelmoadmin {
namespace {

using testsupport::Answer;
using testsupport::FaultWorld;
using testsupport::RouteCase;

TEST(RedisDown, RoutesFailClosedAndTheServiceRecovers) {
  FaultWorld w;
  ASSERT_EQ(w.Fetch(w.CheckAuthTarget()).status, 200);
  ASSERT_EQ(w.Fetch(w.CompanyTarget()).Ret(), 0);

  w.redis().Kill();
  ExpectAnswers(w, {
                       {"token record", w.CheckAuthTarget(), 404, -1},
                       {"token check", w.TokenCheckTarget(), 200, 10106},
                       {"dispatch", w.DispatchTarget(), 200, 10106},
                       {"room token", w.RoomTokenTarget(), 200, 10003},
                       {"room parameters", w.HostRoomTarget(), 200, 10003},
                       {"session route", w.CompanyTarget(), 200, 10004},
                       {"SDK route", w.SdkTarget(), 200, 40003},
                       {"room lookup", w.RoomTarget(), 200, -1},
                       {"master port", FaultWorld::MasterPortTarget(), 200, 0},
                   });
  ASSERT_TRUE(w.ServiceAlive()) << w.ServiceOutput();

  ASSERT_TRUE(w.redis().Restart());
  EXPECT_TRUE(w.WaitUntil(w.CheckAuthTarget(), 60, [](const Answer& a) { return a.status == 200; }))
      << w.ServiceOutput();
  EXPECT_EQ(w.Fetch(w.TokenCheckTarget()).Ret(), 0);
  EXPECT_EQ(w.Fetch(w.DispatchTarget()).Ret(), 0);
  EXPECT_EQ(w.Fetch(w.CompanyTarget()).Ret(), 0);
  EXPECT_EQ(w.Fetch(w.RoomTokenTarget()).Ret(), 0);
  EXPECT_EQ(w.Fetch(w.HostRoomTarget()).Ret(), 0);
  EXPECT_TRUE(w.ServiceAlive()) << w.ServiceOutput();
  // The operator learns that Redis is back, once.
  const std::string log = w.ServiceLog();
  const std::string back = "[release] redis reachable again, host:" + w.redis().addr();
  EXPECT_NE(log.find(back), std::string::npos) << w.ServiceOutput();
  EXPECT_EQ(log.find(back), log.rfind(back));
}

}  // namespace
}  // namespace kelmoadmin
