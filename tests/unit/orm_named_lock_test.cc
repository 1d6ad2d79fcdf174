// The named lock's statements per database and its handling of the server's
// answers, on the recording driver.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/orm/db.h"
#include "platform/orm/named_lock.h"
#include "platform/orm/recording_driver.h"

namespace kelmoadmin::platform::orm {
namespace {

using namespace std::chrono_literals;

struct Recording {
  explicit Recording(const Dialect& d) : rec(std::make_shared<Recorder>()) {
    auto opened = DB::Open(d, NewRecordingDriver(rec), nullptr);
    EXPECT_TRUE(opened.ok()) << opened.error();
    db = std::move(opened.value());
    rec->Clear();
  }
  // The answer of a one-cell SELECT.
  void Cell(Datum d) {
    Rows r;
    r.has_result = true;
    r.columns = {"v"};
    r.rows = {{std::move(d)}};
    rec->Answer(r);
  }
  std::shared_ptr<Recorder> rec;
  std::unique_ptr<DB> db;
};

TEST(OrmNamedLock, MysqlAsksInTurnsAndGivesTheLockBack) {
  Recording r(Dialect::Mysql());
  r.Cell(int64_t{0});  // the first turn runs out
  r.Cell(int64_t{1});
  r.Cell(int64_t{1});  // released
  {
    Result<NamedLock> lock = NamedLock::Acquire(*r.db, "kelmoadmin.test", 25s);
    ASSERT_TRUE(lock.ok()) << lock.error();
  }
  const auto s = r.rec->statements();
  ASSERT_EQ(s.size(), 3u);
  const std::string get = "SELECT GET_LOCK(CONCAT(?, ':', MD5(IFNULL(DATABASE(), ''))), ?)";
  EXPECT_EQ(s[0].sql, get);
  // A long wait is asked for in turns of at most 10 s, below the read limit.
  EXPECT_EQ(s[0].args, (std::vector<Datum>{std::string("kelmoadmin.test"), int64_t{10}}));
  EXPECT_EQ(s[1].sql, get);
  EXPECT_EQ(s[2].sql, "SELECT RELEASE_LOCK(CONCAT(?, ':', MD5(IFNULL(DATABASE(), ''))))");
  EXPECT_EQ(s[2].args, (std::vector<Datum>{std::string("kelmoadmin.test")}));
  EXPECT_EQ(r.rec->connects(), 1);
}

TEST(OrmNamedLock, RefusalsAndFailedReleases) {
  Recording r(Dialect::Mysql());
  // The wait runs out.
  r.Cell(int64_t{0});
  Result<NamedLock> busy = NamedLock::Acquire(*r.db, "kelmoadmin.test", 0ms);
  ASSERT_FALSE(busy.ok());
  EXPECT_NE(busy.error().find("still held elsewhere"), std::string::npos) << busy.error();
  // NULL: the server refused; the session is not used again.
  r.Cell(Datum());
  EXPECT_FALSE(NamedLock::Acquire(*r.db, "kelmoadmin.test", 0ms).ok());
  // A failed statement.
  r.rec->Answer(Result<Rows>::Error("gone"));
  EXPECT_FALSE(NamedLock::Acquire(*r.db, "kelmoadmin.test", 0ms).ok());
  // No statement for a name the server cannot hold.
  r.rec->Clear();
  EXPECT_FALSE(NamedLock::Acquire(*r.db, "", 1s).ok());
  EXPECT_FALSE(NamedLock::Acquire(*r.db, std::string(NamedLock::kMaxName + 1, 'n'), 1s).ok());
  EXPECT_TRUE(r.rec->statements().empty());

  // A release the server did not confirm closes the session, so no pooled
  // session carries a lock to its next borrower.
  const int before = r.rec->connects();
  r.Cell(int64_t{1});
  r.Cell(int64_t{0});
  {
    Result<NamedLock> lock = NamedLock::Acquire(*r.db, "kelmoadmin.test", 1s);
    ASSERT_TRUE(lock.ok()) << lock.error();
    lock->Release();
    lock->Release();  // once only
  }
  r.rec->Clear();
  ASSERT_TRUE(r.db->Exec("DO 0").ok());
  EXPECT_EQ(r.rec->connects(), before + 1);
  EXPECT_EQ(r.rec->statements().size(), 1u);
}

TEST(OrmNamedLock, OracleUsesTheLockService) {
  Recording r(Dialect::Oracle());
  {
    Result<NamedLock> lock = NamedLock::Acquire(*r.db, "kelmoadmin.test", 30s);
    ASSERT_TRUE(lock.ok()) << lock.error();
  }
  const auto s = r.rec->statements();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].sql,
            "BEGIN IF DBMS_LOCK.REQUEST(ORA_HASH(:1 || ':' || SYS_CONTEXT('USERENV', 'CURRENT_SCHEMA'), 1073741823), "
            "DBMS_LOCK.X_MODE, :2, FALSE) <> 0 THEN RAISE_APPLICATION_ERROR(-20001, 'lock not granted'); END IF; END;");
  EXPECT_EQ(s[0].args, (std::vector<Datum>{std::string("kelmoadmin.test"), int64_t{30}}));
  EXPECT_EQ(s[1].sql,
            "BEGIN IF DBMS_LOCK.RELEASE(ORA_HASH(:1 || ':' || SYS_CONTEXT('USERENV', 'CURRENT_SCHEMA'), 1073741823)) "
            "<> 0 THEN RAISE_APPLICATION_ERROR(-20002, 'lock not held'); END IF; END;");
}

}  // namespace
}  // namespace kelmoadmin::platform::orm
