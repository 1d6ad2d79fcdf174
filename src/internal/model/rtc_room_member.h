// Record of the table rtc_room_member.
// Invitees of arranged rooms: one row per room and invited user.
#pragma once

#include <cstdint>
#include <string>

#include "platform/orm/table.h"

namespace kelmoadmin::model {

struct RtcRoomMember {
  int64_t ID = 0;       // row id
  std::string RoomID;   // arranged room
  std::string OwnerID;  // user id of the room's owner
  std::string UserID;   // invited user's id
  int8_t Status = 0;    // 0 when written
  int64_t Created = 0;  // time of the invitation
  int64_t Updated = 0;  // 0 when written

  static const platform::orm::Table<RtcRoomMember>& Table();
};

}  // namespace kelmoadmin::model
