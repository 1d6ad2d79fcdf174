#include "internal/dao/dao.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "common/util.h"
#include "config/config.h"
#include "internal/model/model.h"
#include "log/log.h"
#include "platform/orm/migrate.h"
#include "platform/orm/mysql_driver.h"
#include "platform/orm/named_lock.h"
#include "platform/orm/oracle_driver.h"

namespace kelmoadmin::dao {

namespace orm = platform::orm;

DbConf DBConf;
Dao* defaultDao = nullptr;

namespace {

// The MySQL database: the entry "admin" of "nodeDb", empty when missing.
std::string AdminDatabase() {
  const config::Config& c = config::Conf;
  if (!c.NodeDb) return std::string();
  auto it = c.NodeDb->find("admin");
  return it == c.NodeDb->end() ? std::string() : it->second;
}

// The connection string for log lines: everything but the password.
std::string DbUrlWithoutPassword() {
  const config::Config& c = config::Conf;
  if (c.Driver == "mysql") {
    return c.Mysql.User + "@(" + c.Mysql.Ip + ":" + c.Mysql.Port + ")/" + AdminDatabase() +
           "?charset=utf8&parseTime=true&loc=Local";
  }
  if (c.Driver == "oracle") return c.Oracle.User + "@" + c.Oracle.Host + "/" + c.Oracle.Db;
  return std::string();
}

std::vector<std::string_view> SplitDots(std::string_view s) {
  std::vector<std::string_view> out;
  size_t from = 0;
  while (true) {
    const size_t dot = s.find('.', from);
    out.push_back(s.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from));
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  return out;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Calls log::Release with every value in its own type: texts as texts, the
// duration as a float for "%.3f".
template <class... A>
void ReleaseValues(const std::string& msg, std::span<const orm::LogValue> rest, const A&... done) {
  if constexpr (sizeof...(A) < 5) {
    if (!rest.empty()) {
      std::visit([&](const auto& v) { ReleaseValues(msg, rest.subspan(1), done..., v); }, rest.front());
      return;
    }
  }
  log::Release(msg, done...);
}

// Installations made when the key and group columns of rtc_system_info were
// renamed to their quoted forms still hold them under names with the quote
// characters. They move back to the plain names that every statement uses,
// with their rows, before the tables are brought up to date (which would
// otherwise add empty plain columns beside them).
Status MoveQuotedSystemInfoColumns(orm::DB& db) {
  const orm::Schema& s = orm::SchemaOf<model::RtcSystemInfo>();
  for (const orm::FieldInfo& f : s.fields()) {
    if (!f.quoted()) continue;
    Status st = orm::RenameColumn(db, s.table(), f.declared, f.plain);
    if (!st.ok()) return st;
  }
  return Status::Ok();
}

bool AutoMigrateAll(orm::DB& db) {
  if (Status moved = MoveQuotedSystemInfoColumns(db); !moved.ok()) {
    log::Error("error InitDao AutoMigrate:%v", moved.message());
    return false;
  }
  Status failed;
  model::ForEachTable(model::AutoMigrateTables{}, [&](auto table) {
    using R = typename decltype(table)::type;
    Status st = orm::AutoMigrate<R>(db);
    if (!st.ok()) failed = st;
    return st.ok();
  });
  if (!failed.ok()) {
    log::Error("error InitDao AutoMigrate:%v", failed.message());
    return false;
  }
  return true;
}

}  // namespace

void gormLogger::Printf(std::string_view msg, std::span<const orm::LogValue> values) {
  // The statement log passes one of a few formats over and over: each thread
  // keeps the last one cleaned.
  thread_local std::string last, clean;
  if (msg != last || clean.empty()) {
    last.assign(msg);
    clean.clear();
    clean.reserve(msg.size());
    for (size_t i = 0; i < msg.size(); ++i) {
      if (msg[i] == '\n') continue;
      if (msg[i] == '\\' && i + 1 < msg.size() && msg[i + 1] == 'n') {
        ++i;
        continue;
      }
      clean.push_back(msg[i]);
    }
  }
  ReleaseValues(clean, values);
}

void initDbConf() {
  const config::Config& c = config::Conf;
  std::string url;
  if (c.Driver == "mysql") {
    url = c.Mysql.User + ":" + c.Mysql.Password + "@(" + c.Mysql.Ip + ":" + c.Mysql.Port + ")/" + AdminDatabase() +
          "?charset=utf8&parseTime=true&loc=Local";
  } else if (c.Driver == "oracle") {
    url = c.Oracle.User + "/" + c.Oracle.Password + "@" + c.Oracle.Host + "/" + c.Oracle.Db;
  }
  DBConf.DbUrl = std::move(url);
  DBConf.Driver = c.Driver;
  std::string shown(1, '{');
  shown += DbUrlWithoutPassword();
  shown += ' ';
  shown += DBConf.Driver;
  shown += '}';
  log::Debug("DBConf:%v", shown);
}

bool VersionBiggerThan(std::string_view v1, std::string_view v2) {
  if (v2.empty()) return true;
  const std::vector<std::string_view> a = SplitDots(v1);
  const std::vector<std::string_view> b = SplitDots(v2);
  // A version with fewer than three parts reads its missing parts as empty
  // texts, which sort before every other part.
  for (size_t i = 0; i < 3; ++i) {
    const std::string_view x = i < a.size() ? a[i] : std::string_view();
    const std::string_view y = i < b.size() ? b[i] : std::string_view();
    if (x > y) return true;
    if (x < y) return false;
  }
  return false;
}

std::string QuotedColumn(std::string_view plain) {
  const orm::Dialect& d = config::Conf.Driver == "oracle" ? orm::Dialect::Oracle() : orm::Dialect::Mysql();
  return d.QuotedColumn(plain);
}

orm::DB& Db() { return *defaultDao->client; }

void CloseDao() {
  if (defaultDao != nullptr) defaultDao->client.reset();
}

bool execSql(const std::string& path, orm::DB& db) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    log::Debug("open %s: %s", path, std::strerror(errno));
    return false;
  }
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{f};

  // The whole script runs on one session, as a client would run it, so a
  // statement may use what an earlier one left in the session (a user
  // variable, a prepared statement).
  Result<orm::Session> session = db.KeepSession();
  if (!session.ok()) {
    log::Error("%v", session.error());
    return false;
  }

  std::string pending;  // text read since the last ";"
  char buf[4096];
  while (true) {
    const size_t n = std::fread(buf, 1, sizeof buf, f);
    if (n == 0) {
      if (std::ferror(f)) {
        log::Error("read %s: %s", path, std::strerror(errno));
        return false;
      }
      // Text after the last ";" is never run.
      return true;
    }
    pending.append(buf, n);
    size_t start = 0;
    while (true) {
      const size_t semi = pending.find(';', start);
      if (semi == std::string::npos) break;
      std::string chunk = pending.substr(start, semi - start + 1);
      start = semi + 1;

      Result<orm::Tx> tx = session->Begin();
      if (!tx.ok()) {
        log::Error("%v", tx.error());
        return false;
      }
      if (size_t dual = chunk.find("DUAL"); dual != std::string::npos) {
        chunk.insert(chunk.begin() + static_cast<std::ptrdiff_t>(dual + 4), ';');
        chunk.push_back(';');
      }
      chunk.pop_back();
      log::Release("sql:%s", chunk);
      Result<orm::Rows> r = tx->Raw(chunk).Fetch();
      if (!r.ok()) log::Error("%v", r.error());
      Status st = tx->Commit();
      if (!st.ok()) {
        log::Error("%v", st.message());
        return false;
      }
    }
    pending.erase(0, start);
  }
}

bool initDbSql(orm::DB& db) {
  const std::string driver = config::Conf.Driver;
  const bool oracle = driver == "oracle";
  const std::string tar_path = "./conf/tar_name_" + driver + ".sql";
  const std::string dir(oracle ? kOracleScriptDir : kMysqlScriptDir);
  const std::string_view pattern = oracle ? kOracleScriptPattern : kMysqlScriptPattern;

  std::vector<std::string> scripts;
  std::string why_none;
  if (Result<std::vector<std::string>> found = common::RecursiveFilesLookup(dir, pattern); found.ok()) {
    scripts = std::move(found.value());
    why_none = "no file matches " + std::string(pattern);
  } else {
    why_none = found.error();
  }
  if (scripts.empty()) {
    // Nothing is written then, as at any start without scripts; but an
    // installation that lacks its script folder (a working directory set up
    // by hand) must hear of it, or it runs without the tables, indexes and
    // version row that only the scripts make.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(dir, ec);
    log::Release(
        "no schema scripts in %s (%s): %s; the tables, indexes and version row that only the scripts "
        "make are missing",
        dir, ec ? dir : absolute.lexically_normal().string(), why_none);
    return true;
  }

  const std::string key = db.QuotedColumn("key");
  const std::string group = db.QuotedColumn("group");
  const std::string table = oracle ? "RTC_SYSTEM_INFO" : "rtc_system_info";
  const std::string version_key = oracle ? "max_oracle_db_version" : "max_db_version";

  std::string stored;
  Result<model::RtcSystemInfo> row =
      db.Table("rtc_system_info").Where(key + " = '" + version_key + "'").First<model::RtcSystemInfo>();
  if (row.ok()) stored = row->Value;

  // The new version is the biggest of the stored one and those run now, so a
  // smaller script listed after a bigger one cannot pull the row back.
  std::string newest = stored;
  for (const std::string& path : scripts) {
    const std::string base = BaseName(path);
    if (!VersionBiggerThan(base, stored)) continue;
    log::Debug("dbFile:%s", base);
    execSql(path, db);
    if (VersionBiggerThan(base, newest)) newest = base;
  }

  // Deleting and writing the version row again happen together: a failed
  // insert must not lose the row and make every script run at the next start.
  Status st = db.Transaction([&](orm::Tx& tx) -> Status {
    Result<int64_t> del = tx.Exec("DELETE FROM " + table + " WHERE " + key + " = '" + version_key + "'");
    if (!del.ok()) return del.status();
    Result<int64_t> ins =
        tx.Exec("INSERT INTO " + table + " (" + key + ", value, " + group + ", is_sync) VALUES (?, ?, ?, ?)",
                version_key, newest, "mcu", 1);
    if (!ins.ok()) return ins.status();
    return Status::Ok();
  });
  if (!st.ok()) {
    log::Error("%v", st.message());
    return false;
  }

  Result<int64_t> del = db.Exec("DELETE FROM " + table + " WHERE " + key + " = 'tar_name'");
  if (!del.ok()) {
    log::Error("%v", del.error());
    return false;
  }
  if (common::IsFileExist(tar_path)) execSql(tar_path, db);
  return true;
}

void SetPoolLimits(orm::Pool& pool) {
  pool.SetMaxOpenConns(kMaxOpenConns);
  pool.SetMaxIdleConns(kMaxIdleConns);
  pool.SetConnMaxLifetime(kConnMaxLifetime);
  pool.SetConnMaxIdleTime(kConnMaxIdleTime);
  pool.SetMaxWait(std::chrono::milliseconds(config::Conf.DbSessionWaitMs));
}

Status InitDao(const std::string& /*path*/) {
  initDbConf();
  static Dao dao;
  defaultDao = &dao;

  auto writer = std::make_shared<gormLogger>();
  auto logger = std::make_shared<orm::StatementLogger>(writer, orm::LogConfig{kSlowThreshold, true});

  const std::string& driver = DBConf.Driver;
  // Without a database name the connection opens on no database, and every
  // statement fails with "No database selected" while the service serves.
  if (driver == "mysql" && AdminDatabase().empty()) {
    return Status::Error("no database selected: set \"nodeDb\": {\"admin\": \"<database>\"} in the configuration file");
  }
  if (driver == "mysql") {
    Result<orm::MysqlDsn> dsn = orm::ParseMysqlDsn(DBConf.DbUrl);
    if (!dsn.ok()) {
      log::Error("error InitDao:", dsn.error());
      return dsn.status();
    }
    Result<std::unique_ptr<orm::DB>> db =
        orm::DB::Open(orm::Dialect::Mysql(), orm::NewMysqlDriver(dsn.value()), logger);
    if (!db.ok()) {
      log::Error("error InitDao:", db.error());
      return db.status();
    }
    dao.client = std::move(db.value());
  } else if (driver == "oracle") {
    Result<orm::OracleDsn> dsn = orm::ParseOracleDsn(DBConf.DbUrl);
    Result<std::unique_ptr<orm::Driver>> drv =
        dsn.ok() ? orm::NewOracleDriver(dsn.value()) : Result<std::unique_ptr<orm::Driver>>(dsn.status());
    if (!drv.ok()) {
      log::Error("error InitDao:%v", drv.error());
      return drv.status();
    }
    Result<std::unique_ptr<orm::DB>> db = orm::DB::Open(orm::Dialect::Oracle(), std::move(drv.value()), logger);
    if (!db.ok()) {
      log::Error("error InitDao:%v", db.error());
      return db.status();
    }
    dao.client = std::move(db.value());
  } else {
    return Status::Error("unknown database driver \"" + driver + "\" (the drivers are \"mysql\" and \"oracle\")");
  }

  SetPoolLimits(dao.client->pool());

  // Instances that start together on one database make the tables and run
  // the scripts one after the other: the first does the work, the others
  // then find it done. Unserialised, one instance's scripts met tables that
  // another was still creating (their indexes went missing while the version
  // row recorded the script), and creating a table that another instance had
  // just made stopped the table step.
  Result<orm::NamedLock> schema_lock = orm::NamedLock::Acquire(*dao.client, kSchemaLockName, kSchemaLockWait);
  if (!schema_lock.ok()) {
    log::Error("error InitDao:%v", schema_lock.error());
    return Status::Error("init db sql error.");
  }
  if (driver == "mysql") AutoMigrateAll(*dao.client);
  const bool scripts_done = initDbSql(*dao.client);
  schema_lock->Release();

  if (!scripts_done) return Status::Error("init db sql error.");
  return Status::Ok();
}

}  // namespace kelmoadmin::dao
