/*
 * Maps invitation records to their table, one row per call, with the inviter, the invited party,
 * the address used and the state of the call. The mapping is built once and shared by reference.
 */
#include "internal/model/rtc_invite_record.h"

namespace kelmoadmin::model {

const platform::orm::Table<RtcInviteRecord>& RtcInviteRecord::Table() {
  using namespace platform::orm;
  using R = RtcInviteRecord;
  // call_id is unique, so inviting the same user to the same room twice takes two call ids.
  // user_id and user_name may be null, which lets a row hold just an invited address, while
  // invite_addr and the inviter's id and name are required.
  static const platform::orm::Table<R> table(
      "rtc_invite_record",
      {
          Col(&R::ID, "ID", "id", "", "id", kPrimaryKey | kNotNull | kAutoIncrement),
          Col(&R::CallID, "CallID", "call_id", "varchar(50)", "call_id", kNotNull | kUnique),
          Col(&R::RoomID, "RoomID", "room_id", "varchar(50)", "room_id", kNotNull),
          Col(&R::UserID, "UserID", "user_id", "varchar(50)", "user_id"),
          Col(&R::UserName, "UserName", "user_name", "varchar(50)", "user_name"),
          Col(&R::InviterName, "InviterName", "inviter_name", "varchar(50)", "inviter_name", kNotNull),
          Col(&R::InviterID, "InviterID", "inviter_id", "varchar(50)", "inviter_id", kNotNull),
          Col(&R::InviteTime, "InviteTime", "invite_time", "int(15)", "invite_time"),
          Col(&R::InviteType, "InviteType", "invite_type", "int(4)", "invite_type", kNotNull),
          Col(&R::InviteAddr, "InviteAddr", "invite_addr", "text", "invite_addr", kNotNull),
          Col(&R::AssistAddr, "AssistAddr", "assist_addr", "text", "assist_addr"),
          Col(&R::Status, "Status", "status", "int(4)", "status", kNotNull),
          Col(&R::StopTime, "StopTime", "stop_time", "int(15)", "stop_time"),
          Col(&R::Description, "Description", "description", "varchar(200)", "description"),
      });
  return table;
}

}  // namespace kelmoadmin::model
