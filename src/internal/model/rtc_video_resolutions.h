// Record of the table rtc_video_resolutions.
// Video resolution levels per site. The table is created and otherwise neither read nor written by this
// system.
#pragma once

#include <cstdint>
#include <string>

#include "platform/orm/table.h"

namespace kelmoadmin::model {

struct RtcVideoResolutions {
  int64_t ID = 0;      // row id
  int64_t Width = 0;   // width in pixels
  int64_t Height = 0;  // height in pixels
  int64_t Min = 0;     // lower bound of the level
  int64_t Max = 0;     // upper bound of the level
  std::string Level;   // level code
  int64_t SiteID = 0;  // site

  static const platform::orm::Table<RtcVideoResolutions>& Table();
};

}  // namespace kelmoadmin::model
