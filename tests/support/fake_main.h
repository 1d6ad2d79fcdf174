// The scaffolding the fakes' small binaries share: flag parsing, the JSON
// script file and its reply objects, and the serve loop (start, print every
// record as it comes, stop at SIGINT or SIGTERM).
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "platform/json/writer.h"

namespace kelmoadmin::testsupport {

// Every flag takes one value; the setter answers false for a bad one. False
// for an unknown flag, a missing value or a bad value.
using FlagSetters = std::map<std::string, std::function<bool(const std::string&)>>;
bool ParseFlags(int argc, char** argv, const FlagSetters& flags);

// "HOST:PORT" split at its last colon; false without one.
bool SplitListen(const std::string& v, std::string& host, uint16_t& port);

// The flags every fake's binary takes: --listen HOST:PORT and --script FILE.
FlagSetters ListenAndScript(std::string& host, uint16_t& port, std::string& script_path);

// "usage: " and the text on standard error; the exit status of a bad
// command line, 2.
int Usage(const char* text);

// Reads path as a JSON object; false (and a line on standard error, under
// prog's name) when it cannot.
bool ReadScript(const std::string& prog, const std::string& path, boost::json::value& out);

// The fields of one object of a script (a reply, a command). A field that
// is missing or of another type reads as nothing (Flag: false), and so does
// every field of a value that is not an object.
class ScriptFields {
 public:
  explicit ScriptFields(const boost::json::value& v) : o_(v.if_object()) {}
  std::optional<int64_t> Number(const char* key) const;
  bool Flag(const char* key) const;
  std::optional<std::string> Text(const char* key) const;

 private:
  const boost::json::object* o_;
};

// Prints to standard output, one line each, what next returns for the
// records after the first `printed`, for as long as the process lives.
// next waits a little for new records and returns their lines.
std::thread StartPrinter(std::function<std::vector<std::string>(size_t printed)> next);

// The JSON lines of records[printed...], one object each from line.
template <class Record, class Line>
std::vector<std::string> LinesAfter(const std::vector<Record>& records, size_t printed, Line&& line) {
  std::vector<std::string> lines;
  for (size_t i = printed; i < records.size(); ++i) lines.push_back(platform::json::Dump(line(records[i])));
  return lines;
}

// Blocks SIGINT and SIGTERM in the calling thread and every thread it starts
// afterwards, so that Wait can take them.
class StopSignals {
 public:
  StopSignals();
  void Wait();

 private:
  sigset_t signals_;
};

// The serve loop of a fake's binary, after its flags and script: starts the
// fake (status 1 and a line on standard error under prog's name when it
// cannot), prints "listening " and what where() says, then the lines of
// next (as StartPrinter) until SIGINT or SIGTERM, which stop the fake and
// end the process with status 0. signals is made before the fake starts its
// threads, so that they leave the two signals to the loop.
template <class Fake>
int Serve(const char* prog, StopSignals& signals, Fake& fake, const std::function<std::string()>& where,
          std::function<std::vector<std::string>(size_t printed)> next) {
  if (auto st = fake.Start(); !st.ok()) {
    std::cerr << prog << ": " << st.message() << "\n";
    return 1;
  }
  std::cout << "listening " << where() << std::endl;
  std::thread printer = StartPrinter(std::move(next));
  signals.Wait();
  fake.Stop();
  std::_Exit(0);  // the printer thread ends with the process
}

}  // namespace kelmoadmin::testsupport
