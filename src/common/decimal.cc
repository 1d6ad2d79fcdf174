#include "common/decimal.h"

#include <charconv>

namespace kelmoadmin::common {

std::optional<std::int64_t> DecimalOf(std::string_view text) {
  // from_chars takes a "-" but no "+"; a "+" must be followed by a digit, so
  // "+-5" stays no number.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  }
  std::int64_t v = 0;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || p != end) return std::nullopt;
  return v;
}

}  // namespace kelmoadmin::common
