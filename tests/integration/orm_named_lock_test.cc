// The named lock on MariaDB: handles of separate processes' kind (each its
// own pool) take turns on one database, and never wait for another
// database's lock of the same name.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/orm/named_lock.h"
#include "support/mysql_database.h"

namespace kelmoadmin::platform::orm {
namespace {

using namespace std::chrono_literals;

TEST(OrmNamedLockMysql, OneHolderPerDatabase) {
  testsupport::TempDatabase one("lock");
  testsupport::TempDatabase other("lock");
  auto first = one.Open();
  auto second = one.Open();
  auto elsewhere = other.Open();
  ASSERT_TRUE(first && second && elsewhere);

  Result<NamedLock> held = NamedLock::Acquire(*first, "kelmoadmin.test", 0ms);
  ASSERT_TRUE(held.ok()) << held.error();
  Result<NamedLock> waiting = NamedLock::Acquire(*second, "kelmoadmin.test", 1s);
  EXPECT_FALSE(waiting.ok());
  // The same name of another database, and another name, are free.
  EXPECT_TRUE(NamedLock::Acquire(*elsewhere, "kelmoadmin.test", 0ms).ok());
  EXPECT_TRUE(NamedLock::Acquire(*second, "kelmoadmin.other", 0ms).ok());

  held->Release();
  Result<NamedLock> next = NamedLock::Acquire(*second, "kelmoadmin.test", 0ms);
  EXPECT_TRUE(next.ok()) << next.error();
  // The released session went back to its pool free of the lock.
  EXPECT_FALSE(NamedLock::Acquire(*first, "kelmoadmin.test", 0ms).ok());
  next->Release();
  EXPECT_TRUE(NamedLock::Acquire(*first, "kelmoadmin.test", 0ms).ok());
}

}  // namespace
}  // namespace kelmoadmin::platform::orm
