/*
 * Maps the pins of rooms and device addresses to rtc_cluster_room_box, keeping the two key columns
 * as separate members.
 */
#include "internal/model/rtc_cluster_room_box.h"

namespace kelmoadmin::model {

const platform::orm::Table<RtcClusterRoomBox>& RtcClusterRoomBox::Table() {
  using namespace platform::orm;
  using R = RtcClusterRoomBox;
  // The same key goes into room_id and device_addr, so the shorter column sets its limit: 40
  // characters, not 100. Neither column is declared unique, so the table itself does not stop a
  // second pin for the same key.
  static const platform::orm::Table<R> table(
      "rtc_cluster_room_box", {
                                  Col(&R::ID, "ID", "id", "", "id", kPrimaryKey | kNotNull | kAutoIncrement),
                                  Col(&R::Rid, "Rid", "rid", "int(4)", "rid"),
                                  Col(&R::RoomID, "RoomID", "room_id", "varchar(40)", "room_id", kNotNull),
                                  Col(&R::BoxCode, "BoxCode", "box_code", "varchar(50)", "box_code"),
                                  Col(&R::SiteID, "SiteID", "site_id", "int(4)", "site_id"),
                                  Col(&R::DeviceAddr, "DeviceAddr", "device_addr", "varchar(100)", "device_addr"),
                              });
  return table;
}

}  // namespace kelmoadmin::model
