// Declaration of a table record: one declaration per table, from which the
// layer derives CREATE TABLE, the column and index checks, INSERT, the reading
// of result rows into records, JSON output in field order and the decoding of
// a JSON map into a record.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelmoadmin::platform::orm {

// Column flags.
enum : unsigned {
  kPrimaryKey = 1u << 0,
  kNotNull = 1u << 1,
  kAutoIncrement = 1u << 2,  // integer primary key `id`: left out of an insert while 0
  kUnique = 1u << 3,         // unique constraint on this column alone
  kQuoted = 1u << 4,         // reserved word (key, group, type, desc, level, size)
  kIndex = 1u << 5,          // plain index on this column alone, named by the layer
  kNotStored = 1u << 6,      // field lives only in the record and its JSON
  kBytes = 1u << 7,          // byte string (std::string member), Base64 in JSON
};

// Named indexes a column takes part in; an index spans every column of the
// table that carries its name, in column order.
struct Indexes {
  std::vector<std::string_view> unique = {};
  std::vector<std::string_view> plain = {};
};

template <class R>
using Member = std::variant<int64_t R::*, int8_t R::*, std::string R::*>;

template <class R>
struct Column {
  Member<R> member;
  std::string_view field;     // record field name, e.g. "SiteID"
  std::string_view declared;  // declared column name; quoted ones keep their double quotes ("\"key\"")
  std::string_view sql_type;  // MySQL type as declared; empty: the layer's type for the value (bigint, longtext)
  std::string_view json;      // JSON key; "-" is never written
  unsigned flags = 0;
  Indexes indexes;
};

template <class R, class V>
Column<R> Col(V R::*member, std::string_view field, std::string_view declared, std::string_view sql_type,
              std::string_view json, unsigned flags = 0, Indexes indexes = {}) {
  return Column<R>{Member<R>(member), field, declared, sql_type, json, flags, std::move(indexes)};
}

// The declaration of one table. Records expose it as `static const Table<R>& Table();`.
template <class R>
class Table {
 public:
  Table(std::string_view name, std::initializer_list<Column<R>> columns) : name_(name), columns_(columns) {}
  std::string_view name() const { return name_; }
  const std::vector<Column<R>>& columns() const { return columns_; }

 private:
  std::string_view name_;
  std::vector<Column<R>> columns_;
};

}  // namespace kelmoadmin::platform::orm
