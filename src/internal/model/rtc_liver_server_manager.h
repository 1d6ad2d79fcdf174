// Record of the table rtc_liver_server_manager.
// Live-streaming servers of a site; one server per site and service type is the default.
#pragma once

#include <cstdint>
#include <string>

#include "platform/orm/table.h"

namespace kelmoadmin::model {

struct RtcLiverServerManager {
  int64_t ID = 0;              // server id
  std::string Name;            // server name; rooms name their live server by it
  std::string Type;            // free server kind, shown to clients as "server_type"
  int64_t ServiceType = 0;     // 0 = ordinary live, 1 = mini-program live
  std::string LiverStreamURL;  // push (publish) address template; may hold "$livename"
  std::string HlsURL;          // HLS play address template
  std::string RtmpURL;         // RTMP play address template
  int8_t SiteID = 0;           // site, held in a signed 8-bit column (sites 0 to 127)
  std::string IsDefault;       // "1" = the site's default server of its service type, "0" = not
  std::string Options;         // free options, passed through

  static const platform::orm::Table<RtcLiverServerManager>& Table();
};

}  // namespace kelmoadmin::model
