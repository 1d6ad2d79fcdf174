// How generated and hand-written statements are spelt per database: MySQL
// (backtick identifiers, "?" placeholders, LIMIT/OFFSET) or Oracle (bare
// identifiers, ":n" placeholders, OFFSET ... ROWS FETCH NEXT ... ROWS ONLY).
//
// The quoted columns (key, group, type, desc, level, size) have one physical
// name per database: the plain name on MySQL (`key`), the quoted lower-case
// identifier on Oracle ("key"). Every statement, generated or hand-written,
// spells them through QuotedColumn.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/orm/schema.h"

namespace kelmoadmin::platform::orm {

enum class DialectKind { kMysql, kOracle };

class Dialect {
 public:
  static const Dialect& Mysql();
  static const Dialect& Oracle();

  DialectKind kind() const { return kind_; }
  std::string_view name() const { return kind_ == DialectKind::kMysql ? "mysql" : "oracle"; }

  // A table or plain column named by a generated statement.
  std::string Identifier(std::string_view name) const;
  // The column of a field in generated statements (rules 3 and 4).
  std::string Column(const FieldInfo& f) const;
  // A quoted column by its plain name: `key` on MySQL, "key" on Oracle.
  std::string QuotedColumn(std::string_view plain) const;

  // The paging clause, with its leading blank; empty when neither applies.
  // A limit of 0 or less writes no limit, an offset below 1 no offset.
  std::string Paging(int64_t limit, int64_t offset) const;

  // The statement as sent: "?" placeholders outside quotes and comments
  // become ":1", ":2" ... on Oracle; MySQL keeps them.
  std::string Finish(std::string_view sql) const;

 private:
  explicit Dialect(DialectKind kind) : kind_(kind) {}
  DialectKind kind_;
};

// Positions of the "?" placeholders of a statement text, skipping quoted
// texts, quoted identifiers and comments.
std::vector<size_t> PlaceholderPositions(std::string_view sql);

}  // namespace kelmoadmin::platform::orm
