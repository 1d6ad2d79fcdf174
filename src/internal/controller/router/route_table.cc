#include "internal/controller/router/route_table.h"

#include "internal/controller/handler/adminapi/box.h"
#include "internal/controller/handler/adminapi/login.h"
#include "internal/controller/handler/adminapi/setup.h"
#include "internal/controller/handler/adminapi/site.h"
#include "internal/controller/handler/kelmoapi/client_token.h"
#include "internal/controller/handler/kelmoapi/dispatch.h"
#include "internal/controller/handler/kelmoapi/room_settings.h"
#include "platform/http/engine.h"

namespace kelmoadmin::controller::router {

namespace adminapi = controller::handler::adminapi;
namespace kelmoapi = controller::handler::kelmoapi;

const std::vector<Route>& RouteTable() {
  static const std::vector<Route> table = {
      // "/kelmoadmin/": dispatch, server information, access keys, application API.
      {kKelmoAdminGroup, "/get_site_id", kGet, kelmoapi::GetSiteId, "kelmoapi.GetSiteId", Access::kExempt},
      {kKelmoAdminGroup, "/rtc/auth/check_valid", kGet, kelmoapi::AuthCheckValid, "kelmoapi.AuthCheckValid",
       Access::kExempt},
      {kKelmoAdminGroup, "/rtc/auth/valid", kGet, kelmoapi::AuthValid, "kelmoapi.AuthValid", Access::kExempt},
      {kKelmoAdminGroup, "/rtc/room/get", kGet, kelmoapi::GetRtcRoom, "kelmoapi.GetRtcRoom", Access::kOpen},
      {kKelmoAdminGroup, "/sdk/config/serverinfo", kGet, kelmoapi::GetServerInfo, "kelmoapi.GetServerInfo",
       Access::kExempt},
      {kKelmoAdminGroup, "/sdk/get_mcu", kGet, kelmoapi::GetMcu, "kelmoapi.GetMcu", Access::kExempt},
      {kKelmoAdminGroup, "/sdk/mqtt/serverinfo", kGet, kelmoapi::GetMqttServerInfo, "kelmoapi.GetMqttServerInfo",
       Access::kOpen},

      // "/kelmoadmin/sdkapi/v2": the SDK API.

      // "/kelmoadmin/kelmo2api/v1/": the client API.
      {kKelmoGroup, "/auth/refresh", kGet, kelmoapi::Refresh, "kelmoapi.Refresh", Access::kSession},
      {kKelmoGroup, "/auth/get_room_token", kGet, kelmoapi::GetRoomToken, "kelmoapi.GetRoomToken", Access::kExempt},
      {kKelmoGroup, "/user/get_app_scheme", kGet, kelmoapi::GetAppScheme, "kelmoapi.GetAppScheme", Access::kExempt},
      {kKelmoGroup, "/company/get_room_password", kGet, kelmoapi::GetRoomPassword, "kelmoapi.GetRoomPassword",
       Access::kSession},
      {kKelmoGroup, "/company/get_single_room_info", kGet, kelmoapi::GetSingleInfo, "kelmoapi.GetSingleInfo",
       Access::kSession},
      {kKelmoGroup, "/company/set_room_password", kGet, kelmoapi::SetRoomPassword, "kelmoapi.SetRoomPassword",
       Access::kSession},

      // "/kelmoadmin/cluster/": the administration console.
      {kAdminGroup, "/admin/check_init_valid", kGet, adminapi::CheckInitValid, "adminapi.CheckInitValid",
       Access::kExempt},
      {kAdminGroup, "/admin/init_admin", kGet, adminapi::InitAdmin, "adminapi.InitAdmin", Access::kExempt},
      {kAdminGroup, "/admin/login", kGet, adminapi::Login, "adminapi.Login", Access::kExempt},
      {kAdminGroup, "/box/get_master_port", kGet, adminapi::GetMasterPort, "adminapi.GetMasterPort",
       Access::kExempt},
      {kAdminGroup, "/box/check_sso_valid", kGet, adminapi::CheckSSOValid, "adminapi.CheckSSOValid", Access::kExempt},
      {kAdminGroup, "/site/get", kGet, adminapi::GetSite, "adminapi.GetSite", Access::kSession},
      {kAdminGroup, "/site/get_site_auth", kGet, adminapi::GetSiteAuth, "adminapi.GetSiteAuth", Access::kSession},
      {kAdminGroup, "/site/set_site_auth", kGet, adminapi::SetSiteAuth, "adminapi.SetSiteAuth", Access::kSession},
      {kAdminGroup, "/site/get_all_site_info", kGet, adminapi::GetAllSiteInfo, "adminapi.GetAllSiteInfo",
       Access::kSession},
      {kAdminGroup, "/site/del_site", kGet, adminapi::DeleteSite, "adminapi.DeleteSite", Access::kSession},
      {kAdminGroup, "/site/stop_site", kGet, adminapi::StopSite, "adminapi.StopSite", Access::kSession},
      {kAdminGroup, "/site/add_sdk_site", kGet, adminapi::AddSdkSite, "adminapi.AddSdkSite", Access::kSession},
      {kAdminGroup, "/site/update_sdk_site", kGet, adminapi::UpdateSdkSite, "adminapi.UpdateSdkSite", Access::kSession},
      {kAdminGroup, "/site/add_meeting_site", kGet, adminapi::AddMeetingSite, "adminapi.AddMeetingSite",
       Access::kSession},
      {kAdminGroup, "/site/update_meeting_site", kGet, adminapi::UpdateMeetingSite, "adminapi.UpdateMeetingSite",
       Access::kSession},
      {kAdminGroup, "/site/add", kGet, adminapi::AddSite, "adminapi.AddSite", Access::kSession},
      {kAdminGroup, "/site/update_site", kGet, adminapi::UpdateSite, "adminapi.UpdateSite", Access::kSession},

      // "/kelmoadmin/kelmo/api/": boxes and the platform's other services.
      {kKelmoInternalGroup, "/v1/room/get_default_avc_setting", kGet, kelmoapi::GetDefaultAvcSetting,
       "kelmoapi.GetDefaultAvcSetting", Access::kOpen},
  };
  return table;
}

std::string FullPath(const Route& r) { return platform::http::JoinPaths(r.group, r.path); }

}  // namespace kelmoadmin::controller::router
