/*
 * Turns request text and JSON values into typed fields, answering nullopt or an error status when
 * the input does not fit. The parsers know nothing of field names: the binder's conversion
 * templates pass in the limits of the field's type and, on nullopt, build the message through
 * Invalid or InvalidJson. Nothing here keeps state between calls.
 */
#include "platform/http/binding.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace kelmoadmin::platform::http {

namespace binding_detail {

kelmoadmin::Status Invalid(std::string_view name, std::string_view what, std::string_view value) {
  // The value is cut to its first 64 bytes, so a huge parameter does not end up whole in the
  // message.
  return kelmoadmin::Status::Error("field \"" + std::string(name) + "\": invalid " + std::string(what) + " \"" +
                                   std::string(value.substr(0, 64)) + "\"");
}

kelmoadmin::Status InvalidJson(std::string_view name, std::string_view what, const boost::json::value& value) {
  return Invalid(name, what, boost::json::serialize(value));
}

}  // namespace binding_detail

std::optional<int64_t> ParseJsonInt(const boost::json::value& v, int64_t min, int64_t max) {
  if (v.is_int64()) {
    const int64_t n = v.get_int64();
    if (n < min || n > max) return std::nullopt;
    return n;
  }
  if (v.is_uint64()) {
    const uint64_t n = v.get_uint64();
    // A negative max is tested first, because its cast would wrap to a huge number: -1 would
    // become 2^64-1 and let every n through.
    if (max < 0 || n > static_cast<uint64_t>(max)) return std::nullopt;
    return static_cast<int64_t>(n);
  }
  return std::nullopt;
}

std::optional<uint64_t> ParseJsonUint(const boost::json::value& v, uint64_t max) {
  uint64_t n = 0;
  if (v.is_uint64()) {
    // Boost.JSON parses 5 as int64 and turns to uint64 only above the int64 range, so both kinds
    // must be taken.
    n = v.get_uint64();
  } else if (v.is_int64() && v.get_int64() >= 0) {
    n = static_cast<uint64_t>(v.get_int64());
  } else {
    return std::nullopt;
  }
  if (n > max) return std::nullopt;
  return n;
}

bool IsJsonContentType(std::string_view content_type) {
  std::string_view media = content_type.substr(0, content_type.find(';'));
  while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
  while (!media.empty() && (media.front() == ' ' || media.front() == '\t')) media.remove_prefix(1);
  return json::EqualFoldAscii(media, "application/json");
}

kelmoadmin::Result<boost::json::object> ParseJsonBody(Context& c) {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(c.Body(), ec);
  if (ec) return kelmoadmin::Result<boost::json::object>::Error("invalid JSON body: " + ec.message());
  if (!v.is_object()) return kelmoadmin::Result<boost::json::object>::Error("JSON body is not an object");
  return std::move(v.get_object());
}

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
  // At most one sign was removed, so "+-5", "-" and the empty text all fail here.
  if (!AllDigits(s)) return std::nullopt;
  uint64_t mag = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), mag);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  if (negative) {
    // The limit is min's magnitude, reached without negating min, which would overflow for the
    // lowest int64. With min -128 it is 127 + 1 = 128, so "-128" passes and "-129" fails. Min is
    // checked only here and max only below, so the range has to include zero.
    if (mag > static_cast<uint64_t>(-(min + 1)) + 1) return std::nullopt;
    // Stepping by one keeps the cast in range: a magnitude of 2^63 has no int64 form, but 2^63-1
    // has, and negating it and taking one more gives the lowest value.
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
  // std::from_chars refuses a leading plus, so it is taken off first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // std::from_chars also reads "inf" and "nan"; the finite test refuses them.
  if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace kelmoadmin::platform::http
