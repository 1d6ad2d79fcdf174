// Record of the table rtc_media_record.
// One row per media-player job: a media file played into a room.
#pragma once

#include <cstdint>
#include <string>

#include "platform/orm/table.h"

namespace kelmoadmin::model {

struct RtcMediaRecord {
  int64_t ID = 0;          // row id
  std::string ExporterID;  // play id of the job
  std::string CreatorID;   // user who created the job
  std::string RoomID;      // room
  std::string UserID;      // user
  std::string Name;        // job name
  // 0 when created; lookups treat 0 and 2 as not playing and 3, 4 and 5 as ended; the value 3 is written by
  // UpdateMediaRecordStatus
  int64_t Status = 0;
  std::string Description;  // description
  int64_t Created = 0;      // creation time
  int64_t Updated = 0;      // update time

  static const platform::orm::Table<RtcMediaRecord>& Table();
};

}  // namespace kelmoadmin::model
