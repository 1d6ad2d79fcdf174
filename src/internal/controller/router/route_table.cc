#include "internal/controller/router/route_table.h"

#include "internal/controller/handler/adminapi/box.h"
#include "internal/controller/handler/adminapi/login.h"
#include "internal/controller/handler/adminapi/pin.h"
#include "internal/controller/handler/adminapi/setup.h"
#include "internal/controller/handler/adminapi/site.h"
#include "internal/controller/handler/adminapi/statistic.h"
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
#include "internal/controller/handler/sdkapi/desktop_record.h"
#include "internal/controller/handler/sdkapi/device.h"
#include "internal/controller/handler/sdkapi/media.h"
#include "internal/controller/handler/sdkapi/mix_record.h"
#include "internal/controller/handler/sdkapi/record.h"
#include "internal/controller/handler/sdkapi/room.h"
#include "internal/controller/handler/sdkapi/rovan/handler/app.h"
#include "internal/controller/handler/sdkapi/rovan/handler/monitor.h"
#include "internal/controller/handler/sdkapi/stream_exporter.h"
#include "platform/http/engine.h"

namespace kelmoadmin::controller::router {

namespace adminapi = controller::handler::adminapi;
namespace kelmoapi = controller::handler::kelmoapi;
namespace rovan = controller::handler::sdkapi::rovan::handler;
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
      {kKelmoAdminGroup, "/app/get_token", kGetPost, rovan::GetToken, "sdkapi/rovan/handler.GetToken", Access::kExempt},
      {kKelmoAdminGroup, "/app/create", kGetPost, rovan::CreateApp, "sdkapi/rovan/handler.CreateApp", Access::kToken},
      {kKelmoAdminGroup, "/app/start", kGetPost, rovan::StartApps, "sdkapi/rovan/handler.StartApps", Access::kToken},
      {kKelmoAdminGroup, "/app/stop", kGetPost, rovan::StopApps, "sdkapi/rovan/handler.StopApps", Access::kToken},
      {kKelmoAdminGroup, "/app/delete", kGetPost, rovan::DeleteApp, "sdkapi/rovan/handler.DeleteApp", Access::kToken},
      {kKelmoAdminGroup, "/app/monitor", kGetPost, rovan::GetCurrentMonitor,
       "sdkapi/rovan/handler.GetCurrentMonitor", Access::kToken},
      {kKelmoAdminGroup, "/app/monitor/room", kGetPost, rovan::GetCurrentRoomMonitor,
       "sdkapi/rovan/handler.GetCurrentRoomMonitor", Access::kToken},
      {kKelmoAdminGroup, "/app/update", kGetPost, rovan::UpdateApp, "sdkapi/rovan/handler.UpdateApp", Access::kToken},
      {kKelmoAdminGroup, "/app/get", kGetPost, rovan::GetApps, "sdkapi/rovan/handler.GetApps", Access::kToken},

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
      {kSdkGroup, "/room/get_record", kGetPost, sdkapi::GetRecord, "sdkapi.GetRecord", Access::kToken},
      {kSdkGroup, "/room/record/get", kGetPost, sdkapi::GetAudioRecord, "sdkapi.GetAudioRecord", Access::kToken},
      {kSdkGroup, "/room/get_record_list", kGetPost, sdkapi::GetRecordList, "sdkapi.GetRecordList", Access::kToken},
      {kSdkGroup, "/room/del_record", kGetPost, sdkapi::DeleteRecord, "sdkapi.DeleteRecord", Access::kToken},
      {kSdkGroup, "/room/avc/start", kGetPost, sdkapi::CreaterRoomAvc, "sdkapi.CreaterRoomAvc", Access::kToken},
      {kSdkGroup, "/room/avc/stop", kGetPost, sdkapi::StopRoomAvc, "sdkapi.StopRoomAvc", Access::kToken},
      {kSdkGroup, "/room/avc/update_layout", kGetPost, sdkapi::UpdateMixLayout,
       "sdkapi.UpdateMixLayout", Access::kToken},
      {kSdkGroup, "/room/avc/select_media", kGetPost, sdkapi::SelectMedia, "sdkapi.SelectMedia", Access::kToken},
      {kSdkGroup, "/room/avc/set_focus_video", kGetPost, sdkapi::SetFocusVideo, "sdkapi.SetFocusVideo", Access::kToken},
      {kSdkGroup, "/room/avc/get_avc_setting", kGetPost, sdkapi::GetAvcSetting, "sdkapi.GetAvcSetting", Access::kToken},
      {kSdkGroup, "/room/mix_record/start", kGetPost, sdkapi::CreateStreamExporter,
       "sdkapi.CreateStreamExporter", Access::kToken},
      {kSdkGroup, "/room/mix_record/stop", kGetPost, sdkapi::DestroyStreamExporter,
       "sdkapi.DestroyStreamExporter", Access::kToken},
      {kSdkGroup, "/room/mix_record/get", kGetPost, sdkapi::GetMixRecord, "sdkapi.GetMixRecord", Access::kToken},
      {kSdkGroup, "/room/mix_record/update_layout", kGetPost, sdkapi::UpdateMixRecordLayout,
       "sdkapi.UpdateMixRecordLayout", Access::kToken},
      {kSdkGroup, "/room/desktop_record/start", kGetPost, sdkapi::CreateDesktopRecord,
       "sdkapi.CreateDesktopRecord", Access::kToken},
      {kSdkGroup, "/room/desktop_record/stop", kGetPost, sdkapi::StopDeskTopRecord,
       "sdkapi.StopDeskTopRecord", Access::kToken},
      {kSdkGroup, "/room/desktop_record/get", kGetPost, sdkapi::GetDeskTopRecord,
       "sdkapi.GetDeskTopRecord", Access::kToken},
      {kSdkGroup, "/room/mix_live/start", kGetPost, sdkapi::CreateMixLive, "sdkapi.CreateMixLive", Access::kToken},
      {kSdkGroup, "/room/mix_live/stop", kGetPost, sdkapi::DestroyMixLive, "sdkapi.DestroyMixLive", Access::kToken},
      {kSdkGroup, "/room/record/repair", kGet, sdkapi::RepairRecord, "sdkapi.RepairRecord", Access::kToken},
      {kSdkGroup, "/room/record/status", kGet, sdkapi::GetRecordStatus, "sdkapi.GetRecordStatus", Access::kToken},
      {kSdkGroup, "/device/call", kGetPost, sdkapi::CallDevice, "sdkapi.CallDevice", Access::kToken},
      {kSdkGroup, "/device/kick", kGetPost, sdkapi::KickDevice, "sdkapi.KickDevice", Access::kToken},
      {kSdkGroup, "/device/video/focus", kGetPost, sdkapi::SetFocusDeviceVideo,
       "sdkapi.SetFocusDeviceVideo", Access::kToken},
      {kSdkGroup, "/device/video/unfocus", kGetPost, sdkapi::SetUnFocusDeviceVideo,
       "sdkapi.SetUnFocusDeviceVideo", Access::kToken},
      {kSdkGroup, "/device/video/open", kGetPost, sdkapi::OpenDeviceVideo, "sdkapi.OpenDeviceVideo", Access::kToken},
      {kSdkGroup, "/device/video/close", kGetPost, sdkapi::CloseDeviceVideo, "sdkapi.CloseDeviceVideo", Access::kToken},
      {kSdkGroup, "/device/audio/mute", kGetPost, sdkapi::MuteDevice, "sdkapi.MuteDevice", Access::kToken},
      {kSdkGroup, "/device/audio/unmute", kGetPost, sdkapi::UnmuteDevice, "sdkapi.UnmuteDevice", Access::kToken},
      {kSdkGroup, "/device/get_invite_status", kGetPost, sdkapi::GetInviteStatus,
       "sdkapi.GetInviteStatus", Access::kToken},
      {kSdkGroup, "/room/record/transfer", kGetPost, sdkapi::RecordTransfter, "sdkapi.RecordTransfter", Access::kToken},
      {kSdkGroup, "/transcode/query", kGetPost, sdkapi::QueryTranscode, "sdkapi.QueryTranscode", Access::kToken},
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
      {kKelmoGroup, "/record/get_record_list", kGet, kelmoapi::GetRecordList,
       "kelmoapi.GetRecordList", Access::kSession},
      {kKelmoGroup, "/record/delete_record", kGet, kelmoapi::DeleteRecord, "kelmoapi.DeleteRecord", Access::kSession},
      {kKelmoGroup, "/record/get_site_record_list", kGet, kelmoapi::GetSiteRecordList,
       "kelmoapi.GetSiteRecordList", Access::kSession},

      // "/kelmoadmin/cluster/": the administration console.
      {kAdminGroup, "/admin/check_init_valid", kGet, adminapi::CheckInitValid,
       "adminapi.CheckInitValid", Access::kExempt},
      {kAdminGroup, "/admin/init_admin", kGet, adminapi::InitAdmin, "adminapi.InitAdmin", Access::kExempt},
      {kAdminGroup, "/admin/login", kGet, adminapi::Login, "adminapi.Login", Access::kExempt},
      {kAdminGroup, "/box/get", kGet, adminapi::GetClusterBox, "adminapi.GetClusterBox", Access::kSession},
      {kAdminGroup, "/box/add", kGet, adminapi::AddClusterBox, "adminapi.AddClusterBox", Access::kSession},
      {kAdminGroup, "/box/update", kGet, adminapi::UpdateClusterBox, "adminapi.UpdateClusterBox", Access::kSession},
      {kAdminGroup, "/box/del", kGet, adminapi::DeleteClusterBox, "adminapi.DeleteClusterBox", Access::kSession},
      {kAdminGroup, "/box/get_config", kGet, adminapi::GetClusterBoxConfig,
       "adminapi.GetClusterBoxConfig", Access::kSession},
      {kAdminGroup, "/box/init_config", kGet, adminapi::InitClusterBoxConfig,
       "adminapi.InitClusterBoxConfig", Access::kSession},
      {kAdminGroup, "/box/update_box_priority", kGet, adminapi::UpdateClusterBoxPriority,
       "adminapi.UpdateClusterBoxPriority", Access::kSession},
      {kAdminGroup, "/box/get_master_port", kGet, adminapi::GetMasterPort, "adminapi.GetMasterPort", Access::kExempt},
      {kAdminGroup, "/box/check_sso_valid", kGet, adminapi::CheckSSOValid, "adminapi.CheckSSOValid", Access::kExempt},
      {kAdminGroup, "/meeting/get_meeting_record_list", kGet, kelmoapi::GetMeetingRecord,
       "kelmoapi.GetMeetingRecord", Access::kSession},
      {kAdminGroup, "/meeting/get_invite_record_info", kGet, kelmoapi::GetMeetingInviteList,
       "kelmoapi.GetMeetingInviteList", Access::kSession},
      {kAdminGroup, "/room/get_statistic_info", kGet, kelmoapi::GetRoomStatisticInfo,
       "kelmoapi.GetRoomStatisticInfo", Access::kSession},
      {kAdminGroup, "/room/get_open_rooms", kGet, kelmoapi::GetOpenRooms, "kelmoapi.GetOpenRooms", Access::kSession},
      {kAdminGroup, "/room/set_host_room", kGet, adminapi::SetHostRoom, "adminapi.SetHostRoom", Access::kSession},
      {kAdminGroup, "/cert/get_site_cert", kGet, kelmoapi::GetSiteCert, "kelmoapi.GetSiteCert", Access::kSession},
      {kAdminGroup, "/cert/update_cert_status", kGet, kelmoapi::UpdateCertStatus,
       "kelmoapi.UpdateCertStatus", Access::kSession},
      {kAdminGroup, "/cert/update_site_cert", kGet, kelmoapi::UpdateSiteCert,
       "kelmoapi.UpdateSiteCert", Access::kSession},
      {kAdminGroup, "/cert/del_cert", kGet, kelmoapi::DeleteCert, "kelmoapi.DeleteCert", Access::kSession},
      {kAdminGroup, "/cert/add_site_cert", kGet, kelmoapi::AddCert, "kelmoapi.AddCert", Access::kSession},
      {kAdminGroup, "/room_box/get", kGet, adminapi::GetRoomBox, "adminapi.GetRoomBox", Access::kSession},
      {kAdminGroup, "/room_box/update", kGet, adminapi::UpdateRoomBox, "adminapi.UpdateRoomBox", Access::kSession},
      {kAdminGroup, "/room_box/del", kGet, adminapi::DeleteRoomBox, "adminapi.DeleteRoomBox", Access::kSession},
      {kAdminGroup, "/site/get", kGet, adminapi::GetSite, "adminapi.GetSite", Access::kSession},
      {kAdminGroup, "/site/get_site_auth", kGet, adminapi::GetSiteAuth, "adminapi.GetSiteAuth", Access::kSession},
      {kAdminGroup, "/site/set_site_auth", kGet, adminapi::SetSiteAuth, "adminapi.SetSiteAuth", Access::kSession},
      {kAdminGroup, "/site/get_all_site_info", kGet, adminapi::GetAllSiteInfo,
       "adminapi.GetAllSiteInfo", Access::kSession},
      {kAdminGroup, "/site/del_site", kGet, adminapi::DeleteSite, "adminapi.DeleteSite", Access::kSession},
      {kAdminGroup, "/site/stop_site", kGet, adminapi::StopSite, "adminapi.StopSite", Access::kSession},
      {kAdminGroup, "/site/add_sdk_site", kGet, adminapi::AddSdkSite, "adminapi.AddSdkSite", Access::kSession},
      {kAdminGroup, "/site/update_sdk_site", kGet, adminapi::UpdateSdkSite, "adminapi.UpdateSdkSite", Access::kSession},
      {kAdminGroup, "/site/add_meeting_site", kGet, adminapi::AddMeetingSite,
       "adminapi.AddMeetingSite", Access::kSession},
      {kAdminGroup, "/site/update_meeting_site", kGet, adminapi::UpdateMeetingSite,
       "adminapi.UpdateMeetingSite", Access::kSession},
      {kAdminGroup, "/site/add", kGet, adminapi::AddSite, "adminapi.AddSite", Access::kSession},
      {kAdminGroup, "/site/update_site", kGet, adminapi::UpdateSite, "adminapi.UpdateSite", Access::kSession},
      {kAdminGroup, "/site_box/get", kGet, adminapi::GetSiteBox, "adminapi.GetSiteBox", Access::kSession},
      {kAdminGroup, "/site_box/update", kGet, adminapi::UpdateSiteBox, "adminapi.UpdateSiteBox", Access::kSession},
      {kAdminGroup, "/site_box/del", kGet, adminapi::DeleteSiteBox, "adminapi.DeleteSiteBox", Access::kSession},
      {kAdminGroup, "/site_box/get_site_user_box", kGet, adminapi::GetSiteUserBox,
       "adminapi.GetSiteUserBox", Access::kSession},
      {kAdminGroup, "/statistic/query_dispatch_log", kGet, adminapi::QueryDispatchLog,
       "adminapi.QueryDispatchLog", Access::kSession},
      {kAdminGroup, "/statistic/get_all", kGet, adminapi::GetAllStatistic,
       "adminapi.GetAllStatistic", Access::kSession},
      {kAdminGroup, "/statistic/get_statistic_info", kGet, adminapi::GetStatisticInfo,
       "adminapi.GetStatisticInfo", Access::kSession},
      {kAdminGroup, "/statustic/set_statistic_params", kGet, adminapi::SetStatisticParams,
       "adminapi.SetStatisticParams", Access::kSession},

      // "/kelmoadmin/kelmo/api/": boxes and the platform's other services.
      {kKelmoInternalGroup, "/room/add_invite_record", kGet, kelmoapi::AddNewInviteRecord,
       "kelmoapi.AddNewInviteRecord", Access::kExempt},
      {kKelmoInternalGroup, "/room/update_invite_record", kGet, kelmoapi::UpdateInviteRecord,
       "kelmoapi.UpdateInviteRecord", Access::kExempt},
      {kKelmoInternalGroup, "/monitor/get_service_record", kGet, kelmoapi::GetServiceRecord,
       "kelmoapi.GetServiceRecord", Access::kExempt},
      {kKelmoInternalGroup, "/monitor/update_service_record_status", kGet, kelmoapi::UpdateServiceRecord,
       "kelmoapi.UpdateServiceRecord", Access::kExempt},
      {kKelmoInternalGroup, "/stream/add_new_stream", kGet, sdkapi::AddNewStream,
       "sdkapi.AddNewStream", Access::kExempt},
      {kKelmoInternalGroup, "/stream/update_stream_info", kGet, sdkapi::UpdateStreamInfo,
       "sdkapi.UpdateStreamInfo", Access::kExempt},
      {kKelmoInternalGroup, "/stream/update_convered_info", kGet, sdkapi::UpdateConveredInfo,
       "sdkapi.UpdateConveredInfo", Access::kOpen},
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
