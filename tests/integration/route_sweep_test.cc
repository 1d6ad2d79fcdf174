// Sweeps over every registered route of the route table, so every route that
// joins the table is swept without a change here:
//  - access: each route and method without credentials, with a client
//    session, a console session, an SDK token, a room token and a login
//    token of the root site, against the access decision of its row;
//  - tenants: each route with site A's credentials and site B's ids in
//    every parameter that names an object; site B's rows and Redis entries
//    stay as they were, no answer holds its private values, no cluster
//    command or box request concerns it; the same with a login token of the
//    root site on every route that takes a token;
//  - secrets: logins and every route with secrets in their parameters; the
//    token records that /rpc/check_auth shows after every route, called
//    without proof of an account's secrets;
//  - the I/O threads: each route with credentials that pass its filter
//    keeps its I/O thread no longer than the stall bound, and no fiber waits
//    while it holds a lock.
// Each runs at debug level and ends with no secret of the run in the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "common/util.h"
#include "internal/controller/handler/password.h"
#include "internal/controller/router/route_table.h"
#include "platform/fiber/fiber.h"
#include "support/redis_procs.h"
#include "support/sweep_world.h"

namespace kelmoadmin::testsupport {
namespace {

using controller::router::Access;
using controller::router::AccessName;
using controller::router::FullPath;
using controller::router::Route;
using controller::router::RouteTable;
namespace router = controller::router;

enum class Cred { kNone, kClientSession, kConsoleSession, kSdkToken, kRoomToken, kRootLoginToken };
constexpr std::pair<Cred, const char*> kCreds[] = {
    {Cred::kNone, "no credentials"},
    {Cred::kClientSession, "client session"},
    {Cred::kConsoleSession, "console session"},
    {Cred::kSdkToken, "SDK token"},
    {Cred::kRoomToken, "room token"},
    {Cred::kRootLoginToken, "login token of the root site"},
};

bool TakesToken(Cred cred) {
  return cred == Cred::kSdkToken || cred == Cred::kRoomToken || cred == Cred::kRootLoginToken;
}

struct Refusal {
  std::int64_t code;
  const char* msg;
};
constexpr Refusal kNoToken{40002, "request params required"};
constexpr Refusal kBadToken{40003, "access token invalid"};
constexpr Refusal kNoSession{10004, "session_id invalid or timeout"};

bool Serves(const Route& r, std::string_view method) {
  return (method == "GET" && (r.methods & router::kGet)) || (method == "POST" && (r.methods & router::kPost));
}

// What the filter must do with the request: refuse it with this answer, or
// (nothing) let it through.
std::optional<Refusal> Expected(const Route& r, std::string_view method, Cred cred) {
  const bool get_or_post = method == "GET" || method == "POST";
  switch (r.access) {
    case Access::kExempt:
    case Access::kOpen:
      return std::nullopt;
    case Access::kToken:
      if (get_or_post && TakesToken(cred)) return std::nullopt;
      return kNoToken;
    case Access::kSession:
      if (method == "GET" && (cred == Cred::kClientSession || cred == Cred::kConsoleSession)) return std::nullopt;
      return kNoSession;
  }
  return std::nullopt;
}

void ExpectRefused(const Reply& r, const Refusal& want) {
  EXPECT_FALSE(r.passed_filter);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Ret(), want.code) << r.body;
  EXPECT_EQ(r.Msg(), want.msg) << r.body;
  EXPECT_TRUE(r.json.is_object() && r.json.get_object().size() == 2) << r.body;
}

std::string Route1(const Route& r) { return std::string(r.handler_name) + " " + FullPath(r); }

// The lines only before (-) and only after (+).
std::string Difference(const std::vector<std::string>& before, const std::vector<std::string>& after) {
  std::string out;
  for (const std::string& l : before)
    if (!std::binary_search(after.begin(), after.end(), l)) out += "  - " + l + "\n";
  for (const std::string& l : after)
    if (!std::binary_search(before.begin(), before.end(), l)) out += "  + " + l + "\n";
  return out;
}

class RouteSweep : public SweepSuite {
 protected:
  Params WithCred(Params p, const SweepSite& s, Cred cred) const {
    switch (cred) {
      case Cred::kNone:
        break;
      case Cred::kClientSession:
        p.emplace_back("session_id", s.client_session);
        break;
      case Cred::kConsoleSession:
        p.emplace_back("session_id", s.console_session);
        break;
      case Cred::kSdkToken:
        p.emplace_back("token", s.sdk_token);
        break;
      case Cred::kRoomToken:
        p.emplace_back("token", s.room_token);
        break;
      case Cred::kRootLoginToken:
        p.emplace_back("token", root_login_token_);
        break;
    }
    return p;
  }

  // After a request that acts for another site with site B's ids: no
  // cluster command and no box request concerns site B, and its rows and
  // Redis entries (now) are as in baseline (both seeded again when not).
  // Clears the recorded calls and requests and restores A's credentials.
  void ExpectSiteBUntouched(std::vector<std::string>& baseline, const std::vector<std::string>& now) {
    for (const RecordedCall& call : Cluster().Calls()) {
      const bool of_b = call.site_id == b_.idText() || call.room_id == b_.idText() || call.box_code == b_.idText() ||
                        call.req.find(b_.marker) != std::string::npos;
      EXPECT_FALSE(of_b) << "a cluster command for site B: site " << call.site_id << ", room " << call.room_id
                         << ", box " << call.box_code << ": " << call.req;
    }
    Cluster().ClearCalls();
    EXPECT_EQ(b_.box->RequestCount(), 0u) << "site B's box was asked: " << b_.box->Requests().front().target;
    if (now != baseline) {
      ADD_FAILURE() << "site B's rows or Redis entries changed:\n" << Difference(baseline, now);
      SeedWorld();
      baseline = SnapshotOf(b_);
    }
    b_.box->ClearRequests();
    RestoreCredentials(a_);
  }

  void ExpectStillServing() {
    Reply r = Call("GET", "/kelmoadmin/kelmo2api/v1/system/get_version", {});
    EXPECT_TRUE(r.ok && r.status == 200 && r.passed_filter) << r.status << " " << r.body;
  }
};

TEST_F(RouteSweep, EveryRouteAnswersItsAccessDecision) {
  const auto start = std::chrono::steady_clock::now();
  size_t requests = 0;
  for (const Route& r : RouteTable()) {
    const std::string path = FullPath(r);
    for (std::string_view method : {"GET", "POST", "PUT"}) {
      for (const auto& [cred, cred_name] : kCreds) {
        SCOPED_TRACE(std::string(method) + " " + Route1(r) + " with " + cred_name);
        RestoreCredentials(a_);
        Reply rep = Call(method, path, WithCred(ParamsNaming(a_, 0), a_, cred));
        ++requests;
        CollectSecrets(rep);
        ASSERT_TRUE(rep.ok) << "no complete answer";
        if (auto refusal = Expected(r, method, cred)) {
          ExpectRefused(rep, *refusal);
          continue;
        }
        EXPECT_TRUE(rep.passed_filter) << rep.body;
        if (!Serves(r, method)) {
          EXPECT_EQ(rep.status, 404) << rep.body;
          continue;
        }
        EXPECT_LT(rep.status, 500) << rep.body;
        // A room token passes the filter (it is live) but acts on nothing.
        if (r.access == Access::kToken && cred == Cred::kRoomToken) {
          EXPECT_NE(rep.Ret(), 0) << rep.body;
          EXPECT_FALSE(rep.At("code").is_int64() && rep.At("code").get_int64() == 200) << rep.body;
        }
        // The application API serves account tokens only, never the login
        // token any user of the root site has.
        if (r.group == router::kKelmoAdminGroup && r.access == Access::kToken && cred == Cred::kRootLoginToken) {
          EXPECT_EQ(rep.Ret(), 40003) << rep.body;
          EXPECT_EQ(rep.Msg(), "access token invalid") << rep.body;
        }
        // Console routes want a console role of the session user.
        if (r.group == router::kAdminGroup && r.access == Access::kSession && cred == Cred::kClientSession) {
          EXPECT_EQ(rep.Ret(), 10302) << rep.body;
          EXPECT_EQ(rep.Msg(), "no  access rights") << rep.body;
        }
      }
    }
    // The internal group answers only sources inside "internalNetworks".
    if (r.group == router::kKelmoInternalGroup) {
      SCOPED_TRACE(Route1(r) + " from outside the internal networks");
      ExpectRefused(Call("GET", path, {}, "127.0.0.2"), kBadToken);
      ++requests;
    }
  }
  ExpectStillServing();
  std::cout << requests << " requests over " << RouteTable().size() << " routes in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()
            << " ms\n";
}

// What of site B a reply shows: with `all`, any value of its rows; else its
// secrets and private values. Its tokens and sessions either way.
std::string ShownOf(const SweepSite& b, const std::string& body, bool all) {
  std::vector<std::string> values{b.sdk_token, b.room_token, b.console_session, b.client_session};
  if (all) {
    values.push_back(b.marker);
  } else {
    values.push_back(b.marker + "-" + std::string(kSecretMarker));
    values.push_back(b.marker + "-" + std::string(kPrivateMarker));
  }
  for (const std::string& v : values)
    if (body.find(v) != std::string::npos) return v;
  return "";
}

// Routes with a caller (a token or a session) act for site A (an SDK token,
// and a console session of a site administrator without bit 8, neither of
// the root site 1) on ids of site B: nothing of site B may be shown, changed
// or commanded. Routes without a caller (exempt and open paths, the
// internal group of the platform's own services) are asked from outside the
// internal networks, as anyone on the network could: they may show no
// secret or private value of site B; what they change of it (they act by
// the ids they are given, for whoever asks) is listed, not failed.
TEST_F(RouteSweep, NoRouteReachesAnotherSite) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> baseline = SnapshotOf(b_);
  ASSERT_FALSE(baseline.empty());
  size_t requests = 0;
  for (const Route& r : RouteTable()) {
    const std::string path = FullPath(r);
    const std::string_view method = (r.methods & router::kGet) ? "GET" : "POST";
    const bool caller = r.access == Access::kToken || r.access == Access::kSession;
    const std::string_view source = caller ? "" : "127.0.0.2";
    for (int variant = 0; variant < kVariants; ++variant) {
      SCOPED_TRACE(std::string(method) + " " + Route1(r) + " with site " + b_.idText() + "'s ids, variant " +
                   std::to_string(variant));
      Params p = ParamsNaming(b_, variant);
      p.emplace_back("token", a_.sdk_token);
      p.emplace_back("session_id", a_.console_session);
      Reply rep = Call(method, path, p, source);
      ++requests;
      CollectSecrets(rep);
      ASSERT_TRUE(rep.ok) << "no complete answer";
      EXPECT_LT(rep.status, 500) << rep.body;
      const std::string shown = ShownOf(b_, rep.body, caller);
      EXPECT_EQ(shown, "") << "the answer shows site B's " << shown << ": " << rep.body;

      std::vector<std::string> now = SnapshotOf(b_);
      if (!caller) {
        if (now != baseline) {
          std::cout << "note: " << Route1(r) << " (" << AccessName(r.access) << ") changed site B:\n"
                    << Difference(baseline, now);
          SeedWorld();
          baseline = SnapshotOf(b_);
        }
        Cluster().ClearCalls();
        b_.box->ClearRequests();
        RestoreCredentials(a_);
        continue;
      }
      ExpectSiteBUntouched(baseline, now);
    }
  }
  ExpectStillServing();
  std::cout << requests << " requests over " << RouteTable().size() << " routes in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()
            << " ms\n";
}

// A login token of the root site (the client login gives one to any user of
// it) has none of the root site's reach: on every route that takes a token
// (the SDK and application routes, and the open client routes that accept
// one as the caller's credential), with site B's ids, nothing of site B is
// shown, changed or commanded.
TEST_F(RouteSweep, ALoginTokenOfTheRootSiteReachesNoOtherSite) {
  const std::string_view open_with_token[] = {
      "/room/invite_device",   "/live/createUserLive",           "/live/destroyLive",
      "/live/getLiveByRoomId", "/liver/get_default_publish_url", "/liver/get_liver_server_addr"};
  std::vector<std::string> baseline = SnapshotOf(b_);
  size_t requests = 0;
  for (const Route& r : RouteTable()) {
    const bool open_route =
        r.group == router::kKelmoGroup &&
        std::find(std::begin(open_with_token), std::end(open_with_token), r.path) != std::end(open_with_token);
    if (r.access != Access::kToken && !open_route) continue;
    // The open reads show a room's play addresses to anyone.
    const bool open_read = open_route && (r.path.starts_with("/live/getLive") || r.path.starts_with("/liver/"));
    const std::string_view method = (r.methods & router::kGet) ? "GET" : "POST";
    for (int variant = 0; variant < kVariants; ++variant) {
      SCOPED_TRACE(std::string(method) + " " + Route1(r) + " with site " + b_.idText() + "'s ids, variant " +
                   std::to_string(variant));
      Params p = ParamsNaming(b_, variant);
      p.emplace_back("token", root_login_token_);
      Reply rep = Call(method, FullPath(r), p);
      ++requests;
      CollectSecrets(rep);
      ASSERT_TRUE(rep.ok) << "no complete answer";
      EXPECT_LT(rep.status, 500) << rep.body;
      const std::string shown = ShownOf(b_, rep.body, !open_read);
      EXPECT_EQ(shown, "") << "the answer shows site B's " << shown << ": " << rep.body;
      ExpectSiteBUntouched(baseline, SnapshotOf(b_));
    }
  }
  ExpectStillServing();
  std::cout << requests << " requests with the root site's login token\n";
}

// A plain user (role 1, what AddUser gives) of site A on every route, as any
// of the site's users could try: the site's company, API accounts and client
// versions stay as they were, and no answer shows the site's keys or the
// accounts' passwords (they would let the user mint the site's tokens or hold
// its console).
TEST_F(RouteSweep, APlainUserNeitherChangesNorSeesItsSitesKeys) {
  auto company_rows = [&] {
    std::vector<std::string> rows;
    for (std::string& line : SnapshotOf(a_))
      for (std::string_view table : {"rtc_company: ", "rtc_account: ", "rtc_client_version: "})
        if (line.starts_with(table)) rows.push_back(line);
    return rows;
  };
  std::vector<std::string> baseline = company_rows();
  ASSERT_FALSE(baseline.empty());
  auto company = Db().Raw("SELECT * FROM rtc_company WHERE site_id = ?", a_.id).First<model::RtcCompany>();
  ASSERT_TRUE(company.ok() && !company->RoomSecretKey.empty());
  const std::string keys[] = {a_.account.SecretKey, a_.account.Password, company->RoomSecretKey};
  size_t requests = 0;
  for (const Route& r : RouteTable()) {
    const std::string path = FullPath(r);
    for (std::string_view method : {"GET", "POST"}) {
      if (!Serves(r, method)) continue;
      for (int variant = 0; variant < kVariants; ++variant) {
        SCOPED_TRACE(std::string(method) + " " + Route1(r) + " with a plain user's session, variant " +
                     std::to_string(variant));
        Params p = ParamsNaming(a_, variant);
        p.emplace_back("session_id", a_.client_session);
        Reply rep = Call(method, path, p);
        ++requests;
        CollectSecrets(rep);
        ASSERT_TRUE(rep.ok) << "no complete answer";
        EXPECT_LT(rep.status, 500) << rep.body;
        for (const std::string& key : keys)
          EXPECT_EQ(rep.body.find(key), std::string::npos) << "the answer shows " << key << ": " << rep.body;
        if (std::vector<std::string> now = company_rows(); now != baseline) {
          ADD_FAILURE() << "site A's company, accounts or versions changed:\n" << Difference(baseline, now);
          SeedWorld();
          baseline = company_rows();
        }
        Cluster().ClearCalls();
        RestoreCredentials(a_);
      }
    }
  }
  ExpectStillServing();
  std::cout << requests << " requests over " << RouteTable().size() << " routes\n";
}

// Secrets at work: the logins of a client user, a console user, an SDK and
// an application account succeed, then every route runs for site A with
// secrets in its parameters (passwords, keys, URL credentials) and the
// answers' own tokens and sessions join the secrets of the run.
TEST_F(RouteSweep, NoSecretReachesTheLog) {
  const std::string digest = common::GetMd5(std::string(kSecretMarker) + "-login");
  AddSecret(digest);
  const std::string stored = controller::handler::HashPassword(digest);
  AddSecret(stored);
  // Bound, so the statement log could not show it anyway.
  ASSERT_TRUE(Db().Exec("UPDATE rtc_user SET password = ? WHERE site_id = ?", stored, a_.id).ok());

  const std::string kelmo = "/kelmoadmin/kelmo2api/v1", cluster = "/kelmoadmin/cluster";
  struct Login {
    std::string path;
    Params params;
  };
  const Login logins[] = {
      {kelmo + "/auth/login", {{"email", a_.console_user.Email}, {"password", digest}}},
      {cluster + "/admin/login", {{"email", a_.console_user.Email}, {"password", digest}}},
      {"/kelmoadmin/sdkapi/v2/app/get_token",
       {{"access_key", a_.account.AccessKey}, {"secret_key", a_.account.SecretKey}}},
      {"/kelmoadmin/app/get_token", {{"accessKey", a_.account.AccessKey}, {"secretKey", a_.account.SecretKey}}},
  };
  AddSecret(a_.account.SecretKey);
  for (const Login& l : logins) {
    for (std::string_view method : {"GET", "POST"}) {
      SCOPED_TRACE(std::string(method) + " " + l.path);
      Reply rep = Call(method, l.path, l.params);
      ASSERT_TRUE(rep.ok);
      EXPECT_LT(rep.status, 500);
      CollectSecrets(rep);
    }
  }
  for (const Route& r : RouteTable()) {
    const std::string path = FullPath(r);
    for (std::string_view method : {"GET", "POST"}) {
      if (!Serves(r, method)) continue;
      for (int variant = 0; variant < kVariants; ++variant) {
        SCOPED_TRACE(std::string(method) + " " + Route1(r));
        Params p = ParamsNaming(a_, variant);
        p.emplace_back("token", a_.sdk_token);
        p.emplace_back("session_id", a_.console_session);
        Reply rep = Call(method, path, p);
        ASSERT_TRUE(rep.ok);
        EXPECT_LT(rep.status, 500) << rep.body;
        CollectSecrets(rep);
        RestoreCredentials(a_);
      }
    }
  }
  ExpectStillServing();
}

// The platform's services read a token's record back through /rpc/check_auth
// (from inside the internal networks, where clients may sit too). Room
// tokens (anyone gets one) and login tokens (any user of a site gets one)
// come from holders who never proved the account's secrets: every route is
// called as anyone, with a client session, a room token and a login token,
// beside the log-in of a client user and the anonymous room-token routes
// of site A and of the root site; then no token record check_auth shows,
// save the account tokens seeded for the sweep, holds a secret key or an
// account password.
TEST_F(RouteSweep, NoTokenRecordShowsSecretsItsHolderNeverProved) {
  // Site A's company names its account and the client user is active, so
  // the log-in finds both.
  ASSERT_TRUE(Db().Exec("UPDATE rtc_company SET room_access_key = ?, room_secret_key = ? WHERE site_id = ?",
                        a_.account.AccessKey, a_.account.SecretKey, a_.id)
                  .ok());
  const std::string digest = common::GetMd5(std::string(kSecretMarker) + "-client");
  AddSecret(digest);
  ASSERT_TRUE(Db().Exec("UPDATE rtc_user SET password = ?, status = 0 WHERE id = ?",
                        controller::handler::HashPassword(digest), a_.client_user.ID)
                  .ok());
  const std::string kelmo = "/kelmoadmin/kelmo2api/v1";
  const struct {
    std::string path;
    Params params;
    const char* token_member;
  } issuers[] = {
      {kelmo + "/auth/login", {{"email", a_.client_user.Email}, {"password", digest}}, "room_token"},
      {kelmo + "/auth/get_room_token", {{"room_id", a_.idText()}}, "room_token"},
      {kelmo + "/user/get_app_scheme", {{"site_id", a_.idText()}}, "token"},
      {kelmo + "/user/get_app_scheme", {{"site_id", "1"}}, "token"},
  };
  for (const auto& issuer : issuers) {
    SCOPED_TRACE(issuer.path);
    Reply rep = Call("GET", issuer.path, issuer.params);
    CollectSecrets(rep);
    ASSERT_EQ(rep.Ret(), 0) << rep.body;
    ASSERT_TRUE(rep.At(issuer.token_member).is_string()) << rep.body;
    AddSecret(std::string(rep.At(issuer.token_member).as_string()));
  }
  size_t requests = 0;
  for (const Route& r : RouteTable()) {
    const std::string_view method = (r.methods & router::kGet) ? "GET" : "POST";
    for (Cred cred : {Cred::kNone, Cred::kClientSession, Cred::kRoomToken, Cred::kRootLoginToken}) {
      SCOPED_TRACE(std::string(method) + " " + Route1(r));
      Reply rep = Call(method, FullPath(r), WithCred(ParamsNaming(a_, 0), a_, cred));
      ++requests;
      CollectSecrets(rep);
      ASSERT_TRUE(rep.ok) << "no complete answer";
      RestoreCredentials(a_);
    }
  }

  // Every token record in Redis: a hash whose one field is its key.
  constexpr const char* kTokens = R"lua(
local out = {}
for _, k in ipairs(redis.call('KEYS', '*')) do
  if redis.call('TYPE', k).ok == 'hash' and redis.call('HEXISTS', k, k) == 1 then out[#out + 1] = k end
end
return out
)lua";
  auto tokens = Command(RedisAddr(), {"EVAL", kTokens, "0"});
  ASSERT_TRUE(tokens.ok() && tokens->type == redislib::Reply::Type::kArray);
  const std::set<std::string> proved{a_.sdk_token, b_.sdk_token};
  size_t shown = 0;
  for (const auto& e : tokens->elements) {
    const std::string& token = e.str;
    if (proved.count(token)) continue;
    AddSecret(token);
    Reply rep = Call("GET", "/rpc/check_auth", {{"access_token", token}});
    ASSERT_EQ(rep.status, 200) << rep.body;
    ASSERT_TRUE(rep.At("account").is_object()) << rep.body;
    const boost::json::object& account = rep.At("account").get_object();
    ++shown;
    EXPECT_EQ(account.at("secret_key"), "") << rep.body;
    EXPECT_EQ(account.at("password"), "") << rep.body;
    EXPECT_EQ(rep.body.find(kSecretMarker), std::string::npos) << rep.body;
  }
  // The seeded room and login tokens, and at least one of each issuer.
  EXPECT_GE(shown, 3 + std::size(issuers));
  ExpectStillServing();
  std::cout << requests << " requests, " << shown << " token records read back\n";
}

// A session whose record names no user (an "id" of 0) is no session,
// whatever roles it lists: the access filter refuses it on every console
// route, and nothing of either site changes.
TEST_F(RouteSweep, NoConsoleRouteServesASessionWithoutAUser) {
  const std::string session = SessionWithText(R"({"id":0,"site_id":)" + a_.idText() + R"(,"is_company_admin":8})");
  const std::vector<std::string> before_a = SnapshotOf(a_), before_b = SnapshotOf(b_);
  for (const Route& r : RouteTable()) {
    if (r.group != router::kAdminGroup || r.access != Access::kSession) continue;
    SCOPED_TRACE(Route1(r));
    Params p = ParamsNaming(a_, 0);
    p.emplace_back("session_id", session);
    Reply rep = Call((r.methods & router::kGet) ? "GET" : "POST", FullPath(r), p);
    ASSERT_TRUE(rep.ok);
    EXPECT_EQ(rep.Ret(), 10004) << rep.body;
    EXPECT_FALSE(rep.passed_filter);
    EXPECT_EQ(SnapshotOf(a_), before_a);
    EXPECT_EQ(SnapshotOf(b_), before_b);
    EXPECT_EQ(Cluster().CallCount(), 0u);
    EXPECT_EQ(a_.box->RequestCount() + b_.box->RequestCount(), 0u);
  }
}

// A room pin of another site than its room's steers nothing: with site B's
// pin on site A's room, no route called with A's credentials and ids sends
// a command to B's box or asks B's box anything.
TEST_F(RouteSweep, NoForeignPinSteersARoom) {
  auto place_foreign_pin = [&] {
    if (Count("rtc_room", "room_id = '" + a_.idText() + "'") == 0) SeedWorld();
    Exec("DELETE FROM rtc_cluster_room_box WHERE room_id = '" + a_.idText() + "' OR device_addr = '" + a_.idText() +
         "'");
    Exec("INSERT INTO rtc_cluster_room_box (rid, room_id, box_code, site_id, device_addr) VALUES (" + a_.idText() +
         ", '" + a_.idText() + "', '" + b_.idText() + "', " + b_.idText() + ", '" + a_.idText() + "')");
    RestoreCredentials(a_);
    Cluster().ClearCalls();
    b_.box->ClearRequests();
  };
  size_t requests = 0;
  for (const Route& r : RouteTable()) {
    const std::string_view method = (r.methods & router::kGet) ? "GET" : "POST";
    for (int variant = 0; variant < kVariants; ++variant) {
      SCOPED_TRACE(std::string(method) + " " + Route1(r) + ", variant " + std::to_string(variant));
      place_foreign_pin();
      Params p = ParamsNaming(a_, variant);
      p.emplace_back("token", a_.sdk_token);
      p.emplace_back("session_id", a_.console_session);
      Reply rep = Call(method, FullPath(r), p);
      ++requests;
      CollectSecrets(rep);
      ASSERT_TRUE(rep.ok);
      for (const RecordedCall& call : Cluster().Calls())
        EXPECT_NE(call.box_code, b_.idText()) << "a command at site B's box: " << call.req;
      EXPECT_EQ(b_.box->RequestCount(), 0u) << "site B's box was asked: " << b_.box->Requests().front().target;
    }
  }
  std::cout << requests << " requests with a foreign pin\n";
}

// A slice over the bound holds up every connection of its I/O thread: a
// blocking call or CPU-heavy work in a fiber or an inline handler. A slice
// can also be long because the machine took the thread away for a moment;
// a route stalls its thread when it does so on each of its calls.
TEST_F(RouteSweep, NoRouteKeepsItsIOThread) {
  namespace fiber = platform::fiber;
  std::mutex mu;
  std::map<std::string, int> stalled;  // "METHOD /path" of the slice
  fiber::SetStallHook([&](std::string_view what, fiber::Clock::duration) {
    std::lock_guard lock(mu);
    ++stalled[std::string(what)];
  });
  const uint64_t locked = fiber::LockedSuspends();
  // Each served method of each route, with credentials its filter lets pass.
  std::map<std::string, std::pair<std::string, Params>> calls;
  for (const Route& r : RouteTable()) {
    Cred cred = Cred::kNone;
    if (r.access == Access::kToken) cred = Cred::kSdkToken;
    if (r.access == Access::kSession)
      cred = r.group == router::kAdminGroup ? Cred::kConsoleSession : Cred::kClientSession;
    for (std::string_view method : {"GET", "POST"}) {
      if (!Serves(r, method) || (r.access == Access::kSession && method != "GET")) continue;
      calls[std::string(method) + " " + FullPath(r)] = {std::string(method), WithCred(ParamsNaming(a_, 0), a_, cred)};
    }
  }
  auto run = [&](const std::string& label) {
    const auto& [method, params] = calls.at(label);
    RestoreCredentials(a_);
    (void)Call(method, label.substr(method.size() + 1), params);
  };
  for (const auto& [label, call] : calls) run(label);
  std::map<std::string, int> suspects;
  {
    std::lock_guard lock(mu);
    suspects.swap(stalled);
  }
  for (int round = 0; round < 3 && !suspects.empty(); ++round) {
    for (const auto& [label, n] : suspects)
      if (calls.count(label)) run(label);
    std::lock_guard lock(mu);
    std::map<std::string, int> again;
    for (const auto& [label, n] : suspects)
      if (stalled.count(label)) again[label] = n + stalled[label];
    stalled.clear();
    suspects.swap(again);
  }
  fiber::SetStallHook(nullptr);
  std::string list;
  for (const auto& [label, n] : suspects) list += "  " + label + "\n";
  EXPECT_TRUE(suspects.empty()) << "routes that kept their I/O thread past "
                                << std::chrono::duration_cast<std::chrono::milliseconds>(fiber::StallBound()).count()
                                << " ms on every call:\n"
                                << list;
  EXPECT_EQ(fiber::LockedSuspends(), locked) << "a fiber waited while its thread held a lock";
}

}  // namespace
}  // namespace kelmoadmin::testsupport
