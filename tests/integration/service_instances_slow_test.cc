// Several service processes on one database, as the service is deployed:
// their first start together on an empty database, and site and app
// creations racing across them. Each process is the real binary with the
// shared test MariaDB, Redis and etcd.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include "support/std_regex.h"  // before any header that includes <regex>: see there
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "common/util.h"
#include "internal/model/model.h"
#include "internal/redis/session_store.h"
#include "platform/httpclient/client.h"
#include "platform/orm/record_json.h"
#include "support/console_suite.h"
#include "support/mysql_database.h"
#include "support/redis_test_env.h"
#include "support/service_binary.h"
#include "support/test_env.h"

namespace kelmoadmin {
namespace {

namespace orm = platform::orm;
using namespace std::chrono_literals;
using testsupport::ServiceProcess;
using testsupport::TempDatabase;

using testsupport::Params;

// What one request brought back. A request that got no answer leaves the status 0 and the rest
// empty; a body that is no JSON object leaves json empty but is kept for failure messages.
struct Answer {
  long status = 0;
  boost::json::object json;
  std::string body;
  // The -1 for a missing or non-integer member matters: success is ret 0 or code 200, so a lost or
  // malformed answer cannot pass for one.
  std::int64_t Int(const char* key) const {
    const auto* v = json.if_contains(key);
    return v != nullptr && v->is_int64() ? v->get_int64() : -1;
  }
};

// Counts may arrive signed, unsigned or as text, depending on how the driver delivers the column;
// all end as one signed type. Any other kind of value gives -1, which no expected count equals.
std::int64_t Number(const orm::Datum& d) {
  if (const auto* i = std::get_if<std::int64_t>(&d)) return *i;
  if (const auto* u = std::get_if<std::uint64_t>(&d)) return static_cast<std::int64_t>(*u);
  if (const auto* s = std::get_if<std::string>(&d)) return std::stoll(*s);
  return -1;
}

// A GET of the service with the query.
Answer Fetch(const ServiceProcess& s, const std::string& path, const Params& query) {
  // The first pair is joined with "?" and later ones with "&". Only the values are escaped, so
  // parameter names must already be fit for a URL.
  std::string target = path;
  for (size_t i = 0; i < query.size(); ++i)
    target += (i == 0 ? "?" : "&") + query[i].first + "=" + platform::httpclient::EscapeQueryValue(query[i].second);
  Answer a;
  auto r = platform::httpclient::Get(s.Url(target), 60s);
  if (!r.ok()) return a;
  a.status = r->status;
  a.body = r->body;
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(a.body, ec);
  if (!ec && v.is_object()) a.json = v.as_object();
  return a;
}

// The platform every creation race starts from: root site 1 with its
// account and platform administrator, the administrator's console session
// and an application API token.
struct Platform {
  std::string session;
  std::string app_token;
};

// The order matters: the account row has to exist before its keys can be traded for a token, and
// the schema before any row, so the instance passed in must already be serving. Failures are
// recorded without stopping, and the caller checks the result.
Platform SetUpPlatform(orm::DB& db, const ServiceProcess& any) {
  Platform p;
  model::RtcCompany root;
  root.Name = "root";
  root.SiteID = 1;
  root.RoomAccessKey = "akroot";
  root.RoomSecretKey = "skroot";
  model::RtcAccount account;
  account.Name = "root";
  account.AccessKey = "akroot";
  account.SecretKey = "skroot";
  account.SiteID = 1;
  account.Status = 1;
  account.CreateTime = "2026-01-01 00:00:00";
  model::RtcUser admin;
  admin.Name = "root";
  admin.Email = "root@example.com";
  admin.IsCompanyAdmin = 15;
  admin.SiteID = 1;
  EXPECT_TRUE(db.Create(root).ok() && db.Create(account).ok() && db.Create(admin).ok());
  p.session = common::GetUUID();
  EXPECT_TRUE(redis::SaveSessionInfo(p.session, orm::RecordJson(admin)).ok());
  auto token = Fetch(any, "/kelmoadmin/app/get_token", {{"accessKey", "akroot"}, {"secretKey", "skroot"}});
  const auto* t = token.json.if_contains("token");
  EXPECT_TRUE(t != nullptr && t->is_string()) << token.body;
  // Left empty when no token came, which StartPlatform turns into a fatal failure before any race
  // starts.
  if (t != nullptr && t->is_string()) p.app_token = std::string(t->get_string());
  return p;
}

class ServiceInstances : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite, so the session that SetUpPlatform saves from
  // the test process has a Redis to go to.
  static void SetUpTestSuite() { testsupport::InitSharedRedis("alone"); }

  // n processes on the database, all started at once.
  std::vector<std::unique_ptr<ServiceProcess>> Start(const TempDatabase& db, int n) {
    const auto& srv = db.server();
    std::vector<std::unique_ptr<ServiceProcess>> out;
    for (int i = 0; i < n; ++i) {
      // The instances share the database, Redis and etcd of their configuration but each gets a
      // namespace of its own. The values are pasted into the JSON text unescaped, so none may hold
      // a quote or a backslash.
      const std::string config = R"({"etcdServer": [")" + testsupport::EtcdAddr() + R"("], "namespace": ")" +
                                 testsupport::UniqueName("inst") + R"(", "mysql": {"ip": ")" + srv.host +
                                 R"(", "port": ")" + srv.port + R"(", "user": ")" + srv.user + R"(", "password": ")" +
                                 srv.password + R"("}, "nodeDb": {"admin": ")" + db.name() +
                                 R"("}, "redis": {"type": "alone", "host": ")" + testsupport::RedisAddr() +
                                 R"("}, "logger": {"stdOut": "on", "logLevel": "release"}})";
      // Nothing here waits for an instance to be ready, which lets their starts overlap; callers
      // follow up with ExpectServing.
      out.push_back(std::make_unique<ServiceProcess>(config));
    }
    return out;
  }

  // Three instances serving a new database with the platform set up.
  void StartPlatform() {
    // The instances come first because their start creates the tables that SetUpPlatform then
    // fills.
    services_ = Start(db_, 3);
    ExpectServing(services_);
    conn_ = db_.Open();
    ASSERT_TRUE(conn_);
    platform_ = SetUpPlatform(*conn_, *services_[0]);
    ASSERT_FALSE(platform_.app_token.empty());
  }

  static void ExpectServing(std::vector<std::unique_ptr<ServiceProcess>>& services) {
    for (size_t i = 0; i < services.size(); ++i)
      ASSERT_TRUE(services[i]->WaitServing(120)) << "instance " << i << " exited " << services[i]->Exited() << "\n"
                                                 << services[i]->Output();
  }

  // Declared first so that it is destroyed last: members go in reverse order, so the connection
  // and the processes are gone before the database object is.
  TempDatabase db_{"inst"};
  std::vector<std::unique_ptr<ServiceProcess>> services_;
  std::unique_ptr<orm::DB> conn_;
  Platform platform_;
};

// The name of the newest shipped MySQL script, the version a start records.
std::string NewestScript() {
  std::string newest;
  // File names are compared as text, so "1.0.1.sql" ranks above "1.0.0.sql" whatever order the
  // directory lists them in.
  for (const auto& e : std::filesystem::directory_iterator(testsupport::SourceRoot() / "service/kelmo_admin/conf/db"))
    newest = std::max(newest, e.path().filename().string());
  return newest;
}

// The named unique indexes that the shipped script makes, as (table, index).
std::set<std::pair<std::string, std::string>> ScriptIndexes() {
  const std::string script =
      testsupport::ReadTextFile((testsupport::SourceRoot() / "service/kelmo_admin/conf/db/1.0.0.sql").string());
  // The first group is the index and the second its table, as the SQL statement orders them; the
  // insert below swaps them into (table, index).
  const std::regex made(R"(CREATE UNIQUE INDEX `([^`]+)` ON `([^`]+)`)");
  std::set<std::pair<std::string, std::string>> out;
  for (auto it = std::sregex_iterator(script.begin(), script.end(), made); it != std::sregex_iterator(); ++it)
    out.insert({(*it)[2].str(), (*it)[1].str()});
  return out;
}

TEST_F(ServiceInstances, StartingTogetherOnAnEmptyDatabaseAllComeUpWithTheWholeSchema) {
  const auto indexes = ScriptIndexes();
  // Guards the loop over the indexes: if the pattern stopped matching the script, that loop would
  // check nothing and still pass.
  ASSERT_EQ(indexes.size(), 9u);
  // Each size is run twice, on a new database each time, because a race between starts need not
  // show in a single run.
  for (int n : {2, 2, 3, 3}) {
    TempDatabase db("inst");
    auto services = Start(db, n);
    ExpectServing(services);
    for (const auto& s : services) {
      // An instance may come up and serve even though a step of its database setup failed, so its
      // output is searched as well.
      EXPECT_EQ(s->Output().find("init db sql error"), std::string::npos) << s->Output();
      EXPECT_EQ(s->Output().find("AutoMigrate"), std::string::npos) << s->Output();
    }

    auto conn = db.Open();
    ASSERT_TRUE(conn);
    auto tables = conn->Raw("SELECT count(*) FROM information_schema.tables WHERE table_schema = DATABASE()").Fetch();
    ASSERT_TRUE(tables.ok()) << tables.error();
    // Beside the record tables, the owners of room-keyed rows, which only
    // the scripts make.
    EXPECT_EQ(Number(tables->rows.at(0).at(0)), static_cast<std::int64_t>(model::AllTables::size) + 1) << n;
    for (const auto& [table, index] : indexes) {
      // The statistics table has one row per indexed column, so the names are counted as DISTINCT:
      // an index over two columns counts once, not twice. The condition on non_unique leaves out a
      // plain index of the same name.
      auto found = conn->Raw(
                           "SELECT count(DISTINCT index_name) FROM information_schema.statistics WHERE table_schema = "
                           "DATABASE() AND table_name = ? AND index_name = ? AND non_unique = 0",
                           table, index)
                       .Fetch();
      ASSERT_TRUE(found.ok()) << found.error();
      EXPECT_EQ(Number(found->rows.at(0).at(0)), 1) << n << " instances: " << table << "." << index;
    }
    auto version = conn->Raw("SELECT value FROM rtc_system_info WHERE `key` = 'max_db_version'").Fetch();
    ASSERT_TRUE(version.ok()) << version.error();
    // Exactly one row: instances that start together must not each add their own version record.
    ASSERT_EQ(version->rows.size(), 1u) << n;
    EXPECT_EQ(std::get<std::string>(version->rows[0][0]), NewestScript());
  }
}

// One creation request of each kind.
enum class Kind { kMeeting, kSite, kSdk, kApp };
// The order fixes which kind stands at which place of a round: the creation at index i is of kind
// i modulo 4.
constexpr Kind kKinds[] = {Kind::kMeeting, Kind::kSite, Kind::kSdk, Kind::kApp};

// One request ready to send, along with what is needed afterwards to judge its answer and find its
// rows.
struct Creation {
  Kind kind;
  std::string n;  // what the names, e-mail, room and keys are made of
  std::string path;
  Params query;
};

// All four kinds name their site "site " plus n, which is how ExpectEachSiteWhole finds the
// company row again. A distinct n therefore keeps two creations from colliding, and an equal n
// makes them collide on purpose.
Creation Make(Kind kind, const std::string& n, const Platform& p) {
  const std::string console = "/kelmoadmin/cluster/site/";
  switch (kind) {
    case Kind::kMeeting:
    case Kind::kSite: {
      Params query = testsupport::MeetingSiteQuery(n);
      // The console routes identify the caller by session, while the application route further
      // down takes the API token.
      query.emplace_back("session_id", p.session);
      return {kind, n, console + (kind == Kind::kMeeting ? "add_meeting_site" : "add"), query};
    }
    case Kind::kSdk:
      return {kind,
              n,
              console + "add_sdk_site",
              {{"session_id", p.session},
               {"name", "site " + n},
               {"site_id", "1"},
               {"site_type", "4"},
               {"room_access_key", "ak" + n},
               {"room_secret_key", "sk" + n}}};
    case Kind::kApp:
      // Leaves the switch for the return after it, so the function has a value to return on every
      // path.
      break;
  }
  return {kind, n, "/kelmoadmin/app/create", {{"token", p.app_token}, {"appName", "site " + n}}};
}

bool Succeeded(const Creation& c, const Answer& a) {
  // The application API reports success as code 200, the console routes as ret 0.
  return c.kind == Kind::kApp ? a.Int("code") == 200 : a.Int("ret") == 0;
}

// Sends every creation at once, the i-th to instance i modulo their number.
std::vector<Answer> Race(const std::vector<std::unique_ptr<ServiceProcess>>& services, size_t instances,
                         const std::vector<Creation>& creations) {
  // Sized before any thread starts: each thread writes only its own element and the vector never
  // moves, so no lock is needed. The answers keep the order of the creations.
  std::vector<Answer> answers(creations.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < creations.size(); ++i)
    threads.emplace_back(
        [&, i] { answers[i] = Fetch(*services[i % instances], creations[i].path, creations[i].query); });
  // The threads refer to locals of this function and to the caller's vectors, so they must all be
  // finished before it returns.
  for (auto& t : threads) t.join();
  return answers;
}

// Table and condition are pasted into the SQL, so they must come from the test itself. A failed
// query is recorded and gives -1.
std::int64_t Count(orm::DB& db, const std::string& table, const std::string& where) {
  auto r = db.Raw("SELECT count(*) FROM " + table + " WHERE " + where).Fetch();
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? Number(r->rows.at(0).at(0)) : -1;
}

// The rows of a site's kind sit under its own company's site id, and nothing
// of any creation lies under a site id without a company row.
void ExpectEachSiteWhole(orm::DB& db, const std::vector<Creation>& made) {
  std::set<std::int64_t> ids;
  for (const Creation& c : made) {
    auto company = db.Raw("SELECT * FROM rtc_company WHERE name = ?", "site " + c.n).Find<model::RtcCompany>();
    ASSERT_TRUE(company.ok()) << company.error();
    // Fatal, because the next line reads the first row; it also catches a creation that was made
    // twice under one name.
    ASSERT_EQ(company->size(), 1u) << c.n;
    const model::RtcCompany& row = company->front();
    // The set spans all the creations passed in, so an id given to two sites shows up even when
    // they were made in different rounds.
    EXPECT_TRUE(ids.insert(row.SiteID).second) << "site id " << row.SiteID << " twice";
    const std::string site = "site_id = " + std::to_string(row.SiteID);
    EXPECT_EQ(Count(db, "rtc_account", site + " AND access_key = '" + row.RoomAccessKey + "'"), 1) << c.n;
    // Together with the count above, this says that the site's only account is the one holding its
    // company's key.
    EXPECT_EQ(Count(db, "rtc_account", site), 1) << c.n;
    const bool meeting = c.kind == Kind::kMeeting || c.kind == Kind::kSite;
    // Meeting sites come with one user, one room and one department; SDK sites and applications
    // must have none of these.
    EXPECT_EQ(Count(db, "rtc_user", site), meeting ? 1 : 0) << c.n;
    EXPECT_EQ(Count(db, "rtc_room", site), meeting ? 1 : 0) << c.n;
    EXPECT_EQ(Count(db, "rtc_depart", site), meeting ? 1 : 0) << c.n;
    if (meeting) {
      // The administrator's role tells the two meeting kinds apart: 16 for a site made by
      // add_meeting_site, 2 for one made by add.
      EXPECT_EQ(Count(db, "rtc_user",
                      site + " AND email = 'a" + c.n +
                          "@example.com' AND is_company_admin = " + (c.kind == Kind::kMeeting ? "16" : "2")),
                1)
          << c.n;
      EXPECT_EQ(Count(db, "rtc_room", site + " AND room_id = 'r" + c.n + "'"), 1) << c.n;
    }
  }
  // Looks at whole tables rather than at the creations, so rows left by a creation that failed
  // halfway are found although no company leads to them.
  for (const char* table : {"rtc_account", "rtc_user", "rtc_room", "rtc_depart"})
    EXPECT_EQ(Count(db, table, "site_id NOT IN (SELECT site_id FROM rtc_company)"), 0) << table;
}

TEST_F(ServiceInstances, SiteAndAppCreationsRacingAcrossInstancesEachGetASiteOfTheirOwn) {
  // A fatal failure inside StartPlatform returns only from that method; this wrapper ends the test
  // too, before conn_ is dereferenced.
  ASSERT_NO_FATAL_FAILURE(StartPlatform());
  auto& services = services_;
  orm::DB& conn = *conn_;
  const Platform& p = platform_;

  // Every kind at once, first over two instances, then over three.
  std::vector<Creation> made;
  for (size_t instances : {2u, 3u}) {
    std::vector<Creation> round;
    // Six passes over four kinds make 24 creations, named 2x0 to 2x23 and then 3x0 to 3x23. Over
    // three instances each kind reaches all of them: the meeting sites at 0, 4 and 8 go to
    // instances 0, 1 and 2.
    for (int i = 0; i < 6; ++i)
      for (Kind k : kKinds) round.push_back(Make(k, std::to_string(instances) + "x" + std::to_string(round.size()), p));
    const std::vector<Answer> answers = Race(services, instances, round);
    for (size_t i = 0; i < round.size(); ++i)
      EXPECT_TRUE(Succeeded(round[i], answers[i])) << round[i].path << " on " << instances << ": " << answers[i].body;
    made.insert(made.end(), round.begin(), round.end());
  }
  // Checked once after both rounds, so site ids are compared across them as well.
  ExpectEachSiteWhole(conn, made);

  // Each administrator logs in, on another instance than the one that made
  // its site, to its own site with the role its site was made with.
  for (size_t i = 0; i < made.size(); ++i) {
    const Creation& c = made[i];
    if (c.kind != Kind::kMeeting && c.kind != Kind::kSite) continue;
    // The login sends the MD5 digest of "pw" plus n rather than the password text.
    Answer login = Fetch(*services[(i + 1) % services.size()], "/kelmoadmin/cluster/admin/login",
                         {{"email", "a" + c.n + "@example.com"}, {"password", common::GetMd5("pw" + c.n)}});
    ASSERT_EQ(login.Int("ret"), 0) << login.body;
    auto company = conn.Raw("SELECT * FROM rtc_company WHERE name = ?", "site " + c.n).First<model::RtcCompany>();
    ASSERT_TRUE(company.ok());
    const auto& data = login.json.at("data").as_object();
    EXPECT_EQ(data.at("site_id").as_int64(), company->SiteID) << c.n;
  }
}

// The same creation sent to every instance at once: one of them makes it,
// the others are refused and leave nothing behind.
TEST_F(ServiceInstances, TheSameCreationOnEveryInstanceIsMadeOnce) {
  ASSERT_NO_FATAL_FAILURE(StartPlatform());
  auto& services = services_;
  orm::DB& conn = *conn_;
  const Platform& p = platform_;

  const char* tables[] = {"rtc_company", "rtc_account", "rtc_user", "rtc_room", "rtc_depart"};
  const struct {
    Kind kind;
    std::set<std::int64_t> refusals;  // the codes a refused copy may answer
  } rows[] = {
      {Kind::kMeeting, {10409}},  // the e-mail is checked first
      {Kind::kSite, {10409}},
      {Kind::kSdk, {11103}},
      {Kind::kApp, {41002}},
  };
  std::vector<Creation> made;
  for (const auto& row : rows) {
    for (size_t instances : {2u, 3u}) {
      // One creation is kept per turn, so the names run from d0 to d7 over the four kinds and two
      // instance counts, and no turn meets the names of an earlier one.
      const std::string n = "d" + std::to_string(made.size());
      // As many copies as instances, so Race hands each instance exactly one.
      const std::vector<Creation> copies(instances, Make(row.kind, n, p));
      std::map<std::string, std::int64_t> before;
      // Taken before the race because the tables already hold the root site and the rows of
      // earlier turns; only the growth is compared. The condition "1=1" counts the whole table.
      for (const char* t : tables) before[t] = Count(conn, t, "1=1");

      const std::vector<Answer> answers = Race(services, instances, copies);
      int made_here = 0;
      for (const Answer& a : answers) {
        if (Succeeded(copies[0], a)) {
          ++made_here;
        } else {
          const std::int64_t code = row.kind == Kind::kApp ? a.Int("code") : a.Int("ret");
          // A request that got no usable answer reads as -1, which is no listed refusal, so it
          // fails here instead of counting as refused.
          EXPECT_TRUE(row.refusals.count(code)) << copies[0].path << ": " << a.body;
        }
      }
      EXPECT_EQ(made_here, 1) << copies[0].path << " over " << instances;
      // Kept once, not once per copy, since ExpectEachSiteWhole wants a new site id for each
      // entry.
      made.push_back(copies[0]);
      // Only the one site's rows came in.
      const bool meeting = row.kind == Kind::kMeeting || row.kind == Kind::kSite;
      for (const char* t : tables) {
        const bool site_row = std::string(t) == "rtc_company" || std::string(t) == "rtc_account";
        // The condition groups as (site_row or meeting): a meeting site adds one row to each of
        // the five tables, an SDK site or application one to rtc_company and rtc_account and none
        // to the other three.
        EXPECT_EQ(Count(conn, t, "1=1") - before[t], site_row || meeting ? 1 : 0) << t << " " << copies[0].path;
      }
    }
  }
  ExpectEachSiteWhole(conn, made);
}

}  // namespace
}  // namespace kelmoadmin
