// What the access filter takes for a token: a live hash field of the token's
// own name is not enough, the value must be a token's record (an account
// record with a numeric site). Any other hash that holds a field of its own
// name answers 40003 on every route that takes a token, those whose handler
// reads nothing of the token included, and changes nothing; the site's
// account token still passes.
#include <gtest/gtest.h>

#include <string>
#include <vector>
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

class TokenRecordSweep : public SweepSuite {};

TEST_F(TokenRecordSweep, OnlyATokenRecordPassesTheFilter) {
  // A room whose id is the name of the room-parameter hash: the client's
  // parameter read, open to anyone, caches its parameters there, under a
  // field of the hash's own name.
  const std::string kelmo = "/kelmoadmin/kelmo2api/v1";
  Reply made = Call("GET", "/kelmoadmin/sdkapi/v2/room/create",
                    {{"token", a_.sdk_token}, {"topic", "t"}, {"room_id", "room_params"}});
  ASSERT_EQ(made.Ret(), 0) << made.body;
  ASSERT_EQ(Call("GET", kelmo + "/room/get_room_params", {{"room_id", "room_params"}}).Ret(), 0);
  ASSERT_NE(Redis({"HGET", "room_params", "room_params"}), "");
  // Other hashes with such a field: a record that names a site but is no
  // account's, one of an account without a numeric site, and no object.
  const std::pair<std::string, std::string> forged[] = {
      {"zq-site-only", R"({"site_id":)" + a_.idText() + R"(,"user_number":3})"},
      {"zq-text-site", R"({"access_key":"ak","site_id":")" + a_.idText() + R"("})"},
      {"zq-no-site", R"({"access_key":"ak","secret_key":""})"},
      {"zq-list", fmt::format("[{}]", a_.idText())},
  };
  for (const auto& [name, value] : forged) Redis({"HSET", name, name, value});

  std::vector<std::string> refused{"room_params"};
  for (const auto& [name, value] : forged) refused.push_back(name);
  const std::vector<std::string> before_a = SnapshotOf(a_), before_b = SnapshotOf(b_);
  Cluster().ClearCalls();
  size_t requests = 0;
  for (const Route& r : RouteTable()) {
    if (r.access != Access::kToken) continue;
    for (std::string_view method : {"GET", "POST"}) {
      for (const std::string& token : refused) {
        SCOPED_TRACE(std::string(method) + " " + std::string(r.handler_name) + " " + FullPath(r) + " with " + token);
        Params p = ParamsNaming(a_, 0);
        p.emplace_back("token", token);
        Reply rep = Call(method, FullPath(r), p);
        ++requests;
        ASSERT_TRUE(rep.ok);
        EXPECT_FALSE(rep.passed_filter);
        EXPECT_EQ(rep.body, R"({"msg":"access token invalid","ret":40003})");
      }
    }
  }
  EXPECT_EQ(SnapshotOf(a_), before_a);
  EXPECT_EQ(SnapshotOf(b_), before_b);
  EXPECT_EQ(Cluster().CallCount(), 0u);
  EXPECT_EQ(a_.box->RequestCount() + b_.box->RequestCount(), 0u);

  // The site's account token, a token's record, passes on each of them.
  for (const Route& r : RouteTable()) {
    if (r.access != Access::kToken) continue;
    SCOPED_TRACE(std::string(r.handler_name) + " " + FullPath(r));
    Params p = ParamsNaming(a_, 0);
    p.emplace_back("token", a_.sdk_token);
    Reply rep = Call((r.methods & router::kGet) ? "GET" : "POST", FullPath(r), p);
    ++requests;
    CollectSecrets(rep);
    ASSERT_TRUE(rep.ok);
    EXPECT_TRUE(rep.passed_filter) << rep.body;
    RestoreCredentials(a_);
  }
  std::cout << requests << " requests\n";
}

}  // namespace
}  // namespace kelmoadmin::testsupport
