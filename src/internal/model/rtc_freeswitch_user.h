// Record of the table rtc_freeswitch_user.
// SIP accounts on a FreeSWITCH server, keyed by user name, bound to a box and a room.
#pragma once

#include <cstdint>
#include <string>

#include "platform/orm/table.h"

namespace kelmoadmin::model {

struct RtcFreeswitchUser {
  int64_t FreeswitchID = 0;     // server (rtc_freeswitch_manager id)
  std::string Username;         // SIP user name
  std::string Password;         // SIP password
  std::string PhoneName;        // display name of the phone ("1001" on a server's default account)
  std::string PhoneNumber;      // phone number ("1001" on a server's default account)
  std::string BoxCode;          // box that uses the account
  std::string BindKelmoRoomID;  // room the account is bound to ("10000000000" on a server's default account)
  std::string RecvAudio;        // received audio codec ("PCMA" on a default account)
  std::string SendAudio;        // sent audio codec ("PCMA" on a default account)
  int8_t SiteID = 0;            // site, held in a signed 8-bit column (sites 0 to 127)
  int64_t ID = 0;               // account number; not an auto-increment key
  std::string RecvVideo;        // received video codec ("h264" on a default account)
  std::string SendVideo;        // sent video codec ("h264" on a default account)
  int64_t OnlineStatus = 0;     // online state as stored
  // 1 = the default account; a box's own account is the one with its box_code and is_default 1
  int64_t IsDefault = 0;

  static const platform::orm::Table<RtcFreeswitchUser>& Table();
};

}  // namespace kelmoadmin::model
