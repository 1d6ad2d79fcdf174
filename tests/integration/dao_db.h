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
#include <vector>

#include "config/config.h"
#include "internal/dao/dao.h"
#include "mysql_database.h"
#include "platform/orm/db.h"
#include "platform/orm/recording_driver.h"
#include "support/log_capture.h"

namespace kelmoadmin::dao::testing {

namespace orm = platform::orm;

// The nearest folder above the test binary, or else above the working
// directory, that holds the shipped schema scripts.
inline std::filesystem::path SourceRoot() {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::path start : {fs::read_symlink("/proc/self/exe", ec).parent_path(), fs::current_path(ec)}) {
    for (fs::path p = start; !p.empty(); p = p.parent_path()) {
      if (fs::exists(p / "service/kelmo_admin/conf/db/1.0.0.sql", ec)) return p;
      if (p == p.root_path()) break;
    }
  }
  ADD_FAILURE() << "the schema scripts (service/kelmo_admin/conf/db) are not above the test binary";
  return fs::path();
}

class DaoSuite : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    db_ = std::make_unique<testsupport::TempDatabase>("dao");
    if (::testing::Test::HasFailure()) return;
    config::Config& c = config::MutableConf();
    c.Driver = "mysql";
    c.Mysql.Ip = db_->server().host;
    c.Mysql.Port = db_->server().port;
    c.Mysql.User = db_->server().user;
    c.Mysql.Password = db_->server().password;
    c.NodeDb = std::map<std::string, std::string>{{"admin", db_->name()}};

    // Start-up finds the schema scripts relative to the working directory.
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(SourceRoot());
    const Status st = InitDao("");
    std::filesystem::current_path(here);
    ASSERT_TRUE(st.ok()) << st.message();
  }

  static void TearDownTestSuite() { db_.reset(); }

 protected:
  // Empties the tables a test fills.
  static void Clear(std::initializer_list<const char*> tables) {
    for (const char* t : tables) {
      auto r = Db().Exec(std::string("DELETE FROM ") + t);
      ASSERT_TRUE(r.ok()) << t << ": " << r.error();
    }
  }
  static void Exec(const std::string& sql) {
    auto r = Db().Exec(sql);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.error();
  }

 private:
  static inline std::unique_ptr<testsupport::TempDatabase> db_;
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
    driver_ = config::Conf.Driver;
    config::MutableConf().Driver = std::string(dialect.name());
  }
  ~RecordingHandle() {
    defaultDao->client = std::move(saved_);
    if (used_own_) defaultDao = nullptr;
    config::MutableConf().Driver = driver_;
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
  std::string driver_;
};

using testsupport::LogCapture;

// A data-access call whose statements all fail, and the log text it must
// write (nullptr: it logs nothing).
struct FailureCase {
  const char* name;
  std::function<Status()> run;
  const char* logged;
};

// Runs each case with every statement failing with "gone": the caller gets
// that error back, and the log holds the case's text exactly once, or
// nothing.
inline void ExpectFailures(RecordingHandle& h, const std::vector<FailureCase>& cases) {
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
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
