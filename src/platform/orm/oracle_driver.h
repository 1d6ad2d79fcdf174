// Oracle sessions. The connection needs ODPI-C and the Oracle client library,
// which this build does not have: opening fails with a clear error, while the
// Oracle dialect itself is complete (see dialect.h, tested over the recording
// driver).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/status.h"
#include "platform/orm/driver.h"

namespace kelmoadmin::platform::orm {

// The pieces of a connection string "user/password@host/db".
struct OracleDsn {
  std::string user;
  std::string password;
  std::string host;
  std::string db;
};

Result<OracleDsn> ParseOracleDsn(std::string_view dsn);

// Fails while the Oracle connection is not built in.
Result<std::unique_ptr<Driver>> NewOracleDriver(const OracleDsn& dsn);

}  // namespace kelmoadmin::platform::orm
