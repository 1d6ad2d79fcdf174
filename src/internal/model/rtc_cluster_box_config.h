// Record of the table rtc_cluster_box_config.
// Configuration values of the boxes, one row per box and key. The rows are written by the boxes' own
// configuration outside this system; this system reads them and deletes all rows of a box when the box is
// deleted or its configuration is cleared.
#pragma once

#include <cstdint>
#include <string>

#include "platform/orm/table.h"

namespace kelmoadmin::model {

struct RtcClusterBoxConfig {
  int64_t ID = 0;             // row id
  std::string BoxCode;        // box
  std::string ServiceCode;    // service code of the value; not interpreted
  std::string Key;            // configuration key, such as "/box/base/http_port"
  std::string Value;          // value as text
  int64_t UpdateVersion = 0;  // version counter; not interpreted
  int64_t SiteID = 0;         // site
  std::string Desc;           // description

  static const platform::orm::Table<RtcClusterBoxConfig>& Table();
};

}  // namespace kelmoadmin::model
