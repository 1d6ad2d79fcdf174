// Bringing a MySQL table up to its declaration: a missing table is created;
// an existing one keeps its rows, gets every declared column it lacks, has a
// column altered whose length, decimal precision or nullability (a nullable
// column declared not null, outside the primary key) differs from the
// declaration, or a timestamp that updates itself, and gets every missing
// index. Timestamp columns are made with an explicit default (NOT NULL ones
// DEFAULT CURRENT_TIMESTAMP, others NULL), so no server adds ON UPDATE. Named unique indexes belong to
// the schema scripts and are left alone.
#pragma once

#include <source_location>
#include <string>
#include <vector>

#include "common/status.h"
#include "platform/orm/db.h"
#include "platform/orm/schema.h"

namespace kelmoadmin::platform::orm {

Status AutoMigrate(Handle& db, const Schema& schema, std::source_location where = std::source_location::current());

template <class R>
Status AutoMigrate(Handle& db, std::source_location where = std::source_location::current()) {
  return AutoMigrate(db, SchemaOf<R>(), where);
}

// Renames column `from` of an existing table to `to`, keeping its type,
// character set, collation, nullability and every row (MySQL). Nothing
// happens when the table or the column is missing; an error when the table
// already has a column `to` beside it.
Status RenameColumn(Handle& db, const std::string& table, const std::string& from, const std::string& to,
                    std::source_location where = std::source_location::current());

// The statement that creates the table (MySQL).
std::string CreateTableSql(const Schema& schema);

// The MySQL type of a field: its declared type, or the layer's type for the
// member (bigint, tinyint, longtext, longblob).
std::string ColumnType(const FieldInfo& f);

// Name of the index of a column marked as indexed without a name.
std::string DefaultIndexName(const Schema& schema, const FieldInfo& f);

}  // namespace kelmoadmin::platform::orm
