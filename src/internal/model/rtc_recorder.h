// Record of the table rtc_recorder.
// An older recording record, created only by the schema scripts. The system reads one row by id to learn the
// room of a recording when a live command names the recording but no room.
#pragma once

#include <cstdint>
#include <string>

#include "platform/orm/table.h"

namespace kelmoadmin::model {

struct RtcRecorder {
  std::string ID;           // recording id
  std::string RoomID;       // room
  int8_t RecordType = 0;    // recording type
  int8_t VideoType = 0;     // video type
  int8_t AudioType = 0;     // audio type
  std::string Name;         // name
  std::string Tags;         // tags
  int64_t Status = 0;       // status
  std::string File;         // file path
  int64_t Duration = 0;     // duration
  int64_t Size = 0;         // size
  int64_t CreateDate = 0;   // start time
  int64_t StopDate = 0;     // stop time
  std::string UserID;       // user
  int8_t ChatType = 0;      // chat type
  int8_t FileType = 0;      // file type
  int64_t SiteID = 0;       // site
  std::string Description;  // description

  static const platform::orm::Table<RtcRecorder>& Table();
};

}  // namespace kelmoadmin::model
