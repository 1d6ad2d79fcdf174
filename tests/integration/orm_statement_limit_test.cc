// Kept prepared statements against the server's bound on prepared
// statements over all sessions, lowered on a server of the test's own.
#include <gtest/gtest.h>

#include <string>

#include "platform/orm/db.h"
#include "platform/orm/mysql_driver.h"
#include "support/mariadb_proc.h"
#include "support/mysql_database.h"

namespace kelmoadmin::platform::orm {
namespace {

TEST(OrmStatementLimit, ASessionAtTheServersBoundGivesBackWhatItKeeps) {
  testsupport::PrivateMariaDb server;
  const std::string dsn =
      server.user() + ":" + server.password() + "@(" + server.host() + ":" + std::to_string(server.port()) + ")/";
  auto admin = testsupport::OpenMysql(dsn);
  ASSERT_NE(admin, nullptr);
  constexpr int kBound = 4;
  static_assert(kBound < kMysqlStatementCacheSize);
  ASSERT_TRUE(admin->Exec("SET GLOBAL max_prepared_stmt_count = " + std::to_string(kBound)).ok());
  // The administrator's own session keeps nothing from here on.
  admin->pool().SetMaxIdleConns(0);

  auto db = testsupport::OpenMysql(dsn);
  ASSERT_NE(db, nullptr);
  Result<Session> s = db->KeepSession();
  ASSERT_TRUE(s.ok()) << s.error();
  // Twice the bound of distinct statements, each answered: the session
  // gives back the ones it keeps when the server takes no more.
  for (int k = 0; k < 2 * kBound; ++k) {
    auto r = s->Raw("SELECT ? + " + std::to_string(k), 1).Fetch();
    ASSERT_TRUE(r.ok()) << k << ": " << r.error();
    ASSERT_EQ(r->rows.size(), 1u);
  }
  // The bound was met by others: the error of a session with nothing to give
  // back is the server's.
  auto other = db->KeepSession();
  ASSERT_TRUE(other.ok()) << other.error();
  auto refused = other->Raw("SELECT ? + 100", 1).Fetch();
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("1461"), std::string::npos) << refused.error();
}

}  // namespace
}  // namespace kelmoadmin::platform::orm
