// The statement log: one line per statement, with the source location of the
// data-access code that issued it, the duration, the number of rows and the
// statement with its placeholders. Bound values are never written.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace kelmoadmin::platform::orm {

// Texts, and the duration in milliseconds for "%.3f". The row count is
// written as text ("12", or "-" when the layer has none).
using LogValue = std::variant<std::string, double>;

// Where the lines go: a printf-style format and its values.
class LogWriter {
 public:
  virtual ~LogWriter() = default;
  virtual void Printf(std::string_view msg, std::span<const LogValue> values) = 0;
};

struct LogConfig {
  std::chrono::nanoseconds slow_threshold{0};  // 0: no slow mark
  bool log_all = true;                         // false: only failed and slow statements
};

class StatementLogger {
 public:
  StatementLogger(std::shared_ptr<LogWriter> writer, LogConfig config) : writer_(std::move(writer)), config_(config) {}

  // rows < 0: the layer has no row count for the statement ("-").
  void Trace(const std::source_location& where, std::chrono::nanoseconds elapsed, int64_t rows, std::string_view sql,
             std::string_view error) const;

 private:
  std::shared_ptr<LogWriter> writer_;
  LogConfig config_;
};

// "file:line" of a source location.
std::string Location(const std::source_location& where);

// Go-style text of a duration: "1ms", "1.5s", "100ns".
std::string DurationText(std::chrono::nanoseconds d);

}  // namespace kelmoadmin::platform::orm
