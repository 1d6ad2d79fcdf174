// Record of the table rtc_im_group.
// Chat groups; only read by this system (a site's root department takes the id of the chat group with the
// company's name).
#pragma once

#include <cstdint>
#include <string>

#include "platform/orm/table.h"

namespace kelmoadmin::model {

struct RtcImGroup {
  int64_t ID = 0;          // group id
  std::string Name;        // group name
  std::string Avatar;      // picture link
  int64_t Creator = 0;     // creating user
  int8_t Type = 0;         // group type
  int64_t UserCnt = 0;     // number of members
  int8_t Status = 0;       // status
  int64_t Version = 0;     // version counter
  int64_t LastChated = 0;  // time of the last message
  int64_t Updated = 0;     // update time
  int64_t Created = 0;     // creation time
  int64_t MaxUserCnt = 0;  // member limit

  static const platform::orm::Table<RtcImGroup>& Table();
};

}  // namespace kelmoadmin::model
