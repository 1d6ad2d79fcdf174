// The schema-script step spoken in the Oracle dialect, over the recording
// driver: the hand-written version-row statements and the script chunks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "config/config.h"
#include "internal/dao/dao.h"
#include "platform/orm/recording_driver.h"
#include "support/config_override.h"

namespace kelmoadmin::dao {
namespace {

namespace fs = std::filesystem;
namespace orm = platform::orm;

// The schema step looks for its scripts under a path relative to the working directory, so the
// test builds that tree in a temporary directory and moves there before calling initDbSql. Of the
// three scripts only 1.0.2.sql may run: 1.0.1.sql is the version already stored, and 2.0.0sql has
// no dot before its suffix.
TEST(DaoOracle, ScriptStepStatements) {
  const fs::path old = fs::current_path();
  // mkdtemp writes the generated name over the X's, so this has to be a writable array.
  char tmpl[] = "/tmp/kelmo_ora_XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  fs::create_directories(dir / "service/kelmo_admin/conf/oracledb");
  std::ofstream(dir / "service/kelmo_admin/conf/oracledb/1.0.1.sql") << "INSERT INTO t VALUES (0);";
  std::ofstream(dir / "service/kelmo_admin/conf/oracledb/1.0.2.sql")
      << "INSERT INTO t VALUES (1);\nSELECT 1 FROM DUAL;\nINSERT INTO t VALUES (2)";
  std::ofstream(dir / "service/kelmo_admin/conf/oracledb/2.0.0sql") << "INSERT INTO t VALUES (3);";
  fs::current_path(dir);
  testsupport::ConfigOverride conf;
  conf->Driver = "oracle";

  auto rec = std::make_shared<orm::Recorder>();
  auto db = orm::DB::Open(orm::Dialect::Oracle(), orm::NewRecordingDriver(rec), nullptr);
  ASSERT_TRUE(db.ok());
  // Canned result for the version lookup, queued before initDbSql runs because that SELECT is the
  // first statement it sends.
  orm::Rows stored;
  stored.has_result = true;
  stored.columns = {"ID", "key", "VALUE"};
  stored.rows = {{int64_t{1}, std::string("max_oracle_db_version"), std::string("1.0.1.sql")}};
  rec->Answer(stored);

  EXPECT_TRUE(initDbSql(*db.value()));
  // Leave the directory before deleting it, so later tests in this process still have a valid
  // working directory.
  fs::current_path(old);
  fs::remove_all(dir);

  std::vector<std::string> sql;
  for (const auto& s : rec->statements()) sql.push_back(s.sql);
  // Each chunk gets its own transaction. The text after the last semicolon, the insert of 2, is
  // not expected among the statements.
  const std::vector<std::string> want = {
      "SELECT * FROM rtc_system_info WHERE \"key\" = 'max_oracle_db_version' ORDER BY id FETCH NEXT 1 ROWS ONLY",
      "BEGIN",
      "INSERT INTO t VALUES (1)",
      "COMMIT",
      "BEGIN",
      "\nSELECT 1 FROM DUAL;;",
      "COMMIT",
      "BEGIN",
      "DELETE FROM RTC_SYSTEM_INFO WHERE \"key\" = 'max_oracle_db_version'",
      "INSERT INTO RTC_SYSTEM_INFO (\"key\", value, \"group\", is_sync) VALUES (:1, :2, :3, :4)",
      "COMMIT",
      "DELETE FROM RTC_SYSTEM_INFO WHERE \"key\" = 'tar_name'",
  };
  EXPECT_EQ(sql, want);
  // Index 9 is the version-row INSERT in the list above; its values travel as bound arguments, not
  // in the SQL text.
  const auto& insert = rec->statements()[9];
  EXPECT_EQ(insert.args, (std::vector<orm::Datum>{std::string("max_oracle_db_version"), std::string("1.0.2.sql"),
                                                  std::string("mcu"), int64_t{1}}));
}

TEST(DaoOracle, QuotedColumnFollowsTheDriver) {
  testsupport::ConfigOverride conf;
  conf->Driver = "oracle";
  EXPECT_EQ(QuotedColumn("desc"), "\"desc\"");
  // The driver name is matched by exact case: "Oracle" gets backticks just as "mysql" does.
  conf->Driver = "Oracle";
  EXPECT_EQ(QuotedColumn("desc"), "`desc`");
  conf->Driver = "mysql";
  EXPECT_EQ(QuotedColumn("key"), "`key`");
}

}  // namespace
}  // namespace kelmoadmin::dao
