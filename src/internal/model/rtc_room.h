// Record of the table rtc_room.
// One row per meeting room. Rooms are made by the first-run setup, with each new user, by arranging a
// meeting, and by the SDK API; the public room id room_id identifies a room everywhere.
#pragma once

#include <cstdint>
#include <string>

#include "platform/orm/table.h"

namespace kelmoadmin::model {

struct RtcRoom {
  int64_t ID = 0;          // row id
  std::string Topic;       // meeting subject
  std::string RoomID;      // public room id; the SDK API makes 11 random decimal digits when none is given
  int64_t RoomStatus = 0;  // room status as stored; the first-run room has 1
  std::string OwnerID;     // user id of the owner, as text
  std::string HostID;      // user id of the host, as text
  // planned start of an arranged meeting, as given by the client (the first-run room holds 3600)
  int64_t StartTime = 0;
  // planned end of an arranged meeting, as given by the client (the first-run room holds 7200)
  int64_t EndTime = 0;
  int64_t OpenTime = 0;       // opening time as stored
  std::string Description;    // meeting description
  std::string Password;       // room password in plain text (empty = none)
  std::string HostPassword;   // host password in plain text
  int64_t RoomMode = 0;       // room mode as stored; the first-run room has 2
  int64_t AccountID = 0;      // account the room belongs to, as stored
  int64_t Bandwidth = 0;      // room bandwidth as stored
  int64_t AttendeeMax = 0;    // maximum number of participants (9999 for SDK rooms, 1000 for the first-run room)
  int64_t MaxVideo = 0;       // maximum number of video senders (9999 for SDK rooms, 1000 for the first-run room)
  int64_t MaxAudio = 0;       // maximum number of audio senders (9999 for SDK rooms, 1000 for the first-run room)
  int8_t IsCustomerRoom = 0;  // flag as stored; not interpreted
  // second room identifier; arranging a meeting and the SDK API set it to the room id
  std::string RoomExtendID;
  std::string CreateTime;  // creation time
  int64_t RoomType = 0;    // bit set of room properties (kRoomType* below)
  int64_t SiteID = 0;      // owning site
  std::string DeviceAddr;  // device address of the room as stored; this system only copies it into answers
  std::string IsHostRoom;  // host-room flag as text, "1" or "0"
  // 1 = video of the room is transcoded (set from the SDK's "enable_transcode_video")
  int64_t IsTranscodeVideo = 0;

  static const platform::orm::Table<RtcRoom>& Table();
};

// Bits of RtcRoom::RoomType.
inline constexpr int64_t kRoomTypeReserved = 1;           // room parameter "reserved"
inline constexpr int64_t kRoomTypeUserRoom = 2;           // room made for a user or a site
inline constexpr int64_t kRoomTypeSpeeding = 4;           // room parameter "is_speeding"
inline constexpr int64_t kRoomTypeControl = 8;            // room parameter "is_control"
inline constexpr int64_t kRoomTypeArranged = 16;          // arranged (scheduled) room; such rooms carry 18
inline constexpr int64_t kRoomTypeAutoRecord = 32;        // room parameter "is_auto_record": automatic cloud recording
inline constexpr int64_t kRoomTypeAutoAvcMode = 128;      // room parameter "is_auto_avc_mode"; open rooms need it
inline constexpr int64_t kRoomTypeVoiceActivated = 4096;  // voice-activated switching

}  // namespace kelmoadmin::model
