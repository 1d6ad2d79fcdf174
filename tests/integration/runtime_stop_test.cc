// The service's parts brought up and taken down in one process, the way
// main() lists them, against the real MariaDB, Redis and etcd: after the stop
// no connection of the database handle is left on the server, Redis and the
// RPC clients are gone, and every thread the start made has ended (the
// server's, the box monitor's, the pool cleaner's, the RPC client's).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "api/cluster/cluster.h"
#include "api/config/config.h"
#include "cmd/runtime/process.h"
#include "cmd/runtime/runtime.h"
#include "log/log.h"
#include "platform/httpclient/client.h"
#include "redislib/redislib.h"
#include "support/config_override.h"
#include "support/mysql_database.h"
#include "support/test_env.h"

namespace kelmoadmin::cmd {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

int Threads() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

// Sessions that the server holds open on the database.
int64_t Sessions(platform::orm::DB& admin, const std::string& database) {
  auto r = admin.Raw("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = ?", database).Fetch();
  if (!r.ok() || r->rows.empty()) {
    ADD_FAILURE() << (r.ok() ? "no row" : r.error());
    return -1;
  }
  const auto& v = r->rows[0][0];
  if (const auto* i = std::get_if<int64_t>(&v)) return *i;
  if (const auto* u = std::get_if<uint64_t>(&v)) return static_cast<int64_t>(*u);
  if (const auto* s = std::get_if<std::string>(&v)) return std::stoll(*s);
  return -1;
}

// Polls until `done` holds or the time is up.
template <class F>
bool Eventually(F done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(RuntimeStop, TakesDownEveryPartThatCameUp) {
  testsupport::TempDatabase db("runtime");
  auto admin = testsupport::OpenMysql(db.server().Dsn(""));
  ASSERT_NE(admin, nullptr);
  testsupport::ConfigOverride conf;
  conf.UseDatabase(db);
  conf->Redis = std::map<std::string, std::string>{{"type", "alone"}, {"host", testsupport::RedisAddr()}};
  conf->EtcdServer = {testsupport::EtcdAddr()};
  conf->Namespace = testsupport::UniqueName("runtime");
  // The schema scripts are read from the working directory, as installed.
  const fs::path here = fs::current_path();
  fs::current_path(testsupport::SourceRoot());

  // The log output's writer starts with the first line: it is up before the
  // count, so the count holds only what the start adds.
  log::Release("runtime stop test");
  log::Flush();
  const int threads = Threads();

  std::string bin = "kelmoadmin", flag = "--server_address=127.0.0.1:0";
  char* argv[] = {bin.data(), flag.data(), nullptr};
  Process p(2, argv);
  int status = -1;
  std::thread life([&] {
    status = Runtime()
                 .Then([&] { return p.initBeforeStart(kConfigPath); }, [&] { p.CloseDataStores(); })
                 .Then([&] { return p.WireAccessChecks(); })
                 .Then([&] { return p.CreateWebService(); })
                 .Then([&] { return p.MountRoutes(); })
                 .Then([&] { return p.StartBoxMonitor(); }, [&] { p.StopBoxMonitor(); })
                 .Then([&] { return p.CreateRpcClients(); }, [&] { p.DropRpcClients(); })
                 .Then([&] { return p.Serve(); })
                 .Run();
  });
  const bool serving = Eventually([&] { return p.Port() != 0; }, 60s);
  if (serving) {
    auto r = platform::httpclient::Get(
        "http://127.0.0.1:" + std::to_string(p.Port()) + "/kelmoadmin/cluster/admin/check_init_valid", 10s);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->body, R"({"msg":"success","ret":0})");
    EXPECT_GT(Sessions(*admin, db.name()), 0) << "the handle keeps its connections while serving";
    EXPECT_NE(api::cluster::clusterServiceClient, nullptr);
    EXPECT_NE(api::config::configServiceClient, nullptr);
  }
  p.Shutdown();
  life.join();
  fs::current_path(here);
  ASSERT_TRUE(serving) << "the service did not come up";
  EXPECT_EQ(status, 0);

  EXPECT_TRUE(Eventually([&] { return Sessions(*admin, db.name()) == 0; })) << "database connections left open";
  auto conn = redislib::getConn();
  EXPECT_EQ(conn.ok() ? "a connection" : conn.error(), redislib::kErrNotInitialized);
  EXPECT_EQ(api::cluster::clusterServiceClient, nullptr);
  EXPECT_EQ(api::config::configServiceClient, nullptr);
  EXPECT_TRUE(Eventually([&] { return Threads() == threads; })) << Threads() << " threads, " << threads << " before";
}

}  // namespace
}  // namespace kelmoadmin::cmd
