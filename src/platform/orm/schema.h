// The record description: what the layer derives once from a table
// declaration and reuses for every statement on that record.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/status.h"
#include "platform/orm/table.h"
#include "platform/orm/value.h"

namespace kelmoadmin::platform::orm {

enum class FieldKind { kInt64, kInt8, kText };

// How a column's SQL type treats the values written to it.
enum class ColumnKind { kInteger, kDecimal, kTimestamp, kOther };

struct FieldInfo {
  std::string field;     // record field name ("SiteID")
  std::string declared;  // declared column name, quotes kept ("\"key\"")
  std::string plain;     // declared name without double quotes ("key")
  std::string sql_type;  // declared type; empty: the layer's type for the member
  std::string json;      // JSON key; "-" is never written
  unsigned flags = 0;
  FieldKind kind = FieldKind::kText;
  ColumnKind column_kind = ColumnKind::kOther;
  std::vector<std::string> unique_indexes;
  std::vector<std::string> plain_indexes;

  bool stored() const { return (flags & kNotStored) == 0; }
  bool quoted() const { return (flags & kQuoted) != 0; }
};

// Type-erased access to one record's fields, by position in the declaration.
struct FieldAccess {
  std::function<Datum(const void*)> get;
  std::function<void(void*, const Datum&)> set_raw;  // value already converted to the field's kind
};

class Schema {
 public:
  Schema(std::string table, std::vector<FieldInfo> fields, std::vector<FieldAccess> access);

  const std::string& table() const { return table_; }
  const std::vector<FieldInfo>& fields() const { return fields_; }
  const FieldAccess& access(size_t i) const { return access_[i]; }

  // Rule 1: the field filled by a result column, or -1. Looked up by the plain
  // column name as given, then in lower case, then by the field name.
  int FieldForResultColumn(std::string_view name) const;
  // The stored field whose plain column name is `name` exactly, or -1.
  int FieldForColumn(std::string_view name) const;
  // Positions of the primary-key fields, in declaration order.
  const std::vector<size_t>& primary_key() const { return primary_key_; }
  // The auto-increment field, or -1.
  int auto_increment() const { return auto_increment_; }

  // Datum of field i converted for writing (strict-mode rules; bytes as binary).
  Datum WriteValue(size_t i, const void* record) const;
  // Fills field i from a read value (NULL is the zero value).
  Status ReadValue(size_t i, void* record, const Datum& v) const;

 private:
  std::string table_;
  std::vector<FieldInfo> fields_;
  std::vector<FieldAccess> access_;
  // Looked up by string_view without a copy of the name.
  struct NameHash {
    using is_transparent = void;  // NOLINT(readability-identifier-naming): the name the standard looks for
    size_t operator()(std::string_view v) const { return std::hash<std::string_view>{}(v); }
  };
  using NameIndex = std::unordered_map<std::string, size_t, NameHash, std::equal_to<>>;
  NameIndex by_column_;
  NameIndex by_field_;
  std::vector<size_t> primary_key_;
  int auto_increment_ = -1;
};

// The shape of a declared type: "varchar(50)" gives ("varchar", [50]);
// "decimal(10, 2) unsigned" gives ("decimal", [10, 2]). The base is in lower case.
struct TypeShape {
  std::string base;
  std::vector<int64_t> sizes;
};
TypeShape ShapeOf(std::string_view type);

// The layer's column kind of a declared type ("int(4)", "bigint(11) unsigned",
// "timestamp"); an empty type takes the member's kind.
ColumnKind ColumnKindOf(std::string_view sql_type, FieldKind member);

// Strict-mode conversion of a value written to a column: a text written to an
// integer column is its integer ("" is 0; "" is 0 for a decimal or float
// column too), a text written to a timestamp
// column is its local date and time as "YYYY-MM-DD HH:MM:SS" ("" is now).
Datum ConvertForColumn(ColumnKind kind, Datum v);

// Text of a local date and time for a timestamp column: the leading
// "YYYY-MM-DD HH:MM:SS" (or with "T") of `text`, moved into local time when a
// zone offset follows; "" gives the current local time. Texts that do not
// start with a date and time are returned unchanged, for the server to judge.
std::string TimestampText(std::string_view text);

namespace detail {

inline Datum ToDatum(const std::string& v, bool bytes) {
  if (bytes) return Bytes{v};
  return v;
}
inline Datum ToDatum(int64_t v, bool) { return v; }
inline Datum ToDatum(int8_t v, bool) { return int64_t{v}; }

template <class R>
Schema BuildSchema() {
  const Table<R>& t = R::Table();
  std::vector<FieldInfo> fields;
  std::vector<FieldAccess> access;
  for (const Column<R>& c : t.columns()) {
    FieldInfo f;
    f.field = std::string(c.field);
    f.declared = std::string(c.declared);
    for (char ch : c.declared)
      if (ch != '"') f.plain.push_back(ch);
    f.sql_type = std::string(c.sql_type);
    f.json = std::string(c.json);
    f.flags = c.flags;
    for (auto n : c.indexes.unique) f.unique_indexes.emplace_back(n);
    for (auto n : c.indexes.plain) f.plain_indexes.emplace_back(n);
    FieldAccess a;
    std::visit(
        [&](auto member) {
          using M = std::remove_cvref_t<decltype(std::declval<R&>().*member)>;
          if constexpr (std::is_same_v<M, int64_t>) {
            f.kind = FieldKind::kInt64;
          } else if constexpr (std::is_same_v<M, int8_t>) {
            f.kind = FieldKind::kInt8;
          } else {
            f.kind = FieldKind::kText;
          }
          const bool bytes = (c.flags & kBytes) != 0;
          a.get = [member, bytes](const void* rec) { return ToDatum(static_cast<const R*>(rec)->*member, bytes); };
          a.set_raw = [member](void* rec, const Datum& v) {
            M& dst = static_cast<R*>(rec)->*member;
            if constexpr (std::is_same_v<M, std::string>) {
              dst = std::get<std::string>(v);
            } else {
              dst = static_cast<M>(std::get<int64_t>(v));
            }
          };
        },
        c.member);
    f.column_kind = ColumnKindOf(f.sql_type, f.kind);
    fields.push_back(std::move(f));
    access.push_back(std::move(a));
  }
  return Schema(std::string(t.name()), std::move(fields), std::move(access));
}

}  // namespace detail

// The description of record R, built on first use.
template <class R>
const Schema& SchemaOf() {
  static const Schema schema = detail::BuildSchema<R>();
  return schema;
}

}  // namespace kelmoadmin::platform::orm
