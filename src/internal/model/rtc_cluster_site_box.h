// Record of the table rtc_cluster_site_box.
// The box assigned to a site (a site pin): the dispatch uses it for those rooms of the site that have no room
// pin.
#pragma once

#include <cstdint>
#include <string>

#include "platform/orm/table.h"

namespace kelmoadmin::model {

struct RtcClusterSiteBox {
  int64_t ID = 0;       // row id
  std::string BoxCode;  // assigned box
  int64_t SiteID = 0;   // site

  static const platform::orm::Table<RtcClusterSiteBox>& Table();
};

}  // namespace kelmoadmin::model
