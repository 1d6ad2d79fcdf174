/*
 * Decides by room id whether a caller may see stored rows.
 */
#include "internal/controller/handler/sdkapi/device_media.h"

namespace kelmoadmin::controller::handler::sdkapi {

bool SeesRowsOfRoom(const Caller& caller, const std::string& room_id) {
  if (caller.IsRoot()) return true;
  Result<model::RtcRoom> room = CallerRoom(caller, room_id);
  // A failed lookup counts as not visible.
  return room.ok() && !room->RoomID.empty();
}

}  // namespace kelmoadmin::controller::handler::sdkapi
