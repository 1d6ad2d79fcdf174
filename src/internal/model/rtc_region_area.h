// Record of the table rtc_region_area.
// A catalogue of areas, the regions within an area, the cities within a region, and network providers (ISPs).
// The four tables are created and otherwise neither read nor written by this system. In each, id is the auto-
// increment primary key (default bigint, not null) and is never written into JSON (JSON key "-"); every other
// column is not null.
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
