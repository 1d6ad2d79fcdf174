// The connection seam under the pool: one open database session that runs
// statements. MySQL runs over MariaDB Connector/C; tests use the recording
// driver; the Oracle connection is a build option.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/status.h"
#include "platform/orm/value.h"

namespace kelmoadmin::platform::orm {

// What a statement gave back. Rows are complete; times arrive as text.
struct Rows {
  std::vector<std::string> columns;  // result column names as the database gives them
  std::vector<std::vector<Datum>> rows;
  bool has_result = false;  // the statement produced a result set
  int64_t affected = 0;     // rows changed by a write
  int64_t insert_id = 0;    // id assigned by an insert into an auto-increment column
};

class Conn {
 public:
  virtual ~Conn() = default;
  // Runs one statement with its values bound in order, as a server-side
  // prepared statement. A result set is read completely.
  virtual Result<Rows> Run(const std::string& sql, const std::vector<Datum>& args) = 0;
  virtual Status Begin() = 0;
  virtual Status Commit() = 0;
  virtual Status Rollback() = 0;
  // True once the session is unusable (the server went away); the pool then
  // closes it instead of keeping it.
  virtual bool broken() const { return false; }
};

// Opens sessions for the pool.
class Driver {
 public:
  virtual ~Driver() = default;
  virtual Result<std::unique_ptr<Conn>> Connect() = 0;
  // Where the sessions go ("host:port"), for log lines; empty when unknown.
  virtual std::string Address() const { return {}; }
};

}  // namespace kelmoadmin::platform::orm
