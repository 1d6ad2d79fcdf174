// Record of the table rtc_cluster_acl.
// Access rules of the console pages by role; only read by this system. The console menu takes, for each menu
// entry, the first rule with the same vue_path.
#pragma once

#include <cstdint>
#include <string>

#include "platform/orm/table.h"

namespace kelmoadmin::model {

struct RtcClusterACL {
  int64_t ID = 0;                 // row id
  std::string RestPath;           // REST path of the rule; not interpreted
  std::string VuePath;            // console page path
  std::string VueMenu;            // menu group of the page
  int64_t AdminOk = 0;            // 1 = visible to role bit 2 (administrator)
  int64_t UserOk = 0;             // 1 = visible to role bit 1 (user)
  int64_t SiteAdminOk = 0;        // 1 = visible to role bit 4 (site administrator)
  int64_t PlatformAdminOk = 0;    // 1 = visible to role bit 8 (platform administrator)
  int64_t ConferenceAdminOk = 0;  // 1 = visible to role bit 16 (conference administrator)
  int64_t VisitorOk = 0;          // visitor flag; not interpreted
  int64_t SdkOk = 0;              // SDK flag; not interpreted

  static const platform::orm::Table<RtcClusterACL>& Table();
};

}  // namespace kelmoadmin::model
