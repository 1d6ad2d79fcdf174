// Record of the table rtc_region_city.
// Cities within a region of the region catalogue. Created and otherwise neither read nor
// written by this system; id never goes into JSON.
#pragma once

#include <cstdint>
#include <string>

#include "platform/orm/table.h"

namespace kelmoadmin::model {

struct RtcRegionCity {
  int64_t ID = 0;        // row id
  std::string CityID;    // city code
  std::string CityName;  // city name
  std::string RegionID;  // region the city lies in

  static const platform::orm::Table<RtcRegionCity>& Table();
};

}  // namespace kelmoadmin::model
