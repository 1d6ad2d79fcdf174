// Fixtures of the data-access tests.
//
// DaoSuite gives a test suite a database of its own on the test MariaDB
// (support/test_env.h; a missing setting fails the test) and starts the
// service's database handle on it the way start-up does: the tables from
// their declarations, then the shipped schema scripts.
// RecordingHandle swaps that handle for a recording driver of either dialect,
// to see the statements as sent or to make them fail.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "internal/dao/dao.h"
#include "support/mysql_database.h"
#include "platform/orm/db.h"
#include "platform/orm/recording_driver.h"
#include "support/config_override.h"
#include "support/dao_rows.h"
#include "support/log_capture.h"

namespace kelmoadmin::dao::testing {

namespace orm = platform::orm;

using testsupport::SourceRoot;

class DaoSuite : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    db_ = std::make_unique<testsupport::TempDatabase>("dao");
    suite_conf_ = std::make_unique<testsupport::ConfigOverride>();
    if (::testing::Test::HasFailure()) return;
    testsupport::StartServiceDatabase(*db_, *suite_conf_);
  }

  static void TearDownTestSuite() {
    suite_conf_.reset();
    db_.reset();
  }

 protected:
  // Empties the tables a test fills.
  static void Clear(std::initializer_list<const char*> tables) { testsupport::ClearTables(tables); }
  static void Exec(const std::string& sql) { testsupport::ExecSql(sql); }
  // The number of rows of `table` for which `where` holds.
  static int64_t Count(const std::string& table, const std::string& where = "1=1") {
    return testsupport::CountRows(table, where);
  }
  // A trigger that refuses every `event` ("BEFORE INSERT", "BEFORE DELETE",
  // "BEFORE UPDATE") on `table` for which `when` holds: the way to make one
  // statement in the middle of a transaction fail.
  static void Refuse(const std::string& name, const std::string& event, const std::string& table,
                     const std::string& when = "1=1") {
    DropTrigger(name);
    Exec("CREATE TRIGGER " + name + " " + event + " ON " + table + " FOR EACH ROW BEGIN IF " + when +
         " THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by test trigger'; END IF; END");
  }
  static void DropTrigger(const std::string& name) { Exec("DROP TRIGGER IF EXISTS " + name); }

  // What a test changes in the configuration record ends with the test.
  testsupport::ConfigOverride conf_;

 private:
  static inline std::unique_ptr<testsupport::TempDatabase> db_;
  static inline std::unique_ptr<testsupport::ConfigOverride> suite_conf_;
};

// While it lives, the data-access objects run on a recording driver of the
// given dialect, and the configured driver names that dialect.
class RecordingHandle {
 public:
  explicit RecordingHandle(const orm::Dialect& dialect) : rec_(std::make_shared<orm::Recorder>()) {
    auto db = orm::DB::Open(dialect, orm::NewRecordingDriver(rec_), nullptr);
    EXPECT_TRUE(db.ok()) << db.error();
    if (defaultDao == nullptr) {
      defaultDao = &own_;
      used_own_ = true;
    }
    saved_ = std::move(defaultDao->client);
    defaultDao->client = std::move(db.value());
    conf_->Driver = std::string(dialect.name());
  }
  ~RecordingHandle() {
    defaultDao->client = std::move(saved_);
    if (used_own_) defaultDao = nullptr;
  }

  // The next `n` statements fail with `error`.
  void Fail(const std::string& error, int n = 16) {
    for (int i = 0; i < n; ++i) rec_->Answer(Result<orm::Rows>::Error(error));
  }
  // The next statement answers these rows.
  void Answer(orm::Rows rows) { rec_->Answer(std::move(rows)); }
  std::vector<std::string> Sql() const {
    std::vector<std::string> out;
    for (const auto& s : rec_->statements()) out.push_back(s.sql);
    return out;
  }
  std::vector<orm::RecordedStatement> Statements() const { return rec_->statements(); }
  void Clear() { rec_->Clear(); }

 private:
  std::shared_ptr<orm::Recorder> rec_;
  Dao own_;
  bool used_own_ = false;
  std::unique_ptr<orm::DB> saved_;
  testsupport::ConfigOverride conf_;
};

using testsupport::LogCapture;

// One field of every row, in row order.
template <class R, class F>
std::vector<F> Pluck(const std::vector<R>& rows, F R::*field) {
  std::vector<F> out;
  for (const R& r : rows) out.push_back(r.*field);
  return out;
}

// A data-access call whose statements all fail, and the log text it must
// write (nullptr: it logs nothing). The statements before the failing one get
// `answers`, so a later step of a method can be the one that fails.
struct FailureCase {
  const char* name;
  std::function<Status()> run;
  const char* logged;
  std::vector<orm::Rows> answers = {};
};

// A result set of one row.
inline orm::Rows OneRow(const std::vector<std::pair<std::string, orm::Datum>>& cells) {
  orm::Rows r;
  r.has_result = true;
  r.rows.emplace_back();
  for (const auto& [column, value] : cells) {
    r.columns.push_back(column);
    r.rows.back().push_back(value);
  }
  return r;
}

// Runs each case with every statement (after the case's answers) failing
// with "gone": the caller gets that error back, and the log holds the case's
// text exactly once, or nothing.
inline void ExpectFailures(RecordingHandle& h, const std::vector<FailureCase>& cases) {
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    for (const orm::Rows& a : c.answers) h.Answer(a);
    h.Fail("gone");
    EXPECT_EQ(c.run().message(), "gone");
    const std::string text = log.Text();
    if (c.logged == nullptr) {
      EXPECT_EQ(text, "");
    } else {
      EXPECT_NE(text.find(c.logged), std::string::npos) << text;
      EXPECT_EQ(text.find(c.logged), text.rfind(c.logged)) << "logged once: " << text;
    }
    h.Clear();
  }
}

}  // namespace kelmoadmin::dao::testing
