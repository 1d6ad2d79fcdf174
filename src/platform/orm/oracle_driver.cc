/*
 * Splits an Oracle connection string into its parts and answers every request for a driver with an
 * error.
 */
#include "platform/orm/oracle_driver.h"

namespace kelmoadmin::platform::orm {

Result<OracleDsn> ParseOracleDsn(std::string_view dsn) {
  OracleDsn out;
  // The last "@" ends the credentials, so a password may hold "@" and, as the first "/" ends the
  // user, "/" too: "app/p@s/1@db1:1521/orcl" gives user app, password p@s/1, host db1:1521, db
  // orcl.
  const size_t at = dsn.rfind('@');
  if (at == std::string_view::npos) return Result<OracleDsn>::Error("invalid Oracle connection string: missing \"@\"");
  std::string_view cred = dsn.substr(0, at);
  std::string_view where = dsn.substr(at + 1);
  const size_t slash = cred.find('/');
  out.user = std::string(cred.substr(0, slash));
  if (slash != std::string_view::npos) out.password = std::string(cred.substr(slash + 1));
  const size_t db = where.rfind('/');
  out.host = std::string(where.substr(0, db));
  if (db != std::string_view::npos) out.db = std::string(where.substr(db + 1));
  return out;
}

Result<std::unique_ptr<Driver>> NewOracleDriver(const OracleDsn&) {
  return Result<std::unique_ptr<Driver>>::Error(
      "the Oracle connection is not built into this service (it needs ODPI-C and the Oracle client library)");
}

}  // namespace kelmoadmin::platform::orm
