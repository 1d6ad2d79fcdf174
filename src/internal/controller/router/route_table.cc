#include "internal/controller/router/route_table.h"

#include "internal/controller/handler/adminapi/box.h"
#include "internal/controller/handler/kelmoapi/login.h"
#include "internal/controller/handler/sdkapi/app_token.h"
#include "internal/controller/handler/sdkapi/room.h"
#include "platform/http/engine.h"

namespace kelmoadmin::controller::router {

namespace adminapi = controller::handler::adminapi;
namespace kelmoapi = controller::handler::kelmoapi;
namespace sdkapi = controller::handler::sdkapi;

const std::vector<Route>& RouteTable() {
  static const std::vector<Route> table = {
      // "/kelmoadmin/": dispatch, server information, access keys, application API.

      // "/kelmoadmin/sdkapi/v2": the SDK API.
      {kSdkGroup, "/app/get_token", kGetPost, sdkapi::GetToken, "sdkapi.GetToken", Access::kExempt},
      {kSdkGroup, "/room/create", kGetPost, sdkapi::CreateNewRoom, "sdkapi.CreateNewRoom", Access::kToken},
      {kSdkGroup, "/room/update", kGetPost, sdkapi::UpdateRoom, "sdkapi.UpdateRoom", Access::kToken},
      {kSdkGroup, "/room/read", kGetPost, sdkapi::ReadRoom, "sdkapi.ReadRoom", Access::kToken},
      {kSdkGroup, "/room/del", kGetPost, sdkapi::DeleteRoom, "sdkapi.DeleteRoom", Access::kToken},
      {kSdkGroup, "/room/participate/list", kGetPost, sdkapi::GetRoomUserList, "sdkapi.GetRoomUserList",
       Access::kToken},
      {kSdkGroup, "/room/participate/kick", kGetPost, sdkapi::KickRoomUser, "sdkapi.KickRoomUser", Access::kToken},
      {kSdkGroup, "/room/close", kGetPost, sdkapi::CloseRoom, "sdkapi.CloseRoom", Access::kToken},
      {kSdkGroup, "/room/get_statistic", kGetPost, sdkapi::GetStatistic, "sdkapi.GetStatistic", Access::kToken},
      {kSdkGroup, "/room/avc/start", kGetPost, sdkapi::CreaterRoomAvc, "sdkapi.CreaterRoomAvc", Access::kToken},
      {kSdkGroup, "/room/avc/stop", kGetPost, sdkapi::StopRoomAvc, "sdkapi.StopRoomAvc", Access::kToken},
      {kSdkGroup, "/room/avc/update_layout", kGetPost, sdkapi::UpdateMixLayout, "sdkapi.UpdateMixLayout",
       Access::kToken},
      {kSdkGroup, "/room/avc/select_media", kGetPost, sdkapi::SelectMedia, "sdkapi.SelectMedia", Access::kToken},
      {kSdkGroup, "/room/avc/set_focus_video", kGetPost, sdkapi::SetFocusVideo, "sdkapi.SetFocusVideo",
       Access::kToken},
      {kSdkGroup, "/room/avc/get_avc_setting", kGetPost, sdkapi::GetAvcSetting, "sdkapi.GetAvcSetting",
       Access::kToken},
      {kSdkGroup, "/room/list", kGetPost, sdkapi::GetRoomList, "sdkapi.GetRoomList", Access::kToken},

      // "/kelmoadmin/kelmo2api/v1/": the client API.
      {kKelmoGroup, "/auth/login", kGet, kelmoapi::Login, "kelmoapi.Login", Access::kExempt},

      // "/kelmoadmin/cluster/": the administration console.
      {kAdminGroup, "/box/get_master_port", kGet, adminapi::GetMasterPort, "adminapi.GetMasterPort",
       Access::kExempt},

      // "/kelmoadmin/kelmo/api/": boxes and the platform's other services.
  };
  return table;
}

std::string FullPath(const Route& r) { return platform::http::JoinPaths(r.group, r.path); }

}  // namespace kelmoadmin::controller::router
