// A database of its own on the test MariaDB for one test suite, dropped at the
// end. The server comes from KELMO_MYSQL_HOST, _PORT, _USER and _PASSWORD; a
// missing variable fails the test.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/orm/db.h"
#include "platform/orm/mysql_driver.h"

namespace kelmoadmin::testsupport {

// Gives a test a private database on the test server and connections to it. TempDatabase reads the
// server's address through MysqlServer, creates a uniquely named database over an admin connection
// that selects none, and drops it over the same connection when destroyed. Problems are recorded
// as test failures and yield an empty string or a null pointer, so callers of OpenMysql and Open
// must check the pointer before using it.
inline std::string EnvOrFail(const char* name) {
  const char* v = std::getenv(name);
  // A variable set to an empty text counts as missing, so a user without a password cannot be
  // used.
  if (v == nullptr || *v == '\0') {
    ADD_FAILURE() << name << " is not set: start the test servers (scripts/servers.sh) first";
    return std::string();
  }
  return v;
}

struct MysqlServer {
  std::string host = EnvOrFail("KELMO_MYSQL_HOST");
  std::string port = EnvOrFail("KELMO_MYSQL_PORT");
  std::string user = EnvOrFail("KELMO_MYSQL_USER");
  std::string password = EnvOrFail("KELMO_MYSQL_PASSWORD");

  // The service's connection string for a database.
  std::string Dsn(const std::string& database) const {
    // An empty database name leaves just the slash, which is how a connection is made before the
    // database exists.
    return user + ":" + password + "@(" + host + ":" + port + ")/" + database +
           "?charset=utf8&parseTime=true&loc=Local";
  }
};

// A name no other test run uses at the same time.
inline std::string UniqueDbName(const std::string& prefix) {
  // The process id separates parallel runs and the counter separates names within one process,
  // giving for example orm_4242_12345678_0. The remainder keeps the clock part to eight digits at
  // most.
  static std::atomic<int> counter{0};
  const auto now = std::chrono::system_clock::now().time_since_epoch().count();
  return prefix + "_" + std::to_string(getpid()) + "_" + std::to_string(now % 100000000) + "_" +
         std::to_string(counter++);
}

inline std::unique_ptr<platform::orm::DB> OpenMysql(const std::string& dsn,
                                                    std::shared_ptr<platform::orm::StatementLogger> logger = nullptr) {
  auto parsed = platform::orm::ParseMysqlDsn(dsn);
  if (!parsed.ok()) {
    ADD_FAILURE() << parsed.error();
    return nullptr;
  }
  auto db = platform::orm::DB::Open(platform::orm::Dialect::Mysql(), platform::orm::NewMysqlDriver(parsed.value()),
                                    std::move(logger));
  if (!db.ok()) {
    ADD_FAILURE() << "cannot open the test MariaDB: " << db.error();
    return nullptr;
  }
  return std::move(db.value());
}

class TempDatabase {
 public:
  explicit TempDatabase(const std::string& prefix) : name_(UniqueDbName(prefix)) {
    admin_ = OpenMysql(server_.Dsn(""));
    if (admin_) {
      auto r = admin_->Exec("CREATE DATABASE `" + name_ + "` CHARACTER SET utf8");
      if (!r.ok()) ADD_FAILURE() << r.error();
    }
  }
  ~TempDatabase() {
    // The result is ignored, so a failed drop leaves the database behind without failing the test.
    if (admin_) (void)admin_->Exec("DROP DATABASE IF EXISTS `" + name_ + "`");
  }
  const std::string& name() const { return name_; }
  const MysqlServer& server() const { return server_; }
  std::string Dsn() const { return server_.Dsn(name_); }
  std::unique_ptr<platform::orm::DB> Open(std::shared_ptr<platform::orm::StatementLogger> logger = nullptr) const {
    return OpenMysql(Dsn(), std::move(logger));
  }

 private:
  MysqlServer server_;
  std::string name_;
  std::unique_ptr<platform::orm::DB> admin_;
};

}  // namespace kelmoadmin::testsupport
