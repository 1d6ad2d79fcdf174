// Record of the table rtc_system_info.
// Installation-wide values, one row per key.
#pragma once

#include <cstdint>
#include <string>

#include "platform/orm/table.h"

namespace kelmoadmin::model {

struct RtcSystemInfo {
  int64_t ID = 0;              // row id
  std::string Key;             // name of the value, such as "max_db_version"
  std::string Value;           // the value as text
  std::string ValueDatatype;   // type label of the value; not interpreted
  std::string KeyDisplayName;  // display name; not interpreted
  std::string Group;           // group label; "mcu" on the schema-version rows
  int64_t SiteID = 0;          // site the value belongs to, where one does
  std::string Description;     // description
  int8_t IsSync = 0;           // 1 on the schema-version rows
  int64_t UpdateVersion = 0;   // version counter; not interpreted

  static const platform::orm::Table<RtcSystemInfo>& Table();
};

}  // namespace kelmoadmin::model
