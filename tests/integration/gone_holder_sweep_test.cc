// Sweeps over every route that takes a token or a session, with the
// credentials of a holder that is gone: a site or app deleted, its users
// disabled or deleted, its site stopped. Every route refuses them at the
// access filter, and nothing of either site changes: no row, no Redis
// entry, no cluster command, no box request.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <fmt/format.h>

#include "internal/controller/router/route_table.h"
#include "support/sweep_world.h"

namespace kelmoadmin::testsupport {
namespace {

using controller::router::Access;
using controller::router::FullPath;
using controller::router::Route;
using controller::router::RouteTable;
namespace router = controller::router;

class GoneHolderSweep : public SweepSuite {
 protected:
  // Every route of the access kind, with each credential, by every method
  // it serves: the filter's refusal, and nothing of either site changed.
  void ExpectEveryRouteRefuses(Access access, const std::vector<std::pair<std::string, std::string>>& creds,
                               std::int64_t code, const char* msg) {
    const std::vector<std::string> a_before = SnapshotOf(a_), b_before = SnapshotOf(b_);
    size_t requests = 0;
    for (const Route& r : RouteTable()) {
      if (r.access != access) continue;
      for (std::string_view method : {"GET", "POST"}) {
        const bool serves =
            (method == "GET" && (r.methods & router::kGet)) || (method == "POST" && (r.methods & router::kPost));
        // The client and console routes take GET only.
        if (!serves || (access == Access::kSession && method != "GET")) continue;
        for (const auto& [name, value] : creds) {
          SCOPED_TRACE(std::string(method) + " " + FullPath(r) + " with " + name);
          Params p = ParamsNaming(a_, 0);
          p.emplace_back(access == Access::kToken ? "token" : "session_id", value);
          Reply rep = Call(method, FullPath(r), p);
          ++requests;
          ASSERT_TRUE(rep.ok);
          EXPECT_FALSE(rep.passed_filter) << rep.body;
          EXPECT_EQ(rep.Ret(), code) << rep.body;
          EXPECT_EQ(rep.Msg(), msg) << rep.body;
        }
      }
    }
    EXPECT_GT(requests, 0u);
    EXPECT_EQ(SnapshotOf(a_), a_before);
    EXPECT_EQ(SnapshotOf(b_), b_before);
    EXPECT_EQ(Cluster().CallCount(), 0u);
    EXPECT_EQ(a_.box->RequestCount() + b_.box->RequestCount(), 0u);
  }
};

// Tokens of site A once A is deleted as an app (through the application
// API) or on the console: its account, room and login tokens, which the
// deletion removed from Redis, B's untouched; and a login token of A's user
// once that user is disabled.
TEST_F(GoneHolderSweep, NoTokenOfAGoneSiteOrUserActsOnAnyRoute) {
  const std::string id = a_.idText();
  using controller::handler::TokenScope;
  const auto login_token = [this] {
    auto token = controller::handler::IssueToken(a_.account, TokenScope::kLogin, nullptr, a_.client_user.ID);
    EXPECT_TRUE(token.ok());
    AddSecret(*token);
    return *token;
  };
  const struct {
    const char* what;
    std::function<Reply()> remove;
  } rows[] = {
      {"site A deleted as an app",
       [&] {
         Exec("UPDATE rtc_company SET site_type = 2, parent_site_id = 1 WHERE site_id = " + id);
         return Call("GET", "/kelmoadmin/app/delete",
                     {{"appIds", fmt::format("[{}]", a_.company.ID)}, {"token", Token(root_account_)}});
       }},
      {"site A deleted on the console",
       [&] {
         auto root = Db().Table("rtc_user").Where("email = 'root@platform.example'").First<model::RtcUser>();
         EXPECT_TRUE(root.ok() && root->ID != 0);
         return Call("GET", "/kelmoadmin/cluster/site/del_site",
                     {{"company_id", std::to_string(a_.company.ID)}, {"session_id", Login(*root)}});
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    SeedWorld();
    const std::string login = login_token();
    const std::vector<std::string> b_before = SnapshotOf(b_);
    const Reply removed = row.remove();
    ASSERT_TRUE(removed.Ret() == 0 || removed.At("code") == 200) << removed.body;
    EXPECT_EQ(SnapshotOf(b_), b_before) << "the deletion of A touched B";
    for (const std::string& token : {a_.sdk_token, a_.room_token, login}) EXPECT_EQ(Redis({"EXISTS", token}), "0");
    Cluster().ClearCalls();
    ExpectEveryRouteRefuses(
        Access::kToken, {{"its SDK token", a_.sdk_token}, {"its room token", a_.room_token}, {"a login token", login}},
        40003, "access token invalid");
  }
  SCOPED_TRACE("a login token of A's user, the user disabled");
  SeedWorld();
  const std::string login = login_token();
  Exec("UPDATE rtc_user SET status = 1 WHERE id = " + std::to_string(a_.client_user.ID));
  ExpectEveryRouteRefuses(Access::kToken, {{"the login token", login}}, 40003, "access token invalid");
}

// Site A's console and client sessions once their users are disabled or
// deleted, or A is stopped or deleted.
TEST_F(GoneHolderSweep, NoSessionOfAGoneUserOrSiteActsOnAnyRoute) {
  const std::string id = a_.idText();
  const std::string users =
      "id IN (" + std::to_string(a_.console_user.ID) + ", " + std::to_string(a_.client_user.ID) + ")";
  const struct {
    const char* what;
    std::string sql;
  } rows[] = {
      {"the users disabled", "UPDATE rtc_user SET status = 1 WHERE " + users},
      {"the users deleted", "DELETE FROM rtc_user WHERE " + users},
      {"site A stopped", "UPDATE rtc_account SET status = 0 WHERE site_id = " + id},
      {"site A's company row deleted", "DELETE FROM rtc_company WHERE site_id = " + id},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    SeedWorld();
    Exec(row.sql);
    ExpectEveryRouteRefuses(Access::kSession,
                            {{"the console session", a_.console_session}, {"the client session", a_.client_session}},
                            10004, "session_id invalid or timeout");
  }
}

}  // namespace
}  // namespace kelmoadmin::testsupport
