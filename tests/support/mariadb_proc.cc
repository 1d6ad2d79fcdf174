/*
 * Runs a MariaDB server as a child process, with its data in a directory of its own and a loopback
 * port. The constructor installs the data directory, writes the start-up SQL and tries Launch on
 * fresh ports; pid_ is positive only while a server that has answered is held. Stop and Start
 * reuse the same data and port, and Freeze and Thaw suspend the process in between.
 */
#include "support/mariadb_proc.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <vector>

#include "common/util.h"
#include "platform/orm/mysql_driver.h"

namespace kelmoadmin::testsupport {

namespace {

// Runs argv with its output in log; the exit status, or -1.
int RunTool(const std::vector<std::string>& argv, const std::string& log) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // The kernel kills the child when the thread that forked it ends, and the setting survives the
    // exec.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(out, 1);
    dup2(out, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when exec fails. _exit skips the exit handlers and buffers copied from the
    // parent; RunTool then returns 127.
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> RootUser() {
  // The server refuses to run as root unless that user is named outright.
  if (geteuid() == 0) return {"--user=root"};
  return {};
}

}  // namespace

PrivateMariaDb::PrivateMariaDb() : password_(common::GetUUID()) {
  const std::string d = dir_.path();
  // Its own temporary directory: install runs of parallel tests in a shared
  // /tmp have lost their temporary tables to each other.
  std::vector<std::string> install = {"mariadb-install-db",
                                      "--no-defaults",
                                      "--datadir=" + d + "/data",
                                      "--tmpdir=" + d,
                                      "--auth-root-authentication-method=socket",
                                      "--skip-test-db",
                                      "--skip-name-resolve",
                                      "--innodb-log-file-size=16M"};
  for (auto& u : RootUser()) install.push_back(u);
  if (RunTool(install, d + "/install.log") != 0) throw std::runtime_error("mariadb-install-db failed, see " + d);
  {
    std::ofstream init(d + "/init.sql");
    // Read on every start, so it must hold on a restart too.
    init << "CREATE USER IF NOT EXISTS 'kelmo'@'127.0.0.1' IDENTIFIED BY '" << password_ << "';\n"
         << "GRANT ALL PRIVILEGES ON *.* TO 'kelmo'@'127.0.0.1';\n";
  }
  for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
    // Another process can take the port before the server binds it, so each attempt asks for a new
    // one.
    port_ = FreePort();
    Launch();
  }
  if (pid_ < 0) throw std::runtime_error("mariadbd did not come up, see " + d + "/error.log");
}

// Uses port_ as it stands and sets pid_ only on success, so a failed call leaves the object
// stopped.
bool PrivateMariaDb::Launch() {
  const std::string d = dir_.path();
  std::vector<std::string> argv = {"mariadbd",
                                   "--no-defaults",
                                   "--datadir=" + d + "/data",
                                   "--tmpdir=" + d,
                                   "--socket=" + d + "/mysqld.sock",
                                   "--pid-file=" + d + "/mysqld.pid",
                                   "--log-error=" + d + "/error.log",
                                   "--init-file=" + d + "/init.sql",
                                   "--bind-address=127.0.0.1",
                                   "--port=" + std::to_string(port_),
                                   "--skip-name-resolve",
                                   "--character-set-server=utf8mb4",
                                   "--collation-server=utf8mb4_general_ci",
                                   "--innodb-buffer-pool-size=16M",
                                   "--innodb-log-file-size=16M",
                                   "--innodb-flush-log-at-trx-commit=2"};
  for (auto& u : RootUser()) argv.push_back(u);
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // exec returns only on failure, so the next line is the fallback that searches PATH.
    execvp("/usr/sbin/mariadbd", args.data());
    execvp(args[0], args.data());
    _exit(127);
  }
  platform::orm::MysqlDsn dsn;
  dsn.host = host();
  dsn.port = port_;
  dsn.user = user();
  dsn.password = password_;
  bool exited = false;
  bool up = WaitFor(60, [&] {
    int status = 0;
    // With WNOHANG this gives 0 while the child runs. A child that has exited is reaped here, and
    // exited then keeps its pid from being signalled, as the system may have given it to another
    // process.
    if (waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      return true;
    }
    // Logging in proves more than an open port: on the first start the user exists only once the
    // init file has run.
    auto session = platform::orm::NewMysqlDriver(dsn)->Connect();
    return session.ok();
  });
  if (up && !exited) {
    pid_ = pid;
    return true;
  }
  if (!exited) {
    // Still running but not answering: it is killed and reaped, so that no stray server holds the
    // data directory during the next attempt.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return false;
}

PrivateMariaDb::~PrivateMariaDb() {
  if (pid_ <= 0) return;
  Thaw();
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

void PrivateMariaDb::Stop() {
  if (pid_ <= 0) return;
  // A suspended process does not act on SIGTERM until it is continued, so waitpid below would
  // hang.
  Thaw();
  // SIGTERM asks for an orderly shutdown, unlike the SIGKILL of the destructor.
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// The port is unchanged, so addresses handed out before Stop hold again.
bool PrivateMariaDb::Start() { return pid_ > 0 || Launch(); }

void PrivateMariaDb::Freeze() {
  // A suspended server keeps its connections open but answers nothing, as a hung one would.
  if (pid_ > 0 && !frozen_ && kill(pid_, SIGSTOP) == 0) frozen_ = true;
}

void PrivateMariaDb::Thaw() {
  if (pid_ > 0 && frozen_) {
    kill(pid_, SIGCONT);
    frozen_ = false;
  }
}

}  // namespace kelmoadmin::testsupport
