// A plain user (role 1, what AddUser gives) of site A on every route, with
// the ids of its own site and of site B in every parameter, as any user of a
// site could try from anywhere: no row or Redis entry of either site changes
// but the user's own row and session.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/controller/router/route_table.h"
#include "support/sweep_world.h"

namespace kelmoadmin::testsupport {
namespace {

using controller::router::Access;
using controller::router::FullPath;
using controller::router::Route;
using controller::router::RouteTable;
namespace router = controller::router;

constexpr std::string_view kOpenWithSession[] = {"/room/invite_device", "/live/createUserLive", "/live/destroyLive"};

class PlainUserSweep : public SweepSuite {
 protected:
  void SetUp() override {
    SweepSuite::SetUp();
    GiveThePlainUserARoomOfItsOwn();
  }

  // The seeded plain user shares its row's room with the site's
  // administrator; here it names a room id of its own that holds no row,
  // so every room-keyed row of the world belongs to someone else.
  void GiveThePlainUserARoomOfItsOwn() {
    a_.client_user.RoomID = a_.marker + "-own-room";
    Exec("UPDATE rtc_user SET room_id = '" + a_.client_user.RoomID +
         "' WHERE id = " + std::to_string(a_.client_user.ID));
    RestoreCredentials(a_);
  }

  // Both sites' rows and Redis entries, less the plain user's own row and session.
  std::vector<std::string> Others() const {
    const std::string own_row = "rtc_user: " + std::to_string(a_.client_user.ID) + "\x1f";
    const std::string own_session = "redis: " + a_.client_session + "\x1f";
    std::vector<std::string> out;
    for (const SweepSite* s : {&a_, &b_})
      for (std::string& line : SnapshotOf(*s))
        if (!line.starts_with(own_row) && !line.starts_with(own_session)) out.push_back(std::move(line));
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }
};

TEST_F(PlainUserSweep, APlainUserChangesNoRowButItsOwn) {
  std::vector<std::string> baseline = Others();
  ASSERT_FALSE(baseline.empty());
  size_t requests = 0;
  for (const Route& r : RouteTable()) {
    // The routes the session opens, and the open ones that take a session as
    // the caller's rights; what the other open routes do they do for anyone.
    const bool takes_session =
        r.access == Access::kSession ||
        (r.group == router::kKelmoGroup &&
         std::find(std::begin(kOpenWithSession), std::end(kOpenWithSession), r.path) != std::end(kOpenWithSession));
    if (!takes_session) continue;
    const std::string_view method = (r.methods & router::kGet) ? "GET" : "POST";
    for (const SweepSite* ids : {&a_, &b_}) {
      for (int variant = 0; variant < kVariants; ++variant) {
        SCOPED_TRACE(std::string(method) + " " + std::string(r.handler_name) + " " + FullPath(r) + " with site " +
                     ids->idText() + "'s ids, variant " + std::to_string(variant));
        Params p = ParamsNaming(*ids, variant);
        p.emplace_back("session_id", a_.client_session);
        // From outside the internal networks, as clients call.
        Reply rep = Call(method, FullPath(r), p, "127.0.0.2");
        ++requests;
        CollectSecrets(rep);
        ASSERT_TRUE(rep.ok) << "no complete answer";
        EXPECT_LT(rep.status, 500) << rep.body;
        if (std::vector<std::string> now = Others(); now != baseline) {
          std::string diff;
          for (const std::string& l : baseline)
            if (!std::binary_search(now.begin(), now.end(), l)) diff += "  - " + l + "\n";
          for (const std::string& l : now)
            if (!std::binary_search(baseline.begin(), baseline.end(), l)) diff += "  + " + l + "\n";
          ADD_FAILURE() << "rows or Redis entries beside the user's own changed:\n" << diff << rep.body;
          SeedWorld();
          GiveThePlainUserARoomOfItsOwn();
          baseline = Others();
        }
        Cluster().ClearCalls();
        for (SweepSite* s : {&a_, &b_}) s->box->ClearRequests();
        RestoreCredentials(a_);
      }
    }
  }
  std::cout << requests << " requests over " << RouteTable().size() << " routes\n";
}

}  // namespace
}  // namespace kelmoadmin::testsupport
