/*
 * Gathers what the ownership rule needs and applies it to a recording. StampOf reduces each kind
 * of row to a common stamp, WithOwners adds the stored notes, and TenureOf supplies the room that
 * holds the id now. Notes are read before the tenure is asked, because a stamp without one is
 * judged by its times.
 */
#include "internal/controller/handler/room_rows.h"

#include <map>

#include "log/log.h"
#include "redislib/redislib.h"

namespace kelmoadmin::controller::handler {

Result<RoomTenure> TenureOf(const std::string& room_id) {
  Result<dao::RoomSince> found = dao::RoomDao{}.GetRoomSince(room_id);
  if (!found.ok()) return found.status();
  RoomTenure t;
  t.room = std::move(found->room);
  t.since = found->since;
  return t;
}

RoomRowStamp StampOf(const model::RtcStreamExporter& r) {
  return {r.RoomID, r.CreateDate, r.SiteID, dao::kStreamExporterRows, r.ID, std::nullopt};
}
// The older recording records are written elsewhere, never with a note.
RoomRowStamp StampOf(const model::RtcRecorder& r) { return {r.RoomID, r.CreateDate, r.SiteID, {}, r.ID, std::nullopt}; }
// The own site is 0 here and in the overloads below, so a row without a note that is older than
// the present room belongs to no site: made at 50 against a room since 80 gives 0.
RoomRowStamp StampOf(const model::RtcMediaRecord& r) {
  return {r.RoomID, r.Created, 0, dao::kMediaRows, r.ExporterID, std::nullopt};
}
RoomRowStamp StampOf(const model::RtcMediaPlayRecord& r) {
  return {r.RoomID, r.Created, 0, dao::kMediaPlayRows, std::to_string(r.ID), std::nullopt};
}
RoomRowStamp StampOf(const model::RtcInviteRecord& r) {
  return {r.RoomID, r.InviteTime, 0, dao::kInviteRows, r.CallID, std::nullopt};
}
RoomRowStamp StampOf(const model::RtcRoomMember& r) {
  return {r.RoomID, r.Created, 0, dao::kRoomMemberRows, std::to_string(r.ID), std::nullopt};
}

Result<std::vector<RoomRowStamp>> WithOwners(std::vector<RoomRowStamp> stamps) {
  // The first stamp's table stands for the whole list, so stamps of different tables must not be
  // mixed.
  if (stamps.empty() || stamps.front().table.empty()) return stamps;
  std::vector<std::string> keys;
  keys.reserve(stamps.size());
  for (const RoomRowStamp& s : stamps) keys.push_back(s.key);
  Result<std::map<std::string, dao::RoomRowOwner>> owners = dao::RoomRowDao{}.GetOwners(stamps.front().table, keys);
  if (!owners.ok()) return owners.status();
  // A key without a note leaves owner empty. Order and length stay as given, which RowsOfTenure
  // and RowsOwnedBy need to pair stamps with rows by index.
  for (RoomRowStamp& s : stamps)
    if (auto it = owners->find(s.key); it != owners->end()) s.owner = it->second;
  return stamps;
}

Result<RecordingOwner> OwnerOfRecording(const model::RtcStreamExporter& row) {
  Result<RoomRowStamp> stamp = NotedStampOf(row);
  if (!stamp.ok()) return stamp.status();
  Result<RoomTenure> tenure = TenureOf(row.RoomID);
  if (!tenure.ok()) return tenure.status();
  RecordingOwner owner;
  // Worked out before the room is moved from, since SiteOfRow may read its id and site.
  owner.site_id = tenure->SiteOfRow(*stamp);
  if (tenure->Holds(*stamp)) owner.room = std::move(tenure->room);
  return owner;
}

void ForgetRoomParams(const std::string& room_id) {
  if (Status st = redislib::RedisHdel("room_params", room_id); !st.ok()) log::Error("error ForgetRoomParams:", st);
}

}  // namespace kelmoadmin::controller::handler
