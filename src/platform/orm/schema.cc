/*
 * Builds the lookup tables of a record description and converts values between record fields and
 * database columns. The constructor indexes the fields once, and the lookups afterwards only read
 * those indexes. On the way out, WriteValue passes a field's value through ConvertForColumn, which
 * leaves timestamp text to TimestampText. On the way in, ReadValue checks a driver value against
 * the field's kind before the setter stores it. ShapeOf and ColumnKindOf parse declared type
 * strings and need no Schema.
 */
#include "platform/orm/schema.h"

#include <cctype>
#include <charconv>
#include <chrono>
#include <ctime>
#include <limits>

#include <fmt/format.h>

#include "common/text.h"

#include "platform/orm/clock.h"

namespace kelmoadmin::platform::orm {

namespace {

// The whole text must be a number: "12a" and " 12" fail. std::from_chars takes a minus sign but no
// plus, so a plus is skipped first. On failure out may still have been written, as with "12a".
bool ParseInt64(std::string_view s, int64_t& out) {
  if (s.empty()) return false;
  const char* b = s.data();
  const char* e = b + s.size();
  if (*b == '+') ++b;
  auto r = std::from_chars(b, e, out);
  return r.ec == std::errc() && r.ptr == e && b != e;
}

// Without a precision std::to_chars gives the shortest text that reads back as the same double,
// which fits easily in the buffer.
std::string FormatDouble(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Text and bytes are named by type only, which keeps their content out of error messages; numbers
// are shown.
std::string DescribeDatum(const Datum& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "NULL";
        } else if constexpr (std::is_same_v<T, std::string>) {
          return "text";
        } else if constexpr (std::is_same_v<T, Bytes>) {
          return "bytes";
        } else if constexpr (std::is_same_v<T, double>) {
          return "float " + FormatDouble(x);
        } else {
          return "integer " + std::to_string(x);
        }
      },
      v);
}

// Two digits at s[i], s[i+1].
bool Digits(std::string_view s, size_t i, size_t n, int& out) {
  // Handles any count n, such as 4 for a year. The length test comes first so that callers may
  // probe past the end of the text, and out changes only on success.
  if (i + n > s.size()) return false;
  int v = 0;
  for (size_t k = i; k < i + n; ++k) {
    if (!std::isdigit(static_cast<unsigned char>(s[k]))) return false;
    v = v * 10 + (s[k] - '0');
  }
  out = v;
  return true;
}

std::string FormatLocal(const std::tm& tm) {
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

Schema::Schema(std::string table, std::vector<FieldInfo> fields, std::vector<FieldAccess> access)
    : table_(std::move(table)), fields_(std::move(fields)), access_(std::move(access)) {
  for (size_t i = 0; i < fields_.size(); ++i) {
    const FieldInfo& f = fields_[i];
    by_field_.emplace(f.field, i);
    // Fields that are not stored can be found by field name only; they never enter the column
    // index, the primary key or the auto-increment choice.
    if (!f.stored()) continue;
    by_column_.emplace(f.plain, i);
    if (f.flags & kPrimaryKey) primary_key_.push_back(i);
    // The first auto-increment field wins; later ones are ignored.
    if ((f.flags & kAutoIncrement) && auto_increment_ < 0) auto_increment_ = static_cast<int>(i);
  }
}

int Schema::FieldForColumn(std::string_view name) const {
  auto it = by_column_.find(name);
  return it == by_column_.end() ? -1 : static_cast<int>(it->second);
}

int Schema::FieldForResultColumn(std::string_view name) const {
  if (int i = FieldForColumn(name); i >= 0) return i;
  if (int i = FieldForColumn(common::Lower(name)); i >= 0) return i;
  auto it = by_field_.find(name);
  // by_field_ also holds fields that are not stored, so that is checked again here. For a field
  // SiteID with column site_id, a result column "SiteID" misses both column lookups ("siteid" is
  // not "site_id") and is found by this step.
  if (it != by_field_.end() && fields_[it->second].stored()) return static_cast<int>(it->second);
  return -1;
}

Datum Schema::WriteValue(size_t i, const void* record) const {
  return ConvertForColumn(fields_[i].column_kind, access_[i].get(record));
}

// A text field accepts every alternative, with NULL becoming "". An integer field accepts only
// values that fit it exactly, and on an error the record is left unchanged.
Status Schema::ReadValue(size_t i, void* record, const Datum& v) const {
  const FieldInfo& f = fields_[i];
  auto fail = [&](std::string_view why) {
    return Status::Error(
        fmt::format("converting column \"{}\" ({}) to field {}: {}", f.plain, DescribeDatum(v), f.field, why));
  };
  if (f.kind == FieldKind::kText) {
    std::string text = std::visit(
        [](const auto& x) -> std::string {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, std::monostate>) {
            return std::string();
          } else if constexpr (std::is_same_v<T, std::string>) {
            return x;
          } else if constexpr (std::is_same_v<T, Bytes>) {
            return x.data;
          } else if constexpr (std::is_same_v<T, double>) {
            return FormatDouble(x);
          } else {
            return std::to_string(x);
          }
        },
        v);
    access_[i].set_raw(record, Datum(std::move(text)));
    return Status::Ok();
  }
  int64_t n = 0;
  if (std::holds_alternative<std::monostate>(v)) {
    n = 0;
  } else if (const auto* p = std::get_if<int64_t>(&v)) {
    n = *p;
  } else if (const auto* p = std::get_if<uint64_t>(&v)) {
    // Compared as unsigned, since the cast would make a larger value negative.
    if (*p > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return fail("value out of range");
    n = static_cast<int64_t>(*p);
  } else if (const auto* p = std::get_if<double>(&v)) {
    // The bounds are -2^63 and 2^63, the upper one excluded because int64_t cannot hold it. The
    // negated form also rejects NaN, and the range test must come before the cast, which is
    // undefined outside it. Then 3.0 passes, while 3.5 casts to 3 and no longer compares equal.
    if (!(*p >= -9.2233720368547758e18 && *p < 9.2233720368547758e18) ||
        static_cast<double>(static_cast<int64_t>(*p)) != *p)
      return fail("not an integer");
    n = static_cast<int64_t>(*p);
  } else {
    // Only text and bytes are left at this point. Empty text is an error here, although NULL reads
    // as 0 and ConvertForColumn writes "" as 0.
    const std::string& s = std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : std::get<Bytes>(v).data;
    if (!ParseInt64(s, n)) return fail("not an integer");
  }
  if (f.kind == FieldKind::kInt8 && (n < -128 || n > 127)) return fail("value out of range");
  access_[i].set_raw(record, Datum(n));
  return Status::Ok();
}

TypeShape ShapeOf(std::string_view type) {
  TypeShape s;
  std::string t = common::Lower(type);
  size_t i = 0;
  while (i < t.size() && t[i] == ' ') ++i;
  while (i < t.size() && std::isalpha(static_cast<unsigned char>(t[i]))) s.base.push_back(t[i++]);
  while (i < t.size() && t[i] == ' ') ++i;
  if (i < t.size() && t[i] == '(') {
    ++i;
    int64_t v = 0;
    bool any = false;
    for (; i < t.size() && t[i] != ')'; ++i) {
      if (std::isdigit(static_cast<unsigned char>(t[i]))) {
        v = v * 10 + (t[i] - '0');
        any = true;
      } else if (t[i] == ',') {
        // A number is kept only if digits were seen, so "()" gives no sizes while "(0)" gives [0].
        // Characters other than digits and commas, such as spaces, are skipped.
        if (any) s.sizes.push_back(v);
        v = 0;
        any = false;
      }
    }
    // The last number has no comma after it: for "(10, 2)" the loop stores 10 and this line stores
    // 2.
    if (any) s.sizes.push_back(v);
  }
  return s;
}

ColumnKind ColumnKindOf(std::string_view sql_type, FieldKind member) {
  if (sql_type.empty()) return member == FieldKind::kText ? ColumnKind::kOther : ColumnKind::kInteger;
  std::string t = common::Lower(sql_type);
  size_t i = t.find_first_not_of(' ');
  if (i == std::string::npos) return ColumnKind::kOther;
  t.erase(0, i);
  size_t end = 0;
  while (end < t.size() && std::isalpha(static_cast<unsigned char>(t[end]))) ++end;
  // The whole leading word is compared, so "timestamp(3)" counts as a timestamp, while "date"
  // falls through to kOther.
  const std::string base = t.substr(0, end);
  if (base == "int" || base == "integer" || base == "bigint" || base == "tinyint" || base == "smallint" ||
      base == "mediumint")
    return ColumnKind::kInteger;
  if (base == "decimal" || base == "numeric" || base == "float" || base == "double" || base == "real")
    return ColumnKind::kDecimal;
  if (base == "timestamp" || base == "datetime") return ColumnKind::kTimestamp;
  return ColumnKind::kOther;
}

Datum ConvertForColumn(ColumnKind kind, Datum v) {
  const auto* text = std::get_if<std::string>(&v);
  // Numbers, bytes and NULL pass through unchanged for every column kind.
  if (text == nullptr) return v;
  if (kind == ColumnKind::kInteger) {
    if (text->empty()) return Datum(int64_t{0});
    int64_t n = 0;
    if (ParseInt64(*text, n)) return Datum(n);
    // Text that is not a whole integer, such as "1.5", stays text rather than becoming an error
    // here.
    return v;
  }
  if (kind == ColumnKind::kDecimal && text->empty()) return Datum(int64_t{0});
  if (kind == ColumnKind::kTimestamp) return Datum(TimestampText(*text));
  return v;
}

std::string TimestampText(std::string_view s) {
  if (s.empty()) {
    const std::time_t now = std::chrono::system_clock::to_time_t(Now());
    std::tm tm{};
    localtime_r(&now, &tm);
    return FormatLocal(tm);
  }
  int y, mo, d, h, mi, se;
  // The order matters: the length test must pass before single characters are indexed, while
  // Digits checks its own bounds. Only the layout is tested, not the ranges, so month 13 gets
  // through.
  if (!(Digits(s, 0, 4, y) && s.size() >= 19 && s[4] == '-' && Digits(s, 5, 2, mo) && s[7] == '-' &&
        Digits(s, 8, 2, d) && (s[10] == ' ' || s[10] == 'T') && Digits(s, 11, 2, h) && s[13] == ':' &&
        Digits(s, 14, 2, mi) && s[16] == ':' && Digits(s, 17, 2, se)))
    return std::string(s);
  // A zone offset after the seconds (and an optional fraction) moves the time
  // into local time; without one the text already is local time.
  size_t p = 19;
  // The fraction is skipped only to find the offset behind it; the result has whole seconds.
  if (p < s.size() && s[p] == '.') {
    ++p;
    while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p]))) ++p;
  }
  int offset = 0;
  bool has_offset = false;
  size_t q = p;
  if (q < s.size() && s[q] == ' ') ++q;
  // Z counts only directly after the seconds or fraction, whereas a signed offset may follow one
  // space.
  if (q < s.size() && s[q] == 'Z' && q == p) {
    has_offset = true;
  } else if (q < s.size() && (s[q] == '+' || s[q] == '-')) {
    int oh, om;
    if (Digits(s, q + 1, 2, oh)) {
      // Accepts "+0200" and "+02:00". Hours alone, as in "+02", do not count as an offset, and the
      // time is then taken as local.
      if (Digits(s, q + 3, 2, om) || (q + 3 < s.size() && s[q + 3] == ':' && Digits(s, q + 4, 2, om))) {
        has_offset = true;
        offset = (oh * 60 + om) * 60 * (s[q] == '-' ? -1 : 1);
      }
    }
  }
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = se;
  if (!has_offset) return FormatLocal(tm);
  // timegm reads the fields as if they were UTC, so taking the offset away gives the true instant.
  // For "2024-05-01T12:00:00+02:00" the offset is 7200 seconds and the instant is 10:00 UTC, which
  // localtime_r then turns into local time.
  const std::time_t utc = timegm(&tm) - offset;
  std::tm local{};
  localtime_r(&utc, &local);
  return FormatLocal(local);
}

}  // namespace kelmoadmin::platform::orm
