/*
 * Maps SIP accounts to their table and links each to a gateway, a box and a room by plain values,
 * with no foreign key declared here. The account is keyed by its user name, while the separate id
 * is a second unique number.
 */
#include "internal/model/rtc_freeswitch_user.h"

namespace kelmoadmin::model {

const platform::orm::Table<RtcFreeswitchUser>& RtcFreeswitchUser::Table() {
  using namespace platform::orm;
  using R = RtcFreeswitchUser;
  // username alone is the primary key, so a name can be used once across all gateways, not once
  // per gateway. The id must be supplied by the inserting code: the struct starts it at 0, so two
  // rows left at that default would collide on the unique column.
  static const platform::orm::Table<R> table(
      "rtc_freeswitch_user",
      {
          // The unique index freeswitch_id is declared but the schema scripts leave it
          // out: a gateway keeps several SIP users.
          Col(&R::FreeswitchID, "FreeswitchID", "freeswitch_id", "int(10)", "freeswitch_id", 0,
              {.unique = {"freeswitch_id"}}),
          Col(&R::Username, "Username", "username", "varchar(11)", "username", kPrimaryKey | kNotNull),
          Col(&R::Password, "Password", "password", "varchar(11)", "password"),
          Col(&R::PhoneName, "PhoneName", "phone_name", "varchar(11)", "phone_name"),
          Col(&R::PhoneNumber, "PhoneNumber", "phone_number", "varchar(11)", "phone_number"),
          Col(&R::BoxCode, "BoxCode", "box_code", "varchar(50)", "box_code"),
          Col(&R::BindKelmoRoomID, "BindKelmoRoomID", "bind_kelmo_room_id", "varchar(50)", "bind_kelmo_room_id"),
          Col(&R::RecvAudio, "RecvAudio", "recv_audio", "varchar(10)", "recv_audio"),
          Col(&R::SendAudio, "SendAudio", "send_audio", "varchar(10)", "send_audio"),
          Col(&R::SiteID, "SiteID", "site_id", "tinyint(8)", "site_id", kNotNull),
          // A unique number, not an auto-increment key.
          Col(&R::ID, "ID", "id", "int(10)", "-", kNotNull | kUnique),
          Col(&R::RecvVideo, "RecvVideo", "recv_video", "varchar(10)", "recv_video"),
          Col(&R::SendVideo, "SendVideo", "send_video", "varchar(10)", "send_video"),
          Col(&R::OnlineStatus, "OnlineStatus", "online_status", "int(4)", "online_status"),
          Col(&R::IsDefault, "IsDefault", "is_default", "int(4)", "is_default"),
      });
  return table;
}

}  // namespace kelmoadmin::model
