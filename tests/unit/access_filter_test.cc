// The access filter on the real engine over loopback HTTP, with the token and
// session checks answered by the test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "config/config.h"
#include "internal/controller/router/route_table.h"
#include "internal/controller/router/router.h"
#include "log/log.h"
#include "platform/http/mux.h"
#include "support/access_reference.h"
#include "support/config_override.h"
#include "support/http_fixture.h"

namespace kelmoadmin::controller::router {
namespace {

using testsupport::Get;
using testsupport::Post;
using testsupport::RawExchange;

// The refusals are compared as whole bodies, so the order of the keys and the exact message count
// as well as the code.
constexpr const char* k40002 = R"({"msg":"request params required","ret":40002})";
constexpr const char* k40003 = R"({"msg":"access token invalid","ret":40003})";
constexpr const char* k10004 = R"({"msg":"session_id invalid or timeout","ret":10004})";
constexpr const char* k10001 = R"({"msg":"args required","ret":10001})";
// What the probe engine (the filter in front of no routes) answers for a
// request the filter lets through.
constexpr const char* kPassed = "404 page not found";

// Runs two engines with the same checks: the service's own router behind server_, and the bare
// filter behind probe_server_. Tests of decisions ask the probe, where a passed request ends in
// the 404 text; tests of handlers and of the log ask the router. The log directory is shared by
// the whole suite, so a test that reads it also sees the lines of the tests before it.
class FilterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes that run at the same time out of each other's log
    // directory.
    log_dir_ = new std::string(std::filesystem::temp_directory_path() / ("filter_log_" + std::to_string(getpid())));
    std::filesystem::create_directories(*log_dir_);
    ASSERT_TRUE(log::Init("release", *log_dir_, "t", log::kStdLayout, "").ok());
  }
  static void TearDownTestSuite() {
    (void)log::Init("release", "", "", log::kStdLayout, "");
    // The directory goes only after the log was initialised again without it.
    std::filesystem::remove_all(*log_dir_);
    delete log_dir_;
  }

  // Three token values matter in the tests: "live-token" has a proper record, "room_params" finds
  // a hash that lacks a token's fields, and others find nothing. The filter must answer the last
  // two alike, with 40003.
  FilterTest() {
    AccessChecks checks;
    checks.token_record = [](const std::string& t) -> std::optional<std::string> {
      if (t == "live-token") return R"({"access_key":"ak1","site_id":1})";
      // Live, but no token's record: another hash with a field of its name.
      if (t == "room_params") return R"({"room_type":1})";
      return std::nullopt;
    };
    checks.valid_session = [](const std::string& s) { return s == "live-session"; };
    // The tests connect over loopback, so their requests count as internal and the internal group
    // is open to them.
    checks.internal_source = [](std::string_view ip) { return ip == "127.0.0.1"; };
    engine_ = Router(checks);
    mux_.Mount(engine_.get());
    server_ = std::make_unique<testsupport::TestServer>(mux_.Handler());
    // The filter's decisions are read off a probe that runs the same filter
    // in front of no routes, so they do not depend on which handlers the
    // route table holds.
    probe_ = std::make_unique<platform::http::Engine>();
    probe_->Use(filter(checks));
    probe_mux_.Mount(probe_.get());
    probe_server_ = std::make_unique<testsupport::TestServer>(probe_mux_.Handler());
  }

  // Joins all files of the directory in whatever order the iterator gives them, so callers should
  // look for text within one line and not rely on the order of lines in different files.
  static std::string LogText() {
    // The writer thread writes the file; what was logged so far first.
    log::Flush();
    std::string all;
    for (const auto& f : std::filesystem::directory_iterator(*log_dir_)) {
      std::ifstream in(f.path());
      std::stringstream ss;
      ss << in.rdbuf();
      all += ss.str();
    }
    return all;
  }

  static inline std::string* log_dir_ = nullptr;
  // The order of these members matters. They are destroyed in reverse, so each server goes before
  // the mux whose handler it runs, and each mux before the engine mounted in it.
  std::unique_ptr<platform::http::Engine> engine_;
  platform::http::Mux mux_;
  std::unique_ptr<testsupport::TestServer> server_;
  std::unique_ptr<platform::http::Engine> probe_;
  platform::http::Mux probe_mux_;
  std::unique_ptr<testsupport::TestServer> probe_server_;
};

// Each case sends one raw request and compares the whole answer. The cases pin where a credential
// is read: an SDK POST takes its token from the body alone, so a live token in the query still
// gives 40002, and a PUT has none at all. A client POST is refused with 10004 even with a live
// session in both places, but a body that cannot be parsed gives 10001 instead.
TEST_F(FilterTest, DecisionTable) {
  const std::string form = "application/x-www-form-urlencoded";
  const std::string sdk = "/kelmoadmin/sdkapi/v2/room/close";
  const std::string client = "/kelmoadmin/kelmo2api/v1/room/list";
  struct Case {
    const char* name;
    std::string request;
    std::string body;
  } cases[] = {
      // SDK group
      {"sdk GET without token", Get(sdk), k40002},
      {"sdk GET with a dead token", Get(sdk + "?token=dead"), k40003},
      {"sdk GET with a live token", Get(sdk + "?token=live-token"), kPassed},
      {"sdk GET with a live hash that is no token's record", Get(sdk + "?token=room_params"), k40003},
      {"sdk POST token in body", Post(sdk, form, "token=live-token"), kPassed},
      {"sdk POST token only in query", Post(sdk + "?token=live-token", form, "a=1"), k40002},
      {"sdk POST malformed body", Post(sdk, form, "token=%zz"), k40002},
      {"sdk POST multipart token",
       Post(sdk, "multipart/form-data; boundary=b",
            "--b\r\nContent-Disposition: form-data; name=\"token\"\r\n\r\nlive-token\r\n--b--\r\n"),
       kPassed},
      {"sdk PUT has no token", "PUT " + sdk + "?token=live-token HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n",
       k40002},
      {"sdk token issue path", Get("/kelmoadmin/sdkapi/v2/app/get_token"), kPassed},
      {"sdk unknown path still checked", Get("/kelmoadmin/sdkapi/v2/nothing"), k40002},
      // client and console groups
      {"client GET without session", Get(client), k10004},
      {"client GET with a dead session", Get(client + "?session_id=old"), k10004},
      {"client GET with a live session", Get(client + "?session_id=live-session"), kPassed},
      {"client POST is refused", Post(client + "?session_id=live-session", form, "session_id=live-session"), k10004},
      {"client POST with a malformed body", Post(client, form, "a=%"), k10001},
      {"client exempt log-in", Get("/kelmoadmin/kelmo2api/v1/auth/login"), kPassed},
      {"console exempt log-in", Get("/kelmoadmin/cluster/admin/login"), kPassed},
      {"console unknown path without session", Get("/kelmoadmin/cluster/no/such"), k10004},
      {"console unknown path with session", Get("/kelmoadmin/cluster/no/such?session_id=live-session"), kPassed},
      // an escaped spelling is decided on its decoded path
      {"escaped console path", Get("/kelmoadmin/clu%73ter/site/get"), k10004},
      {"escaped sdk path", Get("/kelmoadmin/sdk%61pi/v2/room/close"), k40002},
      {"escaped exempt path still exempt", Get("/kelmoadmin/cluster/admin/log%69n"), kPassed},
      // application API
      {"app without token", Get("/kelmoadmin/app/create"), k40002},
      {"app with a live token", Post("/kelmoadmin/app/create", form, "token=live-token"), kPassed},
      {"app with a live hash that is no token's record", Post("/kelmoadmin/app/create", form, "token=room_params"),
       k40003},
      {"app token issue path", Get("/kelmoadmin/app/get_token"), kPassed},
      // open paths
      {"internal group is open", Get("/kelmoadmin/kelmo/api/stream/update_convered_info"), kPassed},
      {"rtc room is open", Get("/kelmoadmin/rtc/room/get"), kPassed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = RawExchange(probe_server_->port(), c.request);
    ASSERT_TRUE(res.ok);
    EXPECT_EQ(res.body, c.body);
    // A refusal is an ordinary 200 answer with the code in its body; only a request that got
    // through the filter meets the 404 of the empty engine.
    EXPECT_EQ(res.status, c.body == kPassed ? 404 : 200);
  }
  // The service's own engine puts the filter in front of its handlers.
  auto exempt = RawExchange(server_->port(), Get("/kelmoadmin/cluster/box/get_master_port"));
  // With no session sent, the exempt path reaches its real handler, whose answer shows the
  // configured host and an empty port. The next request, to a path that needs a session, is
  // stopped before any handler.
  EXPECT_EQ(exempt.body, R"({"master_port":"test.local:","msg":"success","ret":0})");
  EXPECT_EQ(RawExchange(server_->port(), Get(client)).body, k10004);
}

// What the filter did with one request, read off its answer and the checks
// it asked.
enum class Seen { kPassed, kToken, kSession, kInternalOnly };

// Comparing names instead of enum values makes a failed sweep print words. The "?" is reached only
// by a value outside the enum.
const char* SeenName(Seen s) {
  switch (s) {
    case Seen::kPassed:
      return "passed unchecked";
    case Seen::kToken:
      return "token check";
    case Seen::kSession:
      return "session check";
    case Seen::kInternalOnly:
      return "refused outside the internal networks";
  }
  return "?";
}

// The filter in front of no routes, with checks that find nothing live, so
// every request it checks is refused and every request it lets through
// reaches on_pass.
class FilterProbe {
 public:
  // The checks capture this and live on in engine_, so a probe must stay where it was built: a
  // copy or a move would leave them writing to the old object.
  FilterProbe() {
    AccessChecks checks;
    // Counting the lookups lets Serve tell two refusals with the same code 40003 apart: one after
    // a token was looked up, one before.
    checks.token_record = [this](const std::string&) -> std::optional<std::string> {
      ++token_asks_;
      return std::nullopt;
    };
    checks.valid_session = [](const std::string&) { return false; };
    checks.internal_source = [this](std::string_view) { return internal_; };
    checks.on_pass = [this](platform::http::Context&) { passed_ = true; };
    engine_.Use(filter(checks));
  }

  // Takes effect from the next request without a new engine, because the check reads internal_
  // each time it is asked.
  void SetInternal(bool internal) { internal_ = internal; }

  // The decoded path the filter saw, and what it did.
  std::pair<std::string, std::optional<Seen>> Serve(const std::string& method, const std::string& target) {
    const std::string form = "application/x-www-form-urlencoded";
    std::string sent = target;
    std::string body;
    if (method == "GET") {
      // Some variants already carry a query, and then the credentials must be joined with "&":
      // "/a?x=1" becomes "/a?x=1&token=t&session_id=s". Both are sent each time, as the caller
      // does not know which one the path calls for.
      sent += (target.find('?') == std::string::npos ? "?" : "&") + std::string("token=t&session_id=s");
    } else if (method == "POST") {
      body = "token=t&session_id=s";
    }
    // "POST malformed" is a method name of this test only. It is sent as POST with "%zz", which is
    // no valid escape, so parsing the form fails.
    const bool malformed = method == "POST malformed";
    if (malformed) body = "token=%zz";
    auto c = testsupport::MakeContext(malformed ? "POST" : method, sent, {{"Content-Type", form}}, body);
    // The engine serves the whole sweep, so what the checks noted for the last request must be
    // cleared before this one.
    token_asks_ = 0;
    passed_ = false;
    engine_.Serve(*c);
    if (passed_) return {c->Path(), Seen::kPassed};
    const std::string& answer = c->response().body();
    // The closing brace makes the match cover the whole number and relies on "ret" being the last
    // key of the answer.
    auto is = [&](const char* code) { return answer.find(std::string("\"ret\":") + code + "}") != std::string::npos; };
    // Must come before the next test, which takes any 40003 for a token check. No lookup was made
    // here, so the source address alone decided.
    if (is("40003") && token_asks_ == 0) return {c->Path(), Seen::kInternalOnly};
    // 40002 is the token check finding no token to look up, as for PUT; below, 10001 is the
    // session check failing to parse a form. Both show which check ran just as well as a refused
    // credential does.
    if (is("40002") || is("40003")) return {c->Path(), Seen::kToken};
    if (is("10004") || is("10001")) return {c->Path(), Seen::kSession};
    // An answer with none of the known codes is no decision; the caller stops the test on it.
    return {c->Path(), std::nullopt};
  }

 private:
  platform::http::Engine engine_;
  int token_asks_ = 0;
  bool passed_ = false;
  bool internal_ = true;
};

// Spellings of a path that the filter may decide apart from it: longer and
// shorter, other case, escaped, with doubled, dotted or escaped slashes, with
// a query, with characters the decoder lets through.
std::vector<std::string> Variants(const std::string& p) {
  // Changes from the given index to the end. The cast to unsigned char is needed because toupper
  // is undefined for negative values.
  auto upper = [](std::string s, size_t from) {
    for (size_t i = from; i < s.size(); ++i) s[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
    return s;
  };
  // The path must hold a slash: without one the substr(last) calls below would throw.
  const size_t last = p.find_last_of('/');
  std::string escaped, slashes;
  for (size_t i = 0; i < p.size(); ++i) {
    // Two opposite spellings. For "/a/b", escaped is "/%61/%62", with the slashes kept, and
    // slashes is "/a%2Fb", where only the leading slash stays plain.
    escaped += p[i] == '/' ? std::string("/") : fmt::format("%{:02X}", static_cast<unsigned char>(p[i]));
    slashes += p[i] == '/' && i > 0 ? std::string("%2F") : std::string(1, p[i]);
  }
  std::string first_upper = p;
  // Capitalises the first letter of the last segment, "/a/bc" to "/a/Bc". A path that ends in a
  // slash has no such letter and stays as it is.
  if (last + 1 < p.size()) first_upper[last + 1] = static_cast<char>(std::toupper(first_upper[last + 1]));
  // For "/a/b" the two middle entries with substr give "/a//b" and "/a/./b". The "?x=" entry puts
  // group names in the query, where they must not count, while "%3Fx" decodes to a question mark
  // that belongs to the path.
  std::vector<std::string> v = {
      p,
      p + "/",
      p + "x",
      p + "/x",
      "/x" + p,
      upper(p, 0),
      first_upper,
      upper(p, last),
      escaped,
      slashes,
      p.substr(0, last) + "/" + p.substr(last),
      p.substr(0, last) + "/." + p.substr(last),
      p + "/..",
      p + "?x=/cluster/sdkapi/app",
      p + "%00",
      p + "%3Fx",
      p + ";v=1",
  };
  // The path "/" is not shortened, since that would leave an empty request target.
  if (p.size() > 1) v.push_back(p.substr(0, p.size() - 1));
  return v;
}

// Every route of the table, every method, every group, paths that name no
// route and the escaped and variant spellings of all of them: the filter
// decides each as the frozen reference decided it. The one difference of
// name the sweep allows: the reference lists one exempt path that names no
// route, which passes unchecked as an open path now.
TEST_F(FilterTest, EveryDecisionIsTheReferenceDecision) {
  // A set, because the routes, the exempt list and the paths below overlap, and each path costs
  // many requests.
  std::set<std::string> paths;
  for (const Route& r : RouteTable()) paths.insert(FullPath(r));
  for (std::string_view p : testsupport::ReferenceExemptPaths()) paths.insert(std::string(p));
  // For each group: its bare prefix, a path no route has, and "app/get_token" beneath it, an
  // ending that is exempt in some groups and must not become so in others.
  for (std::string_view g : {kKelmoAdminGroup, kSdkGroup, kKelmoGroup, kAdminGroup, kKelmoInternalGroup}) {
    paths.insert(std::string(g));
    paths.insert(platform::http::JoinPaths(g, "no/such"));
    paths.insert(platform::http::JoinPaths(g, "app/get_token"));
  }
  // Near misses: group names as later segments, other version numbers, exempt paths with something
  // added, and words such as "appx" and "application" that merely begin like a group's name.
  for (const char* p : {"/",
                        "/kelmoadmin",
                        "/x",
                        "/happy",
                        "/x/sdkapi",
                        "/x/kelmo2api",
                        "/x/cluster",
                        "/app/get_token",
                        "/kelmoadmin/sdkapi/v3/app/get_token",
                        "/kelmoadmin/v2/app/get_token",
                        "/kelmoadmin/appx/app/get_token",
                        "/kelmoadmin/app/get_token/sdkapi",
                        "/kelmoadmin/kelmo/api/app",
                        "/kelmoadmin/kelmo/api/cluster",
                        "/kelmoadmin/cluster/sdkapi",
                        "/kelmoadmin/cluster/app",
                        "/kelmoadmin/sdkapi/app",
                        "/kelmoadmin/application",
                        "/kelmoadmin/rtc/app",
                        "/kelmoadmin/sdk/app",
                        "/kelmoadmin/rtc/auth/kelmo2api",
                        "/kelmoadmin/kelmo2api/v2/auth/login",
                        "/kelmoadmin/cluster/admin/login/x",
                        "/kelmoadmin/get_service_record",
                        "/kelmoadmin/uploadfile",
                        "/rpc/get_room"}) {
    paths.insert(p);
  }

  FilterProbe probe;
  std::map<Seen, int> seen;
  size_t requests = 0;
  for (const bool internal : {true, false}) {
    probe.SetInternal(internal);
    for (const std::string& path : paths) {
      for (const std::string& target : Variants(path)) {
        for (const char* method : {"GET", "POST", "POST malformed", "PUT", "HEAD", "DELETE"}) {
          auto [decoded, got] = probe.Serve(method, target);
          // Set after the request because the message shows the decoded path, which only Serve
          // returns.
          SCOPED_TRACE(std::string(method) + " " + target + " (" + decoded + ")" +
                       (internal ? "" : " from outside the internal networks"));
          Seen want;
          // The expectation follows the decoded path, so an escaped spelling of the internal group
          // is refused too. It is a plain prefix test with no segment boundary: the group's name
          // with an "x" added still counts as inside.
          if (!internal && decoded.starts_with(kKelmoInternalGroup)) {
            want = Seen::kInternalOnly;
          } else {
            const Access a = testsupport::ReferenceDecide(decoded);
            // Exempt and open paths both become kPassed, since the filter's answer shows no
            // difference between them. The loop over the names further down tells them apart.
            want = a == Access::kToken ? Seen::kToken : a == Access::kSession ? Seen::kSession : Seen::kPassed;
          }
          // Must be an ASSERT, as the lines below read the optional.
          ASSERT_TRUE(got) << "no decision seen";
          EXPECT_EQ(SeenName(*got), SeenName(want));
          ++seen[*got];
          ++requests;
        }
      }
    }
  }
  // The sweep saw every kind of decision.
  EXPECT_EQ(seen.size(), 4u);
  std::cout << requests << " requests over " << paths.size() << " paths\n";

  // The names agree too, but for the one exempt entry that names no route.
  for (const std::string& path : paths) {
    const Access want = testsupport::ReferenceDecide(path);
    // The reference calls it exempt, the rules now call it open. Both let the request through, so
    // only this comparison by name can show the difference.
    if (path == "/kelmoadmin/kelmo/api/room/get_default_avc_setting") {
      EXPECT_EQ(want, Access::kExempt);
      EXPECT_EQ(Decide(path), Access::kOpen);
      continue;
    }
    EXPECT_STREQ(AccessName(Decide(path)), AccessName(want)) << path;
  }
}

// The rules come from the rows: a row edited, a group added or a table that
// contradicts itself shows in the decisions at once.
TEST(AccessRulesTest, DecisionsFollowTheTable) {
  // Edits a copy, so the table behind the free function Decide stays as it is and can serve for
  // comparison below.
  auto edited = [](auto edit) {
    std::vector<Route> table = RouteTable();
    edit(table);
    return table;
  };
  // Returns a reference into the given table, so assigning to it edits the row. The path must name
  // an existing row, because the result of the search is used unchecked.
  auto row = [](std::vector<Route>& t, std::string_view full) -> Route& {
    return *std::find_if(t.begin(), t.end(), [&](const Route& r) { return FullPath(r) == full; });
  };
  const std::string close = "/kelmoadmin/sdkapi/v2/room/close";
  const std::string login = "/kelmoadmin/cluster/admin/login";
  const AccessRules exempted(edited([&](std::vector<Route>& t) { row(t, close).access = Access::kExempt; }));
  EXPECT_EQ(exempted.Decide(close), Access::kExempt);
  // An exempt row of a token group passes wherever a path of the group names it.
  EXPECT_EQ(exempted.Decide("/kelmoadmin/sdkapi/v3/room/close"), Access::kExempt);
  // Exempting one row leaves its neighbours checked, and the unedited rules on the next line still
  // ask a token for the v3 path that the edited ones let through.
  EXPECT_EQ(exempted.Decide("/kelmoadmin/sdkapi/v2/room/read"), Access::kToken);
  EXPECT_EQ(Decide("/kelmoadmin/sdkapi/v3/room/close"), Access::kToken);
  // The opposite edit: once its row is no longer exempt, even the log-in path asks for a session.
  const AccessRules checked(edited([&](std::vector<Route>& t) { row(t, login).access = Access::kSession; }));
  EXPECT_EQ(checked.Decide(login), Access::kSession);

  const std::string_view added_group = "/kelmoadmin/meetapi/v1";
  const AccessRules added(edited([&](std::vector<Route>& t) {
    // The rows need no handler, as these rules only decide and no engine serves them.
    t.push_back(Route{added_group, "/room/open", kGet, nullptr, "x.Open", Access::kSession});
    t.push_back(Route{added_group, "/room/hello", kGet, nullptr, "x.Hello", Access::kExempt});
  }));
  EXPECT_EQ(added.Decide("/kelmoadmin/meetapi/v1/room/open"), Access::kSession);
  EXPECT_EQ(added.Decide("/kelmoadmin/meetapi/v1/room/hello"), Access::kExempt);
  // The v2 path falls under the new group's session check although no row names it. The exempt row
  // does not carry over to it, unlike the exempt row of the token group above.
  EXPECT_EQ(added.Decide("/kelmoadmin/meetapi/v2/room/hello"), Access::kSession);
  EXPECT_EQ(Decide("/kelmoadmin/meetapi/v1/room/open"), Access::kOpen);

  // A session row inside the token group contradicts the group, and the constructor throws instead
  // of choosing one of the two.
  EXPECT_THROW(AccessRules(edited([&](std::vector<Route>& t) { row(t, close).access = Access::kSession; })),
               std::logic_error);
  EXPECT_THROW(AccessRules(edited([&](std::vector<Route>& t) {
                 // The twin has the same path but another access, so the table gives two answers
                 // for one request. It is a copy and not a reference, since push_back may move the
                 // rows.
                 Route twin = row(t, close);
                 twin.access = Access::kOpen;
                 t.push_back(twin);
               })),
               std::logic_error);
}

TEST_F(FilterTest, RouterLineLeavesOutQueryAndSkipsServiceRecords) {
  // The token is not a live one, so this request is refused, and its line must be logged all the
  // same.
  RawExchange(server_->port(), Get("/kelmoadmin/sdkapi/v2/room/close?token=secret-token-value",
                                   "User-Agent: probe\r\nOriginscheme: https\r\n"));
  RawExchange(server_->port(), Get("/kelmoadmin/kelmo/api/monitor/get_service_record"));
  // The escape ends at "z", which is no hex digit, so the header holds the single byte 1 between
  // the two letters.
  RawExchange(server_->port(), Get("/kelmoadmin/rtc/room/get", "User-Agent: a\x01z\r\n"));
  std::string text = LogText();
  EXPECT_NE(text.find("[release] [Router]: Origin-https, Host-test.local:9050, Client-127.0.0.1:"), std::string::npos);
  // The line break directly after the path shows that nothing of the query follows it.
  EXPECT_NE(text.find("UserAgent-probe, Request-/kelmoadmin/sdkapi/v2/room/close\n"), std::string::npos);
  EXPECT_EQ(text.find("secret-token-value"), std::string::npos);
  EXPECT_EQ(text.find("get_service_record"), std::string::npos);
  EXPECT_EQ(text.find('\x01'), std::string::npos);
}

// The internal group answers only the platform's own networks, exempt paths
// included; the setting decides when no check is given.
TEST(InternalGroupTest, OtherSourcesAreRefused) {
  testsupport::ConfigOverride conf;
  conf->InternalNetworks = {"10.0.0.0/8", "not-a-network"};
  AccessChecks checks;
  // Both checks accept whatever they are given and internal_source is left unset, so a 40003 below
  // can only come from the configured networks.
  checks.token_record = [](const std::string&) -> std::optional<std::string> { return "{}"; };
  checks.valid_session = [](const std::string&) { return true; };
  auto engine = Router(checks);
  platform::http::Mux mux;
  mux.Mount(engine.get());
  testsupport::TestServer server(mux.Handler());
  struct {
    const char* path;
    const char* body;
  } cases[] = {
      {"/kelmoadmin/kelmo/api/no/such", k40003},
      {"/kelmoadmin/kelmo/api/room/add_invite_record", k40003},
      {"/kelmoadmin/rtc/room/none", kPassed},
      {"/kelmoadmin/cluster/no/such?session_id=s", kPassed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(RawExchange(server.port(), Get(c.path)).body, c.body);
  }
  conf->InternalNetworks = {"127.0.0.0/8"};
  // A new router is built after the change, so the test does not depend on whether a running one
  // notices new settings. The path refused in the first case now gets through to the 404.
  auto loopback = Router(checks);
  platform::http::Mux mux2;
  mux2.Mount(loopback.get());
  testsupport::TestServer server2(mux2.Handler());
  EXPECT_EQ(RawExchange(server2.port(), Get(cases[0].path)).body, kPassed);
}

// A live token or session whose holder no longer stands is refused with
// the code the holder check gives; a dead one never reaches that check.
TEST(FilterSeamTest, HoldersAreAskedAfterTheLiveCheckAndRefusedWithTheirCode) {
  int holder_asks = 0;
  AccessChecks checks;
  checks.token_record = [](const std::string& t) -> std::optional<std::string> {
    if (t == "dead") return std::nullopt;
    // The token's own text becomes the holder, so each case picks the outcome by its token. It is
    // pasted into JSON as it is and must hold no quotes.
    return "{\"access_key\":\"k\",\"site_id\":1,\"holder\":\"" + t + "\"}";
  };
  checks.valid_session = [](const std::string& s) { return s != "dead"; };
  checks.internal_source = [](std::string_view) { return true; };
  // Gets the parsed record, while the session check below gets the session's text. A result of 0
  // means the holder stands; another value is the code of the refusal.
  checks.token_holder = [&](const boost::json::object& record) -> std::int64_t {
    ++holder_asks;
    const std::string_view holder = record.at("holder").as_string();
    if (holder.find("gone") != std::string::npos) return 40003;
    return holder.find("unknown") != std::string::npos ? 41002 : 0;
  };
  checks.session_holder = [&](platform::http::Context&, const std::string& s) -> std::int64_t {
    ++holder_asks;
    return s == "gone" ? 10004 : s == "unknown" ? 10007 : 0;
  };
  platform::http::Engine probe;
  probe.Use(filter(checks));
  platform::http::Mux mux;
  mux.Mount(&probe);
  testsupport::TestServer server(mux.Handler());
  const std::string sdk = "/kelmoadmin/sdkapi/v2/room/close?token=";
  const std::string console = "/kelmoadmin/cluster/site/get?session_id=";
  const struct {
    std::string target;
    const char* body;
    // How often a holder check must run: once for a live credential, 0 times for a dead one. The
    // body alone could not show this, since "gone" and "dead" get the same answer.
    int asks;
  } cases[] = {
      {sdk + "stands", kPassed, 1},
      {sdk + "gone", k40003, 1},
      {sdk + "unknown", R"({"msg":"mysql error","ret":41002})", 1},
      {sdk + "dead", k40003, 0},
      {console + "stands", kPassed, 1},
      {console + "gone", k10004, 1},
      {console + "unknown", R"({"msg":"mysql operation failed","ret":10007})", 1},
      {console + "dead", k10004, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // The counter is shared by all cases and both holder checks, so it starts again for each
    // request.
    holder_asks = 0;
    EXPECT_EQ(RawExchange(server.port(), Get(c.target)).body, c.body);
    EXPECT_EQ(holder_asks, c.asks);
  }
}

TEST(FilterSeamTest, DefaultChecksAreNotLive) {
  const AccessChecks& c = CurrentAccessChecks();
  // Both checks must be set before they are called below, so this is an ASSERT that ends the test.
  ASSERT_TRUE(c.token_record && c.valid_session);
  EXPECT_FALSE(c.token_record("any"));
  EXPECT_FALSE(c.valid_session("any"));
}

}  // namespace
}  // namespace kelmoadmin::controller::router
