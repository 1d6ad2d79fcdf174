// The scaffolding the fakes' small binaries share: flag parsing, the JSON
// script file, the request printer and waiting for SIGINT or SIGTERM.
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/value.hpp>

namespace kelmoadmin::testsupport {

// Every flag takes one value; the setter answers false for a bad one. False
// for an unknown flag, a missing value or a bad value.
using FlagSetters = std::map<std::string, std::function<bool(const std::string&)>>;
bool ParseFlags(int argc, char** argv, const FlagSetters& flags);

// "HOST:PORT" split at its last colon; false without one.
bool SplitListen(const std::string& v, std::string& host, uint16_t& port);

// Reads path as a JSON object; false (and a line on standard error, under
// prog's name) when it cannot.
bool ReadScript(const std::string& prog, const std::string& path, boost::json::value& out);

// Prints to standard output, one line each, what next returns for the
// records after the first `printed`, for as long as the process lives.
// next waits a little for new records and returns their lines.
std::thread StartPrinter(std::function<std::vector<std::string>(size_t printed)> next);

// Blocks SIGINT and SIGTERM in the calling thread and every thread it starts
// afterwards, so that Wait can take them.
class StopSignals {
 public:
  StopSignals();
  void Wait();

 private:
  sigset_t signals_;
};

}  // namespace kelmoadmin::testsupport
