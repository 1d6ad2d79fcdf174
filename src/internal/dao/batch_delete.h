// Writes of a whole site's rows, a batch at a time: each batch is one
// statement of its own (so, outside a transaction, its own short one), and
// only the rows of its batch are locked while it runs, never a whole
// tenant's at once nor, through a long transaction, other tenants' rows
// beside them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "log/log.h"
#include "platform/orm/db.h"

namespace kelmoadmin::dao {

// Rows of one statement of a batched write.
inline constexpr std::int64_t kSiteRowsBatch = 1000;

// DELETE FROM table WHERE condition, kSiteRowsBatch rows a statement (MySQL:
// LIMIT; Oracle: ROWNUM), until a statement deletes fewer: the rows that
// match when it ends are gone, and a failure leaves the batches before it
// done, which a repeated call completes. The condition binds `args` and must
// use an index (site_id). A failure is logged with `text`.
Status DeleteInBatches(platform::orm::Handle& db, std::string_view table, const std::string& condition,
                       const std::vector<platform::orm::Value>& args, log::Fmt text);

}  // namespace kelmoadmin::dao
