// The shipped schema scripts against the table declarations: the script
// runner splits at every ';', so the scripts must keep to plain statements,
// and they must make what the declarations say the automatic creation does
// not (every table on Oracle, the named unique indexes and the two
// script-only tables on MySQL).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include "support/std_regex.h"  // before any header that includes <regex>: see there
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "internal/model/model.h"
#include "support/test_env.h"

namespace kelmoadmin::model {
namespace {

namespace fs = std::filesystem;
namespace orm = platform::orm;

// Named unique indexes that the scripts leave out on purpose.
const std::set<std::pair<std::string, std::string>> kLeftOut = {
    {"rtc_account", "UNIQUE"}, {"rtc_freeswitch_user", "freeswitch_id"}, {"rtc_cluster_site_box", "site_id_box_code"}};

std::string ReadScript(const std::string& relative) {
  const fs::path p = testsupport::SourceRoot() / "service/kelmo_admin/conf" / relative;
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "script not found: " << p;
    return {};
  }
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
std::string Wrap(const std::string& s, char quote) {
  std::string out(1, quote);
  out += s;
  out += quote;
  return out;
}
std::string Plain(std::string_view declared) {
  std::string s(declared);
  std::erase(s, '"');
  return s;
}

struct Index {
  std::string table, name;
  bool unique;
  std::vector<std::string> columns;  // plain names
  std::string Describe() const {
    std::string out = table + "." + name + "(";
    for (size_t i = 0; i < columns.size(); ++i) out += (i ? "," : "") + columns[i];
    return out + ")";
  }
  bool operator<(const Index& o) const {
    return std::tie(table, name, unique, columns) < std::tie(o.table, o.name, o.unique, o.columns);
  }
};

// Declared indexes with a name, per table, from the records.
template <class List>
std::vector<Index> DeclaredNamedIndexes() {
  std::vector<Index> out;
  ForEachTable(List{}, [&](auto type) {
    using R = typename decltype(type)::type;
    std::map<std::pair<std::string, bool>, std::vector<std::string>> by_name;
    for (const auto& c : R::Table().columns()) {
      for (auto n : c.indexes.unique) by_name[{std::string(n), true}].push_back(Plain(c.declared));
      for (auto n : c.indexes.plain) by_name[{std::string(n), false}].push_back(Plain(c.declared));
    }
    std::string table(R::Table().name());
    for (auto& [key, cols] : by_name)
      if (!kLeftOut.count({table, key.first})) out.push_back({table, key.first, key.second, cols});
    return true;
  });
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> Statements(const std::string& script) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : script) {
    if (c == ';') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  EXPECT_TRUE(std::all_of(cur.begin(), cur.end(), [](unsigned char c) { return std::isspace(c); }))
      << "text after the last ';' is never run: " << cur;
  return out;
}

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
std::vector<std::string> Lower(std::vector<std::string> v) {
  for (auto& s : v) s = Lower(s);
  return v;
}

// Column names of an index list: backticked on MySQL; bare or double-quoted
// on Oracle, where they are compared in lower case.
std::vector<std::string> SplitColumns(const std::string& list, bool oracle) {
  std::vector<std::string> out;
  std::regex item(oracle ? R"re("?(\w+)"?)re" : R"re(`([^`]+)`)re");
  for (std::sregex_iterator it(list.begin(), list.end(), item), end; it != end; ++it)
    out.push_back(oracle ? Lower((*it)[1]) : std::string((*it)[1]));
  return out;
}

// Every script keeps to what the runner can split: no ';' in a comment or a
// text (a statement whose quotes do not pair was cut inside a text), no
// "DUAL", and nothing after the last ';'.
TEST(SchemaScriptsTest, ScriptsSplitCleanly) {
  for (const char* path : {"db/1.0.0.sql", "oracledb/1.0.0.sql", "db/1.0.1.sql", "oracledb/1.0.1.sql"}) {
    std::string s = ReadScript(path);
    ASSERT_FALSE(s.empty()) << path;
    EXPECT_EQ(s.find("DUAL"), std::string::npos) << path;
    std::istringstream lines(s);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("--") != std::string::npos) {
        EXPECT_EQ(line.find(';'), std::string::npos) << path << ": " << line;
      }
    }
    for (const auto& st : Statements(s)) EXPECT_EQ(std::count(st.begin(), st.end(), '\'') % 2, 0) << path << ": " << st;
  }
}

TEST(SchemaScriptsTest, MysqlScriptMakesTheNamedUniqueIndexesAndScriptTables) {
  std::string s = ReadScript("db/1.0.0.sql");
  std::vector<Index> got;
  std::map<std::string, std::string> tables;  // name -> body
  // An index is made by a statement that information_schema's answer picks
  // (CREATE INDEX ... IF NOT EXISTS is not MySQL's): the guard must ask for
  // the index that the statement makes, and the picked statement must run.
  std::regex guarded_index(
      R"(^\s*SET @kelmo_index = \(SELECT IF\(count\(\*\) = 0,\s*'CREATE UNIQUE INDEX `([^`]+)` ON `([^`]+)` )"
      R"(\(([^)]*)\)', 'DO 0'\)\s*FROM information_schema\.statistics\s*WHERE table_schema = DATABASE\(\) )"
      R"(AND table_name = '([^']+)' AND index_name = '([^']+)'\)\s*$)");
  const std::vector<std::string> run_it = {"PREPARE kelmo_index FROM @kelmo_index", "EXECUTE kelmo_index",
                                           "DEALLOCATE PREPARE kelmo_index"};
  std::regex create_table(R"(CREATE TABLE IF NOT EXISTS `([^`]+)` \(([\s\S]*)\))");
  std::vector<std::string> statements = Statements(s);
  for (std::string& st : statements) st = std::regex_replace(st, std::regex("--[^\n]*\n"), "");
  for (size_t i = 0; i < statements.size(); ++i) {
    const std::string& st = statements[i];
    std::smatch m;
    if (std::regex_search(st, m, guarded_index)) {
      EXPECT_EQ(m[4], m[2]) << st;
      EXPECT_EQ(m[5], m[1]) << st;
      got.push_back({m[2], m[1], true, SplitColumns(m[3], false)});
      for (const std::string& next : run_it) {
        ASSERT_LT(++i, statements.size());
        EXPECT_EQ(std::regex_replace(statements[i], std::regex(R"(^\s+|\s+$)"), ""), next);
      }
    } else if (std::regex_search(st, m, create_table)) {
      tables[m[1]] = m[2];
    } else {
      ADD_FAILURE() << "unexpected statement: " << st;
    }
  }
  std::vector<std::string> want, have;
  for (const auto& i : DeclaredNamedIndexes<AutoMigrateTables>())
    if (i.unique) want.push_back(i.Describe());
  for (const auto& i : got) have.push_back(i.Describe());
  std::sort(have.begin(), have.end());
  EXPECT_EQ(have, want);

  // The two script-only tables carry every column with its declared type,
  // under its plain name, and their indexes.
  EXPECT_EQ(tables.size(), 2u);
  ForEachTable(ScriptOnlyTables{}, [&](auto type) {
    using R = typename decltype(type)::type;
    std::string table(R::Table().name());
    const std::string& body = tables[table];
    for (const auto& c : R::Table().columns()) {
      std::string line = Wrap(Plain(c.declared), '`');
      line += ' ';
      line += c.sql_type;
      if (c.flags & orm::kNotNull) line += " NOT NULL";
      EXPECT_NE(body.find(line + ",\n"), std::string::npos) << table << ": " << line;
    }
    for (const auto& i : DeclaredNamedIndexes<TableList<R>>())
      EXPECT_NE(body.find("KEY `" + i.name + "`"), std::string::npos) << table << " " << i.name;
    return true;
  });
}

TEST(SchemaScriptsTest, OracleScriptMakesEveryTableColumnAndIndex) {
  std::string s = ReadScript("oracledb/1.0.0.sql");
  std::map<std::string, std::string> tables;
  std::vector<Index> got;
  std::vector<std::pair<std::string, std::string>> single;  // (table, column) of unnamed plain indexes
  std::regex create_table(R"(CREATE TABLE (\w+) \(([\s\S]*)\))");
  std::regex index(R"(CREATE (UNIQUE )?INDEX (\w+) ON (\w+) \(([^)]*)\))");
  std::set<std::string> index_names;
  for (const auto& st : Statements(s)) {
    std::smatch m;
    if (std::regex_search(st, m, create_table)) {
      tables[m[1]] = m[2];
    } else if (std::regex_search(st, m, index)) {
      EXPECT_TRUE(index_names.insert(m[2]).second) << "index names are schema-wide on Oracle: " << m[2];
      got.push_back({m[3], m[2], m[1].matched, SplitColumns(m[4], true)});
    } else {
      ADD_FAILURE() << "unexpected statement: " << st;
    }
  }
  EXPECT_EQ(tables.size(), AllTables::size);
  std::vector<Index> unnamed;
  ForEachTable(AllTables{}, [&](auto type) {
    using R = typename decltype(type)::type;
    std::string table = Upper(std::string(R::Table().name()));
    auto it = tables.find(table);
    if (it == tables.end()) {
      ADD_FAILURE() << "no CREATE TABLE " << table;
      return true;
    }
    size_t stored = 0;
    for (const auto& c : R::Table().columns()) {
      if (c.flags & orm::kNotStored) continue;
      ++stored;
      std::string plain = Plain(c.declared);
      std::string upper = Upper(plain);
      std::string name = (c.flags & orm::kQuoted)               ? Wrap(plain, '"')
                         : (upper == "FILE" || upper == "SIZE") ? Wrap(upper, '"')
                                                                : upper;
      EXPECT_NE(it->second.find("\n  " + name + " "), std::string::npos) << table << ": " << name;
      if (c.flags & orm::kIndex) unnamed.push_back({table, "", false, {plain}});
    }
    // One line per column plus the primary key.
    EXPECT_EQ(std::count(it->second.begin(), it->second.end(), '\n') - 1, static_cast<long>(stored) + 1) << table;
    return true;
  });

  // Named indexes: same kind and columns as declared; names may carry the
  // table to stay unique in the schema.
  std::vector<Index> want = DeclaredNamedIndexes<AllTables>();
  for (const auto& w : want) {
    auto hit = std::find_if(got.begin(), got.end(), [&](const Index& g) {
      return g.table == Upper(w.table) && g.unique == w.unique && g.columns == Lower(w.columns) &&
             g.name.ends_with(Upper(w.name));
    });
    EXPECT_NE(hit, got.end()) << w.table << "." << w.name;
  }
  for (const auto& u : unnamed) {
    auto hit = std::find_if(got.begin(), got.end(),
                            [&](const Index& g) { return g.table == u.table && !g.unique && g.columns == u.columns; });
    EXPECT_NE(hit, got.end()) << u.table << "." << u.columns[0];
  }
  EXPECT_EQ(got.size(), want.size() + unnamed.size());
}

// The indexes of the lookups: both sets make the same plain indexes, on
// columns their tables have; on MySQL each one only where it is missing, so
// a run that stopped half way runs again cleanly.
TEST(SchemaScriptsTest, LookupIndexesAreTheSameInBothSetsAndGuarded) {
  std::regex guarded_index(
      R"(^\s*SET @kelmo_index = \(SELECT IF\(count\(\*\) = 0,\s*'CREATE INDEX `([^`]+)` ON `([^`]+)` )"
      R"(\(([^)]*)\)', 'DO 0'\)\s*FROM information_schema\.statistics\s*WHERE table_schema = DATABASE\(\) )"
      R"(AND table_name = '([^']+)' AND index_name = '([^']+)'\)\s*$)");
  const std::vector<std::string> run_it = {"PREPARE kelmo_index FROM @kelmo_index", "EXECUTE kelmo_index",
                                           "DEALLOCATE PREPARE kelmo_index"};
  std::vector<std::string> mysql, oracle;
  std::vector<std::string> statements = Statements(ReadScript("db/1.0.1.sql"));
  for (std::string& st : statements) st = std::regex_replace(st, std::regex("--[^\n]*\n"), "");
  std::map<std::string, std::set<std::string>> columns;  // table: plain column names in lower case
  ForEachTable(AllTables{}, [&](auto type) {
    using R = typename decltype(type)::type;
    for (const auto& c : R::Table().columns()) columns[std::string(R::Table().name())].insert(Lower(Plain(c.declared)));
    return true;
  });
  for (size_t i = 0; i < statements.size(); ++i) {
    const std::string& st = statements[i];
    if (std::regex_replace(st, std::regex(R"(\s+)"), "").empty()) continue;
    std::smatch m;
    if (!std::regex_search(st, m, guarded_index)) {
      ADD_FAILURE() << "unexpected statement: " << st;
      continue;
    }
    EXPECT_EQ(m[4], m[2]) << st;
    EXPECT_EQ(m[5], m[1]) << st;
    Index ix{m[2], Lower(m[1]), false, Lower(SplitColumns(m[3], false))};
    for (const std::string& c : ix.columns) EXPECT_TRUE(columns[ix.table].count(c)) << ix.Describe();
    mysql.push_back(ix.Describe());
    for (const std::string& next : run_it) {
      ASSERT_LT(++i, statements.size());
      EXPECT_EQ(std::regex_replace(statements[i], std::regex(R"(^\s+|\s+$)"), ""), next);
    }
  }
  std::regex index(R"(^\s*CREATE INDEX (\w+) ON (\w+) \(([^)]*)\)\s*$)");
  for (const auto& st : Statements(ReadScript("oracledb/1.0.1.sql"))) {
    const std::string body = std::regex_replace(st, std::regex("--[^\n]*\n"), "");
    std::smatch m;
    if (!std::regex_search(body, m, index)) {
      ADD_FAILURE() << "unexpected statement: " << st;
      continue;
    }
    EXPECT_LE(m[1].length(), 30) << "too long a name for older Oracle servers: " << m[1];
    oracle.push_back(Index{Lower(m[2]), Lower(m[1]), false, SplitColumns(m[3], true)}.Describe());
  }
  EXPECT_FALSE(mysql.empty());
  EXPECT_EQ(mysql, oracle);
  EXPECT_EQ(std::set<std::string>(mysql.begin(), mysql.end()).size(), mysql.size());
}

}  // namespace
}  // namespace kelmoadmin::model
