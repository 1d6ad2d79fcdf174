// Collects every log line written while it lives (all levels, console output).
// Captures nest: an inner one takes the lines until it ends, then the outer
// one again.
#pragma once

#include <string>
#include <vector>

namespace kelmoadmin::testsupport {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string Text() const;
  std::vector<std::string> Lines() const;
  // The lines that contain `part`.
  std::vector<std::string> LinesWith(const std::string& part) const;

 private:
  void Attach() const;
  std::string path_;
  int fd_ = -1;
  LogCapture* outer_ = nullptr;
};

}  // namespace kelmoadmin::testsupport
