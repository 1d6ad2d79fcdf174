// Record of the table rtc_cluster_tab_menu.
// The console's menu entries, in table order; only read by this system.
#pragma once

#include <cstdint>
#include <string>

#include "platform/orm/table.h"

namespace kelmoadmin::model {

struct RtcClusterTabMenu {
  int64_t ID = 0;       // row id
  std::string VuePath;  // console page path of the entry
  std::string TabName;  // entry label

  static const platform::orm::Table<RtcClusterTabMenu>& Table();
};

}  // namespace kelmoadmin::model
