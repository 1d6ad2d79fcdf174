// Record of the table rtc_client_version.
// Version policy of one client type in one site.
#pragma once

#include <cstdint>
#include <string>

#include "platform/orm/table.h"

namespace kelmoadmin::model {

struct RtcClientVersion {
  int64_t ID = 0;           // row id
  std::string Version;      // current client version
  std::string ClientType;   // client type the row applies to
  int64_t MustUpgrade = 0;  // upgrade flag returned to the clients with version (1 = the upgrade is required)
  std::string SdkVersion;   // SDK version
  int64_t SiteID = 0;       // site

  static const platform::orm::Table<RtcClientVersion>& Table();
};

}  // namespace kelmoadmin::model
