/*
 * Maps single-room parameters to their table, with an index that allows a parameter name once per
 * room.
 */
#include "internal/model/rtc_single_room_params.h"

namespace kelmoadmin::model {

const platform::orm::Table<RtcSingleRoomParams>& RtcSingleRoomParams::Table() {
  using namespace platform::orm;
  using R = RtcSingleRoomParams;
  // RoomID and Key name the same unique index, so the pair must be unique: a room can hold many
  // keys, but "is_lock" only once. SiteID is not part of it.
  static const platform::orm::Table<R> table(
      "rtc_single_room_params",
      {
          Col(&R::ID, "ID", "id", "", "id", kPrimaryKey | kNotNull | kAutoIncrement),
          Col(&R::RoomID, "RoomID", "room_id", "varchar(100)", "room_id", 0, {.unique = {"room_id"}}),
          Col(&R::SiteID, "SiteID", "site_id", "int(10)", "site_id"),
          Col(&R::Key, "Key", "\"key\"", "varchar(100)", "key", kQuoted, {.unique = {"room_id"}}),
          Col(&R::Value, "Value", "value", "varchar(500)", "value"),
      });
  return table;
}

}  // namespace kelmoadmin::model
