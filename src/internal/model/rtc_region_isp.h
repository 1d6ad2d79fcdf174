// Record of the table rtc_region_isp.
// Network providers (ISPs) of the region catalogue. Created and otherwise neither read nor
// written by this system; id never goes into JSON.
#pragma once

#include <cstdint>
#include <string>

#include "platform/orm/table.h"

namespace kelmoadmin::model {

struct RtcRegionIsp {
  int64_t ID = 0;       // row id
  std::string IspID;    // provider code
  std::string IspName;  // provider name

  static const platform::orm::Table<RtcRegionIsp>& Table();
};

}  // namespace kelmoadmin::model
