/*
 * Queries and changes rows of rtc_stream_exporter, which holds recordings beside other exporter
 * types. The lists driven by a parameter map first check it and convert it into a RecordFilter,
 * whose fields shared helpers turn into conditions. Paged lists end in CountAndPage, which counts
 * and reads under the same conditions; the other lookups are single statements. Two methods, the
 * search by options and the update of options, return a failed statement's error without logging
 * it.
 */
#include "internal/dao/record_dao.h"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "internal/dao/dao.h"
#include "internal/dao/helpers.h"
#include "internal/dao/logged.h"
#include "internal/dao/room_row_dao.h"
#include "log/log.h"

namespace kelmoadmin::dao {

namespace orm = platform::orm;
using detail::Logged;
using detail::LoggedWrite;
using Exporter = RecordDao::Exporter;

namespace {

constexpr const char* kTable = "rtc_stream_exporter";
// The exporter types that count as recordings in the lists. Other types share the table, such as 5
// for the stream LiveDao reads and 9 and 11 for the desktop lookups below.
constexpr const char* kRecordings = "exporter_type in (0, 1, 3, 6)";

// Keeps the recordings of one site: those made in a room of the site, and
// those whose room is gone or was made after them whose own site_id (the
// site of the box that made them) it is (RoomRowOfSites).
void WhereOfSite(orm::Query& q, const orm::Dialect& d, const std::string& site) {
  // The text depends on constants alone, so one copy per dialect is built on first use. Naming
  // site_id as the row's own site gives the condition three "?", each bound to the one-element
  // list; the number of `sites` arguments below has to match.
  static const std::string mysql = RoomRowOfSites(orm::Dialect::Mysql(), kTable, "id", "create_date", "site_id");
  static const std::string oracle = RoomRowOfSites(orm::Dialect::Oracle(), kTable, "id", "create_date", "site_id");
  const std::vector<std::string> sites{site};
  q.Where(d.kind() == orm::DialectKind::kOracle ? oracle : mysql, sites, sites, sites);
}

// Accepts only integers that fit int64_t: a 5.0 held as a double or the text "5" is refused. On
// refusal `out` keeps its old value, so a default set beforehand survives.
bool IntValue(const boost::json::value& v, int64_t& out) {
  if (v.is_int64()) {
    out = v.get_int64();
    return true;
  }
  // An integer may also be held as unsigned. 9223372036854775807 is still accepted; one more is
  // refused, because it has no int64_t value.
  if (v.is_uint64() && v.get_uint64() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    out = static_cast<int64_t>(v.get_uint64());
    return true;
  }
  return false;
}

// The filters of the parameter-map lists, each required with its type.
struct RecordFilter {
  // Empty means any room, though the key itself must be present in the map.
  std::string roomId;
  // Zero, here and in the fields below, means that no condition is added.
  int64_t startTime = 0;
  int64_t endTime = 0;
  // Compared with the row's own site_id column, whereas roomSiteId goes through WhereOfSite and so
  // asks first whose room the row was made in.
  int64_t siteId = 0;
  int64_t roomSiteId = 0;
};

// Checks the keys one after another and stops at the first that is missing or has the wrong type,
// naming it: a map that lacks only endTime gives "error assertion:endTime". Fields read before
// that stay set, so `f` is not to be used after a failure.
Status ReadFilter(const boost::json::object& params, RecordFilter& f) {
  const auto* room = params.if_contains("roomId");
  if (room == nullptr || !room->is_string()) return Status::Error("error assertion:roomId");
  f.roomId = std::string(room->get_string());
  // The three required integers follow one rule, so a table of key and target field drives the
  // loop. Another such filter needs a field and a pair here.
  const std::pair<const char*, int64_t*> ints[] = {
      {"startTime", &f.startTime}, {"endTime", &f.endTime}, {"siteId", &f.siteId}};
  for (const auto& [key, out] : ints) {
    const auto* v = params.if_contains(key);
    if (v == nullptr || !IntValue(*v, *out)) return Status::Error(std::string("error assertion:") + key);
  }
  // Optional: the SDK lists the recordings of the caller's site.
  if (const auto* v = params.if_contains("roomSiteId"); v != nullptr && !IntValue(*v, f.roomSiteId))
    return Status::Error("error assertion:roomSiteId");
  return Status::Ok();
}

// The conditions the parameter-map lists share besides their time bounds.
void WhereRoomAndSite(orm::Query& q, const orm::Dialect& d, const RecordFilter& f) {
  // Each condition is left out for an empty or zero value: roomId "", siteId 0 and no roomSiteId
  // add nothing, and the list spans all sites. When both site values are set, a row must meet both
  // conditions.
  if (!f.roomId.empty()) q.Where("room_id = ?", f.roomId);
  if (f.siteId != 0) q.Where("site_id = ?", f.siteId);
  if (f.roomSiteId != 0) WhereOfSite(q, d, std::to_string(f.roomSiteId));
}

// An optional integer of the map other than 0, else the default.
int64_t IntOr(const boost::json::object& params, std::string_view key, int64_t fallback) {
  // A missing key, a wrong type and an explicit 0 all give the fallback. With a fallback of 10, a
  // pageSize of 0 or "20" reads as 10, while -1 comes through unchanged.
  int64_t v = 0;
  const auto* found = params.if_contains(key);
  return found != nullptr && IntValue(*found, v) && v != 0 ? v : fallback;
}

// The total of all matching rows, then one page of them, newest first.
Result<Paged<Exporter>> NewestPage(orm::Query q, int64_t pagesize, int64_t currpage, log::Fmt text) {
  // Both statements log under the same text, so the log line alone does not tell whether the count
  // or the page failed.
  return detail::CountAndPage<Exporter>(std::move(q), "create_date DESC", pagesize, currpage, text, text);
}

// A pattern for "LIKE ? ESCAPE '!'" that finds `text` literally anywhere in
// a value.
std::string ContainsLiterally(std::string_view text) {
  std::string out(1, '%');
  for (char c : text) {
    // The escape character needs escaping too, or a "!" in the text would be taken as the start of
    // an escape. The text a_1% becomes %a!_1!%%, where only the first and the last "%" are
    // wildcards.
    if (c == '%' || c == '_' || c == '!') out.push_back('!');
    out.push_back(c);
  }
  out.push_back('%');
  return out;
}

}  // namespace

Result<std::vector<Exporter>> RecordDao::GetRecords(const boost::json::object& params) const {
  RecordFilter f;
  // A map that fails the check runs no statement, and its error is returned without a log line.
  if (Status st = ReadFilter(params, f); !st.ok()) return st;
  orm::Query q = db().Table(kTable);
  WhereRoomAndSite(q, db().dialect(), f);
  // Both bounds include their end, unlike those of GetRecordList. One limits the creation and the
  // other the stop, so a recording has to lie within the span as a whole.
  if (f.startTime != 0) q.Where("create_date >= ?", f.startTime);
  if (f.endTime != 0) q.Where("stop_date <= ?", f.endTime);
  q.Where(kRecordings);
  return Logged(q.Find<Exporter>(), "error GetRecordList:");
}

Result<Paged<Exporter>> RecordDao::GetRecordList(const boost::json::object& params) const {
  RecordFilter f;
  if (Status st = ReadFilter(params, f); !st.ok()) return st;
  // Unlike the filters, a page value of the wrong type is no error: it falls back to 10 rows or to
  // page 1.
  const int64_t pageSize = IntOr(params, "pageSize", 10);
  const int64_t currPage = IntOr(params, "currPage", 1);

  orm::Query q = db().Table(kTable);
  q.Where(kRecordings);
  WhereRoomAndSite(q, db().dialect(), f);
  // Both bounds are strict: with startTime 100 and endTime 200, a recording from 100 to 200 is
  // left out and one from 101 to 199 is kept.
  if (f.startTime != 0) q.Where("create_date > ?", f.startTime);
  if (f.endTime != 0) q.Where("stop_date < ?", f.endTime);
  // The total counts the rows of these filters only: a total over the whole
  // table would show other sites' numbers. Newest first, then by id, so that
  // pages neither repeat nor skip rows.
  return detail::CountAndPage<Exporter>(std::move(q), "create_date DESC, id", pageSize, currPage,
                                        "error RecordCount:", "error GetRecordList:");
}

Result<Paged<Exporter>> RecordDao::GetRecordByPage(const std::string& userId, const std::string& startTime,
                                                   int64_t currpage, int64_t pagesize) const {
  orm::Query q = db().Table(kTable);
  // There is no type condition here, so the user's rows of any exporter type are listed, not just
  // those in kRecordings.
  q.Where("creater_id = ?", userId);
  if (!startTime.empty()) q.Where("create_date >= ?", startTime);
  return NewestPage(std::move(q), pagesize, currpage, "error GetRecordByPage :");
}

Result<Paged<Exporter>> RecordDao::GetRtcStreamExporterListBytype(const std::string& siteId, const std::string& id,
                                                                  const std::string& name, const std::string& startTime,
                                                                  const std::string& endTime, const std::string& roomId,
                                                                  const std::string& exporterType, int64_t pagesize,
                                                                  int64_t currpage) const {
  orm::Query q = db().Table(kTable);
  q.Where(kRecordings);
  // The site condition is added without a test: a `siteId` of "0" does not stand for all sites, as
  // a 0 in the parameter map does.
  WhereOfSite(q, db().dialect(), siteId);
  if (!id.empty()) q.Where("id = ?", id);
  // The name and room filters are patterns on purpose: a part of a name, the
  // start of a room id.
  if (!name.empty()) q.Where("name like ?", "%" + name + "%");
  if (!startTime.empty()) q.Where("create_date >= ?", startTime);
  if (!endTime.empty()) q.Where("stop_date <= ?", endTime);
  if (!roomId.empty()) q.Where("room_id like ?", roomId + "%");
  // This narrows the list within kRecordings. Type 5, which is outside that set, gives an empty
  // list because both conditions must hold.
  if (!exporterType.empty()) q.Where("exporter_type = ?", exporterType);
  return NewestPage(std::move(q), pagesize, currpage, "error GetRtcStreamExporterListBytype:");
}

Result<std::vector<Exporter>> RecordDao::GetAudioRecordInfo(const std::string& roomId) const {
  // Narrower than GetStreamExporterRecords with status 2, which also takes type 6 and sorts newest
  // first.
  return Logged(db().Table(kTable).Where("room_id = ? and exporter_type = 0 AND status = 2", roomId).Find<Exporter>(),
                "error GetAudioRecordInfo:");
}

Result<std::vector<Exporter>> RecordDao::GetRecordInfoById(const std::string& Id) const {
  // An unknown id gives an empty list, not an error.
  return Logged(db().Table(kTable).Where("id= ?", Id).Find<Exporter>(), "error GetAudioRecordInfo:");
}

Result<Exporter> RecordDao::GetStreamExporterRecordsByStatus(const std::string& id, int64_t status) const {
  // The status is part of the condition, so a row with this id but another status is not found.
  return Logged(db().Table(kTable).Where("id = ? and status = ? ", id, status).First<Exporter>(),
                "error GetAudioRecordInfo:");
}

Result<std::vector<Exporter>> RecordDao::GetLiveServerManagerWithRoomIdAndExporterType(const std::string& roomId,
                                                                                       int64_t exporterType,
                                                                                       int64_t status) const {
  // The status is the caller's choice here; the next two methods fix it at 0 or 1.
  return Logged(db().Table(kTable)
                    .Where("room_id = ? and status = ? and exporter_type = ? ", roomId, status, exporterType)
                    .Order("create_date DESC")
                    .Find<Exporter>(),
                "error GetLiveServerWithName:");
}

Result<std::vector<Exporter>> RecordDao::GetLiveServerWithRoomIdAndType(const std::string& roomId,
                                                                        int64_t exproterType) const {
  // Selects the same rows as GetLiveServerWithRoomIdAndTypeOrderCreateDate but sets no order; use
  // that one when the newest has to come first.
  return Logged(db().Table(kTable)
                    .Where("room_id = ? and status in (0, 1) and exporter_type = ?", roomId, exproterType)
                    .Find<Exporter>(),
                "error GetLiveServerWithName:");
}

Result<std::vector<Exporter>> RecordDao::GetLiveServerWithRoomIdAndTypeOrderCreateDate(const std::string& roomId,
                                                                                       int64_t exproterType) const {
  return Logged(db().Table(kTable)
                    .Where("room_id = ? and status in (0, 1) and exporter_type = ?", roomId, exproterType)
                    .Order("create_date DESC")
                    .Find<Exporter>(),
                "error GetLiveServerWithName:");
}

Result<std::vector<Exporter>> RecordDao::GetStreamExporterRecords(const std::string& roomId, int64_t status) const {
  return Logged(db().Table(kTable)
                    .Where("room_id = ? and status = ? and exporter_type in (0,6) ", roomId, status)
                    .Order("create_date DESC")
                    .Find<Exporter>(),
                "error GetLiveServerWithName:");
}

Result<std::vector<Exporter>> RecordDao::GetMixRecordWithRoomId(const std::string& roomId) const {
  // Separate Where calls add up, so all three conditions must hold, as if joined by AND in one
  // text.
  return Logged(db().Table(kTable)
                    .Where("room_id = ?", roomId)
                    .Where("status in (0,1)")
                    .Where("exporter_type in (0, 6)")
                    .Find<Exporter>(),
                "error GetMixRecordWithRoomId:");
}

Result<std::vector<Exporter>> RecordDao::GetStreamExporterDesktopRecords(const std::string& roomId) const {
  // Only status 0 counts here; GetDesktopRecordWithRoomId takes the same types with status 0 or 1,
  // so its rows include these.
  return Logged(
      db().Table(kTable).Where("status = 0 AND room_id = ? AND exporter_type in (9, 11)", roomId).Find<Exporter>(),
      "error GetStreamExporterRecordsByStatus:");
}

Result<std::vector<Exporter>> RecordDao::GetDesktopRecordWithRoomId(const std::string& roomId) const {
  return Logged(db().Table(kTable)
                    .Where("room_id = ?", roomId)
                    .Where("status in (0,1)")
                    .Where("exporter_type in (9,11)")
                    .Find<Exporter>(),
                "error GetMixRecordWithRoomId:");
}

Result<std::vector<Exporter>> RecordDao::GetDesktopRecordWithName(const std::string& roomId,
                                                                  const std::string& name) const {
  // No type condition is set: a row of any exporter type with that name and status 2 in the room
  // is returned.
  return Logged(db().Table(kTable)
                    .Where("room_id = ? and name = ? and status =2", roomId, name)
                    .Order("create_date DESC")
                    .Find<Exporter>(),
                "error GetMixRecordWithRoomId:");
}

// An empty `options` gives the pattern %%, which does not narrow the search by content.
Result<std::vector<Exporter>> RecordDao::GetStreamExporterWithOptions(const std::string& options) const {
  // The text is a file or folder name from a download address: a wildcard in
  // it must not select another recording's row, and with it another box.
  return db().Table(kTable).Where("options like ? ESCAPE '!'", ContainsLiterally(options)).Find<Exporter>();
}

Status RecordDao::CreateStreamExporter(Exporter exporter) const {
  // These rows have a site of their own, so SiteID is passed along, where the invitation and media
  // inserts pass 0. The id is read from the record when the last lambda runs.
  return WriteNoted(
      db(), kStreamExporterRows, exporter.RoomID, exporter.SiteID,
      [&](orm::Handle& h) { return h.Create(exporter).status(); }, [&] { return exporter.ID; },
      "error CreateStreamExporter:");
}

Result<std::vector<Exporter>> RecordDao::GetRecordsOfRoom(const std::string& roomId) const {
  // Uses the same condition as DeleteRecord, so it shows what that call would remove; read the
  // rows first if they are still needed afterwards. A failure logs the same text as the delete.
  return Logged(db().Table(kTable).Where("room_id = ?", roomId).Find<Exporter>(), "error DeleteRecord:");
}

Status RecordDao::DeleteRecord(const std::string& roomId) const {
  // Removes the room's rows of every type and status, streams and desktop rows included, not just
  // recordings.
  return LoggedWrite(db().Table(kTable).Where("room_id = ?", roomId).Delete(), "error DeleteRecord:");
}

Status RecordDao::DeleteRecordById(const std::vector<std::string>& ids) const {
  // An empty list is a success with nothing to do; returning here avoids an IN condition without
  // values.
  if (ids.empty()) return Status::Ok();
  return LoggedWrite(db().Table(kTable).Where("id in (?)", ids).Delete(), "error DeleteRecord:");
}

Status RecordDao::UpdateRecordStatusByPlayId(const std::string& playId) const {
  // `playId` is compared with this table's id, not with an exporter_id as in MediaDao.
  return LoggedWrite(db().Table(kTable).Where("id=?", playId).Updates<Exporter>({{"status", 3}}),
                     "error Update record fail:");
}

Status RecordDao::UpdateRtcStreamExporter(const std::string& id, int64_t status) const {
  // Only the status changes; stop_date stays as it is, whereas UpdateStreamExporterInfo writes
  // both.
  return LoggedWrite(db().Table(kTable).Where("id=?", id).Updates<Exporter>({{"status", status}}),
                     "error UpdateRtcStreamExporter:");
}

Status RecordDao::UpdateStreamExporterInfo(const std::string& id, const std::string& status,
                                           const std::string& audioType, const std::string& description,
                                           const std::string& stopDate) const {
  // All four columns are written, empty texts included, so a caller that wants to change one has
  // to pass the present values of the others.
  return LoggedWrite(
      db().Table(kTable)
          .Where("id=?", id)
          .Updates<Exporter>(
              {{"status", status}, {"stop_date", stopDate}, {"audio_type", audioType}, {"description", description}}),
      "error Update record fail:");
}

Status RecordDao::UpdateStreamExporterOptions(const std::string& id, const std::string& isConvered,
                                              const std::string& options) const {
  // The error comes back unlogged, so reporting it is up to the caller. An id without a row
  // returns Ok.
  return detail::Quiet(
      db().Table(kTable).Where("id =?", id).Updates<Exporter>({{"is_convered", isConvered}, {"options", options}}));
}

}  // namespace kelmoadmin::dao
