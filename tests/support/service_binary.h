// The service binary that the tests beside it in the build run as a process.
//
//   testsupport::ServiceProcess service(config_json);   // starts it at once
//   ASSERT_TRUE(service.WaitServing(60)) << service.Output();
//   auto r = platform::httpclient::Get(service.Url("/kelmoadmin/cluster/box/get_master_port"), 10s);
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/redis_procs.h"

namespace kelmoadmin::testsupport {

// The path of the built kelmoadmin, found from the running test binary.
std::string ServiceBinary();
// A whole text file; empty when it cannot be read.
std::string ReadTextFile(const std::string& path);

// Starts argv (argv[0] looked up on PATH) in dir with its standard output and
// error appended to the two files and no standard input; the child dies with
// the test process. Throws when it cannot fork.
pid_t SpawnProcess(const std::vector<std::string>& argv, const std::string& dir, const std::string& out,
                   const std::string& err);
// SIGKILL and the wait for the end; pid becomes -1. Nothing for -1.
void EndProcess(pid_t& pid);
// The exit status of a process that has ended (128 + signal when killed), or
// -1 while it runs.
int ExitStatus(pid_t pid);

// One service process as an installation runs it: a working directory of its
// own with conf/kelmoadmin.json and the files the service ships (schema
// scripts, room defaults) below it, serving HTTP on a free loopback port.
class ServiceProcess {
 public:
  // Writes the configuration file (its text) and starts the service at once,
  // with these command-line options besides its address.
  explicit ServiceProcess(const std::string& config, const std::vector<std::string>& flags = {});
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }  // -1 once it ended
  // Its working directory: conf/ and the shipped files below it.
  const std::string& dir() const { return dir_.path(); }
  // "http://127.0.0.1:<port>" followed by the target.
  std::string Url(std::string_view target) const;
  // Polls until the service answers a request; false when it ended first or
  // `seconds` passed.
  bool WaitServing(double seconds);
  // Its exit status once it ended, -1 while it runs.
  int Exited();
  // Sends it a signal (SIGTERM: the stop an installation sends).
  void Signal(int signal);
  // Its standard error and the tail of its standard output (the log lines).
  std::string Output() const;
  // Its whole standard output: the log lines, when "logger.stdOut" is set.
  std::string Stdout() const;

 private:
  TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  int status_ = -1;
};

}  // namespace kelmoadmin::testsupport
