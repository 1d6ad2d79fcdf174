#include "internal/controller/router/route_table.h"

#include "internal/controller/handler/adminapi/box.h"
#include "internal/controller/handler/kelmoapi/box_report.h"
#include "internal/controller/handler/kelmoapi/cert.h"
#include "internal/controller/handler/kelmoapi/cluster_live.h"
#include "internal/controller/handler/kelmoapi/console_query.h"
#include "internal/controller/handler/kelmoapi/liver_server.h"
#include "platform/http/engine.h"

namespace kelmoadmin::controller::router {

namespace adminapi = controller::handler::adminapi;
namespace kelmoapi = controller::handler::kelmoapi;

const std::vector<Route>& RouteTable() {
  static const std::vector<Route> table = {
      // "/kelmoadmin/": dispatch, server information, access keys, application API.

      // "/kelmoadmin/sdkapi/v2": the SDK API.

      // "/kelmoadmin/kelmo2api/v1/": the client API.
      {kKelmoGroup, "/liver/get_default_publish_url", kGet, kelmoapi::GetDefaultPublishUrl,
       "kelmoapi.GetDefaultPublishUrl", Access::kExempt},
      {kKelmoGroup, "/liver/get_liver_server_list", kGet, kelmoapi::GetLiverServerList, "kelmoapi.GetLiverServerList",
       Access::kSession},
      {kKelmoGroup, "/liver/update_liver_server_default", kGet, kelmoapi::UpdateLiverServerDefault,
       "kelmoapi.UpdateLiverServerDefault", Access::kSession},
      {kKelmoGroup, "/liver/set_liver_server_params", kGet, kelmoapi::SetLiverServerParams,
       "kelmoapi.SetLiverServerParams", Access::kSession},
      {kKelmoGroup, "/liver/delete_liver_server", kGet, kelmoapi::DeleteLiverServer, "kelmoapi.DeleteLiverServer",
       Access::kSession},
      {kKelmoGroup, "/liver/get_liver_server_addr", kGet, kelmoapi::GetLiverServerAddr, "kelmoapi.GetLiverServerAddr",
       Access::kExempt},
      {kKelmoGroup, "/live/createUserLive", kGet, kelmoapi::CreateUserLive, "kelmoapi.CreateUserLive",
       Access::kExempt},
      {kKelmoGroup, "/live/getLiveByRoomId", kGet, kelmoapi::GetLiveByRoomId, "kelmoapi.GetLiveByRoomId",
       Access::kExempt},
      {kKelmoGroup, "/live/destroyLive", kGet, kelmoapi::DestroyLive, "kelmoapi.DestroyLive", Access::kExempt},

      // "/kelmoadmin/cluster/": the administration console.
      {kAdminGroup, "/box/get_master_port", kGet, adminapi::GetMasterPort, "adminapi.GetMasterPort",
       Access::kExempt},
      {kAdminGroup, "/meeting/get_meeting_record_list", kGet, kelmoapi::GetMeetingRecord,
       "kelmoapi.GetMeetingRecord", Access::kSession},
      {kAdminGroup, "/meeting/get_invite_record_info", kGet, kelmoapi::GetMeetingInviteList,
       "kelmoapi.GetMeetingInviteList", Access::kSession},
      {kAdminGroup, "/room/get_statistic_info", kGet, kelmoapi::GetRoomStatisticInfo, "kelmoapi.GetRoomStatisticInfo",
       Access::kSession},
      {kAdminGroup, "/room/get_open_rooms", kGet, kelmoapi::GetOpenRooms, "kelmoapi.GetOpenRooms", Access::kSession},
      {kAdminGroup, "/cert/get_site_cert", kGet, kelmoapi::GetSiteCert, "kelmoapi.GetSiteCert", Access::kSession},
      {kAdminGroup, "/cert/update_cert_status", kGet, kelmoapi::UpdateCertStatus, "kelmoapi.UpdateCertStatus",
       Access::kSession},
      {kAdminGroup, "/cert/update_site_cert", kGet, kelmoapi::UpdateSiteCert, "kelmoapi.UpdateSiteCert",
       Access::kSession},
      {kAdminGroup, "/cert/del_cert", kGet, kelmoapi::DeleteCert, "kelmoapi.DeleteCert", Access::kSession},
      {kAdminGroup, "/cert/add_site_cert", kGet, kelmoapi::AddCert, "kelmoapi.AddCert", Access::kSession},

      // "/kelmoadmin/kelmo/api/": boxes and the platform's other services.
      {kKelmoInternalGroup, "/room/add_invite_record", kGet, kelmoapi::AddNewInviteRecord,
       "kelmoapi.AddNewInviteRecord", Access::kExempt},
      {kKelmoInternalGroup, "/room/update_invite_record", kGet, kelmoapi::UpdateInviteRecord,
       "kelmoapi.UpdateInviteRecord", Access::kExempt},
      {kKelmoInternalGroup, "/monitor/get_service_record", kGet, kelmoapi::GetServiceRecord,
       "kelmoapi.GetServiceRecord", Access::kExempt},
      {kKelmoInternalGroup, "/monitor/update_service_record_status", kGet, kelmoapi::UpdateServiceRecord,
       "kelmoapi.UpdateServiceRecord", Access::kExempt},
      {kKelmoInternalGroup, "/freeswitch/get_pstn_self_user", kGet, kelmoapi::GetPstnSelfUser,
       "kelmoapi.GetPstnSelfUser", Access::kExempt},
      {kKelmoInternalGroup, "/freeswitch/get_pstn_outer_user", kGet, kelmoapi::GetPstnOuterUser,
       "kelmoapi.GetPstnOuterUser", Access::kOpen},
      {kKelmoInternalGroup, "/log/room_user_statistic", kGet, kelmoapi::SetRoomUserStatistic,
       "kelmoapi.SetRoomUserStatistic", Access::kExempt},
  };
  return table;
}

std::string FullPath(const Route& r) { return platform::http::JoinPaths(r.group, r.path); }

}  // namespace kelmoadmin::controller::router
