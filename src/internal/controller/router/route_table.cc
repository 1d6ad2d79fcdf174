#include "internal/controller/router/route_table.h"

#include "internal/controller/handler/adminapi/box.h"
#include "internal/controller/handler/adminapi/freeswitch.h"
#include "internal/controller/handler/adminapi/login.h"
#include "internal/controller/handler/adminapi/params.h"
#include "internal/controller/handler/adminapi/setup.h"
#include "internal/controller/handler/adminapi/site.h"
#include "internal/controller/handler/kelmoapi/box_report.h"
#include "internal/controller/handler/kelmoapi/cert.h"
#include "internal/controller/handler/kelmoapi/client_token.h"
#include "internal/controller/handler/kelmoapi/cluster_live.h"
#include "internal/controller/handler/kelmoapi/company.h"
#include "internal/controller/handler/kelmoapi/console_query.h"
#include "internal/controller/handler/kelmoapi/depart.h"
#include "internal/controller/handler/kelmoapi/dispatch.h"
#include "internal/controller/handler/kelmoapi/liver_server.h"
#include "internal/controller/handler/kelmoapi/login.h"
#include "internal/controller/handler/kelmoapi/record_list.h"
#include "internal/controller/handler/kelmoapi/room_list.h"
#include "internal/controller/handler/kelmoapi/room_params.h"
#include "internal/controller/handler/kelmoapi/room_settings.h"
#include "internal/controller/handler/kelmoapi/user.h"
#include "internal/controller/handler/sdkapi/app_token.h"
#include "internal/controller/handler/sdkapi/device.h"
#include "internal/controller/handler/sdkapi/media.h"
#include "internal/controller/handler/sdkapi/room.h"
#include "platform/http/engine.h"

namespace kelmoadmin::controller::router {

namespace adminapi = controller::handler::adminapi;
namespace kelmoapi = controller::handler::kelmoapi;
namespace sdkapi = controller::handler::sdkapi;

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
      {kSdkGroup, "/app/get_token", kGetPost, sdkapi::GetToken, "sdkapi.GetToken", Access::kExempt},
      {kSdkGroup, "/room/create", kGetPost, sdkapi::CreateNewRoom, "sdkapi.CreateNewRoom", Access::kToken},
      {kSdkGroup, "/room/update", kGetPost, sdkapi::UpdateRoom, "sdkapi.UpdateRoom", Access::kToken},
      {kSdkGroup, "/room/read", kGetPost, sdkapi::ReadRoom, "sdkapi.ReadRoom", Access::kToken},
      {kSdkGroup, "/room/del", kGetPost, sdkapi::DeleteRoom, "sdkapi.DeleteRoom", Access::kToken},
      {kSdkGroup, "/room/participate/list", kGetPost, sdkapi::GetRoomUserList,
       "sdkapi.GetRoomUserList", Access::kToken},
      {kSdkGroup, "/room/participate/kick", kGetPost, sdkapi::KickRoomUser, "sdkapi.KickRoomUser", Access::kToken},
      {kSdkGroup, "/room/close", kGetPost, sdkapi::CloseRoom, "sdkapi.CloseRoom", Access::kToken},
      {kSdkGroup, "/room/get_statistic", kGetPost, sdkapi::GetStatistic, "sdkapi.GetStatistic", Access::kToken},
      {kSdkGroup, "/room/avc/start", kGetPost, sdkapi::CreaterRoomAvc, "sdkapi.CreaterRoomAvc", Access::kToken},
      {kSdkGroup, "/room/avc/stop", kGetPost, sdkapi::StopRoomAvc, "sdkapi.StopRoomAvc", Access::kToken},
      {kSdkGroup, "/room/avc/update_layout", kGetPost, sdkapi::UpdateMixLayout,
       "sdkapi.UpdateMixLayout", Access::kToken},
      {kSdkGroup, "/room/avc/select_media", kGetPost, sdkapi::SelectMedia, "sdkapi.SelectMedia", Access::kToken},
      {kSdkGroup, "/room/avc/set_focus_video", kGetPost, sdkapi::SetFocusVideo, "sdkapi.SetFocusVideo", Access::kToken},
      {kSdkGroup, "/room/avc/get_avc_setting", kGetPost, sdkapi::GetAvcSetting, "sdkapi.GetAvcSetting", Access::kToken},
      {kSdkGroup, "/device/call", kGetPost, sdkapi::CallDevice, "sdkapi.CallDevice", Access::kToken},
      {kSdkGroup, "/device/kick", kGetPost, sdkapi::KickDevice, "sdkapi.KickDevice", Access::kToken},
      {kSdkGroup, "/device/video/focus", kGetPost, sdkapi::SetFocusDeviceVideo,
       "sdkapi.SetFocusDeviceVideo", Access::kToken},
      {kSdkGroup, "/device/video/unfocus", kGetPost, sdkapi::SetUnFocusDeviceVideo,
       "sdkapi.SetUnFocusDeviceVideo", Access::kToken},
      {kSdkGroup, "/device/video/open", kGetPost, sdkapi::OpenDeviceVideo, "sdkapi.OpenDeviceVideo", Access::kToken},
      {kSdkGroup, "/device/video/close", kGetPost, sdkapi::CloseDeviceVideo,
       "sdkapi.CloseDeviceVideo", Access::kToken},
      {kSdkGroup, "/device/audio/mute", kGetPost, sdkapi::MuteDevice, "sdkapi.MuteDevice", Access::kToken},
      {kSdkGroup, "/device/audio/unmute", kGetPost, sdkapi::UnmuteDevice, "sdkapi.UnmuteDevice", Access::kToken},
      {kSdkGroup, "/device/get_invite_status", kGetPost, sdkapi::GetInviteStatus,
       "sdkapi.GetInviteStatus", Access::kToken},
      {kSdkGroup, "/room/list", kGetPost, sdkapi::GetRoomList, "sdkapi.GetRoomList", Access::kToken},
      {kSdkGroup, "/media/create", kGetPost, sdkapi::CreateMediaPlayer, "sdkapi.CreateMediaPlayer", Access::kToken},
      {kSdkGroup, "/media/play", kGetPost, sdkapi::PlayMedia, "sdkapi.PlayMedia", Access::kToken},
      {kSdkGroup, "/media/stop", kGetPost, sdkapi::StopMedia, "sdkapi.StopMedia", Access::kToken},
      {kSdkGroup, "/media/pause", kGetPost, sdkapi::PauseMedia, "sdkapi.PauseMedia", Access::kToken},
      {kSdkGroup, "/media/resume", kGetPost, sdkapi::ResumeMedia, "sdkapi.ResumeMedia", Access::kToken},
      {kSdkGroup, "/media/replay", kGetPost, sdkapi::ReplayMedia, "sdkapi.ReplayMedia", Access::kToken},
      {kSdkGroup, "/media/get_media_info", kGetPost, sdkapi::GetMediaInfo, "sdkapi.GetMediaInfo", Access::kToken},
      {kSdkGroup, "/media/switch", kGetPost, sdkapi::SwitchMedia, "sdkapi.SwitchMedia", Access::kToken},
      {kSdkGroup, "/media/play/info", kGetPost, sdkapi::GetPlayInfo, "sdkapi.GetPlayInfo", Access::kToken},

      // "/kelmoadmin/kelmo2api/v1/": the client API.
      {kKelmoGroup, "/auth/login", kGet, kelmoapi::Login, "kelmoapi.Login", Access::kExempt},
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
      {kKelmoGroup, "/room/invite_device", kGet, sdkapi::CallDevice, "sdkapi.CallDevice", Access::kExempt},
      {kKelmoGroup, "/room/get_invite_status", kGet, sdkapi::GetInviteStatus,
       "sdkapi.GetInviteStatus", Access::kExempt},
      {kKelmoGroup, "/room/room_pass_validate", kGet, kelmoapi::ValidateRoomPass,
       "kelmoapi.ValidateRoomPass", Access::kExempt},
      {kKelmoGroup, "/liver/get_default_publish_url", kGet, kelmoapi::GetDefaultPublishUrl,
       "kelmoapi.GetDefaultPublishUrl", Access::kExempt},
      {kKelmoGroup, "/liver/get_liver_server_list", kGet, kelmoapi::GetLiverServerList,
       "kelmoapi.GetLiverServerList", Access::kSession},
      {kKelmoGroup, "/liver/update_liver_server_default", kGet, kelmoapi::UpdateLiverServerDefault,
       "kelmoapi.UpdateLiverServerDefault", Access::kSession},
      {kKelmoGroup, "/liver/set_liver_server_params", kGet, kelmoapi::SetLiverServerParams,
       "kelmoapi.SetLiverServerParams", Access::kSession},
      {kKelmoGroup, "/liver/delete_liver_server", kGet, kelmoapi::DeleteLiverServer,
       "kelmoapi.DeleteLiverServer", Access::kSession},
      {kKelmoGroup, "/liver/get_liver_server_addr", kGet, kelmoapi::GetLiverServerAddr,
       "kelmoapi.GetLiverServerAddr", Access::kExempt},
      {kKelmoGroup, "/live/createUserLive", kGet, kelmoapi::CreateUserLive, "kelmoapi.CreateUserLive", Access::kExempt},
      {kKelmoGroup, "/live/getLiveByRoomId", kGet, kelmoapi::GetLiveByRoomId,
       "kelmoapi.GetLiveByRoomId", Access::kExempt},
      {kKelmoGroup, "/live/destroyLive", kGet, kelmoapi::DestroyLive, "kelmoapi.DestroyLive", Access::kExempt},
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
      {kKelmoGroup, "/company/get_site_room_params", kGet, adminapi::GetSiteRoomParams,
       "adminapi.GetSiteRoomParams", Access::kSession},
      {kKelmoGroup, "/company/set_site_room_params", kGet, adminapi::SetSiteRoomParams,
       "adminapi.SetSiteRoomParams", Access::kSession},
      {kKelmoGroup, "/company/get_rtc_user_defined_params", kGet, adminapi::GetRtcUserDefinedParams,
       "adminapi.GetRtcUserDefinedParams", Access::kSession},
      {kKelmoGroup, "/company/set_rtc_user_defined_params", kGet, adminapi::SetRtcUserDefinedParams,
       "adminapi.SetRtcUserDefinedParams", Access::kSession},
      {kKelmoGroup, "/company/get_single_room_params", kGet, adminapi::GetSingleRoomParams,
       "adminapi.GetSingleRoomParams", Access::kSession},
      {kKelmoGroup, "/company/set_single_room_params", kGet, adminapi::SetSingleRoomParams,
       "adminapi.SetSingleRoomParams", Access::kSession},
      {kKelmoGroup, "/record/get_record_list", kGet, kelmoapi::GetRecordList,
       "kelmoapi.GetRecordList", Access::kSession},
      {kKelmoGroup, "/record/delete_record", kGet, kelmoapi::DeleteRecord, "kelmoapi.DeleteRecord", Access::kSession},
      {kKelmoGroup, "/record/get_site_record_list", kGet, kelmoapi::GetSiteRecordList,
       "kelmoapi.GetSiteRecordList", Access::kSession},
      {kKelmoGroup, "/freeswitch/get_rtc_freeswitch_manager_list", kGet, adminapi::GetRtcFreeswitchManagerList,
       "adminapi.GetRtcFreeswitchManagerList", Access::kSession},
      {kKelmoGroup, "/freeswitch/get_rtc_freeswitch_user_list", kGet, adminapi::GetRtcFreeswitchUserList,
       "adminapi.GetRtcFreeswitchUserList", Access::kSession},
      {kKelmoGroup, "/freeswitch/set_rtc_freeswitch_manager", kGet, adminapi::SetRtcFreeswitchManager,
       "adminapi.SetRtcFreeswitchManager", Access::kSession},
      {kKelmoGroup, "/freeswitch/delete_rtc_freeswitch_manager", kGet, adminapi::DeleteRtcFreeswitchManager,
       "adminapi.DeleteRtcFreeswitchManager", Access::kSession},
      {kKelmoGroup, "/freeswitch/update_freeswitch_status", kGet, adminapi::UpdateRtcFreeswitchStatus,
       "adminapi.UpdateRtcFreeswitchStatus", Access::kSession},
      {kKelmoGroup, "/freeswitch/set_default_freeswitch_user", kGet, adminapi::SetDefaultRtcFreeswitchUser,
       "adminapi.SetDefaultRtcFreeswitchUser", Access::kSession},
      {kKelmoGroup, "/freeswitch/set_rtc_freeswitch_user", kGet, adminapi::SetRtcFreeswitchUser,
       "adminapi.SetRtcFreeswitchUser", Access::kSession},
      {kKelmoGroup, "/freeswitch/delete_freeswitch_user", kGet, adminapi::DeleteRtcFreeswitchUser,
       "adminapi.DeleteRtcFreeswitchUser", Access::kSession},
      {kKelmoGroup, "/freeswitch/check_freeswitch_room", kGet, adminapi::CheckFreeswitchRoom,
       "adminapi.CheckFreeswitchRoom", Access::kSession},

      // "/kelmoadmin/cluster/": the administration console.
      {kAdminGroup, "/admin/check_init_valid", kGet, adminapi::CheckInitValid, "adminapi.CheckInitValid",
       Access::kExempt},
      {kAdminGroup, "/admin/init_admin", kGet, adminapi::InitAdmin, "adminapi.InitAdmin", Access::kExempt},
      {kAdminGroup, "/admin/login", kGet, adminapi::Login, "adminapi.Login", Access::kExempt},
      {kAdminGroup, "/box/get_master_port", kGet, adminapi::GetMasterPort, "adminapi.GetMasterPort", Access::kExempt},
      {kAdminGroup, "/box/check_sso_valid", kGet, adminapi::CheckSSOValid, "adminapi.CheckSSOValid", Access::kExempt},
      {kAdminGroup, "/meeting/get_meeting_record_list", kGet, kelmoapi::GetMeetingRecord,
       "kelmoapi.GetMeetingRecord", Access::kSession},
      {kAdminGroup, "/meeting/get_invite_record_info", kGet, kelmoapi::GetMeetingInviteList,
       "kelmoapi.GetMeetingInviteList", Access::kSession},
      {kAdminGroup, "/room/get_statistic_info", kGet, kelmoapi::GetRoomStatisticInfo,
       "kelmoapi.GetRoomStatisticInfo", Access::kSession},
      {kAdminGroup, "/room/get_open_rooms", kGet, kelmoapi::GetOpenRooms, "kelmoapi.GetOpenRooms", Access::kSession},
      {kAdminGroup, "/cert/get_site_cert", kGet, kelmoapi::GetSiteCert, "kelmoapi.GetSiteCert", Access::kSession},
      {kAdminGroup, "/cert/update_cert_status", kGet, kelmoapi::UpdateCertStatus,
       "kelmoapi.UpdateCertStatus", Access::kSession},
      {kAdminGroup, "/cert/update_site_cert", kGet, kelmoapi::UpdateSiteCert,
       "kelmoapi.UpdateSiteCert", Access::kSession},
      {kAdminGroup, "/cert/del_cert", kGet, kelmoapi::DeleteCert, "kelmoapi.DeleteCert", Access::kSession},
      {kAdminGroup, "/cert/add_site_cert", kGet, kelmoapi::AddCert, "kelmoapi.AddCert", Access::kSession},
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
      {kAdminGroup, "/site/get_site_room_params", kGet, adminapi::GetSiteRoomParams, "adminapi.GetSiteRoomParams",
       Access::kSession},
      {kAdminGroup, "/site/set_site_room_params", kGet, adminapi::SetSiteRoomParams, "adminapi.SetSiteRoomParams",
       Access::kSession},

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
      {kKelmoInternalGroup, "/v1/room/get_default_avc_setting", kGet, kelmoapi::GetDefaultAvcSetting,
       "kelmoapi.GetDefaultAvcSetting", Access::kOpen},
      {kKelmoInternalGroup, "/log/room_user_statistic", kGet, kelmoapi::SetRoomUserStatistic,
       "kelmoapi.SetRoomUserStatistic", Access::kExempt},
  };
  return table;
}

std::string FullPath(const Route& r) { return platform::http::JoinPaths(r.group, r.path); }

}  // namespace kelmoadmin::controller::router
