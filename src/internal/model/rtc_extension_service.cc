/*
 * Describes the extension service table, whose rows are found by service name instead of a number.
 * Since the description lives inside the function, it is ready even when another file's static
 * initialiser asks for it first.
 */
#include "internal/model/rtc_extension_service.h"

namespace kelmoadmin::model {

const platform::orm::Table<RtcExtensionService>& RtcExtensionService::Table() {
  using namespace platform::orm;
  using R = RtcExtensionService;
  // name is the whole primary key, so a lookup of "mqtt" matches one row at most. The four address
  // columns may be null, as a service need not offer every protocol.
  static const platform::orm::Table<R> table(
      "rtc_extension_service", {
                                   Col(&R::Name, "Name", "name", "varchar(50)", "name", kPrimaryKey | kNotNull),
                                   Col(&R::Type, "Type", "type", "int(2)", "type"),
                                   Col(&R::HTTPServer, "HTTPServer", "http_server", "varchar(100)", "http_server"),
                                   Col(&R::WsServer, "WsServer", "ws_server", "varchar(100)", "ws_server"),
                                   Col(&R::TCPServer, "TCPServer", "tcp_server", "varchar(100)", "tcp_server"),
                                   Col(&R::UDPServer, "UDPServer", "udp_server", "varchar(100)", "udp_server"),
                                   Col(&R::Description, "Description", "description", "varchar(100)", "description"),
                                   Col(&R::Status, "Status", "status", "int(2)", "status"),
                                   Col(&R::StartType, "StartType", "start_type", "int(2)", "start_type"),
                               });
  return table;
}

}  // namespace kelmoadmin::model
