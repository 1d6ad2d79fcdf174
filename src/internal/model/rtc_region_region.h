// Record of the table rtc_region_region.
// Regions within an area of the region catalogue. Created and otherwise neither read nor
// written by this system; id never goes into JSON.
#pragma once

#include <cstdint>
#include <string>

#include "platform/orm/table.h"

namespace kelmoadmin::model {

struct RtcRegionRegion {
  int64_t ID = 0;          // row id
  std::string RegionID;    // region code
  std::string RegionName;  // region name
  std::string AreaID;      // area the region lies in

  static const platform::orm::Table<RtcRegionRegion>& Table();
};

}  // namespace kelmoadmin::model
