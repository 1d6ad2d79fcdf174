// The one reading of decimal integers: what it takes, what it refuses, and
// that the request binding's integer conversion draws the same line.
#include "common/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "platform/http/binding.h"

namespace kelmoadmin::common {
namespace {

TEST(Decimal, TableOfInputs) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const struct {
    std::string text;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"42", 42},
      {"-7", -7},
      {"+3", 3},
      {"0", 0},
      {"-0", 0},
      {"007", 7},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"+9223372036854775807", kMax},
      // Not numbers: each gives nothing, and 0 to DecimalOrZero.
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-5", std::nullopt},
      {"-+5", std::nullopt},
      {"--5", std::nullopt},
      {"++5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"5x", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"\xd9\xa3", std::nullopt},  // ARABIC-INDIC DIGIT THREE
      {std::string("1\0", 2), std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecimalOf(c.text), c.want) << '"' << c.text << '"';
    EXPECT_EQ(DecimalOrZero(c.text), c.want.value_or(0)) << '"' << c.text << '"';
    // The request binding reads integer fields by the same rule.
    EXPECT_EQ(platform::http::ParseDecimalInt(c.text, kMin, kMax), c.want) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace kelmoadmin::common
