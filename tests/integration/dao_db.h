// Fixtures of the data-access tests.
//
// DaoSuite gives a test suite a database of its own on the test MariaDB
// (KELMO_MYSQL_HOST, _PORT, _USER, _PASSWORD; a missing one fails the test)
// and starts the service's database handle on it the way start-up does: the
// tables from their declarations, then the shipped schema scripts.
// RecordingHandle swaps that handle for a recording driver of either dialect,
// to see the statements as sent or to make them fail; LogCapture collects
// the log lines written meanwhile.
#pragma once

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "internal/dao/dao.h"
#include "log/log.h"
#include "platform/orm/db.h"
#include "platform/orm/mysql_driver.h"
#include "platform/orm/recording_driver.h"

namespace kelmoadmin::dao::testing {

namespace orm = platform::orm;

inline std::string Env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') {
    ADD_FAILURE() << name << " is not set: start the test MariaDB and export its address first";
    return std::string();
  }
  return v;
}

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
    static std::atomic<int> counter{0};
    const auto stamp = std::chrono::system_clock::now().time_since_epoch().count() % 1000000000;
    name_ = "dao_" + std::to_string(getpid()) + "_" + std::to_string(stamp) + "_" + std::to_string(counter++);
    config::Config& c = config::MutableConf();
    c.Driver = "mysql";
    c.Mysql.Ip = Env("KELMO_MYSQL_HOST");
    c.Mysql.Port = Env("KELMO_MYSQL_PORT");
    c.Mysql.User = Env("KELMO_MYSQL_USER");
    c.Mysql.Password = Env("KELMO_MYSQL_PASSWORD");
    if (::testing::Test::HasFailure()) return;

    auto dsn = orm::ParseMysqlDsn(c.Mysql.User + ":" + c.Mysql.Password + "@(" + c.Mysql.Ip + ":" + c.Mysql.Port +
                                  ")/?charset=utf8&parseTime=true&loc=Local");
    ASSERT_TRUE(dsn.ok()) << dsn.error();
    auto admin = orm::DB::Open(orm::Dialect::Mysql(), orm::NewMysqlDriver(dsn.value()), nullptr);
    ASSERT_TRUE(admin.ok()) << "cannot reach the test MariaDB: " << admin.error();
    admin_ = std::move(admin.value()).release();
    auto made = admin_->Exec("CREATE DATABASE `" + name_ + "` CHARACTER SET utf8mb4");
    ASSERT_TRUE(made.ok()) << made.error();
    c.NodeDb = std::map<std::string, std::string>{{"admin", name_}};

    // Start-up finds the schema scripts relative to the working directory.
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(SourceRoot());
    const Status st = InitDao("");
    std::filesystem::current_path(here);
    ASSERT_TRUE(st.ok()) << st.message();
  }

  static void TearDownTestSuite() {
    if (admin_ != nullptr) (void)admin_->Exec("DROP DATABASE IF EXISTS `" + name_ + "`");
  }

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
  static inline std::string name_;
  static inline orm::DB* admin_ = nullptr;  // kept until the process ends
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

// Collects the lines logged at `level` and above while it lives.
class LogCapture {
 public:
  explicit LogCapture(const char* level = "debug") : fd_(memfd_create("log", 0)) {
    log::SetStdFdsForTest(fd_, fd_);
    EXPECT_TRUE(log::Init(level, "", "", log::kStdLayout, "1").ok());
  }
  ~LogCapture() {
    log::Init("release", "", "", log::kStdLayout, "");
    log::SetStdFdsForTest(STDOUT_FILENO, STDERR_FILENO);
    close(fd_);
  }
  std::string Text() const {
    std::string out;
    char buf[4096];
    for (off_t at = 0;;) {
      const ssize_t n = pread(fd_, buf, sizeof buf, at);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
      at += n;
    }
    return out;
  }

 private:
  int fd_;
};

}  // namespace kelmoadmin::dao::testing
