#include "internal/controller/router/route_table.h"

#include "internal/controller/handler/adminapi/box.h"
#include "internal/controller/handler/kelmoapi/client_token.h"
#include "internal/controller/handler/kelmoapi/company.h"
#include "internal/controller/handler/kelmoapi/depart.h"
#include "internal/controller/handler/kelmoapi/dispatch.h"
#include "internal/controller/handler/kelmoapi/record_list.h"
#include "internal/controller/handler/kelmoapi/room_list.h"
#include "internal/controller/handler/kelmoapi/room_params.h"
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
      {kKelmoGroup, "/room/get_invited_list", kGet, kelmoapi::GetInviteList,
       "kelmoapi.GetInviteList", Access::kSession},
      {kKelmoGroup, "/room/get_room_params", kGet, kelmoapi::GetRoomParams, "kelmoapi.GetRoomParams", Access::kExempt},
      {kKelmoGroup, "/room/list", kGet, kelmoapi::GetRoomList, "kelmoapi.GetRoomList", Access::kSession},
      {kKelmoGroup, "/room/user_list", kGet, kelmoapi::GetRoomUserList, "kelmoapi.GetRoomUserList", Access::kSession},
      {kKelmoGroup, "/room/update_list", kGet, kelmoapi::UpdateList, "kelmoapi.UpdateList", Access::kSession},
      {kKelmoGroup, "/room/del_arrange", kGet, kelmoapi::DelArrange, "kelmoapi.DelArrange", Access::kSession},
      {kKelmoGroup, "/room/arrange", kGet, kelmoapi::ArrangeRoom, "kelmoapi.ArrangeRoom", Access::kSession},
      {kKelmoGroup, "/room/get_invite_types", kGet, kelmoapi::GetInviteTypes,
       "kelmoapi.GetInviteTypes", Access::kExempt},
      {kKelmoGroup, "/room/room_pass_validate", kGet, kelmoapi::ValidateRoomPass,
       "kelmoapi.ValidateRoomPass", Access::kExempt},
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
      {kKelmoGroup, "/record/get_record_list", kGet, kelmoapi::GetRecordList,
       "kelmoapi.GetRecordList", Access::kSession},
      {kKelmoGroup, "/record/delete_record", kGet, kelmoapi::DeleteRecord, "kelmoapi.DeleteRecord", Access::kSession},
      {kKelmoGroup, "/record/get_site_record_list", kGet, kelmoapi::GetSiteRecordList,
       "kelmoapi.GetSiteRecordList", Access::kSession},

      // "/kelmoadmin/cluster/": the administration console.
      {kAdminGroup, "/box/get_master_port", kGet, adminapi::GetMasterPort, "adminapi.GetMasterPort", Access::kExempt},

      // "/kelmoadmin/kelmo/api/": boxes and the platform's other services.
      {kKelmoInternalGroup, "/v1/room/get_default_avc_setting", kGet, kelmoapi::GetDefaultAvcSetting,
       "kelmoapi.GetDefaultAvcSetting", Access::kOpen},
  };
  return table;
}

std::string FullPath(const Route& r) { return platform::http::JoinPaths(r.group, r.path); }

}  // namespace kelmoadmin::controller::router
