/*
 * Stores media jobs and their play records in two tables that share the exporter_id. Both inserts
 * go through WriteNoted with the room id and the key of the new row; reads and updates are single
 * statements whose failures are logged and returned. Writing status 3 to a job takes it out of
 * both lists that are chosen by status.
 */
#include "internal/dao/media_dao.h"

#include "internal/dao/dao.h"
#include "internal/dao/logged.h"
#include "internal/dao/room_row_dao.h"
#include "platform/json/writer.h"

namespace kelmoadmin::dao {

namespace orm = platform::orm;
using detail::Logged;
using detail::LoggedWrite;
using model::RtcMediaPlayRecord;
using model::RtcMediaRecord;

namespace {
constexpr const char* kJobs = "rtc_media_record";
constexpr const char* kPlays = "rtc_media_play_record";
}  // namespace

Status MediaDao::InsertMediaRecord(RtcMediaRecord mediaRecord) const {
  // The key of a job row is its exporter_id, whereas a play record below is keyed by its numeric
  // id.
  return WriteNoted(
      db(), kMediaRows, mediaRecord.RoomID, 0, [&](orm::Handle& h) { return h.Create(mediaRecord).status(); },
      [&] { return mediaRecord.ExporterID; }, "error create rtc_media_record:");
}

Result<std::vector<RtcMediaRecord>> MediaDao::GetNotPlayMediaRecord() const {
  // This is a subset of what GetPlayMediaRecord returns: a job with status 0 appears in both
  // lists, one with status 1 only in the other.
  return Logged(db().Table(kJobs).Where("status in (0,2)").Find<RtcMediaRecord>(), "error GetMediaRecordBystatus:");
}

Result<std::vector<RtcMediaRecord>> MediaDao::GetPlayMediaRecord() const {
  return Logged(db().Table(kJobs).Where("status not in (3,4,5)").Find<RtcMediaRecord>(),
                "error GetMediaRecordBystatus:");
}

Result<std::vector<RtcMediaRecord>> MediaDao::GetMediaRecordByRoomId(const std::string& roomId,
                                                                     const std::string& playId,
                                                                     const std::string& name) const {
  orm::Query q = db().Table(kJobs);
  // The room condition is added without a test, so an empty room id does not widen the search to
  // all rooms the way an empty name or play id widens it.
  q.Where("room_id = ?", roomId);
  if (!name.empty()) q.Where("name = ?", name);
  if (!playId.empty()) q.Where("exporter_id = ?", playId);
  return Logged(q.Find<RtcMediaRecord>(), "error GetMediaRecordByRoomId:");
}

Result<std::vector<RtcMediaPlayRecord>> MediaDao::GetMediaRecordByPlayId(const std::string& playId) const {
  // This reads the job table; GetMediaPlayRecordByPlayId is the one that reads the play records.
  return Logged(db().Table(kJobs).Where("exporter_id = ?", playId).Find<RtcMediaPlayRecord>(),
                "error GetMediaRecordByPlayId:");
}

Status MediaDao::InsertMediaPlayRecord(RtcMediaPlayRecord playRecord) const {
  // The id is turned into text only when the second lambda runs, so an id that Create has put into
  // the record by then is the one used. Converting it up front would fix the value the caller
  // passed.
  return WriteNoted(
      db(), kMediaPlayRows, playRecord.RoomID, 0, [&](orm::Handle& h) { return h.Create(playRecord).status(); },
      [&] { return std::to_string(playRecord.ID); }, "error Create rtc_media_play_record:");
}

Result<std::vector<RtcMediaPlayRecord>> MediaDao::GetMediaPlayRecord(const std::string& playId,
                                                                     const std::string& roomId,
                                                                     const std::string& url) const {
  return Logged(db().Table(kPlays)
                    .Where("exporter_id  = ? AND room_id = ? AND url = ? ", playId, roomId, url)
                    .Find<RtcMediaPlayRecord>(),
                "error GetMediaRecordBystatus:");
}

Result<std::vector<RtcMediaPlayRecord>> MediaDao::GetMediaPlayRecordByPlayId(const std::string& playId,
                                                                             const std::string& url) const {
  orm::Query q = db().Table(kPlays);
  q.Where("exporter_id = ?", playId);
  // GetMediaPlayRecord compares the url even when it is empty; here an empty one drops the
  // condition.
  if (!url.empty()) q.Where("url = ?", url);
  return Logged(q.Find<RtcMediaPlayRecord>(), "error GetMediaRecordByPlayId:");
}

Status MediaDao::UpdateMediaPlayRecord(RtcMediaPlayRecord record) const {
  // The sum is made from the caller's record, not from the column: pass the count as it was read
  // (4 stores 5) and do not raise it beforehand.
  return LoggedWrite(
      db().Table(kPlays).Where("id=?", record.ID).Updates<RtcMediaPlayRecord>({{"play_count", record.PlayCount + 1}}),
      "error update rtc_media_play_record:");
}

Status MediaDao::UpdateMediaOptions(const std::string& info, const std::string& playId, const std::string& url) const {
  std::string options;
  // The quotes are part of the stored text, and quotes inside are escaped: a"b becomes "a\"b".
  // Text that is already quoted JSON would be quoted a second time.
  platform::json::AppendQuoted(options, info);
  return LoggedWrite(db().Table(kPlays)
                         .Where("exporter_id=? and url = ?", playId, url)
                         .Updates<RtcMediaPlayRecord>({{"options", options}}),
                     "error update rtc_media_play_record:");
}

Status MediaDao::UpdateMediaRecordStatus(const std::string& playId, int64_t /*status*/) const {
  // The rows in kPlays are not touched; only the jobs with that play id change.
  return LoggedWrite(db().Table(kJobs).Where("exporter_id = ?", playId).Updates<RtcMediaRecord>({{"status", 3}}),
                     "error UpdateMediaRecordStatus:");
}

}  // namespace kelmoadmin::dao
