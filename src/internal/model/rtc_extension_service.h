// Record of the table rtc_extension_service.
// Endpoints of an extension service of the platform, keyed by name (the MQTT service is looked up as "mqtt");
// only read by this system.
#pragma once

#include <cstdint>
#include <string>

#include "platform/orm/table.h"

namespace kelmoadmin::model {

struct RtcExtensionService {
  std::string Name;         // service name
  int64_t Type = 0;         // service type; not interpreted
  std::string HTTPServer;   // HTTP address
  std::string WsServer;     // WebSocket address
  std::string TCPServer;    // TCP address
  std::string UDPServer;    // UDP address
  std::string Description;  // description
  int64_t Status = 0;       // status; not interpreted
  int64_t StartType = 0;    // start type; not interpreted

  static const platform::orm::Table<RtcExtensionService>& Table();
};

}  // namespace kelmoadmin::model
