#include "internal/controller/router/route_table.h"

#include "internal/controller/handler/adminapi/box.h"
#include "internal/controller/handler/kelmoapi/record_list.h"
#include "internal/controller/handler/kelmoapi/room_list.h"
#include "internal/controller/handler/kelmoapi/room_params.h"
#include "platform/http/engine.h"

namespace kelmoadmin::controller::router {

namespace adminapi = controller::handler::adminapi;
namespace kelmoapi = controller::handler::kelmoapi;

const std::vector<Route>& RouteTable() {
  static const std::vector<Route> table = {
      // "/kelmoadmin/": dispatch, server information, access keys, application API.

      // "/kelmoadmin/sdkapi/v2": the SDK API.

      // "/kelmoadmin/kelmo2api/v1/": the client API.
      {kKelmoGroup, "/room/get_invited_list", kGet, kelmoapi::GetInviteList, "kelmoapi.GetInviteList",
       Access::kSession},
      {kKelmoGroup, "/room/get_room_params", kGet, kelmoapi::GetRoomParams, "kelmoapi.GetRoomParams",
       Access::kExempt},
      {kKelmoGroup, "/room/list", kGet, kelmoapi::GetRoomList, "kelmoapi.GetRoomList", Access::kSession},
      {kKelmoGroup, "/room/user_list", kGet, kelmoapi::GetRoomUserList, "kelmoapi.GetRoomUserList",
       Access::kSession},
      {kKelmoGroup, "/room/update_list", kGet, kelmoapi::UpdateList, "kelmoapi.UpdateList", Access::kSession},
      {kKelmoGroup, "/room/del_arrange", kGet, kelmoapi::DelArrange, "kelmoapi.DelArrange", Access::kSession},
      {kKelmoGroup, "/room/arrange", kGet, kelmoapi::ArrangeRoom, "kelmoapi.ArrangeRoom", Access::kSession},
      {kKelmoGroup, "/room/get_invite_types", kGet, kelmoapi::GetInviteTypes, "kelmoapi.GetInviteTypes",
       Access::kExempt},
      {kKelmoGroup, "/room/room_pass_validate", kGet, kelmoapi::ValidateRoomPass, "kelmoapi.ValidateRoomPass",
       Access::kExempt},
      {kKelmoGroup, "/record/get_record_list", kGet, kelmoapi::GetRecordList, "kelmoapi.GetRecordList",
       Access::kSession},
      {kKelmoGroup, "/record/delete_record", kGet, kelmoapi::DeleteRecord, "kelmoapi.DeleteRecord",
       Access::kSession},
      {kKelmoGroup, "/record/get_site_record_list", kGet, kelmoapi::GetSiteRecordList,
       "kelmoapi.GetSiteRecordList", Access::kSession},

      // "/kelmoadmin/cluster/": the administration console.
      {kAdminGroup, "/box/get_master_port", kGet, adminapi::GetMasterPort, "adminapi.GetMasterPort",
       Access::kExempt},

      // "/kelmoadmin/kelmo/api/": boxes and the platform's other services.
  };
  return table;
}

std::string FullPath(const Route& r) { return platform::http::JoinPaths(r.group, r.path); }

}  // namespace kelmoadmin::controller::router
