#include "internal/controller/router/route_table.h"

#include "internal/controller/handler/adminapi/box.h"
#include "internal/controller/handler/adminapi/login.h"
#include "internal/controller/handler/adminapi/setup.h"
#include "internal/controller/handler/adminapi/site.h"
#include "internal/controller/handler/kelmoapi/client_token.h"
#include "internal/controller/handler/kelmoapi/company.h"
#include "internal/controller/handler/kelmoapi/depart.h"
#include "internal/controller/handler/kelmoapi/dispatch.h"
#include "internal/controller/handler/kelmoapi/room_settings.h"
#include "internal/controller/handler/kelmoapi/user.h"
#include "platform/http/engine.h"

namespace kelmoadmin::controller::router {

namespace adminapi = controller::handler::adminapi;
namespace kelmoapi = controller::handler::kelmoapi;

const std::vector<Route>& RouteTable() {
  static const std::vector<Route> table = {
      // "/kelmoadmin/": dispatch, server information, access keys, application API.
      {kKelmoAdminGroup, "/get_site_id", kGet, kelmoapi::GetSiteId, "kelmoapi.GetSiteId", Access::kExempt},
      {kKelmoAdminGroup, "/rtc/auth/check_valid", kGet, kelmoapi::AuthCheckValid,
       "kelmoapi.AuthCheckValid", Access::kExempt},
      {kKelmoAdminGroup, "/rtc/auth/valid", kGet, kelmoapi::AuthValid, "kelmoapi.AuthValid", Access::kExempt},
      {kKelmoAdminGroup, "/rtc/room/get", kGet, kelmoapi::GetRtcRoom, "kelmoapi.GetRtcRoom", Access::kOpen},
      {kKelmoAdminGroup, "/sdk/config/serverinfo", kGet, kelmoapi::GetServerInfo,
       "kelmoapi.GetServerInfo", Access::kExempt},
      {kKelmoAdminGroup, "/sdk/get_mcu", kGet, kelmoapi::GetMcu, "kelmoapi.GetMcu", Access::kExempt},
      {kKelmoAdminGroup, "/sdk/mqtt/serverinfo", kGet, kelmoapi::GetMqttServerInfo,
       "kelmoapi.GetMqttServerInfo", Access::kOpen},

      // "/kelmoadmin/sdkapi/v2": the SDK API.

      // "/kelmoadmin/kelmo2api/v1/": the client API.
      {kKelmoGroup, "/auth/refresh", kGet, kelmoapi::Refresh, "kelmoapi.Refresh", Access::kSession},
      {kKelmoGroup, "/auth/get_room_token", kGet, kelmoapi::GetRoomToken, "kelmoapi.GetRoomToken", Access::kExempt},
      {kKelmoGroup, "/system/get_rtc_user_defined_info", kGet, kelmoapi::GetRtcUserDefinedInfo,
       "kelmoapi.GetRtcUserDefinedInfo", Access::kExempt},
      {kKelmoGroup, "/system/get_version", kGet, kelmoapi::GetVersion, "kelmoapi.GetVersion", Access::kExempt},
      {kKelmoGroup, "/user/chrome_get_crx", kGet, kelmoapi::GetChromeExtension,
       "kelmoapi.GetChromeExtension", Access::kExempt},
      {kKelmoGroup, "/user/get_app_scheme", kGet, kelmoapi::GetAppScheme, "kelmoapi.GetAppScheme", Access::kExempt},
      {kKelmoGroup, "/user/get", kGet, kelmoapi::UserGet, "kelmoapi.UserGet", Access::kSession},
      {kKelmoGroup, "/user/update", kGet, kelmoapi::UpdateUser, "kelmoapi.UpdateUser", Access::kSession},
      {kKelmoGroup, "/user/add", kGet, kelmoapi::AddUser, "kelmoapi.AddUser", Access::kSession},
      {kKelmoGroup, "/user/update_user", kGet, kelmoapi::UpdateUserInfo, "kelmoapi.UpdateUserInfo", Access::kSession},
      {kKelmoGroup, "/user/del", kGet, kelmoapi::DeleteUser, "kelmoapi.DeleteUser", Access::kSession},
      {kKelmoGroup, "/company/get_room_password", kGet, kelmoapi::GetRoomPassword,
       "kelmoapi.GetRoomPassword", Access::kSession},
      {kKelmoGroup, "/company/get_single_room_info", kGet, kelmoapi::GetSingleInfo,
       "kelmoapi.GetSingleInfo", Access::kSession},
      {kKelmoGroup, "/company/get_organization_info", kGet, kelmoapi::GetOrganization,
       "kelmoapi.GetOrganization", Access::kSession},
      {kKelmoGroup, "/company/get_info", kGet, kelmoapi::GetCompanyInfo, "kelmoapi.GetCompanyInfo", Access::kSession},
      {kKelmoGroup, "/company/update_info", kGet, kelmoapi::UpdateCompanyInfo,
       "kelmoapi.UpdateCompanyInfo", Access::kSession},
      {kKelmoGroup, "/company/get_version", kGet, kelmoapi::GetCompanyVersion,
       "kelmoapi.GetCompanyVersion", Access::kSession},
      {kKelmoGroup, "/company/set_version", kGet, kelmoapi::SetCompanyVersion,
       "kelmoapi.SetCompanyVersion", Access::kSession},
      {kKelmoGroup, "/company/update_user_depart", kGet, kelmoapi::UpdateUserDepart,
       "kelmoapi.UpdateUserDepart", Access::kSession},
      {kKelmoGroup, "/company/add_new_depart", kGet, kelmoapi::AddNewDepart, "kelmoapi.AddNewDepart", Access::kSession},
      {kKelmoGroup, "/company/update_depart_info", kGet, kelmoapi::UpdateDepartInfo,
       "kelmoapi.UpdateDepartInfo", Access::kSession},
      {kKelmoGroup, "/company/delete_depart", kGet, kelmoapi::DeleteDepart, "kelmoapi.DeleteDepart", Access::kSession},
      {kKelmoGroup, "/company/set_room_password", kGet, kelmoapi::SetRoomPassword,
       "kelmoapi.SetRoomPassword", Access::kSession},

      // "/kelmoadmin/cluster/": the administration console.
      {kAdminGroup, "/admin/check_init_valid", kGet, adminapi::CheckInitValid, "adminapi.CheckInitValid",
       Access::kExempt},
      {kAdminGroup, "/admin/init_admin", kGet, adminapi::InitAdmin, "adminapi.InitAdmin", Access::kExempt},
      {kAdminGroup, "/admin/login", kGet, adminapi::Login, "adminapi.Login", Access::kExempt},
      {kAdminGroup, "/box/get_master_port", kGet, adminapi::GetMasterPort, "adminapi.GetMasterPort", Access::kExempt},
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
