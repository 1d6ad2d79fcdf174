/*
 * Stands up the service once for a whole suite, in one SuiteState behind a static pointer, and
 * gives tests short calls to drive it. SetUpTestSuite builds from the bottom up: configuration,
 * database, Redis, cluster, directories, engine, mux and last the server; SetUp then empties the
 * shared stores before each test. The request helpers build request text and hand it to Send,
 * which opens a fresh connection and turns the raw answer into a Reply. The seed helpers write
 * rows through Insert into the same database the engine reads.
 */
#include "support/handler_fixture.h"

#include <filesystem>
#include <memory>
#include <string>

#include <boost/json/parse.hpp>

#include "api/cluster/cluster.h"
#include "common/util.h"
#include "config/config.h"
#include "handler/plain.h"
#include "internal/controller/router/access_filter.h"
#include "internal/controller/router/router.h"
#include "internal/redis/session_store.h"
#include "platform/http/mux.h"
#include "platform/httpclient/client.h"
#include "platform/orm/record_json.h"
#include "redislib/redislib.h"
#include "support/dao_rows.h"
#include "support/mysql_database.h"
#include "support/redis_procs.h"
#include "support/test_env.h"

namespace kelmoadmin::testsupport {

namespace fs = std::filesystem;

namespace {

// Everything the suite owns, made in SetUpTestSuite and gone in
// TearDownTestSuite, in the reverse order of making.
struct SuiteState {
  std::unique_ptr<ConfigOverride> conf;
  std::unique_ptr<TempDatabase> db;
  std::vector<std::string> tables;  // the tables emptied before each test
  std::unique_ptr<PrivateServer> redis;
  std::unique_ptr<FakeCluster> cluster;
  // The mux gets this as a bare pointer, so the engine has to outlive it.
  std::unique_ptr<platform::http::Engine> engine;
  std::unique_ptr<platform::http::Mux> mux;
  std::unique_ptr<TestServer> server;
  // Empty until set-up has got as far as choosing the directory.
  fs::path temp;
};

// Null outside a running suite. The static helpers use it without a check, so call them only
// between SetUpTestSuite and TearDownTestSuite.
SuiteState* state = nullptr;

// Reply::At hands this out by reference, so it needs static storage.
const boost::json::value kNull;

// Written by the engine's on_pass hook and read back in Send; both ends must agree on the name.
constexpr std::string_view kPassedHeader = "X-Filter-Passed";

// "/a" with {{"b", "1"}} becomes "/a?b=1"; an empty query adds no question mark. The path goes in
// as given, unescaped.
std::string Target(std::string_view path, const Params& query) {
  std::string t(path);
  if (!query.empty()) t.append("?").append(EncodeParams(query));
  return t;
}

}  // namespace

// Keys are escaped as well as values. Order and duplicates are kept: {{"a", "1"}, {"a", "2"}}
// gives "a=1&a=2".
std::string EncodeParams(const Params& params) {
  std::string out;
  for (const auto& [k, v] : params) {
    // Even a pair of empty strings adds "=", so out is empty only before the first pair.
    if (!out.empty()) out.push_back('&');
    out.append(platform::httpclient::EscapeQueryValue(k)).append("=").append(platform::httpclient::EscapeQueryValue(v));
  }
  return out;
}

boost::json::value ParseJson(std::string_view text) {
  // With an error code the parser reports bad text instead of throwing, and the test goes on after
  // a recorded failure.
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(text, ec);
  if (ec) {
    ADD_FAILURE() << "not JSON: " << text;
    return nullptr;
  }
  return v;
}

// The result refers into this Reply, or to a static empty object, so the Reply must stay alive
// while it is used.
const boost::json::object& Reply::Object() const {
  static const boost::json::object empty;
  if (!json.is_object()) {
    ADD_FAILURE() << "answer is not a JSON object: " << body;
    return empty;
  }
  return json.get_object();
}

// The type must match exactly: a "ret" of "0" or 0.0 also gives -1, since neither is parsed as an
// int64.
std::int64_t Reply::Ret() const {
  const boost::json::value& v = At("ret");
  return v.is_int64() ? v.get_int64() : -1;
}

// Empty for a missing or non-text "msg" too, so an empty result does not prove that the member was
// there.
std::string Reply::Msg() const {
  const boost::json::value& v = At("msg");
  return v.is_string() ? std::string(v.get_string()) : std::string();
}

// Unlike Object, this records no failure, and an absent key looks the same as a member that is
// null.
const boost::json::value& Reply::At(std::string_view key) const {
  if (!json.is_object()) return kNull;
  const boost::json::value* v = json.get_object().if_contains(key);
  return v ? *v : kNull;
}

void HandlerSuite::SetUpTestSuite() {
  state = new SuiteState;
  state->conf = std::make_unique<ConfigOverride>();
  config::Config& c = **state->conf;

  // The database, set up the way start-up does: tables, then schema scripts.
  state->db = std::make_unique<TempDatabase>("handler");
  // A fatal assertion inside a called function ends only that function, so its failure has to be
  // asked for here. After an early return the partly built state stays for TearDownTestSuite to
  // release.
  if (::testing::Test::HasFailure()) return;
  StartServiceDatabase(*state->db, *state->conf);
  if (::testing::Test::HasFailure()) return;
  // Read once, after the schema is in place: a table that a test creates later is not in the list
  // and is not emptied.
  auto tables = dao::Db().Raw("SHOW TABLES").Fetch();
  ASSERT_TRUE(tables.ok()) << tables.error();
  for (const auto& row : tables->rows)
    if (const auto* name = std::get_if<std::string>(&row[0])) state->tables.push_back(*name);

  // A Redis server of the suite's own.
  state->redis = std::make_unique<PrivateServer>();
  ASSERT_TRUE(state->redis->server) << "no private Redis server";
  ASSERT_TRUE(redislib::InitRedis("alone", "", state->redis->addr()).ok());

  // The cluster service, found through etcd as in production.
  FakeCluster::Options o;
  o.service_name = UniqueServiceName("kelmocluster");
  o.etcd_addr = EtcdAddr();
  state->cluster = std::make_unique<FakeCluster>(o);
  ASSERT_TRUE(state->cluster->Start().ok());
  UseFakeCluster(*state->cluster, o.etcd_addr);

  state->temp = fs::temp_directory_path() / UniqueName("handler");
  fs::create_directories(state->temp / "resources");
  fs::create_directories(state->temp / "records");
  c.ResourceRoot = (state->temp / "resources").string() + "/";
  c.RecordRoots = {(state->temp / "records").string()};
  c.InternalNetworks = {"127.0.0.1/32"};

  // The engine with the real checks, and the plain endpoints beside it.
  controller::router::AccessChecks checks = controller::router::ServiceAccessChecks();
  // The mark is set only on request, so other answers keep their usual headers. The name must
  // match the one in kFilterProbe.
  checks.on_pass = [](platform::http::Context& ctx) {
    if (!ctx.Header("X-Filter-Probe").empty()) ctx.SetHeader(kPassedHeader, "1");
  };
  state->engine = controller::router::Router(std::move(checks));
  state->mux = std::make_unique<platform::http::Mux>();
  state->mux->Mount(state->engine.get());
  handler::MountPlainEndpoints(*state->mux);
  platform::http::ServerOptions opts;
  opts.workers = 16;
  // Made last, so that a non-null server means the whole set-up succeeded; SetUp relies on this.
  state->server = std::make_unique<TestServer>(state->mux->Handler(), opts);
}

// The server goes first, so that no request is running while the parts below it are taken away.
// Parts that were never made are null, and resetting them does nothing.
void HandlerSuite::TearDownTestSuite() {
  if (state == nullptr) return;
  state->server.reset();
  state->mux.reset();
  state->engine.reset();
  // This client is a global outside SuiteState, so it is dropped by hand, before the cluster it
  // talks to.
  api::cluster::clusterServiceClient.reset();
  state->cluster.reset();
  state->redis.reset();
  state->db.reset();
  std::error_code ec;
  // The error code keeps a failed removal from throwing, so the rest of the clean-up still runs.
  if (!state->temp.empty()) fs::remove_all(state->temp, ec);
  state->conf.reset();
  delete state;
  state = nullptr;
}

void HandlerSuite::SetUp() {
  ASSERT_NE(state, nullptr);
  ASSERT_TRUE(state->server) << "the suite's set-up failed";
  // DELETE leaves auto-increment counters where they are, so a test must not expect its first new
  // id to be 1.
  for (const std::string& t : state->tables) {
    if (t == "rtc_system_info") {
      // The version row of the schema scripts stays.
      Exec("DELETE FROM rtc_system_info WHERE `key` <> 'max_db_version'");
      continue;
    }
    Exec("DELETE FROM " + t);
  }
  // This removes sessions too: an id from Login is good for one test only.
  Redis({"FLUSHALL"});
  state->cluster->ClearScript();
  state->cluster->ClearCalls();
}

void HandlerSuite::TearDown() {}

uint16_t HandlerSuite::Port() { return state->server->port(); }

// When no complete answer arrives, ok is false, status is 0 and the body is empty. A request
// without the probe line leaves passed_filter false even if the filter let it through.
Reply HandlerSuite::Send(std::string_view request, std::string_view source_ip) {
  RawConnection conn(Port(), source_ip);
  RawResponse raw = conn.Exchange(request);
  Reply r;
  r.ok = raw.ok;
  r.status = raw.status;
  r.body = raw.body;
  r.content_type = raw.Header("Content-Type");
  r.passed_filter = raw.Header(kPassedHeader) == "1";
  if (!r.body.empty()) {
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(r.body, ec);
    // A body that is not JSON leaves json null without a failure, so answers of other kinds can be
    // read through body.
    if (!ec) r.json = std::move(v);
  }
  return r;
}

Reply HandlerSuite::Get(std::string_view path, const Params& query, std::string_view headers) {
  // The qualifier picks the free function that builds the request text; the member of the same
  // name hides it here.
  return Send(testsupport::Get(Target(path, query), headers));
}

Reply HandlerSuite::PostForm(std::string_view path, const Params& form, const Params& query, std::string_view headers) {
  return Send(testsupport::Post(Target(path, query), "application/x-www-form-urlencoded", EncodeParams(form), headers));
}

// Names and values are written unescaped, so a name must hold no quote or line break, and no value
// may contain the boundary line.
Reply HandlerSuite::PostMultipart(std::string_view path, const Params& fields, const Params& query) {
  constexpr std::string_view kBoundary = "kelmo-handler-boundary-51c9";
  std::string body;
  for (const auto& [k, v] : fields) {
    body.append("--").append(kBoundary).append("\r\nContent-Disposition: form-data; name=\"").append(k);
    body.append("\"\r\n\r\n").append(v).append("\r\n");
  }
  // The two dashes after the boundary mark the end of the form; the header below names the
  // boundary without its leading dashes.
  body.append("--").append(kBoundary).append("--\r\n");
  return PostBody(path, std::string("multipart/form-data; boundary=") + std::string(kBoundary), body, query);
}

Reply HandlerSuite::PostBody(std::string_view path, std::string_view content_type, std::string_view body,
                             const Params& query) {
  return Send(testsupport::Post(Target(path, query), content_type, body));
}

void HandlerSuite::Clear(std::initializer_list<const char*> tables) { ClearTables(tables); }

void HandlerSuite::Exec(const std::string& sql) { ExecSql(sql); }

std::int64_t HandlerSuite::Count(const std::string& table, const std::string& where) { return CountRows(table, where); }

std::string HandlerSuite::Login(const model::RtcUser& user) { return SessionWithText(platform::orm::RecordJson(user)); }

// The text is stored unchecked, so a test can plant a damaged session. The id is returned even
// when saving failed; the failure is then recorded.
std::string HandlerSuite::SessionWithText(const std::string& text) {
  std::string id = common::GetUUID();
  EXPECT_TRUE(redis::SaveSessionInfo(id, text).ok());
  return id;
}

// A refused token gives a test failure and an empty string, so the caller goes on without reading
// a missing value.
std::string HandlerSuite::Token(const model::RtcAccount& account, controller::handler::TokenScope scope) {
  auto t = controller::handler::IssueToken(account, scope);
  EXPECT_TRUE(t.ok()) << t.error();
  return t.ok() ? t.value() : std::string();
}

// Site 7 gets the names "site 7" and "account 7" and the keys "ak7" and "sk7". Company and account
// carry the same pair, so a test can sign with either record. The returned copies hold the ids set
// by Insert.
HandlerSuite::Site HandlerSuite::SeedSite(std::int64_t site_id, std::int64_t parent_site_id, std::int64_t site_type) {
  Site s;
  const std::string n = std::to_string(site_id);
  s.company.Name = "site " + n;
  s.company.SiteID = site_id;
  s.company.RoomAccessKey = "ak" + n;
  s.company.RoomSecretKey = "sk" + n;
  s.company.ParentSiteID = parent_site_id;
  s.company.SiteType = site_type;
  Insert(s.company);
  s.account.Name = "account " + n;
  s.account.AccessKey = "ak" + n;
  s.account.SecretKey = "sk" + n;
  s.account.SiteID = site_id;
  s.account.Status = 1;
  s.account.CreateTime = "2026-01-01 00:00:00";
  Insert(s.account);
  return s;
}

// The name is the part of the email before the @; without one, find gives npos and the whole text
// is taken. The password is stored as given, so pass a digest, not the plain word.
model::RtcUser HandlerSuite::SeedUser(std::int64_t site_id, const std::string& email, std::int64_t roles,
                                      const std::string& password_digest) {
  model::RtcUser u;
  u.Name = email.substr(0, email.find('@'));
  u.Email = email;
  u.Password = password_digest;
  u.IsCompanyAdmin = roles;
  u.SiteID = site_id;
  Insert(u);
  return u;
}

// The returned record still says 2026 in CreateTime, while the row is moved to second 1 of the
// epoch; read the row when the time matters.
model::RtcRoom HandlerSuite::SeedRoom(std::int64_t site_id, const std::string& room_id, const std::string& owner_id) {
  model::RtcRoom r;
  r.Topic = "room " + room_id;
  r.RoomID = room_id;
  r.OwnerID = owner_id;
  r.HostID = owner_id;
  r.SiteID = site_id;
  r.RoomExtendID = room_id;
  r.CreateTime = "2026-01-01 00:00:00";
  Insert(r);
  // The room stands from the first second of the epoch on: before every row
  // a test makes for it (rows made before their room are another room's).
  EXPECT_TRUE(Db().Exec("UPDATE rtc_room SET create_time = FROM_UNIXTIME(1) WHERE room_id = ?", room_id).ok());
  return r;
}

model::RtcClusterRoomBox HandlerSuite::SeedPin(const std::string& room_id, const std::string& box_code,
                                               std::int64_t site_id) {
  model::RtcClusterRoomBox pin;
  pin.RoomID = room_id;
  pin.DeviceAddr = room_id;
  pin.BoxCode = box_code;
  pin.SiteID = site_id;
  Insert(pin);
  return pin;
}

// The address lives in separate configuration rows tied to the box by its code. Both port rows
// name the fake's single port. The fake must stay alive while requests may reach it.
model::RtcClusterBox HandlerSuite::SeedBox(std::int64_t site_id, const std::string& code, const FakeBox& box,
                                           std::int64_t capability) {
  model::RtcClusterBox b;
  b.Code = code;
  b.Name = "box " + code;
  b.Status = 1;
  b.OnlineStatus = 1;
  b.SiteID = site_id;
  b.Capability = capability;
  Insert(b);
  const std::pair<const char*, std::string> rows[] = {
      {"/box/base/domain_name", box.host()},
      {"/box/base/http_port", std::to_string(box.port())},
      {"/box/base/https_port", std::to_string(box.port())},
  };
  for (const auto& [key, value] : rows) {
    // A fresh record for each row: Insert writes the new id into it, and a reused one would carry
    // that id into the next insert.
    model::RtcClusterBoxConfig c;
    c.BoxCode = code;
    c.Key = key;
    c.Value = value;
    c.SiteID = site_id;
    Insert(c);
  }
  return b;
}

FakeCluster& HandlerSuite::Cluster() { return *state->cluster; }

std::string HandlerSuite::RedisAddr() { return state->redis->addr(); }

// An integer reply becomes decimal text, so a DBSIZE of 3 reads "3". A failed command also returns
// "", but with a recorded failure.
std::string HandlerSuite::Redis(const std::vector<std::string>& argv) {
  auto r = Command(RedisAddr(), argv);
  EXPECT_TRUE(r.ok()) << r.error();
  if (!r.ok()) return "";
  if (r->type == redislib::Reply::Type::kInteger) return std::to_string(r->integer);
  return r->str;
}

const fs::path& HandlerSuite::TempDir() { return state->temp; }

}  // namespace kelmoadmin::testsupport
