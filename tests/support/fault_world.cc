/*
 * Starts private MariaDB, Redis and etcd servers and a fake cluster, runs the service binary
 * against them, and sends it HTTP requests whose answers show how it copes when a peer fails. The
 * FaultWorld constructor works in a fixed order: peers first, then the database, the service, the
 * seed rows, and last the tokens, which the service itself issues, and the session. The target
 * methods put these stored values into paths for Fetch, and ExpectAnswers runs a table of such
 * paths.
 */
#include "support/fault_world.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "platform/httpclient/client.h"
#include "platform/micro/registry.h"
#include "platform/orm/mysql_driver.h"
#include "support/mysql_database.h"
#include "support/service_binary.h"
#include "support/test_env.h"

namespace kelmoadmin::testsupport {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Goes into the service's configuration and into the name ServiceRegistrations looks up, so the
// two agree: "fault.kelmo" gives "fault.kelmo.api.kelmoadmin".
constexpr const char* kNamespace = "fault.kelmo";

// Tokens go into query strings, where an unescaped "&" would end the value and a "+" could be read
// as a space.
std::string Escaped(const std::string& v) { return platform::httpclient::EscapeQueryValue(v); }

}  // namespace

// ---------------------------------------------------------------- etcd

PrivateEtcd::PrivateEtcd() {
  // The ports are picked before etcd binds them, so another process may take one in between; a new
  // try picks both again. Launch sets pid_ once etcd is healthy, which ends the loop.
  for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
    client_port_ = FreePort();
    peer_port_ = FreePort();
    // Data from a failed try could still name that try's peer port, so the new one starts from an
    // empty directory.
    fs::remove_all(dir_.path() + "/data");
    Launch();
  }
  if (pid_ < 0) throw std::runtime_error("etcd did not come up, see " + dir_.path());
}

PrivateEtcd::~PrivateEtcd() { Kill(); }

void PrivateEtcd::Kill() { EndProcess(pid_); }

// A running etcd counts as restarted. Otherwise Launch uses the stored ports and, unlike the
// constructor, leaves the data directory alone.
bool PrivateEtcd::Restart() { return pid_ > 0 || Launch(); }

bool PrivateEtcd::Launch() {
  const std::string client = "http://127.0.0.1:" + std::to_string(client_port_);
  const std::string peer = "http://127.0.0.1:" + std::to_string(peer_port_);
  const std::string d = dir_.path();
  pid_t pid = SpawnProcess({"etcd",
                            "--name",
                            "fault",
                            "--data-dir",
                            d + "/data",
                            "--listen-client-urls",
                            client,
                            "--advertise-client-urls",
                            client,
                            "--listen-peer-urls",
                            peer,
                            "--initial-advertise-peer-urls",
                            peer,
                            "--initial-cluster",
                            "fault=" + peer,
                            "--initial-cluster-state",
                            "new",
                            "--logger",
                            "zap",
                            "--log-outputs",
                            d + "/etcd.log"},
                           d, d + "/etcd.out", d + "/etcd.out");
  bool exited = false;
  bool up = WaitFor(30, [&] {
    // An early exit also returns true, to stop the wait before its 30 seconds are over; exited
    // then keeps it from passing for success.
    if (ExitStatus(pid) >= 0) return exited = true;
    auto r = platform::httpclient::Get(client + "/health", 1s);
    // etcd reports its health as a quoted "true" or "false", hence the quotes in the search.
    return r.ok() && r->status == 200 && r->body.find("\"true\"") != std::string::npos;
  });
  if (up && !exited) {
    pid_ = pid;
    return true;
  }
  if (!exited) EndProcess(pid);
  return false;
}

int PrivateEtcd::Nodes(const std::string& service) const {
  platform::micro::EtcdRegistry registry({addr()});
  auto services = registry.GetService(service);
  return services.ok() ? static_cast<int>(services->size()) : -1;
}

// ---------------------------------------------------------------- answers

std::int64_t Answer::Ret() const {
  if (!json.is_object()) return -1;
  const auto* v = json.get_object().if_contains("ret");
  return v != nullptr && v->is_int64() ? v->get_int64() : -1;
}

void ExpectAnswers(const FaultWorld& w, const std::vector<RouteCase>& cases) {
  for (int round = 0; round < 2; ++round) {
    for (const RouteCase& c : cases) {
      Answer a = w.Fetch(c.target);
      EXPECT_EQ(a.status, c.status) << c.what << " (0: no answer within 60 s) " << a.body;
      // A case with ret -1 checks the status alone. The EXPECT macros do not stop the loop, so one
      // run reports failures of the later routes too.
      if (c.ret >= 0) {
        EXPECT_EQ(a.Ret(), c.ret) << c.what << ": " << a.body;
      }
    }
  }
}

// ---------------------------------------------------------------- the world

FaultWorld::FaultWorld(const std::vector<std::string>& flags)
    : mysql_(std::make_unique<PrivateMariaDb>()),
      redis_(std::make_unique<PrivateServer>("appendonly yes\nappendfsync always\n")),
      etcd_(std::make_unique<PrivateEtcd>()) {
  if (!redis_->server) throw std::runtime_error("no private Redis server");
  FakeCluster::Options o;
  o.service_name = kClusterName;
  o.etcd_addr = etcd_->addr();
  o.register_ttl_seconds = 6;
  cluster_ = std::make_unique<FakeCluster>(o);
  if (Status st = cluster_->Start(); !st.ok()) throw std::runtime_error("fake cluster: " + st.message());

  // No database name follows the slash: the first connection must work before kelmo_fault exists,
  // and the later one appends that name.
  const std::string server_dsn =
      mysql_->user() + ":" + mysql_->password() + "@(" + mysql_->host() + ":" + std::to_string(mysql_->port()) + ")/";
  {
    auto admin = OpenMysql(server_dsn);
    if (!admin || !admin->Exec("CREATE DATABASE kelmo_fault CHARACTER SET utf8").ok())
      throw std::runtime_error("cannot create the database");
  }

  // The service in a directory of its own, with the files it ships (schema
  // scripts, default room parameters) below it as an installation has them.
  std::ostringstream config;
  // The nodeDb name must be that of the database created above.
  config << R"({"etcdServer": [")" << etcd_->addr() << R"("], "masterPort": "9063", "namespace": ")" << kNamespace
         << R"(", "mysql": {"ip": ")" << mysql_->host() << R"(", "port": ")" << mysql_->port() << R"(", "user": ")"
         << mysql_->user() << R"(", "password": ")" << mysql_->password()
         << R"("}, "nodeDb": {"admin": "kelmo_fault"}, "redis": {"type": "alone", "host": ")" << redis_->addr()
         << R"("}, "resourceRoot": ")" << UploadRoot() << R"(", "logger": {"stdOut": "on", "logLevel": "release"}})";
  service_ = std::make_unique<ServiceProcess>(config.str(), flags);
  // A 200 here means the service has begun to answer. The world itself creates an empty database,
  // so the tables seeded below must come from the service, which is why the rows wait until now.
  if (!WaitUntil(MasterPortTarget(), 60, [](const Answer& a) { return a.status == 200; }))
    throw std::runtime_error("the service did not come up: " + ServiceOutput());

  // Site 2: its company, account, rooms, box and a console user.
  auto db = OpenMysql(server_dsn + "kelmo_fault");
  if (!db) throw std::runtime_error("cannot open the service's database");
  // Clearing sql_mode comes first: outside strict mode, columns that the inserts leave out and
  // that have no default get an implicit one instead of an error. The name, email, site and admin
  // value of rtc_user recur in the session stored below and should stay the same in both.
  const char* seeds[] = {
      "SET SESSION sql_mode = ''",
      "INSERT INTO rtc_company (name, site_id, room_access_key, room_secret_key, parent_site_id, site_type) "
      "VALUES ('fault', 2, 'akfault', 'skfault', 1, 0)",
      "INSERT INTO rtc_account (name, access_key, secret_key, site_id, status, create_time) "
      "VALUES ('fault', 'akfault', 'skfault', 2, 1, '2026-01-01 00:00:00')",
      "INSERT INTO rtc_room (topic, room_id, site_id, room_extend_id, create_time) "
      "VALUES ('fault', 'fault-room', 2, 'fault-room', '2026-01-01 00:00:00')",
      "INSERT INTO rtc_room (topic, room_id, site_id, room_extend_id, create_time, is_host_room) "
      "VALUES ('host', 'host-room', 2, 'host-room', '2026-01-01 00:00:00', '1')",
      "INSERT INTO rtc_cluster_box (code, name, status, online_status, site_id, capability) "
      "VALUES ('faultbox', 'fault box', 1, 1, 2, 1)",
      "INSERT INTO rtc_cluster_box_config (box_code, `key`, value, site_id) VALUES "
      "('faultbox', '/box/base/domain_name', '127.0.0.1', 2), ('faultbox', '/box/base/http_port', '9', 2)",
      "INSERT INTO rtc_user (name, email, is_company_admin, site_id) VALUES ('fault', 'fault@example.com', 15, 2)",
  };
  for (const char* sql : seeds)
    if (auto r = db->Exec(sql); !r.ok()) throw std::runtime_error(std::string(sql) + ": " + r.error());
  auto id = db->Raw("SELECT id FROM rtc_user WHERE email = 'fault@example.com'").Fetch();
  if (!id.ok() || id->rows.empty()) throw std::runtime_error("no seeded user");
  // The id may arrive as a signed or unsigned integer or as text; each form becomes a string that
  // goes unquoted into the session's JSON. Another type throws from std::get.
  const auto& cell = id->rows[0][0];
  const std::string user_id = std::holds_alternative<std::int64_t>(cell) ? std::to_string(std::get<std::int64_t>(cell))
                              : std::holds_alternative<std::uint64_t>(cell)
                                  ? std::to_string(std::get<std::uint64_t>(cell))
                                  : std::get<std::string>(cell);

  Answer t = Fetch("/kelmoadmin/kelmo2api/v1/auth/get_room_token?room_id=fault-room");
  const auto* room_token = t.json.is_object() ? t.json.get_object().if_contains("room_token") : nullptr;
  if (room_token == nullptr || !room_token->is_string()) throw std::runtime_error("no room token: " + t.body);
  token_ = std::string(room_token->get_string());
  Answer s = Fetch("/kelmoadmin/sdkapi/v2/app/get_token?access_key=akfault&secret_key=skfault");
  const auto* sdk_token = s.json.is_object() ? s.json.get_object().if_contains("token") : nullptr;
  if (sdk_token == nullptr || !sdk_token->is_string()) throw std::runtime_error("no SDK token: " + s.body);
  sdk_token_ = std::string(sdk_token->get_string());
  session_ = "fault" + std::to_string(getpid()) + "session";
  // The session is written straight into Redis, with no login: the key is the session id that
  // CompanyTarget sends. It lapses after 7200 seconds, two hours, which bounds how long a world
  // can use it.
  auto saved = Command(
      redis_->addr(),
      {"SET", session_,
       R"({"id":)" + user_id + R"(,"name":"fault","email":"fault@example.com","is_company_admin":15,"site_id":2})",
       "EX", "7200"});
  if (!saved.ok()) throw std::runtime_error("cannot store the session: " + saved.error());
}

// Members go in reverse order of declaration: the service before its upload directory, then the
// cluster, etcd, Redis and MariaDB. Reordering them in the class could take peers away from a
// service still running.
FaultWorld::~FaultWorld() = default;

Answer FaultWorld::Fetch(const std::string& target, std::chrono::seconds limit) const {
  const auto start = std::chrono::steady_clock::now();
  auto r = platform::httpclient::Get(service_->Url(target), limit);
  Answer a;
  // Taken before the error check, so a request that timed out still reports how long it lasted.
  a.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  if (!r.ok()) return a;
  a.status = r->status;
  a.body = r->body;
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(a.body, ec);
  if (!ec) a.json = std::move(v);
  return a;
}

bool FaultWorld::WaitUntil(const std::string& target, double seconds, bool (*pred)(const Answer&)) const {
  // The limit of 10 seconds per request keeps one hanging answer from using up a long wait, as
  // Fetch's default of 60 could. pred is a plain function pointer, so a lambda passed here cannot
  // capture.
  return WaitFor(seconds, [&] {
    if (pred(Fetch(target, 10s))) return true;
    std::this_thread::sleep_for(150ms);
    return false;
  });
}

bool FaultWorld::ServiceAlive() { return service_->Exited() < 0; }

int FaultWorld::ServicePort() const { return service_->port(); }

pid_t FaultWorld::ServicePid() const { return service_->pid(); }

std::string FaultWorld::ServiceOutput() const { return service_->Output(); }

std::string FaultWorld::ServiceLog() const { return service_->Stdout(); }

int FaultWorld::ServiceRegistrations() const { return etcd_->Nodes(std::string(kNamespace) + ".api.kelmoadmin"); }

std::string FaultWorld::RoomTarget() const { return "/rpc/get_room?room_id=fault-room"; }
std::string FaultWorld::CheckAuthTarget() const { return "/rpc/check_auth?access_token=" + Escaped(token_); }
std::string FaultWorld::TokenCheckTarget() const {
  return "/kelmoadmin/rtc/auth/check_valid?access_token=" + Escaped(token_);
}
std::string FaultWorld::DispatchTarget() const {
  return "/kelmoadmin/sdk/get_mcu?room_id=fault-room&access_token=" + Escaped(token_);
}
std::string FaultWorld::RoomTokenTarget() const {
  return "/kelmoadmin/kelmo2api/v1/auth/get_room_token?room_id=fault-room";
}
std::string FaultWorld::CompanyTarget() const {
  return "/kelmoadmin/kelmo2api/v1/company/get_info?site_id=2&session_id=" + Escaped(session_);
}
std::string FaultWorld::SdkTarget() const {
  return "/kelmoadmin/sdkapi/v2/room/get_statistic?token=" + Escaped(sdk_token_);
}
std::string FaultWorld::HostRoomTarget() const {
  return "/kelmoadmin/kelmo2api/v1/room/get_room_params?room_id=host-room";
}
// Static and without seeded values, so the constructor can poll it before rows or tokens exist.
std::string FaultWorld::MasterPortTarget() { return "/kelmoadmin/cluster/box/get_master_port"; }

}  // namespace kelmoadmin::testsupport
