#include "internal/controller/router/route_table.h"

#include "internal/controller/handler/adminapi/box.h"
#include "platform/http/engine.h"

namespace kelmoadmin::controller::router {

namespace adminapi = controller::handler::adminapi;

const std::vector<Route>& RouteTable() {
  static const std::vector<Route> table = {
      // "/kelmoadmin/": dispatch, server information, access keys, application API.

      // "/kelmoadmin/sdkapi/v2": the SDK API.

      // "/kelmoadmin/kelmo2api/v1/": the client API.

      // "/kelmoadmin/cluster/": the administration console.
      {kAdminGroup, "/box/get_master_port", kGet, adminapi::GetMasterPort, "adminapi.GetMasterPort",
       Access::kExempt},

      // "/kelmoadmin/kelmo/api/": boxes and the platform's other services.
  };
  return table;
}

std::string FullPath(const Route& r) { return platform::http::JoinPaths(r.group, r.path); }

}  // namespace kelmoadmin::controller::router
