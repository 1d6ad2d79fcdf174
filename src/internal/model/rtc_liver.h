// Record of the table rtc_liver.
// An older live record, created only by the schema scripts; the service-record routes of the internal API
// read and close its rows by table name.
#pragma once

#include <cstdint>
#include <string>

#include "platform/orm/table.h"

namespace kelmoadmin::model {

struct RtcLiver {
  std::string ID;          // live id
  std::string RoomID;      // room
  int8_t LiveType = 0;     // live type
  int8_t VideoType = 0;    // video type
  int8_t AudioType = 0;    // audio type
  std::string Name;        // name
  std::string Tags;        // tags
  int64_t Status = 0;      // 0 or 1 = active, 2 = finished
  std::string RtmpURL;     // RTMP address
  std::string HlsURL;      // HLS address
  int64_t Duration = 0;    // duration
  int64_t Size = 0;        // size
  int64_t CreateDate = 0;  // start time
  int64_t StopDate = 0;    // stop time
  std::string UserID;      // user
  int8_t ChatType = 0;     // chat type
  int64_t SiteID = 0;      // site

  static const platform::orm::Table<RtcLiver>& Table();
};

}  // namespace kelmoadmin::model
