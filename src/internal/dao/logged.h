// The data-access objects' way of reporting a failed statement: the method's
// text at error level, followed by the error (or carrying it in a "%v"), and
// the error handed back unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/status.h"
#include "internal/dao/paged.h"
#include "log/log.h"
#include "platform/orm/db.h"
#include "platform/json/writer.h"
#include "platform/orm/record_json.h"

namespace kelmoadmin::dao::detail {

// Logs a failed result under `text` (the line names the data-access code
// that wrote the text) and passes the result on.
template <class T>
Result<T> Logged(Result<T> r, log::Fmt text) {
  if (!r.ok()) log::Error(text, r.status());
  return r;
}

// A write: only whether it worked matters to the caller; a write that
// matches no row is no error.
inline Status LoggedWrite(const Result<int64_t>& r, log::Fmt text) {
  if (r.ok()) return Status::Ok();
  log::Error(text, r.status());
  return r.status();
}

// A write whose failure the method does not log.
inline Status Quiet(const Result<int64_t>& r) { return r.ok() ? Status::Ok() : r.status(); }

// The number of all rows the query selects, then one page of them in
// `order` (none: the database's order), each failure logged under its text.
// A page whose offset lies beyond every int64 value lies beyond every row:
// it is empty, and the count still tells how many rows there are.
template <class R>
Result<Paged<R>> CountAndPage(platform::orm::Query q, std::string_view order, int64_t size, int64_t page,
                              log::Fmt countText, log::Fmt pageText) {
  Result<int64_t> total = Logged(q.Count(), countText);
  if (!total.ok()) return total.status();
  if (platform::orm::PageOffsetOverflows(size, page)) return Paged<R>{total.value(), {}};
  if (!order.empty()) q.Order(order);
  Result<std::vector<R>> rows = Logged(q.Page(size, page).Find<R>(), pageText);
  if (!rows.ok()) return rows.status();
  return Paged<R>{total.value(), std::move(rows.value())};
}

// Rows for a debug line: a JSON array of the records.
template <class R>
std::string RecordsText(const std::vector<R>& rows) {
  std::string out;
  platform::json::Writer w(out);
  platform::orm::WriteRecords(w, rows);
  return out;
}

}  // namespace kelmoadmin::dao::detail
