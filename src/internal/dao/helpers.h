// Small pieces shared by the data-access objects: transactions, reading
// decimal texts the way the handlers hand them over, the current time for
// the columns that record it, and the debug text of a record.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "log/log.h"
#include "platform/orm/db.h"
#include "platform/orm/schema.h"

namespace kelmoadmin::dao {

// Runs `body` in one transaction on `db`: one begun on the pool or on a kept
// session, or, when `db` is a transaction itself, that one, which the body
// joins (its caller then commits or rolls back). The error of the body rolls
// a transaction of its own back and is returned; nothing is logged.
// Otherwise the outcome of the commit is returned: a commit that did not
// happen must never read as success.
Status Transaction(platform::orm::Handle& db, const std::function<Status(platform::orm::Tx&)>& body);

// The same for a body that logs its own failing statement: a failure to
// begin surfaces as the failure of the first statement and is logged with
// that statement's text, `first`; a failed commit is logged as `commit`.
Status RunTransaction(platform::orm::Handle& db, const std::function<Status(platform::orm::Tx&)>& body, log::Fmt first,
                      log::Fmt commit);

// The current time of the layer's clock in Unix seconds.
int64_t NowUnix();

// The current local date and time with the fraction of the second and the
// zone offset ("2024-05-06 07:08:09.123456789 +0200"), the text handed to a
// timestamp column.
std::string NowLocalText();

// The condition on a row of rtc_cluster_room_box (bound to the room id) that
// makes it a pin that steers: no room row with that id belongs to another
// site than the pin. A pin placed before its room was made, or left by a
// deleted room whose id another site took, counts as no pin; a key without
// a room row (a device address) keeps its pin whatever its site.
inline constexpr const char* kPinOfTheRoomsSite =
    "NOT EXISTS (SELECT 1 FROM rtc_room WHERE rtc_room.room_id = ? AND "
    "rtc_room.site_id <> rtc_cluster_room_box.site_id)";

// The condition on a row of rtc_single_room_params (bound to the room id)
// that makes it a parameter of the room: no room row with that id belongs to
// another site than the row, as for pins above.
inline constexpr const char* kParamOfTheRoomsSite =
    "NOT EXISTS (SELECT 1 FROM rtc_room WHERE rtc_room.room_id = ? AND "
    "rtc_room.site_id <> rtc_single_room_params.site_id)";

// When a room was made, in Unix seconds as the database counts them, of the
// timestamp column `column` of rtc_room (`create_time`, or qualified).
std::string RoomMadeAtSql(const platform::orm::Dialect& d, std::string_view column);

// Rows that hang on a room id (recordings, players, invitations ...) belong
// to the site whose room it was when the row was made. The service notes
// that owner when it writes the row (rtc_room_row_owner, keyed by the table
// and the row's `key_column`; see RoomRowDao). A row stored before notes were
// kept belongs to the site of the room that holds the id now when that room
// was made at or before the row's `time_column`, otherwise to the row's own
// `site_column` (where its table has one; to none where it has not).
// The condition that a row of `table` belongs to one of a list of sites:
// each "?" binds that list (three when `site_column` names the row's own
// site, two when it is empty). Each branch starts from an index (the notes
// by site, the rooms by site, the rows by site) and costs what the sites
// hold, never the whole table.
std::string RoomRowOfSites(const platform::orm::Dialect& d, std::string_view table, std::string_view key_column,
                           std::string_view time_column, std::string_view site_column);

// The most values one IN list of a statement binds: a longer list is read in
// several statements, so a list of any length makes a bounded number of
// statements per this many rows and never one too long for the server.
inline constexpr size_t kInListChunk = 500;

// Reads the rows for `values` through `find`, given at most kInListChunk
// values at a time, and joins the answers in that order. No values run no
// statement; the first failure is returned.
template <class R, class V, class F>
Result<std::vector<R>> FindInChunks(const std::vector<V>& values, F&& find) {
  std::vector<R> out;
  for (size_t at = 0; at < values.size(); at += kInListChunk) {
    const size_t end = values.size() - at < kInListChunk ? values.size() : at + kInListChunk;
    std::vector<V> chunk(values.begin() + static_cast<std::ptrdiff_t>(at),
                         values.begin() + static_cast<std::ptrdiff_t>(end));
    Result<std::vector<R>> part = find(chunk);
    if (!part.ok()) return part.status();
    for (R& r : part.value()) out.push_back(std::move(r));
  }
  return out;
}

// A key text as the database's collation compares it in the cases that
// matter for ids: ASCII letters without regard to case, trailing blanks
// ignored. Rows read by an IN list are matched back to their keys by it.
std::string FoldKey(std::string key);

namespace detail {
std::string RecordText(const platform::orm::Schema& schema, const void* record);
}  // namespace detail

// A record's field values in declaration order, blank-separated in braces:
// the default text of a record in a log line.
template <class R>
std::string RecordText(const R& record) {
  return detail::RecordText(platform::orm::SchemaOf<R>(), &record);
}

}  // namespace kelmoadmin::dao
