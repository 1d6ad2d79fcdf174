// Strict UTF-8 decoding, shared by the JSON writer and the name matcher.
#pragma once

#include <cstddef>
#include <string_view>

namespace kelmoadmin::platform::json {

inline constexpr char32_t kReplacementChar = 0xFFFD;

struct Rune {
  char32_t value;
  std::size_t size;  // bytes taken from the input
};

// The first character of s. An empty s gives {U+FFFD, 0}; a byte that does
// not start a valid sequence (bad lead or continuation byte, truncated or
// overlong form, surrogate, beyond U+10FFFF) gives {U+FFFD, 1}, so a decoder
// loop steps over bad input one byte at a time. A real U+FFFD in the input
// gives {U+FFFD, 3}.
Rune DecodeRune(std::string_view s) noexcept;

}  // namespace kelmoadmin::platform::json
