// A database server that stops answering (frozen with SIGSTOP) fails the
// requests that need it within the session time limits, and never starves
// the routes that do not use it: the real binary with four resident workers,
// forty room look-ups held by the frozen server, and the console's
// master-port route still answering within a second.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "common/util.h"
#include "internal/model/model.h"
#include "platform/httpclient/client.h"
#include "platform/orm/mysql_driver.h"
#include "support/mariadb_proc.h"
#include "support/mysql_database.h"
#include "support/service_binary.h"
#include "support/test_env.h"

namespace kelmoadmin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string Binary() { return testsupport::ServiceBinary(); }
std::string ReadFile(const fs::path& p) { return testsupport::ReadTextFile(p.string()); }

// The service in a directory of its own, ended however the test ends.
class Service {
 public:
  Service(const testsupport::PrivateMariaDb& db, const std::string& database)
      : dir_(fs::temp_directory_path() / ("kelmo_frozen_" + common::GetUUID().substr(0, 10))),
        port_(testsupport::FreePort()) {
    fs::create_directories(dir_ / "conf");
    std::ofstream(dir_ / "conf" / "kelmoadmin.json")
        << R"({"etcdServer": [")" << testsupport::EtcdAddr() << R"("], "masterPort": "9062", "namespace": "f)"
        << common::GetUUID().substr(0, 8) << R"(", "mysql": {"ip": ")" << db.host() << R"(", "port": ")" << db.port()
        << R"(", "user": ")" << db.user() << R"(", "password": ")" << db.password() << R"("}, "nodeDb": {"admin": ")"
        << database << R"("}, "redis": {"type": "alone", "host": ")" << testsupport::RedisAddr()
        << R"("}, "logger": {"stdOut": "on"}})";
    pid_ = ::fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::chdir(dir_.c_str()) != 0) _exit(99);
      int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int out = ::open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
      ::dup2(err, 2);
      std::string bin = Binary();
      std::string address = "127.0.0.1:" + std::to_string(port_);
      ::execl(bin.c_str(), bin.c_str(), "--server_address", address.c_str(), "--server_workers", "4",
              static_cast<char*>(nullptr));
      _exit(98);
    }
  }
  ~Service() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Url(const std::string& target) const { return "http://127.0.0.1:" + std::to_string(port_) + target; }
  std::string Stderr() const { return ReadFile(dir_ / "stderr.txt"); }
  // The last lines the service logged.
  std::string LogTail() const {
    std::string out = ReadFile(dir_ / "stdout.txt");
    return out.size() > 4000 ? out.substr(out.size() - 4000) : out;
  }

 private:
  fs::path dir_;
  int port_;
  pid_t pid_ = -1;
};

struct Outcome {
  long status = 0;  // 0: no answer at all
  std::chrono::milliseconds took{0};
};

Outcome Fetch(const std::string& url, std::chrono::milliseconds limit) {
  auto start = Clock::now();
  auto r = platform::httpclient::Get(url, limit);
  Outcome o;
  o.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  if (r.ok()) o.status = r->status;
  return o;
}

TEST(FrozenDatabase, OtherRoutesAnswerAndDatabaseRoutesFailWithinTheTimeLimits) {
  testsupport::PrivateMariaDb db;
  const std::string database = "kelmo_frozen";
  const std::string server_dsn =
      db.user() + ":" + db.password() + "@(" + db.host() + ":" + std::to_string(db.port()) + ")/";
  {
    auto admin = testsupport::OpenMysql(server_dsn);
    ASSERT_TRUE(admin);
    ASSERT_TRUE(admin->Exec("CREATE DATABASE `" + database + "` CHARACTER SET utf8").ok());
  }
  Service svc(db, database);
  const std::string room_url = svc.Url("/rpc/get_room?room_id=frozen-room");
  const std::string port_url = svc.Url("/kelmoadmin/cluster/box/get_master_port");
  bool up = false;
  for (int i = 0; i < 300 && !up; ++i) {
    up = Fetch(port_url, 1s).status == 200;
    if (!up) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(up) << svc.Stderr();
  {
    auto data = testsupport::OpenMysql(server_dsn + database);
    ASSERT_TRUE(data);
    model::RtcRoom room;
    room.RoomID = "frozen-room";
    room.Topic = "frozen";
    ASSERT_TRUE(data->Create(room).ok());
  }
  ASSERT_EQ(Fetch(room_url, 5s).status, 200);

  // Far more database requests than resident workers, all held by the server.
  constexpr int kHeld = 40;
  const auto limit = platform::orm::kMysqlConnectTimeout + platform::orm::kMysqlReadTimeout;
  std::vector<Outcome> held(kHeld);
  std::vector<Outcome> quick;
  {
    testsupport::ThawGuard frozen(db);
    std::vector<std::thread> load;
    for (int i = 0; i < kHeld; ++i) load.emplace_back([&, i] { held[i] = Fetch(room_url, limit + 20s); });
    std::this_thread::sleep_for(1s);
    for (int i = 0; i < 3; ++i) {
      quick.push_back(Fetch(port_url, 5s));
      std::this_thread::sleep_for(300ms);
    }
    for (auto& t : load) t.join();
  }

  for (const auto& q : quick) {
    EXPECT_EQ(q.status, 200);
    EXPECT_LT(q.took, 1s) << q.took.count() << " ms";
  }
  for (const auto& h : held) {
    // The room lookup answers 404 on a database error.
    EXPECT_EQ(h.status, 404) << svc.LogTail();
    EXPECT_LT(h.took, limit + 5s) << h.took.count() << " ms";
  }

  // Thawed, the room is found again: sessions that lost the server are
  // dropped, not handed out again.
  int found = 0;
  for (int i = 0; i < 20; ++i) found += Fetch(room_url, 10s).status == 200;
  EXPECT_EQ(found, 20) << svc.LogTail();
}

}  // namespace
}  // namespace kelmoadmin
