// Record of the table rtc_user_defined_params.
// Custom (branding) parameters per site and client type; the rows of site 0 are the defaults that every site
// inherits until it stores its own.
#pragma once

#include <cstdint>
#include <string>

#include "platform/orm/table.h"

namespace kelmoadmin::model {

struct RtcUserDefinedParams {
  int64_t ID = 0;      // row id
  int64_t SiteID = 0;  // site; 0 = defaults
  std::string Key;     // parameter name
  std::string Value;   // parameter value
  std::string Name;    // display name
  std::string Type;    // client type the parameter applies to

  static const platform::orm::Table<RtcUserDefinedParams>& Table();
};

}  // namespace kelmoadmin::model
