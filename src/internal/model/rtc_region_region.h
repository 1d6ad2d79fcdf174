// Record of the table rtc_region_region.
// A catalogue of areas, the regions within an area, the cities within a region, and network providers (ISPs).
// The four tables are created and otherwise neither read nor written by this system. In each, id is the auto-
// increment primary key (default bigint, not null) and is never written into JSON (JSON key "-"); every other
// column is not null.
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
