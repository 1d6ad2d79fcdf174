// The one reading of a decimal integer that ids, pages and numeric
// parameters go through.
//
// The rule: an optional "+" or "-", then one or more ASCII digits, and a
// value that fits 64 bits. Nothing else is a number: no blanks, no second
// sign, no fraction or exponent, no hexadecimal. Leading zeros are allowed
// ("007" is 7, "-0" is 0).
//
// What a caller does with a text that is no number is the caller's own,
// explicit rule: DecimalOf gives nothing (the caller refuses or skips),
// DecimalOrZero gives 0 (the caller takes 0 as "not given").
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelmoadmin::common {

std::optional<std::int64_t> DecimalOf(std::string_view text);

inline std::int64_t DecimalOrZero(std::string_view text) { return DecimalOf(text).value_or(0); }

}  // namespace kelmoadmin::common
