/*
 * Creates a schema's table on MySQL or brings an existing one up to its declaration, by comparing
 * the schema with information_schema and issuing one ALTER or CREATE INDEX per difference. Columns
 * come before indexes, which name them; columns the schema doesn't declare are left alone. A
 * column to be renamed must go through RenameColumn before AutoMigrate, which would otherwise add
 * the new name as an empty column and make the rename fail. The first failing statement ends the
 * run with the earlier changes in place, and a later run picks up from what the server then
 * reports.
 */
#include "platform/orm/migrate.h"

#include <algorithm>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "common/text.h"

namespace kelmoadmin::platform::orm {

namespace {

bool IsLengthType(const std::string& base) {
  return base == "char" || base == "varchar" || base == "binary" || base == "varbinary";
}

bool IsDecimalType(const std::string& base) {
  return base == "decimal" || base == "numeric" || base == "float" || base == "double" || base == "real";
}

bool IsTimestamp(const FieldInfo& f) { return ShapeOf(ColumnType(f)).base == "timestamp"; }

// Builds the text after the column name for CREATE, ADD and MODIFY alike. The primary key itself
// isn't written here, only the NOT NULL it implies, because a key may span several columns.
std::string ColumnDefinition(const Dialect& d, const FieldInfo& f, bool with_unique) {
  std::string def = d.Column(f) + " " + ColumnType(f);
  const bool not_null = (f.flags & kNotNull) || (f.flags & kPrimaryKey);
  if (not_null) def += " NOT NULL";
  // Where explicit_defaults_for_timestamp is off (MySQL 5.7, MariaDB up to
  // 10.9) a timestamp column without a default or NULL of its own becomes
  // NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP, and every
  // update of the row rewrites it. Spelt out, it is the same on every
  // server and never changes by itself; inserts write it anyway.
  if (IsTimestamp(f)) def += not_null ? " DEFAULT CURRENT_TIMESTAMP" : " NULL";
  if (f.flags & kAutoIncrement) def += " AUTO_INCREMENT";
  // A primary key is unique already, so a second index on it is left out.
  if (with_unique && (f.flags & kUnique) && !(f.flags & kPrimaryKey)) def += " UNIQUE";
  return def;
}

// Plain indexes of the declaration: name to columns in declaration order.
std::vector<std::pair<std::string, std::vector<size_t>>> PlainIndexes(const Schema& schema) {
  std::vector<std::pair<std::string, std::vector<size_t>>> out;
  for (size_t i = 0; i < schema.fields().size(); ++i) {
    const FieldInfo& f = schema.fields()[i];
    if (!f.stored()) continue;
    for (const std::string& name : f.plain_indexes) {
      auto it = std::find_if(out.begin(), out.end(), [&](const auto& p) { return p.first == name; });
      if (it == out.end()) {
        out.push_back({name, {i}});
      } else {
        it->second.push_back(i);
      }
    }
    // A field flagged this way gets a single-column index of its own, besides the named ones it
    // takes part in.
    if (f.flags & kIndex) out.push_back({DefaultIndexName(schema, f), {i}});
  }
  return out;
}

std::string ColumnList(const Dialect& d, const Schema& schema, const std::vector<size_t>& cols) {
  std::string out;
  for (size_t i : cols) {
    if (!out.empty()) out += ",";
    out += d.Column(schema.fields()[i]);
  }
  return out;
}

// Anything but text or an integer gives an empty string, which RenameColumn reads as "no character
// set" or "no collation".
std::string Text(const Datum& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (const auto* u = std::get_if<uint64_t>(&v)) return std::to_string(*u);
  return std::string();
}

// Accepts counts and sizes that arrive as text too. No value means the datum holds no number, and
// AutoMigrate then skips the comparison.
std::optional<int64_t> Number(const Datum& v) {
  if (const auto* i = std::get_if<int64_t>(&v)) return *i;
  if (const auto* u = std::get_if<uint64_t>(&v)) return static_cast<int64_t>(*u);
  if (const auto* s = std::get_if<std::string>(&v)) {
    try {
      return static_cast<int64_t>(std::stoll(*s));
    } catch (...) {
    }
  }
  return std::nullopt;
}

struct DbColumn {
  bool nullable = false;
  bool updates_itself = false;  // ON UPDATE CURRENT_TIMESTAMP
  std::optional<int64_t> char_length;
  std::optional<int64_t> precision;
  std::optional<int64_t> scale;
};

struct DbIndex {
  bool unique = false;
  std::vector<std::string> columns;  // in index order
};

}  // namespace

// A type declared on the field wins; the kind decides only when there is none. Text that holds
// bytes becomes a blob, so no character set applies to it.
std::string ColumnType(const FieldInfo& f) {
  if (!f.sql_type.empty()) return f.sql_type;
  switch (f.kind) {
    case FieldKind::kInt64:
      return "bigint";
    case FieldKind::kInt8:
      return "tinyint";
    case FieldKind::kText:
      return (f.flags & kBytes) ? "longblob" : "longtext";
  }
  return "longtext";
}

std::string DefaultIndexName(const Schema& schema, const FieldInfo& f) {
  return "idx_" + schema.table() + "_" + f.plain;
}

// Takes no handle and spells everything for MySQL. A key id and a varchar(64) name give "CREATE
// TABLE `t` (`id` bigint NOT NULL,`name` varchar(64),PRIMARY KEY (`id`))".
std::string CreateTableSql(const Schema& schema) {
  const Dialect& d = Dialect::Mysql();
  std::string sql = "CREATE TABLE " + d.Identifier(schema.table()) + " (";
  bool first = true;
  for (const FieldInfo& f : schema.fields()) {
    if (!f.stored()) continue;
    if (!first) sql += ",";
    first = false;
    sql += ColumnDefinition(d, f, true);
  }
  if (!schema.primary_key().empty()) sql += ",PRIMARY KEY (" + ColumnList(d, schema, schema.primary_key()) + ")";
  for (const auto& [name, cols] : PlainIndexes(schema)) {
    sql += ",INDEX " + d.Identifier(name) + " (" + ColumnList(d, schema, cols) + ")";
  }
  sql += ")";
  return sql;
}

Status RenameColumn(Handle& db, const std::string& table, const std::string& from, const std::string& to,
                    std::source_location where) {
  const Dialect& d = db.dialect();
  if (d.kind() != DialectKind::kMysql) return Status::Error("renaming a column runs on MySQL only");
  Result<Rows> cols = db.Raw(Sql("SELECT column_name, column_type, character_set_name, collation_name, is_nullable "
                                 "FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = ? "
                                 "AND column_name IN (?, ?)",
                                 where),
                             table, from, to)
                          .Fetch();
  if (!cols.ok()) return cols.status();
  const std::vector<Datum>* old_col = nullptr;
  bool have_to = false;
  for (const auto& row : cols->rows) {
    // Column names compare without regard to case on the server.
    if (common::Lower(Text(row[0])) == common::Lower(from)) old_col = &row;
    if (common::Lower(Text(row[0])) == common::Lower(to)) have_to = true;
  }
  // Nothing to rename: the column was renamed before or never existed, so the call can be repeated
  // at each start.
  if (old_col == nullptr) return Status::Ok();
  // Either column may hold the data, so neither is dropped or overwritten.
  if (have_to) {
    return Status::Error("table " + table + " has both a column " + from + " and a column " + to +
                         "; it is left as it is");
  }
  // CHANGE takes a whole column definition, not just a name, so type, character set, collation and
  // nullability are read back from the server and written again.
  const std::vector<Datum>& c = *old_col;
  std::string def = Text(c[1]);
  if (!Text(c[2]).empty()) def += " CHARACTER SET " + Text(c[2]);
  if (!Text(c[3]).empty()) def += " COLLATE " + Text(c[3]);
  def += Text(c[4]) == "YES" ? " NULL" : " NOT NULL";
  Result<int64_t> r = db.Exec(
      Sql("ALTER TABLE " + d.Identifier(table) + " CHANGE " + d.Identifier(from) + " " + d.Identifier(to) + " " + def,
          where));
  return r.ok() ? Status::Ok() : r.status();
}

Status AutoMigrate(Handle& db, const Schema& schema, std::source_location where) {
  const Dialect& d = db.dialect();
  if (d.kind() != DialectKind::kMysql) return Status::Error("automatic table creation runs on MySQL only");
  const std::string& table = schema.table();

  Result<Rows> exists =
      db.Raw(Sql("SELECT count(*) FROM information_schema.tables WHERE table_schema = DATABASE() AND table_name = ? "
                 "AND table_type = 'BASE TABLE'",
                 where),
             table)
          .Fetch();
  if (!exists.ok()) return exists.status();
  const bool have = !exists->rows.empty() && Number(exists->rows[0][0]).value_or(0) > 0;
  // A new table gets its columns, keys and indexes from the one CREATE statement, so there is
  // nothing left to compare.
  if (!have) {
    Result<int64_t> r = db.Exec(Sql(CreateTableSql(schema), where));
    return r.ok() ? Status::Ok() : r.status();
  }

  Result<Rows> cols =
      db.Raw(Sql("SELECT column_name, is_nullable, character_maximum_length, numeric_precision, numeric_scale, extra "
                 "FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = ?",
                 where),
             table)
          .Fetch();
  if (!cols.ok()) return cols.status();
  std::map<std::string, DbColumn> have_cols;
  for (const auto& row : cols->rows) {
    DbColumn c;
    c.nullable = Text(row[1]) == "YES";
    c.char_length = Number(row[2]);
    c.precision = Number(row[3]);
    c.scale = Number(row[4]);
    // Servers differ in how they write this attribute, hence the lower case and the search for a
    // part of it.
    c.updates_itself = common::Lower(Text(row[5])).find("on update") != std::string::npos;
    have_cols.emplace(Text(row[0]), c);
  }

  for (const FieldInfo& f : schema.fields()) {
    if (!f.stored()) continue;
    auto it = have_cols.find(f.plain);
    if (it == have_cols.end()) {
      Result<int64_t> r =
          db.Exec(Sql("ALTER TABLE " + d.Identifier(table) + " ADD " + ColumnDefinition(d, f, true), where));
      if (!r.ok()) return r.status();
      continue;
    }
    const DbColumn& c = it->second;
    const TypeShape shape = ShapeOf(ColumnType(f));
    bool alter = false;
    // A difference in either direction counts: a declared varchar(64) against a stored length of
    // 128 alters the column down to 64. A declaration without a size is not compared.
    if (IsLengthType(shape.base) && !shape.sizes.empty() && c.char_length && *c.char_length != shape.sizes[0])
      alter = true;
    // decimal(10,2) against a stored 10 and 4 differs in scale and alters; the scale is compared
    // only when both sides have one.
    if (IsDecimalType(shape.base) && !shape.sizes.empty() && c.precision &&
        (*c.precision != shape.sizes[0] || (shape.sizes.size() > 1 && c.scale && *c.scale != shape.sizes[1])))
      alter = true;
    // Nullability is only tightened: a NOT NULL column whose field lacks the flag stays as it is.
    if (c.nullable && (f.flags & kNotNull) && !(f.flags & kPrimaryKey)) alter = true;
    // A timestamp that an earlier creation left updating itself.
    if (c.updates_itself && IsTimestamp(f)) alter = true;
    // One MODIFY settles all differences of the column. It leaves UNIQUE out, because MySQL would
    // add another unique index each time; missing ones are added at the end.
    if (alter) {
      Result<int64_t> r =
          db.Exec(Sql("ALTER TABLE " + d.Identifier(table) + " MODIFY COLUMN " + ColumnDefinition(d, f, false), where));
      if (!r.ok()) return r.status();
    }
  }

  // Read after the columns were added, so a UNIQUE index that came with an ADD is seen below and
  // not created twice. The order by seq_in_index makes each column list follow the index.
  Result<Rows> idx = db.Raw(Sql("SELECT index_name, non_unique, column_name FROM information_schema.statistics "
                                "WHERE table_schema = DATABASE() AND table_name = ? ORDER BY index_name, seq_in_index",
                                where),
                            table)
                         .Fetch();
  if (!idx.ok()) return idx.status();
  std::map<std::string, DbIndex> have_idx;
  for (const auto& row : idx->rows) {
    DbIndex& ix = have_idx[Text(row[0])];
    // An unreadable flag counts as not unique.
    ix.unique = Number(row[1]).value_or(1) == 0;
    ix.columns.push_back(Text(row[2]));
  }
  for (const auto& [name, cols_of] : PlainIndexes(schema)) {
    // Compared by name alone: an index of this name over other columns is kept.
    if (have_idx.count(name)) continue;
    Result<int64_t> r = db.Exec(Sql("CREATE INDEX " + d.Identifier(name) + " ON " + d.Identifier(table) + " (" +
                                        ColumnList(d, schema, cols_of) + ")",
                                    where));
    if (!r.ok()) return r.status();
  }
  for (const FieldInfo& f : schema.fields()) {
    if (!f.stored() || !(f.flags & kUnique) || (f.flags & kPrimaryKey)) continue;
    // Matched by column, since ADD UNIQUE leaves the name to the server. Only an index on this
    // single column counts: unique (a, b) still allows duplicates in a.
    const bool covered = std::any_of(have_idx.begin(), have_idx.end(), [&](const auto& p) {
      return p.second.unique && p.second.columns.size() == 1 && p.second.columns[0] == f.plain;
    });
    if (covered) continue;
    Result<int64_t> r = db.Exec(Sql("ALTER TABLE " + d.Identifier(table) + " ADD UNIQUE (" + d.Column(f) + ")", where));
    if (!r.ok()) return r.status();
  }
  return Status::Ok();
}

}  // namespace kelmoadmin::platform::orm
