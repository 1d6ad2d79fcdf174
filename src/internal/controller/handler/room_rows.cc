#include "internal/controller/handler/room_rows.h"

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

RoomRowStamp StampOf(const model::RtcStreamExporter& r) { return {r.RoomID, r.CreateDate, r.SiteID}; }
RoomRowStamp StampOf(const model::RtcRecorder& r) { return {r.RoomID, r.CreateDate, r.SiteID}; }
RoomRowStamp StampOf(const model::RtcMediaRecord& r) { return {r.RoomID, r.Created, 0}; }
RoomRowStamp StampOf(const model::RtcMediaPlayRecord& r) { return {r.RoomID, r.Created, 0}; }
RoomRowStamp StampOf(const model::RtcInviteRecord& r) { return {r.RoomID, r.InviteTime, 0}; }
RoomRowStamp StampOf(const model::RtcRoomMember& r) { return {r.RoomID, r.Created, 0}; }

Result<RecordingOwner> OwnerOfRecording(const model::RtcStreamExporter& row) {
  Result<RoomTenure> tenure = TenureOf(row.RoomID);
  if (!tenure.ok()) return tenure.status();
  RecordingOwner owner;
  owner.site_id = tenure->SiteOfRow(row.CreateDate, row.SiteID);
  if (tenure->Holds(row.CreateDate)) owner.room = std::move(tenure->room);
  return owner;
}

void ForgetRoomParams(const std::string& room_id) {
  if (Status st = redislib::RedisHdel("room_params", room_id); !st.ok()) log::Error("error ForgetRoomParams:", st);
}

}  // namespace kelmoadmin::controller::handler
