// Record of the table rtc_cluster_room_box.
// The box a room or a device address is pinned to (a pin). A pin is made for one key, a room id or a device
// address, and stores that key in both room_id and device_addr; it is found by either column.
#pragma once

#include <cstdint>
#include <string>

#include "platform/orm/table.h"

namespace kelmoadmin::model {

struct RtcClusterRoomBox {
  int64_t ID = 0;          // row id
  int64_t Rid = 0;         // id of the rtc_room row whose room_id is the key (0 when none)
  std::string RoomID;      // the key of the pin
  std::string BoxCode;     // box serving the room
  int64_t SiteID = 0;      // site of the room
  std::string DeviceAddr;  // the key of the pin, the same text as room_id

  static const platform::orm::Table<RtcClusterRoomBox>& Table();
};

}  // namespace kelmoadmin::model
