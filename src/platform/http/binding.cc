#include "platform/http/binding.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace kelmoadmin::platform::http {

namespace binding_detail {

kelmoadmin::Status Invalid(std::string_view name, std::string_view what, std::string_view value) {
  return kelmoadmin::Status::Error("field \"" + std::string(name) + "\": invalid " + std::string(what) + " \"" +
                                   std::string(value.substr(0, 64)) + "\"");
}

}  // namespace binding_detail

namespace {

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::optional<int64_t> ParseDecimalInt(std::string_view s, int64_t min, int64_t max) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (!AllDigits(s)) return std::nullopt;
  uint64_t mag = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), mag);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  if (negative) {
    if (mag > static_cast<uint64_t>(-(min + 1)) + 1) return std::nullopt;
    return mag == 0 ? 0 : -static_cast<int64_t>(mag - 1) - 1;
  }
  if (mag > static_cast<uint64_t>(max)) return std::nullopt;
  return static_cast<int64_t>(mag);
}

std::optional<uint64_t> ParseDecimalUint(std::string_view s, uint64_t max) {
  if (!AllDigits(s)) return std::nullopt;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v > max) return std::nullopt;
  return v;
}

std::optional<bool> ParseBoolText(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return std::nullopt;
}

std::optional<double> ParseFloatText(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace kelmoadmin::platform::http
