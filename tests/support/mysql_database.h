// A database of its own on the test MariaDB for one test suite, dropped at the
// end; its tables hold utf8mb4, as the service's do. The server comes from the test environment (support/test_env.h); a
// missing setting fails the test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/orm/db.h"
#include "platform/orm/mysql_driver.h"
#include "support/test_env.h"

namespace kelmoadmin::testsupport {

struct MysqlServer {
  std::string host = MysqlHost();
  std::string port = std::to_string(MysqlPort());
  std::string user = MysqlUser();
  std::string password = MysqlPassword();

  // The service's connection string for a database.
  std::string Dsn(const std::string& database) const {
    return user + ":" + password + "@(" + host + ":" + port + ")/" + database +
           "?charset=utf8&parseTime=true&loc=Local";
  }
};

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
  explicit TempDatabase(const std::string& prefix) : name_(UniqueName(prefix)) {
    admin_ = OpenMysql(server_.Dsn(""));
    if (admin_) {
      auto r = admin_->Exec("CREATE DATABASE `" + name_ + "` CHARACTER SET utf8mb4");
      if (!r.ok()) ADD_FAILURE() << r.error();
    }
  }
  ~TempDatabase() {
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
