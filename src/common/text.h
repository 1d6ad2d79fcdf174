// Case rules for the ASCII words of the protocols and of SQL: header and
// parameter names, media types, URL schemes, column types. Only A to Z
// change case; every other byte (UTF-8 included) stays as it is and
// compares as itself, whatever the process's locale.
#pragma once

#include <string>
#include <string_view>

namespace kelmoadmin::common {

constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// s with A to Z in lower case.
inline std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

// Whether a and b are the same text but for the case of A to Z.
constexpr bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

}  // namespace kelmoadmin::common
