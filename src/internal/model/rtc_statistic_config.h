// Record of the table rtc_statistic_config.
// Settings handed to clients for statistics and remote logging; only read by this system.
#pragma once

#include <cstdint>
#include <string>

#include "platform/orm/table.h"

namespace kelmoadmin::model {

struct RtcStatisticConfig {
  int64_t ID = 0;     // row id
  std::string Key;    // setting name
  std::string Value;  // setting value
  std::string Type;   // "media": the row goes into the statistics settings; "log": into the logger settings

  static const platform::orm::Table<RtcStatisticConfig>& Table();
};

}  // namespace kelmoadmin::model
