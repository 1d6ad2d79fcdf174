// The real binary in a temporary working directory: configuration failures,
// option failures, registration in a real etcd (KELMO_ETCD_ADDR) and a clean
// stop on SIGTERM.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include "support/std_regex.h"  // before any header that includes <regex>: see there
#include <sstream>
#include <thread>

#include "common/util.h"
#include "support/service_binary.h"
#include "support/test_env.h"
#include "platform/micro/registry.h"
#include "internal/redis/session_store.h"
#include "support/mysql_database.h"
#include "support/redis_test_env.h"
#include "support/redis_procs.h"
#include "support/http_fixture.h"

namespace kelmoadmin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Binary() { return testsupport::ServiceBinary(); }
std::string ReadFile(const fs::path& p) { return testsupport::ReadTextFile(p.string()); }

// Each test gets its own working directory and database and runs at most one child at a time.
// Start forks the binary into pid_, and Wait reaps it and puts pid_ back to -1, so a positive pid_
// means a child still to be collected. The child's output files are truncated at every Start, so
// Stderr() tells about the latest run only.
class StartupTest : public ::testing::Test {
 protected:
  // Ten characters of a fresh UUID keep the directories of tests that run side by side apart.
  StartupTest() : dir_(fs::temp_directory_path() / ("kelmo_start_" + common::GetUUID().substr(0, 10))) {
    fs::create_directories(dir_);
  }
  ~StartupTest() override {
    // The check on pid_ matters, since kill with -1 signals every process the user may signal. The
    // child is killed and reaped before the directory goes, as it could otherwise still write
    // there; db_ is destroyed only after this body.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(dir_);
  }

  // The settings of a temporary database and of the standalone Redis, as
  // configuration members.
  std::string Db() {
    // The text ends in a comma and a space, so another member has to follow it.
    const auto& srv = db_.server();
    return R"("mysql": {"ip": ")" + srv.host + R"(", "port": ")" + srv.port + R"(", "user": ")" + srv.user +
           R"(", "password": ")" + srv.password + R"("}, "nodeDb": {"admin": ")" + db_.name() + R"("}, )" +
           R"("redis": {"type": "alone", "host": ")" + testsupport::RedisAddr() + R"("}, )";
  }

  // A configuration object: the database settings, then the given members.
  std::string WithDb(const std::string& members) {
    // Only the opening brace is added here: `members` must bring the closing one, as in
    // `"etcdServer": [...]}`.
    std::string json = "{";
    json += Db();
    json += members;
    return json;
  }

  // Replaces the configuration of an earlier call. The temporary stream closes at the end of its
  // statement, so the text is on disk before a following Start.
  void WriteConfig(const std::string& json) {
    fs::create_directories(dir_ / "conf");
    std::ofstream(dir_ / "conf" / "kelmoadmin.json") << json;
  }

  // cpus: when given, the only CPUs the process may run on.
  void Start(std::vector<std::string> args, const std::vector<int>& cpus = {}) {
    // The child leaves by _exit, which skips the exit handlers and stdio buffers copied from the
    // test process. The codes 97, 98 and 99 mark a failed setup and stay clear of the 0, 1 and 2
    // the tests expect of the binary.
    pid_ = ::fork();
    if (pid_ == 0) {
      // Comes first because the configuration, the two output files and a log path such as "./"
      // are all relative to this directory.
      if (::chdir(dir_.c_str()) != 0) _exit(99);
      if (!cpus.empty()) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int c : cpus) CPU_SET(c, &set);
        // The mask survives execv, so the binary starts with it already in force and can size its
        // threads by it.
        if (::sched_setaffinity(0, sizeof set, &set) != 0) _exit(97);
      }
      int out = ::open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
      ::dup2(err, 2);
      std::string bin = Binary();
      // argv points into bin and args, which stay alive until execv replaces the process; execv
      // needs the closing null pointer.
      std::vector<char*> argv{bin.data()};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(bin.c_str(), argv.data());
      // Reached only when execv failed.
      _exit(98);
    }
  }

  // Exit status, or -1 when the process is still running after the wait.
  int Wait(std::chrono::milliseconds limit = 10s) {
    // Polls instead of blocking, so a binary that hangs fails the test at the limit. Expects a
    // child that has not been reaped yet.
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      // With WNOHANG waitpid gives 0 while the child runs and its pid once it has ended. That call
      // also reaps it, so pid_ must be forgotten: the system may reuse the number.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        // A death by signal becomes 128 plus its number, SIGKILL (9) giving 137, so a crash is not
        // mistaken for an exit with 0, 1 or 2.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    // pid_ is kept here, so the destructor still kills the process.
    return -1;
  }

  std::string Stderr() { return ReadFile(dir_ / "stderr.txt"); }

  // For runs that should end by themselves: one that starts serving instead gives -1 after the 10
  // s of Wait.
  int Run(std::vector<std::string> args) {
    Start(std::move(args));
    return Wait();
  }

  fs::path dir_;
  pid_t pid_ = -1;
  testsupport::TempDatabase db_{"startup"};
};

// The CPUs this process may run on.
std::vector<int> AllowedCpus() {
  // Empty when the mask cannot be read, which the caller has to check.
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  return cpus;
}

// The threads of pid named name.
size_t ThreadsNamed(pid_t pid, const std::string& name) {
  // Reads the comm file of each entry under /proc/<pid>/task. The kernel cuts such names to 15
  // characters, so a longer `name` would match nothing. A process that is gone sets ec and counts
  // 0.
  size_t n = 0;
  std::error_code ec;
  for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::string comm = ReadFile(t.path() / "comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    n += comm == name;
  }
  return n;
}

const std::regex kStamped(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");

TEST_F(StartupTest, ConfigurationFailuresExitWithOne) {
  // No configuration has been written yet, so the file is missing.
  EXPECT_EQ(Run({}), 1);
  std::string err = Stderr();
  EXPECT_TRUE(std::regex_search(err, kStamped)) << err;
  EXPECT_NE(err.find("Init config error: "), std::string::npos) << err;

  // Well-formed JSON, but etcdServer is a string where the other tests write an array, and the
  // database and Redis members are absent.
  WriteConfig(R"({"etcdServer": "127.0.0.1:2379"})");
  EXPECT_EQ(Run({}), 1);
  EXPECT_NE(Stderr().find("Init config error: "), std::string::npos);

  // The database opens, Redis does not answer.
  std::string db = Db();
  // Cuts the Redis member off and keeps the comma before it, so that another Redis member can be
  // put in its place.
  db = db.substr(0, db.find(R"("redis")"));
  WriteConfig("{" + db + R"("redis": {"type": "alone", "host": "127.0.0.1:1"}})");
  EXPECT_EQ(Run({}), 1);
  err = Stderr();
  EXPECT_TRUE(std::regex_search(err, kStamped)) << err;
  EXPECT_NE(err.find("Init redis error: "), std::string::npos) << err;
}

TEST_F(StartupTest, HelpAnswersBeforeTheConfiguration) {
  // No conf/kelmoadmin.json here: the answer comes before it is read.
  const std::vector<std::vector<std::string>> asks = {{"--help"}, {"-h"}, {"--server_address", "127.0.0.1:0", "-help"}};
  for (const auto& args : asks) {
    EXPECT_EQ(Run(args), 0) << args.front();
    EXPECT_EQ(Stderr(), "");
  }
  // A usage line first, the configuration file named, every option with its
  // default in brackets on its line.
  const std::string help = ReadFile(dir_ / "stdout.txt");
  // stdout.txt holds the answer to the last of the three asks. rfind from position 0 tests for a
  // prefix.
  EXPECT_EQ(help.rfind("Usage: kelmoadmin [", 0), 0u) << help;
  EXPECT_NE(help.find("./conf/kelmoadmin.json"), std::string::npos) << help;
  const std::pair<const char*, const char*> options[] = {
      {"server_name", "(the namespace followed by \".api.kelmoadmin\")"},
      {"server_version", "(latest)"},
      {"server_id", "(a new UUID"},
      {"server_address", "(0.0.0.0:9050)"},
      {"server_advertise", "(the listening host"},
      {"register_ttl", "(5)"},
      {"register_interval", "(5)"},
      {"namespace", "(the configuration's \"namespace\""},
      {"server_io_threads", "(one per core"},
      {"server_workers", "(256)"},
      {"server_max_workers", "(4096)"},
      {"server_max_connections", "(10000;"},
      {"client_request_timeout", "else 5s)"},
      {"client_retries", "else 1)"},
  };
  for (const auto& [name, shown] : options) {
    // The two dashes before and " value" after the name find the option's own entry, not a mention
    // of it in another text. The line is then cut at its newline, so a default shown on a
    // neighbouring line does not count.
    const size_t at = help.find(std::string("  --") + name + " value");
    ASSERT_NE(at, std::string::npos) << name;
    const std::string line = help.substr(at, help.find('\n', at) - at);
    EXPECT_NE(line.find(shown), std::string::npos) << line;
  }
  // A bad option ahead of it is reported in its turn, after the configuration.
  EXPECT_EQ(Run({"--no_such_option", "1", "--help"}), 1);
  // The directory still has no configuration, hence 1 and this message. With a good configuration
  // the same option exits with 2, as OptionAndServingFailuresExitWithTwo checks.
  EXPECT_NE(Stderr().find("Init config error: "), std::string::npos) << Stderr();
}

TEST_F(StartupTest, IoThreadsFollowTheAffinityUnlessSet) {
  WriteConfig(WithDb(R"("etcdServer": [")" + testsupport::EtcdAddr() + R"("]})"));
  // Two CPUs of those this test may use (one when it has only one), fewer
  // than the machine has.
  std::vector<int> cpus = AllowedCpus();
  ASSERT_FALSE(cpus.empty());
  cpus.resize(std::min<size_t>(2, cpus.size()));
  // The mask alone decides, then the option wins over it (3 threads on at most two CPUs), then the
  // option in its "=" form with no mask set by Start.
  const struct {
    std::vector<std::string> args;
    std::vector<int> cpus;
    size_t io_threads;
  } cases[] = {
      {{}, cpus, cpus.size()},
      {{"--server_io_threads", "3"}, cpus, 3},
      {{"--server_io_threads=1"}, {}, 1},
  };
  for (const auto& c : cases) {
    const std::string port = std::to_string(testsupport::FreePort());
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--server_address", "127.0.0.1:" + port});
    Start(args, c.cpus);
    // Notices a child that ended early, so the loop below need not run out its tries. It reaps the
    // child itself and so has to reset pid_ as Wait does.
    const auto running = [&] {
      if (::waitpid(pid_, nullptr, WNOHANG) != pid_) return true;
      pid_ = -1;
      return false;
    };
    bool serving = false;
    // Up to 300 tries with 100 ms between them, about 30 s when connections are refused at once.
    for (int i = 0; i < 300 && !serving && running(); ++i) {
      serving = testsupport::RawExchange(static_cast<uint16_t>(std::stoi(port)),
                                         testsupport::Get("/kelmoadmin/cluster/box/get_master_port"))
                    .ok;
      if (!serving) std::this_thread::sleep_for(100ms);
    }
    // Has to stop the test: after an early exit pid_ is -1, and the kill below would then go to
    // every process it may reach.
    ASSERT_TRUE(serving) << Stderr();
    EXPECT_EQ(ThreadsNamed(pid_, "kelmo-io"), c.io_threads) << (c.args.empty() ? "by affinity" : c.args[0]);
    ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    EXPECT_EQ(Wait(), 0) << Stderr();
  }
  // The help names the count it would take under the mask.
  Start({"--help"}, cpus);
  EXPECT_EQ(Wait(), 0);
  const std::string help = ReadFile(dir_ / "stdout.txt");
  // With a mask of two CPUs the text looked for is "CPU affinity: 2 here)".
  EXPECT_NE(help.find("CPU affinity: " + std::to_string(cpus.size()) + " here)"), std::string::npos) << help;
}

TEST_F(StartupTest, OptionAndServingFailuresExitWithTwo) {
  // A complete configuration, so that the runs below get past it and the 2 comes from the options
  // or from serving.
  WriteConfig(WithDb(R"("etcdServer": [")" + testsupport::EtcdAddr() + R"("]})"));
  EXPECT_EQ(Run({"--no_such_option", "1"}), 2);
  EXPECT_NE(Stderr().find("flag provided but not defined: -no_such_option"), std::string::npos) << Stderr();

  EXPECT_EQ(Run({"--register_ttl", "soon"}), 2);
  EXPECT_EQ(Run({"--server_io_threads", "0"}), 2);
  // Port 0 lets the system pick a free port, so a port in use cannot be the cause of the 2.
  EXPECT_EQ(Run({"--client_retries", "many", "--server_address", "127.0.0.1:0"}), 2);
  EXPECT_EQ(Run({"--client_request_timeout", "-1s", "--server_address", "127.0.0.1:0"}), 2);

  // A port that is taken cannot be bound.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // sin_port stays 0, so the kernel chooses the port; getsockname reads it back, in network byte
  // order, for the address given to the binary.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  EXPECT_EQ(Run({"--server_address", "127.0.0.1:" + std::to_string(ntohs(sa.sin_port))}), 2);
  EXPECT_NE(Stderr().find("listen tcp 127.0.0.1:"), std::string::npos) << Stderr();
  ::close(fd);

  // No registry: the first registration fails.
  WriteConfig(WithDb(R"("etcdServer": ["127.0.0.1:1"]})"));
  EXPECT_EQ(Run({"--server_address", "127.0.0.1:0"}), 2);
  EXPECT_NE(Stderr().find("register"), std::string::npos) << Stderr();
}

TEST_F(StartupTest, RegistersServesAndLeavesOnSigterm) {
  // A namespace of its own keeps this service's entries in etcd apart from those of other runs.
  std::string ns = common::GetUUID().substr(0, 8);
  ns.insert(ns.begin(), 't');
  const std::string name = ns + ".api.kelmoadmin";
  // Nothing is expected to listen at the first etcd address, so the registration has to succeed
  // through the second.
  WriteConfig(WithDb(R"("etcdServer": ["127.0.0.1:1", ")" + testsupport::EtcdAddr() +
                     R"("], "masterPort": "9061", "namespace": ")" + ns +
                     R"(", "logger": {"pathName": "./", "fileName": "admin"}})"));
  Start({"--server_address", "127.0.0.1:0"});

  platform::micro::EtcdRegistry reader({testsupport::EtcdAddr()});
  std::vector<platform::micro::Service> found;
  // Registration happens some time after the start: up to 100 looks, 50 ms apart. A failed read
  // leaves `found` empty and is tried again.
  for (int i = 0; i < 100 && found.empty(); ++i) {
    auto r = reader.GetService(name);
    if (r.ok()) found = *r;
    if (found.empty()) std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(found.size(), 1u) << Stderr();
  const auto& node = found[0].nodes.at(0);
  // An id longer than the name makes the index name.size() below valid.
  ASSERT_GT(node.id.size(), name.size());
  EXPECT_TRUE(node.id.starts_with(name));
  EXPECT_EQ(node.id[name.size()], '-');
  EXPECT_EQ(node.metadata.at("protocol"), "http");

  auto kvs = reader.client().GetPrefix("/micro/registry/" + name + "/");
  ASSERT_TRUE(kvs.ok());
  ASSERT_EQ(kvs->size(), 1u);
  // The key hangs on a lease, so etcd drops it when a killed service stops renewing. Its remaining
  // time may not exceed the default register_ttl of 5 s.
  auto ttl = reader.client().TimeToLive((*kvs)[0].lease);
  ASSERT_TRUE(ttl.ok());
  EXPECT_GT(*ttl, 0);
  EXPECT_LE(*ttl, 5);

  // The service listens on a port the system chose, and the test learns it from the registry.
  // Taking what follows the last colon also works for an IPv6 host.
  uint16_t port = static_cast<uint16_t>(std::stoi(node.address.substr(node.address.rfind(':') + 1)));
  auto res = testsupport::RawExchange(port, testsupport::Get("/kelmoadmin/cluster/box/get_master_port"));
  EXPECT_EQ(res.body, R"({"master_port":"test.local:9061","msg":"success","ret":0})");

  // The access filter asks the real token and session store, and the rows
  // behind the holders: site 1 with account 1 and user 5; user 6, whose
  // login token and session remain, does not exist.
  auto db = db_.Open();
  ASSERT_TRUE(db);
  for (const char* sql :
       {"INSERT INTO rtc_company (name, site_id, room_access_key, room_secret_key, parent_site_id, site_type) "
        "VALUES ('root', 1, 'ak1', 'sk1', 0, 0)",
        "INSERT INTO rtc_account (id, name, password, access_key, secret_key, create_time, site_id, status) "
        "VALUES (1, 'root', '', 'ak1', 'sk1', '2026-01-01 00:00:00', 1, 1)",
        "INSERT INTO rtc_user (id, name, email, is_company_admin, site_id, status, version) "
        "VALUES (5, 'five', 'five@example.com', 8, 1, 0, 0)"}) {
    auto r = db->Exec(sql);
    ASSERT_TRUE(r.ok()) << r.error();
  }
  // Connects the test process itself to Redis, which the Save calls below need; the service has
  // its own connection.
  testsupport::InitSharedRedis("alone");
  const std::string token = testsupport::UniqueName("token") + common::GetUUID();
  const std::string gone_token = testsupport::UniqueName("token") + common::GetUUID();
  const std::string session = common::GetUUID(), gone_session = common::GetUUID();
  // Both tokens name account 1, which exists, with its right key. The second differs by its login
  // scope and user 6, so only the missing user can explain its refusal.
  ASSERT_TRUE(redis::SaveTokenInfo(token, R"({"id":1,"access_key":"ak1","site_id":1})").ok());
  ASSERT_TRUE(
      redis::SaveTokenInfo(gone_token, R"({"id":1,"access_key":"ak1","site_id":1,"scope":"login","user_id":6})").ok());
  ASSERT_TRUE(redis::SaveSessionInfo(session, R"({"id":5})").ok());
  ASSERT_TRUE(redis::SaveSessionInfo(gone_session, R"({"id":6})").ok());
  // Paths no route serves, so what passes the filter answers 404.
  struct Case {
    std::string target, body;
  } cases[] = {
      {"/kelmoadmin/sdkapi/v2/no/such/route?token=" + common::GetUUID(),
       R"({"msg":"access token invalid","ret":40003})"},
      {"/kelmoadmin/sdkapi/v2/no/such/route?token=" + token, "404 page not found"},
      {"/kelmoadmin/sdkapi/v2/no/such/route?token=" + gone_token, R"({"msg":"access token invalid","ret":40003})"},
      {"/kelmoadmin/cluster/no/such/route", R"({"msg":"session_id invalid or timeout","ret":10004})"},
      {"/kelmoadmin/cluster/no/such/route?session_id=" + session, "404 page not found"},
      {"/kelmoadmin/cluster/no/such/route?session_id=" + gone_session,
       R"({"msg":"session_id invalid or timeout","ret":10004})"},
  };
  // SDK paths are checked by token and cluster paths by session_id. The plain 404 text shows that
  // the filter let the request through, the JSON bodies that it refused.
  for (const auto& c : cases)
    EXPECT_EQ(testsupport::RawExchange(port, testsupport::Get(c.target)).body, c.body) << c.target;

  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  EXPECT_EQ(Wait(), 0) << Stderr();
  // Read right after the exit, while a lease merely left behind could keep the entry for up to 5 s
  // more.
  auto after = reader.GetService(name);
  ASSERT_TRUE(after.ok());
  EXPECT_TRUE(after->empty());
  // The file logger took the registration lines.
  bool logged = false;
  // The configured path "./" is the child's working directory, so the log lies in dir_, under a
  // name that begins with the configured "admin".
  for (const auto& f : fs::directory_iterator(dir_))
    if (f.path().filename().string().rfind("admin_", 0) == 0)
      logged = ReadFile(f.path()).find("Registering node") != std::string::npos;
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace kelmoadmin
