// Record of the table rtc_region_area.
// Areas of the region catalogue. Created and otherwise neither read nor
// written by this system; id never goes into JSON.
#pragma once

#include <cstdint>
#include <string>

#include "platform/orm/table.h"

namespace kelmoadmin::model {

struct RtcRegionArea {
  int64_t ID = 0;        // row id
  std::string AreaID;    // area code
  std::string AreaName;  // area name

  static const platform::orm::Table<RtcRegionArea>& Table();
};

}  // namespace kelmoadmin::model
