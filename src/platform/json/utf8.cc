#include "platform/json/utf8.h"

namespace kelmoadmin::platform::json {
namespace {

constexpr bool IsCont(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

Rune DecodeRune(std::string_view s) noexcept {
  if (s.empty()) return {kReplacementChar, 0};
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = at(0);
  if (b0 < 0x80) return {b0, 1};
  constexpr Rune kBad{kReplacementChar, 1};
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (s.size() < 2 || !IsCont(at(1))) return kBad;
    return {static_cast<char32_t>((b0 & 0x1F) << 6 | (at(1) & 0x3F)), 2};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    // E0 would be overlong below A0; ED would be a surrogate from A0 on.
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    if (s.size() < 3 || at(1) < lo || at(1) > hi || !IsCont(at(2))) return kBad;
    return {static_cast<char32_t>((b0 & 0x0F) << 12 | (at(1) & 0x3F) << 6 | (at(2) & 0x3F)), 3};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    // F0 would be overlong below 90; F4 would pass U+10FFFF from 90 on.
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (s.size() < 4 || at(1) < lo || at(1) > hi || !IsCont(at(2)) || !IsCont(at(3))) return kBad;
    return {static_cast<char32_t>((b0 & 0x07) << 18 | (at(1) & 0x3F) << 12 | (at(2) & 0x3F) << 6 | (at(3) & 0x3F)), 4};
  }
  return kBad;
}

}  // namespace kelmoadmin::platform::json
