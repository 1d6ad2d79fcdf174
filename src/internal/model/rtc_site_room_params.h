// Record of the table rtc_site_room_params.
// Room parameters of a site, one row per site and parameter name; the values are texts ("0" and "1" for
// switches).
#pragma once

#include <cstdint>
#include <string>

#include "platform/orm/table.h"

namespace kelmoadmin::model {

struct RtcSiteRoomParams {
  int64_t ID = 0;      // row id
  int64_t SiteID = 0;  // site
  // parameter name; "force_use_site_params" = "1" makes the site's rows apply to every room of the site
  std::string Key;
  std::string Value;  // parameter value

  static const platform::orm::Table<RtcSiteRoomParams>& Table();
};

}  // namespace kelmoadmin::model
