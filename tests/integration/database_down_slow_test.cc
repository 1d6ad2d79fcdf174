// MariaDB stopped under a running service: the routes that read it give
// their database-error answers at once (the session routes too, whose
// users' rows cannot be read), the others are untouched (an account token's
// route reads Redis only), nothing hangs or crashes, and everything works
// again once the server is back, which the log says.
#include <gtest/gtest.h>

#include "support/fault_world.h"

namespace kelmoadmin {
namespace {

using testsupport::Answer;
using testsupport::FaultWorld;
using testsupport::RouteCase;

TEST(DatabaseDown, RoutesAnswerAndTheServiceRecovers) {
  FaultWorld w;
  ASSERT_EQ(w.Fetch(w.RoomTarget()).status, 200);
  ASSERT_EQ(w.Fetch(w.DispatchTarget()).Ret(), 0);

  w.mysql().Stop();
  ExpectAnswers(w, {
                       {"room lookup", w.RoomTarget(), 404, -1},
                       {"dispatch", w.DispatchTarget(), 200, 10304},
                       {"room token", w.RoomTokenTarget(), 200, 10304},
                       {"room parameters", w.HostRoomTarget(), 200, 10304},
                       {"token check", w.TokenCheckTarget(), 200, 0},
                       {"token record", w.CheckAuthTarget(), 200, -1},
                       // The rows behind a session cannot be read: refused, nothing ended.
                       {"session route", w.CompanyTarget(), 200, 10007},
                       {"master port", FaultWorld::MasterPortTarget(), 200, 0},
                   });
  // The filter passes the account token and the handler answers nothing.
  const Answer sdk = w.Fetch(w.SdkTarget());
  EXPECT_EQ(sdk.status, 200);
  EXPECT_EQ(sdk.body, "");
  ASSERT_TRUE(w.ServiceAlive()) << w.ServiceOutput();

  ASSERT_TRUE(w.mysql().Start());
  EXPECT_TRUE(w.WaitUntil(w.RoomTarget(), 60, [](const Answer& a) { return a.status == 200; })) << w.ServiceOutput();
  EXPECT_EQ(w.Fetch(w.DispatchTarget()).Ret(), 0);
  EXPECT_EQ(w.Fetch(w.RoomTokenTarget()).Ret(), 0);
  EXPECT_EQ(w.Fetch(w.HostRoomTarget()).Ret(), 0);
  EXPECT_EQ(w.Fetch(w.CompanyTarget()).Ret(), 0);
  EXPECT_TRUE(w.ServiceAlive()) << w.ServiceOutput();
  const std::string back =
      "[release] database reachable again, host:" + w.mysql().host() + ":" + std::to_string(w.mysql().port());
  EXPECT_NE(w.ServiceLog().find(back), std::string::npos) << w.ServiceOutput();
}

}  // namespace
}  // namespace kelmoadmin
