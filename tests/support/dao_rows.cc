/*
 * Helpers that start the DAO layer on a temporary database and then clear, change and count rows
 * through its shared handle, so StartServiceDatabase has to run first. Failures are reported as
 * gtest failures.
 */
#include "support/dao_rows.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/dao/dao.h"
#include "support/config_override.h"
#include "support/mysql_database.h"
#include "support/test_env.h"

namespace kelmoadmin::testsupport {

void StartServiceDatabase(const TempDatabase& db, const ConfigOverride& conf) {
  conf.UseDatabase(db);
  // Start-up finds the schema scripts relative to the working directory.
  const std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(SourceRoot());
  const Status st = dao::InitDao("");
  // Restored before the assertion, which returns at once on failure and would leave later tests in
  // the wrong directory.
  std::filesystem::current_path(here);
  ASSERT_TRUE(st.ok()) << st.message();
}

void ClearTables(std::initializer_list<const char*> tables) {
  for (const char* t : tables) ExecSql(std::string("DELETE FROM ") + t);
}

void ExecSql(const std::string& sql) {
  auto r = dao::Db().Exec(sql);
  ASSERT_TRUE(r.ok()) << sql << ": " << r.error();
}

std::int64_t CountRows(const std::string& table, const std::string& where) {
  auto r = dao::Db().Raw("SELECT count(*) FROM " + table + " WHERE " + where).Fetch();
  EXPECT_TRUE(r.ok()) << r.error();
  // A count is never negative, so -1 cannot pass for a real result, not even for 0 rows.
  if (!r.ok() || r->rows.empty() || r->rows[0].empty()) return -1;
  if (auto* i = std::get_if<int64_t>(&r->rows[0][0])) return *i;
  if (auto* u = std::get_if<uint64_t>(&r->rows[0][0])) return static_cast<int64_t>(*u);
  return -1;
}

}  // namespace kelmoadmin::testsupport
