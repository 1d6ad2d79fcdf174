// The service's one database handle: opened at start from the configuration
// record, with the tables created or brought up to their declarations (MySQL)
// and the versioned schema scripts applied. A data-access object made without
// a handle of its own runs its statements on defaultDao->client.
#pragma once

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/status.h"
#include "platform/orm/db.h"
#include "platform/orm/statement_log.h"

namespace kelmoadmin::dao {

// Pool limits of the handle. A connection is reused for 100 seconds: a
// shorter lifetime opens a connection for nearly every statement, and
// against a database on another host the closed ones keep the local ports
// in TIME-WAIT until none is left and every statement fails. For the same
// reason the connections above the 10 kept idle stay in the pool while
// they are used and are closed only once one sat idle for kConnMaxIdleTime:
// more requests at once than 10 then open no connections either.
inline constexpr int kMaxOpenConns = 100;
inline constexpr int kMaxIdleConns = 10;
inline constexpr std::chrono::nanoseconds kConnMaxLifetime = std::chrono::seconds(100);
inline constexpr std::chrono::nanoseconds kConnMaxIdleTime = std::chrono::seconds(30);
// Statements slower than this carry the slow mark in the statement log.
inline constexpr std::chrono::milliseconds kSlowThreshold{1};

// The database lock under which one starting instance at a time makes the
// tables and runs the scripts, and the longest wait for it (a start behind
// another that is still at work).
inline constexpr std::string_view kSchemaLockName = "kelmoadmin.schema";
inline constexpr std::chrono::minutes kSchemaLockWait{5};

// Schema script sets, relative to the working directory.
inline constexpr std::string_view kMysqlScriptDir = "./service/kelmo_admin/conf/db/";
inline constexpr std::string_view kMysqlScriptPattern = "*sql";
inline constexpr std::string_view kOracleScriptDir = "./service/kelmo_admin/conf/oracledb/";
inline constexpr std::string_view kOracleScriptPattern = "*.sql";

struct DbConf {
  std::string DbUrl;   // the connection string (holds the password: never logged)
  std::string Driver;  // "mysql" or "oracle"
};

struct Dao {
  std::unique_ptr<platform::orm::DB> client;
};

// Filled once by initDbConf; read-only afterwards.
extern DbConf DBConf;
// Made by InitDao; never replaced while the process runs, and closed only by
// CloseDao at its stop.
extern Dao* defaultDao;

// The writer behind the statement log: one release-level line per statement.
class gormLogger : public platform::orm::LogWriter {
 public:
  // Drops every line feed and every backslash-n pair from msg, then logs msg
  // as the format of values.
  void Printf(std::string_view msg, std::span<const platform::orm::LogValue> values) override;
};

// Sets the pool limits above on a handle's pool.
void SetPoolLimits(platform::orm::Pool& pool);

// Opens the database named by the configuration record, creates and updates
// the tables (MySQL) and applies the schema scripts, both under the schema
// lock of the database. The path is not used.
Status InitDao(const std::string& path);

// Closes the handle InitDao opened, with every pooled connection, at the stop
// of the process once nothing runs statements any more (the server stopped,
// the box monitor ended). Nothing when no handle is open.
void CloseDao();

// Fills DBConf from the configuration record.
void initDbConf();

// Applies the driver's schema scripts and rewrites the version row. False
// when the version row or the package-name row cannot be written.
bool initDbSql(platform::orm::DB& db);

// Runs one script, statement by statement, each in a transaction of its own.
// False when the file cannot be opened or read, or a commit failed.
bool execSql(const std::string& path, platform::orm::DB& db);

// True when v1 is bigger than v2: the first three dot-separated parts are
// compared in turn as texts; an empty v2 is smaller than everything.
bool VersionBiggerThan(std::string_view v1, std::string_view v2);

// A quoted column (key, group, type, desc, level, size) as the configured
// driver names it: "\"key\"" for "oracle", `key` for every other driver.
std::string QuotedColumn(std::string_view plain);

// The handle of defaultDao; InitDao must have succeeded.
platform::orm::DB& Db();

}  // namespace kelmoadmin::dao
