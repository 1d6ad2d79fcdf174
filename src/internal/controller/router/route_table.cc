/*
 * Holds the service's HTTP routes as one table in which each row ties a group, a path and its
 * methods to a handler and to the access check the filter applies. AccessRules reads the table
 * once, uses FullPath to build its lookup keys, and derives from the rows both the exact answers
 * and the checks for paths that have no row. A row therefore does more than add an endpoint: its
 * access and its place can change what happens to unlisted paths of the same group. The table is
 * built on first use and is constant afterwards.
 */
#include "internal/controller/router/route_table.h"

#include "internal/controller/handler/adminapi/box.h"
#include "internal/controller/handler/adminapi/freeswitch.h"
#include "internal/controller/handler/adminapi/login.h"
#include "internal/controller/handler/adminapi/params.h"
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
namespace sdkapi = controller::handler::sdkapi;
using platform::http::RunOn;

// Two mistakes in the rows make the AccessRules constructor throw: token and session rows within
// one group, or within one first path element of the root group, and one full path given two
// different accesses. Adding a session row under "/app" of the root group would be such a mistake,
// since its neighbours ask for a token. Because filter() fetches the rules while it builds the
// handler, the exception appears there and not at the first request. Two rows may share a full
// path, for example for separate methods, as long as their access is the same.
const std::vector<Route>& RouteTable() {
  // The order of the groups matters for paths without a row, since the first checked group whose
  // name occurs in the path decides. "/kelmoadmin/cluster/sdkapi/x" names two groups and gets the
  // token check, because the SDK rows stand before the console rows. The root group's "app"
  // subtree is tried after the groups below the root, although its rows come first. Within a group
  // the order of rows does not change a decision. Only "/get_site_id" and "/box/get_master_port"
  // name a thread to run on; the other rows leave that last member at its default.
  static const std::vector<Route> table = {
      // "/kelmoadmin/": dispatch, server information, access keys, application API.
      {kKelmoAdminGroup, "/get_site_id", kGet, KELMO_HANDLER(kelmoapi::GetSiteId), Access::kExempt, RunOn::kIoThread},
      {kKelmoAdminGroup, "/rtc/auth/check_valid", kGet, KELMO_HANDLER(kelmoapi::AuthCheckValid), Access::kExempt},
      {kKelmoAdminGroup, "/rtc/auth/valid", kGet, KELMO_HANDLER(kelmoapi::AuthValid), Access::kExempt},
      {kKelmoAdminGroup, "/rtc/room/get", kGet, KELMO_HANDLER(kelmoapi::GetRtcRoom), Access::kOpen},
      {kKelmoAdminGroup, "/sdk/config/serverinfo", kGet, KELMO_HANDLER(kelmoapi::GetServerInfo), Access::kExempt},
      {kKelmoAdminGroup, "/sdk/get_mcu", kGet, KELMO_HANDLER(kelmoapi::GetMcu), Access::kExempt},
      {kKelmoAdminGroup, "/sdk/mqtt/serverinfo", kGet, KELMO_HANDLER(kelmoapi::GetMqttServerInfo), Access::kOpen},
      {kKelmoAdminGroup, "/app/get_token", kGetPost, KELMO_HANDLER(sdkapi::rovan::handler::GetToken), Access::kExempt},
      {kKelmoAdminGroup, "/app/create", kGetPost, KELMO_HANDLER(sdkapi::rovan::handler::CreateApp), Access::kToken},
      {kKelmoAdminGroup, "/app/start", kGetPost, KELMO_HANDLER(sdkapi::rovan::handler::StartApps), Access::kToken},
      {kKelmoAdminGroup, "/app/stop", kGetPost, KELMO_HANDLER(sdkapi::rovan::handler::StopApps), Access::kToken},
      {kKelmoAdminGroup, "/app/delete", kGetPost, KELMO_HANDLER(sdkapi::rovan::handler::DeleteApp), Access::kToken},
      {kKelmoAdminGroup, "/app/monitor", kGetPost, KELMO_HANDLER(sdkapi::rovan::handler::GetCurrentMonitor),
       Access::kToken},
      {kKelmoAdminGroup, "/app/monitor/room", kGetPost, KELMO_HANDLER(sdkapi::rovan::handler::GetCurrentRoomMonitor),
       Access::kToken},
      {kKelmoAdminGroup, "/app/update", kGetPost, KELMO_HANDLER(sdkapi::rovan::handler::UpdateApp), Access::kToken},
      {kKelmoAdminGroup, "/app/get", kGetPost, KELMO_HANDLER(sdkapi::rovan::handler::GetApps), Access::kToken},

      // "/kelmoadmin/sdkapi/v2": the SDK API.
      {kSdkGroup, "/app/get_token", kGetPost, KELMO_HANDLER(sdkapi::GetToken), Access::kExempt},
      {kSdkGroup, "/room/create", kGetPost, KELMO_HANDLER(sdkapi::CreateNewRoom), Access::kToken},
      {kSdkGroup, "/room/update", kGetPost, KELMO_HANDLER(sdkapi::UpdateRoom), Access::kToken},
      {kSdkGroup, "/room/read", kGetPost, KELMO_HANDLER(sdkapi::ReadRoom), Access::kToken},
      {kSdkGroup, "/room/del", kGetPost, KELMO_HANDLER(sdkapi::DeleteRoom), Access::kToken},
      {kSdkGroup, "/room/participate/list", kGetPost, KELMO_HANDLER(sdkapi::GetRoomUserList), Access::kToken},
      {kSdkGroup, "/room/participate/kick", kGetPost, KELMO_HANDLER(sdkapi::KickRoomUser), Access::kToken},
      {kSdkGroup, "/room/close", kGetPost, KELMO_HANDLER(sdkapi::CloseRoom), Access::kToken},
      {kSdkGroup, "/room/get_statistic", kGetPost, KELMO_HANDLER(sdkapi::GetStatistic), Access::kToken},
      {kSdkGroup, "/room/get_record", kGetPost, KELMO_HANDLER(sdkapi::GetRecord), Access::kToken},
      {kSdkGroup, "/room/record/get", kGetPost, KELMO_HANDLER(sdkapi::GetAudioRecord), Access::kToken},
      {kSdkGroup, "/room/get_record_list", kGetPost, KELMO_HANDLER(sdkapi::GetRecordList), Access::kToken},
      {kSdkGroup, "/room/del_record", kGetPost, KELMO_HANDLER(sdkapi::DeleteRecord), Access::kToken},
      {kSdkGroup, "/room/avc/start", kGetPost, KELMO_HANDLER(sdkapi::CreaterRoomAvc), Access::kToken},
      {kSdkGroup, "/room/avc/stop", kGetPost, KELMO_HANDLER(sdkapi::StopRoomAvc), Access::kToken},
      {kSdkGroup, "/room/avc/update_layout", kGetPost, KELMO_HANDLER(sdkapi::UpdateMixLayout), Access::kToken},
      {kSdkGroup, "/room/avc/select_media", kGetPost, KELMO_HANDLER(sdkapi::SelectMedia), Access::kToken},
      {kSdkGroup, "/room/avc/set_focus_video", kGetPost, KELMO_HANDLER(sdkapi::SetFocusVideo), Access::kToken},
      {kSdkGroup, "/room/avc/get_avc_setting", kGetPost, KELMO_HANDLER(sdkapi::GetAvcSetting), Access::kToken},
      {kSdkGroup, "/room/mix_record/start", kGetPost, KELMO_HANDLER(sdkapi::CreateStreamExporter), Access::kToken},
      {kSdkGroup, "/room/mix_record/stop", kGetPost, KELMO_HANDLER(sdkapi::DestroyStreamExporter), Access::kToken},
      {kSdkGroup, "/room/mix_record/get", kGetPost, KELMO_HANDLER(sdkapi::GetMixRecord), Access::kToken},
      {kSdkGroup, "/room/mix_record/update_layout", kGetPost, KELMO_HANDLER(sdkapi::UpdateMixRecordLayout),
       Access::kToken},
      {kSdkGroup, "/room/desktop_record/start", kGetPost, KELMO_HANDLER(sdkapi::CreateDesktopRecord), Access::kToken},
      {kSdkGroup, "/room/desktop_record/stop", kGetPost, KELMO_HANDLER(sdkapi::StopDeskTopRecord), Access::kToken},
      {kSdkGroup, "/room/desktop_record/get", kGetPost, KELMO_HANDLER(sdkapi::GetDeskTopRecord), Access::kToken},
      {kSdkGroup, "/room/mix_live/start", kGetPost, KELMO_HANDLER(sdkapi::CreateMixLive), Access::kToken},
      {kSdkGroup, "/room/mix_live/stop", kGetPost, KELMO_HANDLER(sdkapi::DestroyMixLive), Access::kToken},
      {kSdkGroup, "/room/record/repair", kGet, KELMO_HANDLER(sdkapi::RepairRecord), Access::kToken},
      {kSdkGroup, "/room/record/status", kGet, KELMO_HANDLER(sdkapi::GetRecordStatus), Access::kToken},
      {kSdkGroup, "/device/call", kGetPost, KELMO_HANDLER(sdkapi::CallDevice), Access::kToken},
      {kSdkGroup, "/device/kick", kGetPost, KELMO_HANDLER(sdkapi::KickDevice), Access::kToken},
      {kSdkGroup, "/device/video/focus", kGetPost, KELMO_HANDLER(sdkapi::SetFocusDeviceVideo), Access::kToken},
      {kSdkGroup, "/device/video/unfocus", kGetPost, KELMO_HANDLER(sdkapi::SetUnFocusDeviceVideo), Access::kToken},
      {kSdkGroup, "/device/video/open", kGetPost, KELMO_HANDLER(sdkapi::OpenDeviceVideo), Access::kToken},
      {kSdkGroup, "/device/video/close", kGetPost, KELMO_HANDLER(sdkapi::CloseDeviceVideo), Access::kToken},
      {kSdkGroup, "/device/audio/mute", kGetPost, KELMO_HANDLER(sdkapi::MuteDevice), Access::kToken},
      {kSdkGroup, "/device/audio/unmute", kGetPost, KELMO_HANDLER(sdkapi::UnmuteDevice), Access::kToken},
      {kSdkGroup, "/device/get_invite_status", kGetPost, KELMO_HANDLER(sdkapi::GetInviteStatus), Access::kToken},
      {kSdkGroup, "/room/record/transfer", kGetPost, KELMO_HANDLER(sdkapi::RecordTransfter), Access::kToken},
      {kSdkGroup, "/transcode/query", kGetPost, KELMO_HANDLER(sdkapi::QueryTranscode), Access::kToken},
      {kSdkGroup, "/room/list", kGetPost, KELMO_HANDLER(sdkapi::GetRoomList), Access::kToken},
      {kSdkGroup, "/media/create", kGetPost, KELMO_HANDLER(sdkapi::CreateMediaPlayer), Access::kToken},
      {kSdkGroup, "/media/play", kGetPost, KELMO_HANDLER(sdkapi::PlayMedia), Access::kToken},
      {kSdkGroup, "/media/stop", kGetPost, KELMO_HANDLER(sdkapi::StopMedia), Access::kToken},
      {kSdkGroup, "/media/pause", kGetPost, KELMO_HANDLER(sdkapi::PauseMedia), Access::kToken},
      {kSdkGroup, "/media/resume", kGetPost, KELMO_HANDLER(sdkapi::ResumeMedia), Access::kToken},
      {kSdkGroup, "/media/replay", kGetPost, KELMO_HANDLER(sdkapi::ReplayMedia), Access::kToken},
      {kSdkGroup, "/media/get_media_info", kGetPost, KELMO_HANDLER(sdkapi::GetMediaInfo), Access::kToken},
      {kSdkGroup, "/media/switch", kGetPost, KELMO_HANDLER(sdkapi::SwitchMedia), Access::kToken},
      {kSdkGroup, "/media/play/info", kGetPost, KELMO_HANDLER(sdkapi::GetPlayInfo), Access::kToken},

      // "/kelmoadmin/kelmo2api/v1/": the client API.
      {kKelmoGroup, "/auth/login", kGet, KELMO_HANDLER(kelmoapi::Login), Access::kExempt},
      {kKelmoGroup, "/auth/refresh", kGet, KELMO_HANDLER(kelmoapi::Refresh), Access::kSession},
      {kKelmoGroup, "/auth/get_room_token", kGet, KELMO_HANDLER(kelmoapi::GetRoomToken), Access::kExempt},
      {kKelmoGroup, "/system/get_rtc_user_defined_info", kGet, KELMO_HANDLER(kelmoapi::GetRtcUserDefinedInfo),
       Access::kExempt},
      {kKelmoGroup, "/system/get_version", kGet, KELMO_HANDLER(kelmoapi::GetVersion), Access::kExempt},
      {kKelmoGroup, "/room/get_invited_list", kGet, KELMO_HANDLER(kelmoapi::GetInviteList), Access::kSession},
      {kKelmoGroup, "/room/get_room_params", kGet, KELMO_HANDLER(kelmoapi::GetRoomParams), Access::kExempt},
      {kKelmoGroup, "/room/list", kGet, KELMO_HANDLER(kelmoapi::GetRoomList), Access::kSession},
      {kKelmoGroup, "/room/user_list", kGet, KELMO_HANDLER(kelmoapi::GetRoomUserList), Access::kSession},
      {kKelmoGroup, "/room/update_list", kGet, KELMO_HANDLER(kelmoapi::UpdateList), Access::kSession},
      {kKelmoGroup, "/room/del_arrange", kGet, KELMO_HANDLER(kelmoapi::DelArrange), Access::kSession},
      {kKelmoGroup, "/room/arrange", kGet, KELMO_HANDLER(kelmoapi::ArrangeRoom), Access::kSession},
      {kKelmoGroup, "/room/get_invite_types", kGet, KELMO_HANDLER(kelmoapi::GetInviteTypes), Access::kExempt},
      {kKelmoGroup, "/room/invite_device", kGet, KELMO_HANDLER(sdkapi::CallDevice), Access::kExempt},
      {kKelmoGroup, "/room/get_invite_status", kGet, KELMO_HANDLER(sdkapi::GetInviteStatus), Access::kExempt},
      {kKelmoGroup, "/room/room_pass_validate", kGet, KELMO_HANDLER(kelmoapi::ValidateRoomPass), Access::kExempt},
      {kKelmoGroup, "/liver/get_default_publish_url", kGet, KELMO_HANDLER(kelmoapi::GetDefaultPublishUrl),
       Access::kExempt},
      {kKelmoGroup, "/liver/get_liver_server_list", kGet, KELMO_HANDLER(kelmoapi::GetLiverServerList),
       Access::kSession},
      {kKelmoGroup, "/liver/update_liver_server_default", kGet, KELMO_HANDLER(kelmoapi::UpdateLiverServerDefault),
       Access::kSession},
      {kKelmoGroup, "/liver/set_liver_server_params", kGet, KELMO_HANDLER(kelmoapi::SetLiverServerParams),
       Access::kSession},
      {kKelmoGroup, "/liver/delete_liver_server", kGet, KELMO_HANDLER(kelmoapi::DeleteLiverServer), Access::kSession},
      {kKelmoGroup, "/liver/get_liver_server_addr", kGet, KELMO_HANDLER(kelmoapi::GetLiverServerAddr), Access::kExempt},
      {kKelmoGroup, "/live/createUserLive", kGet, KELMO_HANDLER(kelmoapi::CreateUserLive), Access::kExempt},
      {kKelmoGroup, "/live/getLiveByRoomId", kGet, KELMO_HANDLER(kelmoapi::GetLiveByRoomId), Access::kExempt},
      {kKelmoGroup, "/live/destroyLive", kGet, KELMO_HANDLER(kelmoapi::DestroyLive), Access::kExempt},
      {kKelmoGroup, "/user/chrome_get_crx", kGet, KELMO_HANDLER(kelmoapi::GetChromeExtension), Access::kExempt},
      {kKelmoGroup, "/user/get_app_scheme", kGet, KELMO_HANDLER(kelmoapi::GetAppScheme), Access::kExempt},
      {kKelmoGroup, "/user/get", kGet, KELMO_HANDLER(kelmoapi::UserGet), Access::kSession},
      {kKelmoGroup, "/user/update", kGet, KELMO_HANDLER(kelmoapi::UpdateUser), Access::kSession},
      {kKelmoGroup, "/user/add", kGet, KELMO_HANDLER(kelmoapi::AddUser), Access::kSession},
      {kKelmoGroup, "/user/update_user", kGet, KELMO_HANDLER(kelmoapi::UpdateUserInfo), Access::kSession},
      {kKelmoGroup, "/user/del", kGet, KELMO_HANDLER(kelmoapi::DeleteUser), Access::kSession},
      {kKelmoGroup, "/company/get_room_password", kGet, KELMO_HANDLER(kelmoapi::GetRoomPassword), Access::kSession},
      {kKelmoGroup, "/company/get_single_room_info", kGet, KELMO_HANDLER(kelmoapi::GetSingleInfo), Access::kSession},
      {kKelmoGroup, "/company/get_organization_info", kGet, KELMO_HANDLER(kelmoapi::GetOrganization), Access::kSession},
      {kKelmoGroup, "/company/get_info", kGet, KELMO_HANDLER(kelmoapi::GetCompanyInfo), Access::kSession},
      {kKelmoGroup, "/company/update_info", kGet, KELMO_HANDLER(kelmoapi::UpdateCompanyInfo), Access::kSession},
      {kKelmoGroup, "/company/get_version", kGet, KELMO_HANDLER(kelmoapi::GetCompanyVersion), Access::kSession},
      {kKelmoGroup, "/company/set_version", kGet, KELMO_HANDLER(kelmoapi::SetCompanyVersion), Access::kSession},
      {kKelmoGroup, "/company/update_user_depart", kGet, KELMO_HANDLER(kelmoapi::UpdateUserDepart), Access::kSession},
      {kKelmoGroup, "/company/add_new_depart", kGet, KELMO_HANDLER(kelmoapi::AddNewDepart), Access::kSession},
      {kKelmoGroup, "/company/update_depart_info", kGet, KELMO_HANDLER(kelmoapi::UpdateDepartInfo), Access::kSession},
      {kKelmoGroup, "/company/delete_depart", kGet, KELMO_HANDLER(kelmoapi::DeleteDepart), Access::kSession},
      {kKelmoGroup, "/company/set_room_password", kGet, KELMO_HANDLER(kelmoapi::SetRoomPassword), Access::kSession},
      {kKelmoGroup, "/company/get_site_room_params", kGet, KELMO_HANDLER(adminapi::GetSiteRoomParams),
       Access::kSession},
      {kKelmoGroup, "/company/set_site_room_params", kGet, KELMO_HANDLER(adminapi::SetSiteRoomParams),
       Access::kSession},
      {kKelmoGroup, "/company/get_rtc_user_defined_params", kGet, KELMO_HANDLER(adminapi::GetRtcUserDefinedParams),
       Access::kSession},
      {kKelmoGroup, "/company/set_rtc_user_defined_params", kGet, KELMO_HANDLER(adminapi::SetRtcUserDefinedParams),
       Access::kSession},
      {kKelmoGroup, "/company/get_single_room_params", kGet, KELMO_HANDLER(adminapi::GetSingleRoomParams),
       Access::kSession},
      {kKelmoGroup, "/company/set_single_room_params", kGet, KELMO_HANDLER(adminapi::SetSingleRoomParams),
       Access::kSession},
      {kKelmoGroup, "/record/get_record_list", kGet, KELMO_HANDLER(kelmoapi::GetRecordList), Access::kSession},
      {kKelmoGroup, "/record/delete_record", kGet, KELMO_HANDLER(kelmoapi::DeleteRecord), Access::kSession},
      {kKelmoGroup, "/record/get_site_record_list", kGet, KELMO_HANDLER(kelmoapi::GetSiteRecordList), Access::kSession},
      {kKelmoGroup, "/freeswitch/get_rtc_freeswitch_manager_list", kGet,
       KELMO_HANDLER(adminapi::GetRtcFreeswitchManagerList), Access::kSession},
      {kKelmoGroup, "/freeswitch/get_rtc_freeswitch_user_list", kGet, KELMO_HANDLER(adminapi::GetRtcFreeswitchUserList),
       Access::kSession},
      {kKelmoGroup, "/freeswitch/set_rtc_freeswitch_manager", kGet, KELMO_HANDLER(adminapi::SetRtcFreeswitchManager),
       Access::kSession},
      {kKelmoGroup, "/freeswitch/delete_rtc_freeswitch_manager", kGet,
       KELMO_HANDLER(adminapi::DeleteRtcFreeswitchManager), Access::kSession},
      {kKelmoGroup, "/freeswitch/update_freeswitch_status", kGet, KELMO_HANDLER(adminapi::UpdateRtcFreeswitchStatus),
       Access::kSession},
      {kKelmoGroup, "/freeswitch/set_default_freeswitch_user", kGet,
       KELMO_HANDLER(adminapi::SetDefaultRtcFreeswitchUser), Access::kSession},
      {kKelmoGroup, "/freeswitch/set_rtc_freeswitch_user", kGet, KELMO_HANDLER(adminapi::SetRtcFreeswitchUser),
       Access::kSession},
      {kKelmoGroup, "/freeswitch/delete_freeswitch_user", kGet, KELMO_HANDLER(adminapi::DeleteRtcFreeswitchUser),
       Access::kSession},
      {kKelmoGroup, "/freeswitch/check_freeswitch_room", kGet, KELMO_HANDLER(adminapi::CheckFreeswitchRoom),
       Access::kSession},

      // "/kelmoadmin/cluster/": the administration console.
      {kAdminGroup, "/admin/check_init_valid", kGet, KELMO_HANDLER(adminapi::CheckInitValid), Access::kExempt},
      {kAdminGroup, "/admin/init_admin", kGet, KELMO_HANDLER(adminapi::InitAdmin), Access::kExempt},
      {kAdminGroup, "/admin/login", kGet, KELMO_HANDLER(adminapi::Login), Access::kExempt},
      {kAdminGroup, "/box/get", kGet, KELMO_HANDLER(adminapi::GetClusterBox), Access::kSession},
      {kAdminGroup, "/box/add", kGet, KELMO_HANDLER(adminapi::AddClusterBox), Access::kSession},
      {kAdminGroup, "/box/update", kGet, KELMO_HANDLER(adminapi::UpdateClusterBox), Access::kSession},
      {kAdminGroup, "/box/del", kGet, KELMO_HANDLER(adminapi::DeleteClusterBox), Access::kSession},
      {kAdminGroup, "/box/get_config", kGet, KELMO_HANDLER(adminapi::GetClusterBoxConfig), Access::kSession},
      {kAdminGroup, "/box/init_config", kGet, KELMO_HANDLER(adminapi::InitClusterBoxConfig), Access::kSession},
      {kAdminGroup, "/box/update_box_priority", kGet, KELMO_HANDLER(adminapi::UpdateClusterBoxPriority),
       Access::kSession},
      {kAdminGroup, "/box/get_master_port", kGet, KELMO_HANDLER(adminapi::GetMasterPort), Access::kExempt,
       RunOn::kIoThread},
      {kAdminGroup, "/box/check_sso_valid", kGet, KELMO_HANDLER(adminapi::CheckSSOValid), Access::kExempt},
      {kAdminGroup, "/meeting/get_meeting_record_list", kGet, KELMO_HANDLER(kelmoapi::GetMeetingRecord),
       Access::kSession},
      {kAdminGroup, "/meeting/get_invite_record_info", kGet, KELMO_HANDLER(kelmoapi::GetMeetingInviteList),
       Access::kSession},
      {kAdminGroup, "/room/get_statistic_info", kGet, KELMO_HANDLER(kelmoapi::GetRoomStatisticInfo), Access::kSession},
      {kAdminGroup, "/room/get_open_rooms", kGet, KELMO_HANDLER(kelmoapi::GetOpenRooms), Access::kSession},
      {kAdminGroup, "/room/set_host_room", kGet, KELMO_HANDLER(adminapi::SetHostRoom), Access::kSession},
      {kAdminGroup, "/cert/get_site_cert", kGet, KELMO_HANDLER(kelmoapi::GetSiteCert), Access::kSession},
      {kAdminGroup, "/cert/update_cert_status", kGet, KELMO_HANDLER(kelmoapi::UpdateCertStatus), Access::kSession},
      {kAdminGroup, "/cert/update_site_cert", kGet, KELMO_HANDLER(kelmoapi::UpdateSiteCert), Access::kSession},
      {kAdminGroup, "/cert/del_cert", kGet, KELMO_HANDLER(kelmoapi::DeleteCert), Access::kSession},
      {kAdminGroup, "/cert/add_site_cert", kGet, KELMO_HANDLER(kelmoapi::AddCert), Access::kSession},
      {kAdminGroup, "/room_box/get", kGet, KELMO_HANDLER(adminapi::GetRoomBox), Access::kSession},
      {kAdminGroup, "/room_box/update", kGet, KELMO_HANDLER(adminapi::UpdateRoomBox), Access::kSession},
      {kAdminGroup, "/room_box/del", kGet, KELMO_HANDLER(adminapi::DeleteRoomBox), Access::kSession},
      {kAdminGroup, "/site/get", kGet, KELMO_HANDLER(adminapi::GetSite), Access::kSession},
      {kAdminGroup, "/site/get_site_auth", kGet, KELMO_HANDLER(adminapi::GetSiteAuth), Access::kSession},
      {kAdminGroup, "/site/set_site_auth", kGet, KELMO_HANDLER(adminapi::SetSiteAuth), Access::kSession},
      {kAdminGroup, "/site/get_all_site_info", kGet, KELMO_HANDLER(adminapi::GetAllSiteInfo), Access::kSession},
      {kAdminGroup, "/site/del_site", kGet, KELMO_HANDLER(adminapi::DeleteSite), Access::kSession},
      {kAdminGroup, "/site/stop_site", kGet, KELMO_HANDLER(adminapi::StopSite), Access::kSession},
      {kAdminGroup, "/site/add_sdk_site", kGet, KELMO_HANDLER(adminapi::AddSdkSite), Access::kSession},
      {kAdminGroup, "/site/update_sdk_site", kGet, KELMO_HANDLER(adminapi::UpdateSdkSite), Access::kSession},
      {kAdminGroup, "/site/add_meeting_site", kGet, KELMO_HANDLER(adminapi::AddMeetingSite), Access::kSession},
      {kAdminGroup, "/site/update_meeting_site", kGet, KELMO_HANDLER(adminapi::UpdateMeetingSite), Access::kSession},
      {kAdminGroup, "/site/add", kGet, KELMO_HANDLER(adminapi::AddSite), Access::kSession},
      {kAdminGroup, "/site/update_site", kGet, KELMO_HANDLER(adminapi::UpdateSite), Access::kSession},
      {kAdminGroup, "/site/get_site_room_params", kGet, KELMO_HANDLER(adminapi::GetSiteRoomParams), Access::kSession},
      {kAdminGroup, "/site/set_site_room_params", kGet, KELMO_HANDLER(adminapi::SetSiteRoomParams), Access::kSession},
      {kAdminGroup, "/site_box/get", kGet, KELMO_HANDLER(adminapi::GetSiteBox), Access::kSession},
      {kAdminGroup, "/site_box/update", kGet, KELMO_HANDLER(adminapi::UpdateSiteBox), Access::kSession},
      {kAdminGroup, "/site_box/del", kGet, KELMO_HANDLER(adminapi::DeleteSiteBox), Access::kSession},
      {kAdminGroup, "/site_box/get_site_user_box", kGet, KELMO_HANDLER(adminapi::GetSiteUserBox), Access::kSession},
      {kAdminGroup, "/statistic/query_dispatch_log", kGet, KELMO_HANDLER(adminapi::QueryDispatchLog), Access::kSession},
      {kAdminGroup, "/statistic/get_all", kGet, KELMO_HANDLER(adminapi::GetAllStatistic), Access::kSession},
      {kAdminGroup, "/statistic/get_statistic_info", kGet, KELMO_HANDLER(adminapi::GetStatisticInfo), Access::kSession},
      {kAdminGroup, "/statustic/set_statistic_params", kGet, KELMO_HANDLER(adminapi::SetStatisticParams),
       Access::kSession},

      // "/kelmoadmin/kelmo/api/": boxes and the platform's other services.
      {kKelmoInternalGroup, "/room/add_invite_record", kGet, KELMO_HANDLER(kelmoapi::AddNewInviteRecord),
       Access::kExempt},
      {kKelmoInternalGroup, "/room/update_invite_record", kGet, KELMO_HANDLER(kelmoapi::UpdateInviteRecord),
       Access::kExempt},
      {kKelmoInternalGroup, "/monitor/get_service_record", kGet, KELMO_HANDLER(kelmoapi::GetServiceRecord),
       Access::kExempt},
      {kKelmoInternalGroup, "/monitor/update_service_record_status", kGet, KELMO_HANDLER(kelmoapi::UpdateServiceRecord),
       Access::kExempt},
      {kKelmoInternalGroup, "/stream/add_new_stream", kGet, KELMO_HANDLER(sdkapi::AddNewStream), Access::kExempt},
      {kKelmoInternalGroup, "/stream/update_stream_info", kGet, KELMO_HANDLER(sdkapi::UpdateStreamInfo),
       Access::kExempt},
      {kKelmoInternalGroup, "/stream/update_convered_info", kGet, KELMO_HANDLER(sdkapi::UpdateConveredInfo),
       Access::kOpen},
      {kKelmoInternalGroup, "/freeswitch/get_pstn_self_user", kGet, KELMO_HANDLER(kelmoapi::GetPstnSelfUser),
       Access::kExempt},
      {kKelmoInternalGroup, "/freeswitch/get_pstn_outer_user", kGet, KELMO_HANDLER(kelmoapi::GetPstnOuterUser),
       Access::kOpen},
      {kKelmoInternalGroup, "/v1/room/get_default_avc_setting", kGet, KELMO_HANDLER(kelmoapi::GetDefaultAvcSetting),
       Access::kOpen},
      {kKelmoInternalGroup, "/log/room_user_statistic", kGet, KELMO_HANDLER(kelmoapi::SetRoomUserStatistic),
       Access::kExempt},
  };
  // Every call returns the same vector, which lives until the program ends, so references to its
  // rows stay valid. The language makes the first construction safe against concurrent callers.
  // TableAccessRules also builds its rules just once and copies the names and paths it needs into
  // strings of its own, so the rules do not go back to the table when a request is decided.
  return table;
}

// Returns string literals, so the pointer stays valid for good and must not be freed. A new Access
// value needs more than a name here. The filter's switch starts with `pass` set to true, so a
// value without a case there would run no check, and Checked() must list the value if it is a
// check that a whole group shares. Without that, AccessRules would apply it only to exact row
// paths and leave the unlisted paths of the group without it.
const char* AccessName(Access a) {
  // The switch has no default label, so a compiler that warns about unhandled enumerators can
  // point here when Access grows. The return after the switch covers the remaining values, so
  // adding a default would only silence that help.
  switch (a) {
    // At request time exempt and open do the same: the filter runs no token or session check. They
    // differ when the rules are built. The exempt paths of a token group below the root are kept
    // as passes, so the unlisted "/x/sdkapi/v2/app/get_token" is let through because it contains
    // "/app/get_token". Session groups keep no such passes: "/kelmoadmin/cluster/admin/login" is
    // exempt as a row, but "/x/cluster/admin/login" gets the session check. For the internal
    // group, exempt still leaves the test of the source address, which the filter makes before it
    // looks at any access.
    case Access::kExempt:
      return "exempt";
    // An open row answers for its own full path only and is not collected as a pass for other
    // paths. In this table the open rows stand in the root group, under "/rtc" and "/sdk", and in
    // the internal group. None of these units has a checked row, so they add no named check, and
    // an unlisted path such as "/kelmoadmin/rtc/x" is decided as open too. Giving one of their
    // rows a token or session access would put every unlisted path that contains the unit's name
    // under that check.
    case Access::kOpen:
      return "open";
    // Token rows suit GET and POST, because the filter takes the token from the query for GET and
    // from the posted form for POST. With another method the token stays empty and the request is
    // refused with 40002. After a successful check the token's record is kept in the request for
    // the handler. A handler that is also listed under another access cannot count on that:
    // sdkapi::CallDevice is reached with a token at "/device/call" and without one at the client
    // API's "/room/invite_device", and sdkapi::GetInviteStatus is shared in the same way.
    case Access::kToken:
      return "token";
    // Session rows have to stay GET only. The filter refuses a POST to them before it looks at the
    // session, with 10004, or with 10001 when the form cannot be parsed, and it refuses other
    // methods with 10004. Changing such a row to kGetPost would therefore not make POST work;
    // CheckSession would have to change as well. The session id is read from the query as
    // "session_id". adminapi::GetSiteRoomParams and adminapi::SetSiteRoomParams are listed in both
    // the client and the console group, and both listings ask for a session.
    case Access::kSession:
      return "session";
  }
  // Reached only by a value outside the four enumerators, such as one made by a cast. Returning
  // text instead of null lets callers print the result without a test.
  return "?";
}

// The result is the key for the filter's exact lookup, so it has to be spelled like the decoded,
// cleaned request path: the root group with "/app/create" gives "/kelmoadmin/app/create". Joining
// the two parts by hand could leave a double slash, and the row would then never match. Each call
// returns a new string. AccessRules stores the strings in full_paths_ and finishes filling that
// vector before it makes the string_view keys of its map; a key taken from a temporary result
// would dangle.
std::string FullPath(const Route& r) { return platform::http::JoinPaths(r.group, r.path); }

}  // namespace kelmoadmin::controller::router
