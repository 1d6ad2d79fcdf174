// Rows of the service's database (dao::Db()) as tests fill and count them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace kelmoadmin::testsupport {

class ConfigOverride;
class TempDatabase;

// Points the configuration at the database through `conf` (the record names
// it while `conf` lives) and opens the service's handle on it the way start-up
// does: the tables from their declarations, then the shipped schema scripts
// (found in the source tree). A failure fails the test.
void StartServiceDatabase(const TempDatabase& db, const ConfigOverride& conf);

// Empties the tables.
void ClearTables(std::initializer_list<const char*> tables);
// Runs a statement; a failure fails the calling test.
void ExecSql(const std::string& sql);
// The number of rows of table for which where holds; -1 on a failure.
std::int64_t CountRows(const std::string& table, const std::string& where = "1=1");

}  // namespace kelmoadmin::testsupport
