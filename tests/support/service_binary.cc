/*
 * Runs the service as a child process in a temporary directory and watches it through its pid, its
 * port and its two output files. The constructor lays out the directory before it spawns, because
 * the child changes into it and reads its configuration there. WaitServing and Exited then share
 * pid_ and status_, and the destructor kills whatever still runs.
 */
#include "support/service_binary.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/httpclient/client.h"
#include "support/test_env.h"

namespace kelmoadmin::testsupport {

namespace fs = std::filesystem;

std::string ServiceBinary() {
  // Two directories up from the test binary: /b/tests/x gives /b/kelmoadmin.
  return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "kelmoadmin").string();
}

std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

pid_t SpawnProcess(const std::vector<std::string>& argv, const std::string& dir, const std::string& out,
                   const std::string& err) {
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The child leaves with _exit, which neither runs the parent's exit handlers nor flushes its
    // copied stdio buffers. 126 means the directory failed, 127 the exec.
    if (chdir(dir.c_str()) != 0) _exit(126);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

void EndProcess(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  // Waits without WNOHANG, so no zombie is left and the pid is released before it is forgotten.
  waitpid(pid, nullptr, 0);
  pid = -1;
}

int ExitStatus(pid_t pid) {
  int status = 0;
  // A successful wait reaps the child, so the status can be had only once and a second call for
  // the same pid gives -1. Exited keeps it for that reason.
  if (pid <= 0 || waitpid(pid, &status, WNOHANG) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ServiceProcess::ServiceProcess(const std::string& config, const std::vector<std::string>& flags) {
  const fs::path d = dir_.path();
  fs::create_directories(d / "conf");
  fs::copy(SourceRoot() / "service", d / "service", fs::copy_options::recursive);
  std::ofstream(d / "conf" / "kelmoadmin.json") << config;
  port_ = FreePort();
  std::vector<std::string> argv = {ServiceBinary(), "--server_address", "127.0.0.1:" + std::to_string(port_)};
  argv.insert(argv.end(), flags.begin(), flags.end());
  pid_ = SpawnProcess(argv, d.string(), (d / "stdout.txt").string(), (d / "stderr.txt").string());
}

ServiceProcess::~ServiceProcess() { EndProcess(pid_); }

std::string ServiceProcess::Url(std::string_view target) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
}

bool ServiceProcess::WaitServing(double seconds) {
  using namespace std::chrono_literals;
  return WaitFor(seconds,
                 [&] {
                   // An early end stops the polling at once; the check after WaitFor turns it into
                   // false.
                   if (Exited() >= 0) return true;
                   auto r = platform::httpclient::Get(Url("/kelmoadmin/cluster/box/get_master_port"), 2s);
                   return r.ok() && r->status == 200;
                 }) &&
         Exited() < 0;
}

int ServiceProcess::Exited() {
  if (pid_ > 0) {
    status_ = ExitStatus(pid_);
    // The pid may be reused once reaped, so Signal and the destructor must no longer see it.
    if (status_ >= 0) pid_ = -1;
  }
  return status_;
}

std::string ServiceProcess::Stdout() const { return ReadTextFile(dir_.path() + "/stdout.txt"); }

void ServiceProcess::Signal(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

std::string ServiceProcess::Output() const {
  std::string out = ReadTextFile(dir_.path() + "/stdout.txt");
  if (out.size() > 3000) out = out.substr(out.size() - 3000);
  return "stderr: " + ReadTextFile(dir_.path() + "/stderr.txt") + "\nlog tail: " + out;
}

}  // namespace kelmoadmin::testsupport
