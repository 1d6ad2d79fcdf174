/*
 * Points the process-wide log at a temporary file and reads the lines back from it. Live captures
 * form a stack through current and outer_, so they must end in the reverse order of their making;
 * each ending re-attaches the one outside it, or the default set-up.
 */
#include "log_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "log/log.h"

namespace kelmoadmin::testsupport {
namespace {
LogCapture* current = nullptr;
}  // namespace

void LogCapture::Attach() const {
  log::SetStdFdsForTest(fd_, fd_);
  if (!log::Init("debug", "", "", log::kStdLayout, "1").ok()) throw std::runtime_error("log init");
}

LogCapture::LogCapture() {
  std::string tmpl = "/tmp/kelmo-log-XXXXXX";
  // mkstemp writes the real name over the X characters in tmpl.
  fd_ = mkstemp(tmpl.data());
  if (fd_ < 0) throw std::runtime_error("mkstemp");
  path_ = tmpl;
  outer_ = current;
  current = this;
  Attach();
}

LogCapture::~LogCapture() {
  current = outer_;
  if (outer_ != nullptr) {
    outer_->Attach();
  } else {
    // The default set-up opens no file, so it has no error to give.
    (void)log::Init("release", "", "", 0, "");
    log::SetStdFdsForTest(STDOUT_FILENO, STDERR_FILENO);
  }
  close(fd_);
  unlink(path_.c_str());
}

std::string LogCapture::Text() const {
  // Without the flush, lines still buffered would be missing from the file.
  log::Flush();
  std::ifstream in(path_, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> LogCapture::Lines() const {
  std::vector<std::string> out;
  std::istringstream in(Text());
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> LogCapture::LinesWith(const std::string& part) const {
  std::vector<std::string> out;
  for (auto& l : Lines()) {
    if (l.find(part) != std::string::npos) out.push_back(l);
  }
  return out;
}

}  // namespace kelmoadmin::testsupport
