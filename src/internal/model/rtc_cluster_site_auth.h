// Record of the table rtc_cluster_site_auth.
// Optional whitelist of console pages per site; only read by this system.
#pragma once

#include <cstdint>
#include <string>

#include "platform/orm/table.h"

namespace kelmoadmin::model {

struct RtcClusterSiteAuth {
  int64_t ID = 0;       // row id
  int64_t SiteID = 0;   // site
  std::string VuePath;  // console page path the site may use

  static const platform::orm::Table<RtcClusterSiteAuth>& Table();
};

}  // namespace kelmoadmin::model
