/*
 * Builds one row-limited DELETE in the handle's dialect and repeats it with the same arguments
 * until a run comes back short.
 */
#include "internal/dao/batch_delete.h"

#include "internal/dao/logged.h"

namespace kelmoadmin::dao {

namespace orm = platform::orm;

Status DeleteInBatches(orm::Handle& db, std::string_view table, const std::string& condition,
                       const std::vector<orm::Value>& args, log::Fmt text) {
  const std::string batch = std::to_string(kSiteRowsBatch);
  // The Oracle form needs the parentheses: AND binds tighter than an OR inside the condition,
  // which would escape the row limit.
  const std::string sql =
      db.dialect().kind() == orm::DialectKind::kOracle
          ? "DELETE FROM " + db.dialect().Identifier(table) + " WHERE (" + condition + ") AND ROWNUM <= " + batch
          : "DELETE FROM " + db.dialect().Identifier(table) + " WHERE " + condition + " LIMIT " + batch;
  for (;;) {
    Result<int64_t> n = db.ExecValues(orm::Sql(sql), args);
    if (!n.ok()) return detail::LoggedWrite(n, text);
    // 2500 matching rows go as 1000, 1000 and 500; exactly 1000 take a second statement that
    // deletes none.
    if (*n < kSiteRowsBatch) return Status::Ok();
  }
}

}  // namespace kelmoadmin::dao
