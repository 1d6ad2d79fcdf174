// Record of the table rtc_cluster_box_region.
// Placement of a box in the region catalogue. Created and otherwise neither read nor written by this system.
#pragma once

#include <cstdint>
#include <string>

#include "platform/orm/table.h"

namespace kelmoadmin::model {

struct RtcClusterBoxRegion {
  std::string BoxCode;   // box
  int64_t AreaID = 0;    // area of the box
  int64_t CityID = 0;    // city of the box
  int64_t IspID = 0;     // network provider of the box
  int64_t RegionID = 0;  // region of the box

  static const platform::orm::Table<RtcClusterBoxRegion>& Table();
};

}  // namespace kelmoadmin::model
