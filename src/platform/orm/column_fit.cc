/*
 * Compares the stored fields of a record with the limits of their declared SQL types and stops at
 * the first misfit. The value's own type picks the check: text is measured with CodePoints, an
 * int64_t is held against IntegerRange, and other values pass.
 */
#include "platform/orm/column_fit.h"

#include <cctype>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace kelmoadmin::platform::orm {

namespace {

// Counts the bytes that do not continue a UTF-8 sequence: "é" is C3 A9, and only C3 counts, giving
// 1.
int64_t CodePoints(std::string_view s) {
  int64_t n = 0;
  for (unsigned char ch : s)
    if ((ch & 0xC0) != 0x80) ++n;
  return n;
}

struct Range {
  int64_t min;
  int64_t max;
};

// The range of an integer column type; false for any other type.
bool IntegerRange(const TypeShape& shape, bool is_unsigned, Range& out) {
  int bits = 0;
  if (shape.base == "tinyint")
    bits = 8;
  else if (shape.base == "smallint")
    bits = 16;
  else if (shape.base == "mediumint")
    bits = 24;
  else if (shape.base == "int" || shape.base == "integer")
    bits = 32;
  else if (shape.base == "bigint")
    bits = 64;
  else
    return false;
  // Values arrive as int64_t, so an unsigned bigint is capped at that type's maximum; shifting by
  // 64 would be undefined. For 24 bits the signed range is -8388608 to 8388607 and the unsigned
  // one ends at 16777215.
  if (bits == 64) {
    out = {is_unsigned ? 0 : std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
  } else if (is_unsigned) {
    out = {0, (int64_t{1} << bits) - 1};
  } else {
    out = {-(int64_t{1} << (bits - 1)), (int64_t{1} << (bits - 1)) - 1};
  }
  return true;
}

}  // namespace

Status FitsColumns(const Schema& schema, const void* record) {
  for (size_t i = 0; i < schema.fields().size(); ++i) {
    const FieldInfo& f = schema.fields()[i];
    if (!f.stored() || f.sql_type.empty()) continue;
    const TypeShape shape = ShapeOf(f.sql_type);
    const Datum v = schema.access(i).get(record);
    if (const auto* text = std::get_if<std::string>(&v)) {
      if ((shape.base == "char" || shape.base == "varchar") && !shape.sizes.empty() &&
          CodePoints(*text) > shape.sizes.front())
        return Status::Error(schema.table() + "." + f.plain + " holds at most " + std::to_string(shape.sizes.front()) +
                             " characters");
    } else if (const auto* n = std::get_if<int64_t>(&v)) {
      Range r{};
      std::string type = f.sql_type;
      // Lowered so that "INT UNSIGNED" is recognised too.
      for (char& ch : type) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      const bool is_unsigned = type.find("unsigned") != std::string::npos;
      if (IntegerRange(shape, is_unsigned, r) && (*n < r.min || *n > r.max))
        return Status::Error(schema.table() + "." + f.plain + " holds " + std::to_string(r.min) + " to " +
                             std::to_string(r.max));
    }
  }
  return Status::Ok();
}

}  // namespace kelmoadmin::platform::orm
