// MySQL sessions over MariaDB Connector/C with server-side prepared
// statements, each prepared once per session and reused.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/status.h"
#include "platform/orm/driver.h"

namespace kelmoadmin::platform::orm {

// Time limits of every MySQL session: opening it, and each wait for the
// server to answer or to take what is sent. A server that hangs fails the
// statements that need it within these limits instead of holding their
// threads for good.
inline constexpr std::chrono::seconds kMysqlConnectTimeout{5};
inline constexpr std::chrono::seconds kMysqlReadTimeout{30};
inline constexpr std::chrono::seconds kMysqlWriteTimeout{30};

// Prepared statements a session keeps for reuse, by their text; the least
// recently used goes beyond this. The server bounds the prepared statements
// of all sessions together (max_prepared_stmt_count, 16382 by default): a
// full pool of 100 sessions keeps at most 3,200. A session that meets the
// server's bound gives back what it keeps.
inline constexpr size_t kMysqlStatementCacheSize = 32;

// The pieces of a connection string "user:password@(host:port)/database?k=v&...".
// "tcp(host:port)" is read like "(host:port)".
struct MysqlDsn {
  std::string user;
  std::string password;
  std::string host;
  unsigned port = 3306;
  std::string database;
  std::string charset;  // "charset" parameter; "utf8" and none are spoken as utf8mb4
};

Result<MysqlDsn> ParseMysqlDsn(std::string_view dsn);

// A server's error text with the values it quotes replaced by "?": the
// entry of "Duplicate entry 'pw-ak' for key 'index_accesskey'" can be a
// password and an access key. What a quoted text names (a key, column,
// table, database, user, host ...) stays, as does every unquoted word.
std::string WithoutQuotedValues(std::string_view server_text);

std::unique_ptr<Driver> NewMysqlDriver(MysqlDsn dsn);

// A test seam: the next allocation of the kind named (by the client library,
// or of the buffers a result is read into) fails as when memory runs out.
enum class MysqlAllocation { kNone, kHandle, kOption, kStatement, kResultBuffer };
void FailNextMysqlAllocationForTest(MysqlAllocation which);

}  // namespace kelmoadmin::platform::orm
