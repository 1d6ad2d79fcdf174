// What the data-access tests stand on: a database of the suite's own on the
// test MariaDB with every table made by the layer, installed as the service's
// handle; and a recording handle with the Oracle dialect (or MySQL, for
// forced errors) that stands in for it while a test looks at statement text.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "internal/dao/dao.h"
#include "internal/model/model.h"
#include "log/log.h"
#include "mysql_database.h"
#include "platform/orm/migrate.h"
#include "platform/orm/recording_driver.h"

namespace kelmoadmin::testsupport {

// One per test suite: SetUpTestSuite makes it, TearDownTestSuite drops it.
class DaoDatabase {
 public:
  explicit DaoDatabase(const std::string& prefix) : tmp_(prefix) {
    holder_.client = tmp_.Open();
    if (!holder_.client) return;
    model::ForEachTable(model::AllTables{}, [&](auto table) {
      using R = typename decltype(table)::type;
      Status st = platform::orm::AutoMigrate<R>(*holder_.client);
      EXPECT_TRUE(st.ok()) << platform::orm::SchemaOf<R>().table() << ": " << st.message();
      return st.ok();
    });
    Install();
  }
  ~DaoDatabase() {
    if (dao::defaultDao == &holder_) dao::defaultDao = nullptr;
  }

  // Points the service's handle and driver setting at this database.
  void Install() {
    config::MutableConf().Driver = "mysql";
    dao::defaultDao = &holder_;
  }
  bool ok() const { return holder_.client != nullptr; }
  platform::orm::DB& db() { return *holder_.client; }

  // Runs set-up text (rows, triggers) and fails the test when it fails.
  void Exec(const std::string& sql) {
    auto r = holder_.client->Exec(sql);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.error();
  }
  // Empties the tables a test is about.
  void Clear(const std::vector<std::string>& tables) {
    for (const std::string& t : tables) Exec("DELETE FROM " + t);
  }
  // A trigger that refuses every `event` ("BEFORE INSERT", "BEFORE DELETE",
  // "BEFORE UPDATE") on `table` for which `when` holds.
  void Refuse(const std::string& name, const std::string& event, const std::string& table,
              const std::string& when = "1=1") {
    Exec("DROP TRIGGER IF EXISTS " + name);
    Exec("CREATE TRIGGER " + name + " " + event + " ON " + table + " FOR EACH ROW BEGIN IF " + when +
         " THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by test trigger'; END IF; END");
  }
  void DropTrigger(const std::string& name) { Exec("DROP TRIGGER IF EXISTS " + name); }

  int64_t Count(const std::string& table, const std::string& where = "1=1") {
    auto r = holder_.client->Raw("SELECT count(*) FROM " + table + " WHERE " + where).Fetch();
    EXPECT_TRUE(r.ok()) << r.error();
    if (!r.ok() || r->rows.empty()) return -1;
    const auto& v = r->rows[0][0];
    if (auto* i = std::get_if<int64_t>(&v)) return *i;
    if (auto* u = std::get_if<uint64_t>(&v)) return static_cast<int64_t>(*u);
    return -1;
  }

 private:
  TempDatabase tmp_;
  dao::Dao holder_;
};

// Base of a test suite on a database of its own: Self names the database
// prefix (kDatabase) and the tables every test starts without rows (Tables()).
template <class Self>
class DaoSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { db_ = new DaoDatabase(Self::kDatabase); }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(db_->ok());
    db_->Install();
    db_->Clear(Self::Tables());
  }
  inline static DaoDatabase* db_ = nullptr;
};

// One field of every row, in row order.
template <class R, class F>
std::vector<F> Pluck(const std::vector<R>& rows, F R::*field) {
  std::vector<F> out;
  for (const R& r : rows) out.push_back(r.*field);
  return out;
}

// Installs a recording handle as the service's handle for its lifetime, with
// the driver setting of its dialect; the previous handle and setting come back
// afterwards.
class RecordingDao {
 public:
  explicit RecordingDao(const platform::orm::Dialect& dialect)
      : rec_(std::make_shared<platform::orm::Recorder>()),
        previous_(dao::defaultDao),
        previous_driver_(config::Conf.Driver) {
    auto opened = platform::orm::DB::Open(dialect, platform::orm::NewRecordingDriver(rec_), nullptr);
    EXPECT_TRUE(opened.ok()) << opened.error();
    holder_.client = std::move(opened.value());
    config::MutableConf().Driver = std::string(dialect.name());
    dao::defaultDao = &holder_;
  }
  ~RecordingDao() {
    dao::defaultDao = previous_;
    config::MutableConf().Driver = previous_driver_;
  }

  platform::orm::Recorder& rec() { return *rec_; }
  // Texts of the statements sent so far.
  std::vector<std::string> Sql() const {
    std::vector<std::string> out;
    for (const auto& s : rec_->statements()) out.push_back(s.sql);
    return out;
  }
  // Makes the next statement fail.
  void FailNext(const std::string& error = "forced failure") {
    rec_->Answer(Result<platform::orm::Rows>::Error(error));
  }
  void SucceedNext() { rec_->Answer(platform::orm::Rows{}); }

 private:
  std::shared_ptr<platform::orm::Recorder> rec_;
  dao::Dao holder_;
  dao::Dao* previous_;
  std::string previous_driver_;
};

// Sends every log line, debug level included, to a file of its own while it
// lives; afterwards the service logs nothing again.
class LogCapture {
 public:
  LogCapture() {
    char name[] = "/tmp/dao_log_XXXXXX";
    fd_ = ::mkstemp(name);
    path_ = name;
    log::SetStdFdsForTest(fd_, fd_);
    EXPECT_TRUE(log::Init("debug", "", "", log::kStdLayout, "stdout").ok());
  }
  ~LogCapture() {
    log::Init("release", "", "", 0, "");
    log::SetStdFdsForTest(STDOUT_FILENO, STDERR_FILENO);
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  std::string Text() const {
    std::ifstream in(path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace kelmoadmin::testsupport
