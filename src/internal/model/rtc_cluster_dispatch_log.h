// Record of the table rtc_cluster_dispatch_log.
// One row per dispatch decision; the console lists them.
#pragma once

#include <cstdint>
#include <string>

#include "platform/orm/table.h"

namespace kelmoadmin::model {

struct RtcClusterDispatchLog {
  int64_t ID = 0;       // row id
  int64_t Time = 0;     // time of the decision, Unix seconds
  std::string RoomID;   // room the box was chosen for
  std::string BoxCode;  // chosen box
  int64_t SiteID = 0;   // site of the room

  static const platform::orm::Table<RtcClusterDispatchLog>& Table();
};

}  // namespace kelmoadmin::model
