/*
 * Holds what the data-access code shares: transactions, clock readings, the SQL that decides which
 * sites own a room's rows, and text forms of keys and records. Both transaction functions go
 * through Transact, which joins an open transaction or begins and ends its own, and reports the
 * failed step so that RunTransaction can pick its log text. RoomRowOfSites builds on
 * RoomMadeAtSql, comparing a room's creation with a row's time in Unix seconds.
 */
#include "internal/dao/helpers.h"

#include <fmt/format.h>

#include <cctype>
#include <chrono>
#include <ctime>

#include "internal/dao/dao.h"
#include "internal/dao/data_access.h"
#include "platform/orm/clock.h"

namespace kelmoadmin::dao {

namespace {

enum class Step { kBegin, kBody, kCommit };

// Transaction and RunTransaction, telling which step failed.
Status Transact(platform::orm::Handle& db, const std::function<Status(platform::orm::Tx&)>& body, Step& failed) {
  namespace orm = platform::orm;
  // Set before anything can fail, so a failing body, joined or not, leaves kBody without further
  // work.
  failed = Step::kBody;
  // A joined transaction is neither committed nor rolled back here, so the caller must act on a
  // failed status for the writes already made to be undone.
  if (auto* joined = dynamic_cast<orm::Tx*>(&db)) return body(*joined);
  Result<orm::Tx> tx = [&db]() -> Result<orm::Tx> {
    if (auto* pool = dynamic_cast<orm::DB*>(&db)) return pool->Begin();
    if (auto* session = dynamic_cast<orm::Session*>(&db)) return session->Begin();
    return Result<orm::Tx>::Error("this handle begins no transaction");
  }();
  if (!tx.ok()) {
    failed = Step::kBegin;
    return tx.status();
  }
  Status st = body(tx.value());
  // The rollback's own result is dropped so that the caller sees why the body failed.
  if (!st.ok()) {
    (void)tx->Rollback();
    return st;
  }
  st = tx->Commit();
  if (!st.ok()) failed = Step::kCommit;
  return st;
}

}  // namespace

Status Transaction(platform::orm::Handle& db, const std::function<Status(platform::orm::Tx&)>& body) {
  Step failed;
  return Transact(db, body, failed);
}

// A failed body is logged with neither text; its status is only returned.
Status RunTransaction(platform::orm::Handle& db, const std::function<Status(platform::orm::Tx&)>& body, log::Fmt first,
                      log::Fmt commit) {
  Step failed;
  Status st = Transact(db, body, failed);
  if (!st.ok() && failed == Step::kBegin) log::Error(first, st);
  if (!st.ok() && failed == Step::kCommit) log::Error(commit, st);
  return st;
}

int64_t NowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(platform::orm::Now().time_since_epoch()).count();
}

std::string NowLocalText() {
  const auto now = platform::orm::Now();
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&secs, &tm);
  const auto since = now.time_since_epoch();
  int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() % 1000000000;
  // The remainder takes the sign of the count: before 1970, -250000000 becomes 750000000, which
  // keeps a minus out of the nine digits.
  if (nanos < 0) nanos += 1000000000;
  const long off = tm.tm_gmtoff;
  // The sign is split off before dividing, or it would show in both parts: -12600 seconds gives 3
  // and 30, written -0330.
  const long abs_off = off < 0 ? -off : off;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:09} {}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, nanos, off < 0 ? '-' : '+', abs_off / 3600,
                     (abs_off % 3600) / 60);
}

std::string RoomMadeAtSql(const platform::orm::Dialect& d, std::string_view column) {
  // Subtracting Oracle dates gives days, so half a day, 0.5, times 86400 is 43200 seconds; a NULL
  // time becomes 0.
  if (d.kind() == platform::orm::DialectKind::kOracle) {
    // A TIMESTAMP without zone holds the session's local time.
    return fmt::format(
        "COALESCE(ROUND((CAST(SYS_EXTRACT_UTC(FROM_TZ({}, SESSIONTIMEZONE)) AS DATE) - DATE '1970-01-01') * 86400), "
        "0)",
        column);
  }
  // A zero or unreadable time counts as the beginning.
  return fmt::format("COALESCE(UNIX_TIMESTAMP({}), 0)", column);
}

// The names go into the text as they are and only the site ids are bound: the list once for each
// IN (?), so twice, or three times when site_column is given.
std::string RoomRowOfSites(const platform::orm::Dialect& d, std::string_view table, std::string_view key_column,
                           std::string_view time_column, std::string_view site_column) {
  const std::string made = RoomMadeAtSql(d, "tenure.create_time");
  // {0} table, {1} key column, {2} time column, {3} the room's creation.
  const std::string unnoted =
      fmt::format("NOT EXISTS (SELECT 1 FROM rtc_room_row_owner o WHERE o.row_table = '{0}' AND o.row_key = u.{1})",
                  table, key_column);
  // A noted owner decides first. A row without a note goes to the site of the room if it is no
  // older than the room: for a room made at 1000, a row of 1000 counts and one of 999 does not.
  std::string owned = fmt::format(
      "SELECT o.row_key AS row_key FROM rtc_room_row_owner o WHERE o.row_table = '{0}' AND o.site_id IN (?) "
      "UNION ALL "
      "SELECT u.{1} FROM rtc_room tenure JOIN {0} u ON u.room_id = tenure.room_id "
      "WHERE tenure.site_id IN (?) AND {3} <= u.{2} AND {4}",
      table, key_column, time_column, made, unnoted);
  // Rows older than the present room, or whose room is gone, fall back on their own site column.
  // The inner query names no site, so a row that fits a room of another site is not claimed here.
  if (!site_column.empty()) {
    owned += fmt::format(
        " UNION ALL "
        "SELECT u.{1} FROM {0} u WHERE u.{4} IN (?) AND {5} AND NOT EXISTS "
        "(SELECT 1 FROM rtc_room tenure WHERE tenure.room_id = u.room_id AND {3} <= u.{2})",
        table, key_column, time_column, made, site_column, unnoted);
  }
  // MySQL refuses to change a table that a subquery of the same statement reads directly; the
  // derived table in between lets the condition serve such writes too.
  return fmt::format("{}.{} IN (SELECT owned.row_key FROM ({}) owned)", table, key_column, owned);
}

std::string FoldKey(std::string key) {
  while (!key.empty() && key.back() == ' ') key.pop_back();
  // The cast matters: tolower is undefined for a negative char, which bytes above 127 can be.
  for (char& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return key;
}

platform::orm::Handle& DataAccess::db() const { return db_ != nullptr ? *db_ : Db(); }

namespace detail {

// A value of none of the three types adds nothing but keeps its separator, so 7, such a value and
// "a" give "{7  a}" with two spaces.
std::string RecordText(const platform::orm::Schema& schema, const void* record) {
  std::string out = "{";
  for (size_t i = 0; i < schema.fields().size(); ++i) {
    if (i > 0) out.push_back(' ');
    const platform::orm::Datum v = schema.access(i).get(record);
    if (const auto* n = std::get_if<int64_t>(&v)) {
      out += std::to_string(*n);
    } else if (const auto* s = std::get_if<std::string>(&v)) {
      out += *s;
    } else if (const auto* b = std::get_if<platform::orm::Bytes>(&v)) {
      out += b->data;
    }
  }
  out.push_back('}');
  return out;
}

}  // namespace detail

}  // namespace kelmoadmin::dao
