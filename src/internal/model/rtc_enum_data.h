// Record of the table rtc_enum_data.
// Option lists shown to clients and to the console, one row per option; rows come from the schema scripts and
// are only read by this system.
#pragma once

#include <cstdint>
#include <string>

#include "platform/orm/table.h"

namespace kelmoadmin::model {

struct RtcEnumData {
  int64_t ID = 0;   // row id
  std::string Key;  // the option (a codec name, a frame rate, a resolution name, an invitation type ...)
  // the option's value; in group "resolution" the lower and upper bandwidth bounds as two decimal numbers
  // joined by a comma; the value "hide_in_pavrel" keeps a row out of the client's option lists
  std::string Value;
  int64_t SeqNum = 0;  // sequence number; not interpreted
  // list the option belongs to: "video_codec", "audio_codec", "frame_rate", "proto_type", "resolution",
  // "gallery_max_user_num", "invite_type"
  std::string Group;
  std::string Options;  // further settings as stored

  static const platform::orm::Table<RtcEnumData>& Table();
};

}  // namespace kelmoadmin::model
