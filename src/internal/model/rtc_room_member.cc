/*
 * Maps the invitee record to its table and declares the indexes for finding a user's invitation to
 * a room, with or without its status.
 */
#include "internal/model/rtc_room_member.h"

namespace kelmoadmin::model {

const platform::orm::Table<RtcRoomMember>& RtcRoomMember::Table() {
  using namespace platform::orm;
  using R = RtcRoomMember;
  // Columns that name the same index share it: idx_roomid_userid covers room and user, and
  // idx_roomid_userid_status adds the status. Both are plain indexes, so the database does not
  // stop a user from being entered twice for one room. A room id of 11 digits exactly fills
  // varchar(11).
  static const platform::orm::Table<R> table(
      "rtc_room_member", {
                             Col(&R::ID, "ID", "id", "", "id", kPrimaryKey | kNotNull | kAutoIncrement),
                             Col(&R::RoomID, "RoomID", "room_id", "varchar(11)", "room_id", kNotNull,
                                 {.plain = {"idx_roomid_userid", "idx_roomid_userid_status"}}),
                             Col(&R::OwnerID, "OwnerID", "owner_id", "varchar(11)", "owner_id"),
                             Col(&R::UserID, "UserID", "user_id", "varchar(11)", "user_id", kNotNull,
                                 {.plain = {"idx_roomid_userid", "idx_roomid_userid_status"}}),
                             Col(&R::Status, "Status", "status", "tinyint(4) unsigned", "status", kNotNull,
                                 {.plain = {"idx_roomid_userid_status"}}),
                             Col(&R::Created, "Created", "created", "bigint(11) unsigned", "created", kNotNull),
                             Col(&R::Updated, "Updated", "updated", "bigint(11) unsigned", "updated", kNotNull),
                         });
  return table;
}

}  // namespace kelmoadmin::model
