// Record of the table rtc_invite_record.
// One outgoing invitation (call) of a device into a room, reported by the box that places it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/orm/table.h"

namespace kelmoadmin::model {

struct RtcInviteRecord {
  int64_t ID = 0;           // row id
  std::string CallID;       // call id
  std::string RoomID;       // room
  std::string UserID;       // participant id of the called device
  std::string UserName;     // its display name
  std::string InviterName;  // name of the inviting user
  std::string InviterID;    // id of the inviting user
  int64_t InviteTime = 0;   // time the invitation was recorded
  int64_t InviteType = 0;   // 1 = rtsp, 2 = sip, 3 = pstn, 4 = h323, 5 = rtmp
  std::string InviteAddr;   // address of the called device
  std::string AssistAddr;   // auxiliary address
  // 1 while the invitation is active; afterwards the status the box reports, or 2 when the box monitor closes
  // it
  int64_t Status = 0;
  int64_t StopTime = 0;     // end of the call, as reported
  std::string Description;  // description

  static const platform::orm::Table<RtcInviteRecord>& Table();
};

// Values of RtcInviteRecord::InviteType.
inline constexpr int64_t kInviteTypeRtsp = 1;
inline constexpr int64_t kInviteTypeSip = 2;
inline constexpr int64_t kInviteTypePstn = 3;
inline constexpr int64_t kInviteTypeH323 = 4;
inline constexpr int64_t kInviteTypeRtmp = 5;

}  // namespace kelmoadmin::model
