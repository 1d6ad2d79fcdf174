// Record of the table rtc_freeswitch_manager.
// FreeSWITCH servers (SIP gateways) of a site.
#pragma once

#include <cstdint>
#include <string>

#include "platform/orm/table.h"

namespace kelmoadmin::model {

struct RtcFreeswitchManager {
  int64_t ID = 0;                       // server id
  std::string Name;                     // server name
  std::string Code;                     // server code as configured
  std::string Password;                 // password of the server as configured
  std::string DestinationNumber;        // destination number as configured
  std::string DestinationNumberBridge;  // bridge destination number as configured
  std::string Addr;                     // address of the server
  int64_t SiteID = 0;                   // site
  int64_t Status = 0;                   // 1 = active

  static const platform::orm::Table<RtcFreeswitchManager>& Table();
};

}  // namespace kelmoadmin::model
