// Record of the table rtc_media_play_record.
// Play counter and options per media-player job, room and played address.
#pragma once

#include <cstdint>
#include <string>

#include "platform/orm/table.h"

namespace kelmoadmin::model {

struct RtcMediaPlayRecord {
  int64_t ID = 0;          // row id
  std::string ExporterID;  // play id of the job
  std::string RoomID;      // room
  std::string URL;         // played media address
  std::string Options;     // play options text, passed through
  int64_t PlayCount = 0;   // number of plays
  int64_t Created = 0;     // creation time
  int64_t Updated = 0;     // update time

  static const platform::orm::Table<RtcMediaPlayRecord>& Table();
};

}  // namespace kelmoadmin::model
