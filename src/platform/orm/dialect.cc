/*
 * Spells names, paging and placeholders for one of two databases, branching on the kind held by
 * two shared instances. Statement text carries "?" until Finish, which needs the complete text
 * because each number it writes depends on the placeholders before it.
 */
#include "platform/orm/dialect.h"

namespace kelmoadmin::platform::orm {

const Dialect& Dialect::Mysql() {
  static const Dialect d(DialectKind::kMysql);
  return d;
}

const Dialect& Dialect::Oracle() {
  static const Dialect d(DialectKind::kOracle);
  return d;
}

std::string Dialect::Identifier(std::string_view name) const {
  if (kind_ == DialectKind::kOracle) return std::string(name);
  std::string out = "`";
  for (char c : name) {
    // A backtick inside the name is doubled so that it can't end the identifier: a`b becomes
    // `a``b`.
    if (c == '`') out.push_back('`');
    out.push_back(c);
  }
  out.push_back('`');
  return out;
}

std::string Dialect::Column(const FieldInfo& f) const {
  if (f.quoted()) return QuotedColumn(f.plain);
  return Identifier(f.plain);
}

std::string Dialect::QuotedColumn(std::string_view plain) const {
  if (kind_ == DialectKind::kMysql) return Identifier(plain);
  std::string out = "\"";
  for (char c : plain) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// Limit 10 with offset 20 gives " LIMIT 10 OFFSET 20" on MySQL and " OFFSET 20 ROWS FETCH NEXT 10
// ROWS ONLY" on Oracle, where the offset must come first.
std::string Dialect::Paging(int64_t limit, int64_t offset) const {
  std::string out;
  if (kind_ == DialectKind::kOracle) {
    if (offset > 0) out += " OFFSET " + std::to_string(offset) + " ROWS";
    if (limit > 0) out += " FETCH NEXT " + std::to_string(limit) + " ROWS ONLY";
    return out;
  }
  if (limit > 0) {
    out += " LIMIT " + std::to_string(limit);
  } else if (offset > 0) {
    // MySQL has no OFFSET without LIMIT; the largest row count stands for "all".
    out += " LIMIT 18446744073709551615";
  }
  if (offset > 0) out += " OFFSET " + std::to_string(offset);
  return out;
}

std::vector<size_t> PlaceholderPositions(std::string_view sql) {
  std::vector<size_t> out;
  size_t i = 0;
  const size_t n = sql.size();
  while (i < n) {
    const char c = sql[i];
    if (c == '\'' || c == '"' || c == '`') {
      ++i;
      while (i < n) {
        // A backslash takes the next character with it, so \' doesn't end the text; between
        // backticks it is an ordinary character.
        if (c != '`' && sql[i] == '\\' && i + 1 < n) {
          i += 2;
          continue;
        }
        if (sql[i] == c) {
          // A doubled quote stands for one quote character, so the scan stays inside.
          if (i + 1 < n && sql[i + 1] == c) {
            i += 2;
            continue;
          }
          break;
        }
        ++i;
      }
      ++i;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      while (i < n && sql[i] != '\n') ++i;
    } else if (c == '#') {
      while (i < n && sql[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      size_t e = sql.find("*/", i + 2);
      i = e == std::string_view::npos ? n : e + 2;
    } else {
      if (c == '?') out.push_back(i);
      ++i;
    }
  }
  return out;
}

std::string Dialect::Finish(std::string_view sql) const {
  if (kind_ == DialectKind::kMysql) return std::string(sql);
  std::string out;
  out.reserve(sql.size() + 8);
  size_t from = 0;
  int k = 0;
  // "a = ? AND b = '?' AND c = ?" becomes "a = :1 AND b = '?' AND c = :2".
  for (size_t pos : PlaceholderPositions(sql)) {
    out.append(sql.substr(from, pos - from));
    out.push_back(':');
    out += std::to_string(++k);
    from = pos + 1;
  }
  out.append(sql.substr(from));
  return out;
}

}  // namespace kelmoadmin::platform::orm
