/*
 * Formats the log entry of a statement and hands it to the LogWriter. Trace tries three cases in
 * order, failed, slow and ordinary, and the first that applies writes the entry and returns. In
 * each case the values must be added in the order in which the format string uses them.
 */
#include "platform/orm/statement_log.h"

#include <vector>

#include <fmt/format.h>

namespace kelmoadmin::platform::orm {

std::string Location(const std::source_location& where) {
  return fmt::format("{}:{}", where.file_name(), where.line());
}

// The size of the duration picks the unit and trailing zeros are cut: 1500000 ns is formatted as
// "1.500000000" and becomes "1.5ms".
std::string DurationText(std::chrono::nanoseconds d) {
  const int64_t n = d.count();
  auto trim = [](double v, const char* unit) {
    std::string s = fmt::format("{:.9f}", v);
    while (!s.empty() && s.back() == '0') s.pop_back();
    // A whole number has lost all its decimals by now, so "1." still has to drop the point.
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s + unit;
  };
  if (n == 0) return "0s";
  // The absolute value only chooses the unit; the text is made from n and keeps its sign.
  const int64_t a = n < 0 ? -n : n;
  if (a < 1000) return std::to_string(n) + "ns";
  if (a < 1000000) return trim(static_cast<double>(n) / 1e3, "µs");
  if (a < 1000000000) return trim(static_cast<double>(n) / 1e6, "ms");
  return trim(static_cast<double>(n) / 1e9, "s");
}

void StatementLogger::Trace(const std::source_location& where, std::chrono::nanoseconds elapsed, int64_t rows,
                            std::string_view sql, std::string_view error) const {
  // A null writer turns the log off.
  if (!writer_) return;
  const double ms = static_cast<double>(elapsed.count()) / 1e6;
  const LogValue row_value = rows < 0 ? std::string("-") : std::to_string(rows);
  std::vector<LogValue> values;
  values.reserve(5);
  values.emplace_back(Location(where));
  // Errors come first, so a statement that is both failed and slow shows its error and no slow
  // mark, and it is written even when log_all is false.
  if (!error.empty()) {
    values.emplace_back(std::string(error));
    values.emplace_back(ms);
    values.push_back(row_value);
    values.emplace_back(std::string(sql));
    writer_->Printf("%s %s\n[%.3fms] [rows:%v] %s", values);
    return;
  }
  if (config_.slow_threshold.count() != 0 && elapsed > config_.slow_threshold) {
    values.emplace_back("SLOW SQL >= " + DurationText(config_.slow_threshold));
    values.emplace_back(ms);
    values.push_back(row_value);
    values.emplace_back(std::string(sql));
    writer_->Printf("%s %s\n[%.3fms] [rows:%v] %s", values);
    return;
  }
  if (!config_.log_all) return;
  values.emplace_back(ms);
  values.push_back(row_value);
  values.emplace_back(std::string(sql));
  writer_->Printf("%s\n[%.3fms] [rows:%v] %s", values);
}

}  // namespace kelmoadmin::platform::orm
