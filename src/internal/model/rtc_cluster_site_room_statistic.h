// Record of the table rtc_cluster_site_room_statistic.
// The room event log that the boxes report and from which meeting records and room statistics are computed.
#pragma once

#include <cstdint>
#include <string>

#include "platform/orm/table.h"

namespace kelmoadmin::model {

struct RtcClusterSiteRoomStatistic {
  int64_t ID = 0;         // row id
  std::string RoomID;     // room
  std::string UserID;     // participant's user id (empty on room events)
  std::string UserName;   // participant's name
  int64_t NodeID = 0;     // participant's node in the meeting; 0 on the room-level record
  int64_t EventType = 0;  // 1 = room opened, 2 = room closed, 3 = participant joined, 4 = participant left
  int64_t Time = 0;       // time of the event as the box reports it
  // participant's client agent; the platform's own services join with "kelmo_record", "kelmo_live",
  // "kelmo_media_mixer", "mixer_admin" and "kelmo_media_mixer_admin"
  std::string UserAgent;
  std::string BoxCode;      // box that runs the meeting
  int64_t SiteID = 0;       // site of the room
  int64_t RoomType = 0;     // room type; 0 in the rows this system adds
  std::string Topic;        // meeting subject; empty in the rows this system adds
  std::string Description;  // free text; empty in the rows this system adds

  static const platform::orm::Table<RtcClusterSiteRoomStatistic>& Table();
};

// Values of RtcClusterSiteRoomStatistic::EventType. A meeting is the room-level
// record (node_id 0) of kRoomEventOpened; its end is the next kRoomEventClosed
// of the same site and room.
inline constexpr int64_t kRoomEventOpened = 1;
inline constexpr int64_t kRoomEventClosed = 2;
inline constexpr int64_t kRoomEventJoined = 3;
inline constexpr int64_t kRoomEventLeft = 4;

}  // namespace kelmoadmin::model
