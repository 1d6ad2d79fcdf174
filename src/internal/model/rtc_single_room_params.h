// Record of the table rtc_single_room_params.
// Parameters of one room, one row per room and parameter name.
#pragma once

#include <cstdint>
#include <string>

#include "platform/orm/table.h"

namespace kelmoadmin::model {

struct RtcSingleRoomParams {
  int64_t ID = 0;      // row id
  std::string RoomID;  // room
  int64_t SiteID = 0;  // site of the room
  std::string Key;     // parameter name; the row "is_lock" is read on its own
  std::string Value;   // parameter value

  static const platform::orm::Table<RtcSingleRoomParams>& Table();
};

}  // namespace kelmoadmin::model
