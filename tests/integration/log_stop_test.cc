// The service binary writing its console log into a pipe that nobody reads
// while it serves (an output that takes nothing, as a stalled log collector
// would): requests are still answered, and after SIGTERM every line logged
// up to the stop comes out before the process ends with status 0.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/util.h"
#include "support/http_fixture.h"
#include "support/mysql_database.h"
#include "support/redis_procs.h"
#include "support/service_binary.h"
#include "support/test_env.h"

namespace kelmoadmin {
namespace {

namespace fs = std::filesystem;

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

TEST(LogStop, EveryLineIsWrittenAtACleanStop) {
  testsupport::TempDatabase db("logstop");
  const fs::path dir = fs::temp_directory_path() / ("kelmo_logstop_" + common::GetUUID().substr(0, 10));
  fs::create_directories(dir / "conf");
  const auto& srv = db.server();
  const int port = testsupport::FreePort();
  std::ofstream(dir / "conf" / "kelmoadmin.json")
      << R"({"mysql": {"ip": ")" << srv.host << R"(", "port": ")" << srv.port << R"(", "user": ")" << srv.user
      << R"(", "password": ")" << srv.password << R"("}, "nodeDb": {"admin": ")" << db.name()
      << R"("}, "redis": {"type": "alone", "host": ")" << testsupport::RedisAddr() << R"("}, "etcdServer": [")"
      << testsupport::EtcdAddr() << R"("], "namespace": "logstop", "masterPort": "9062",)"
      << R"( "logger": {"logLevel": "release", "stdOut": "1"}})";

  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) _exit(99);
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    std::string bin = testsupport::ServiceBinary();
    std::string addr = "127.0.0.1:" + std::to_string(port);
    char flag[] = "--server_address";
    char* argv[] = {bin.data(), flag, addr.data(), nullptr};
    ::execv(bin.c_str(), argv);
    _exit(98);
  }
  ::close(out[1]);

  // Far more than the pipe holds: its writer is stuck while the service serves.
  const std::string target = "/kelmoadmin/cluster/box/get_master_port";
  ASSERT_TRUE(testsupport::WaitFor(30, [&] { return testsupport::RawExchange(port, testsupport::Get(target)).ok; }));
  const int requests = 600;
  int answered = 0;
  for (int i = 0; i < requests; ++i) answered += testsupport::RawExchange(port, testsupport::Get(target)).status == 200;
  EXPECT_EQ(answered, requests);

  // The stop begins while the lines wait; they are taken slowly, far more
  // slowly than the service stops, so what is not written out before the
  // process ends is lost.
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  std::string text;
  char buf[2048];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) {
    text.append(buf, static_cast<size_t>(n));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  EXPECT_GE(Count(text, "[HTTP] "), static_cast<size_t>(requests));
  EXPECT_GE(Count(text, "Request-" + target), static_cast<size_t>(requests));
  EXPECT_NE(text.find("Registry [etcd] Deregistering node: "), std::string::npos) << text.substr(text.size() - 500);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kelmoadmin
