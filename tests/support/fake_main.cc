/*
 * Turns a command line and a JSON script into a fake's settings, then prints its records until the
 * process ends. ListenAndScript builds setters that write through references into the caller's
 * variables, and ParseFlags runs them as it meets the flags. ReadScript fills a value that
 * ScriptFields then reads by pointer, so that value must stay alive and unchanged while its fields
 * are read.
 */
#include "support/fake_main.h"

#include <fstream>
#include <iostream>
#include <sstream>

#include <boost/json.hpp>

namespace kelmoadmin::testsupport {

bool ParseFlags(int argc, char** argv, const FlagSetters& flags) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return false;
    std::string v = argv[++i];
    auto it = flags.find(a);
    if (it == flags.end() || !it->second(v)) return false;
  }
  return true;
}

bool SplitListen(const std::string& v, std::string& host, uint16_t& port) {
  // The last colon keeps an IPv6 host whole: "[::1]:8080" gives "[::1]" and 8080.
  auto colon = v.rfind(':');
  if (colon == std::string::npos) return false;
  host = v.substr(0, colon);
  port = static_cast<uint16_t>(std::stoi(v.substr(colon + 1)));
  return true;
}

FlagSetters ListenAndScript(std::string& host, uint16_t& port, std::string& script_path) {
  return {{"--listen", [&host, &port](const std::string& v) { return SplitListen(v, host, port); }},
          {"--script", [&script_path](const std::string& v) { return script_path = v, true; }}};
}

int Usage(const char* text) {
  std::cerr << "usage: " << text << "\n";
  return 2;
}

bool ReadScript(const std::string& prog, const std::string& path, boost::json::value& out) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  boost::system::error_code ec;
  out = boost::json::parse(text.str(), ec);
  // A path that does not open shows in the stream, an empty file in ec, since empty text is no
  // complete JSON value.
  if (!in || ec || !out.is_object()) {
    std::cerr << prog << ": cannot read script " << path << "\n";
    return false;
  }
  return true;
}

std::optional<int64_t> ScriptFields::Number(const char* key) const {
  const auto* p = o_ != nullptr ? o_->if_contains(key) : nullptr;
  if (p == nullptr || !p->is_number()) return std::nullopt;
  return p->to_number<int64_t>();
}

bool ScriptFields::Flag(const char* key) const {
  const auto* p = o_ != nullptr ? o_->if_contains(key) : nullptr;
  return p != nullptr && p->is_bool() && p->get_bool();
}

std::optional<std::string> ScriptFields::Text(const char* key) const {
  const auto* p = o_ != nullptr ? o_->if_contains(key) : nullptr;
  if (p == nullptr || !p->is_string()) return std::nullopt;
  return std::string(p->get_string());
}

std::thread StartPrinter(std::function<std::vector<std::string>(size_t printed)> next) {
  return std::thread([next = std::move(next)] {
    size_t printed = 0;
    for (;;) {
      for (const auto& line : next(printed)) {
        std::cout << line << std::endl;
        // Counts lines as records, so next must return one line per record: after three lines it
        // is called with 3 and starts at the fourth.
        ++printed;
      }
    }
  });
}

StopSignals::StopSignals() {
  sigemptyset(&signals_);
  sigaddset(&signals_, SIGINT);
  sigaddset(&signals_, SIGTERM);
  // sigwait needs the signals blocked; one that arrives before Wait stays pending and ends it at
  // once.
  pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
}

void StopSignals::Wait() {
  int sig = 0;
  sigwait(&signals_, &sig);
}

}  // namespace kelmoadmin::testsupport
