// The registered route table against the service's full table of routes:
// every registered row must match its expected row (methods, handler, access
// decision), every expected row must be registered, and the engine must serve
// exactly those methods. The rows that run on the I/O thread touch nothing
// that can wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "api/cluster/cluster.h"
#include "internal/controller/router/route_table.h"
#include "internal/controller/router/router.h"
#include "internal/dao/dao.h"
#include "internal/redis/session_store.h"
#include "platform/micro/rpc_client.h"
#include "platform/orm/recording_driver.h"
#include "redislib/redislib.h"
#include "support/access_reference.h"
#include "support/fake_redis_node.h"
#include "support/http_fixture.h"

namespace kelmoadmin::controller::router {
namespace {

// One row of the expected table, built from literals so that it depends on nothing the router
// computes. Group and path together are the key a registered row is looked up by; the other three
// fields are what that row must then carry.
struct Expected {
  // Compared exactly as registered, trailing slash included: four of the groups end in a slash and
  // /kelmoadmin/sdkapi/v2 does not.
  const char* group;
  // Starts with a slash even under a group that ends in one. FullPath joins the two with a single
  // slash, so /kelmoadmin/ and /get_site_id give /kelmoadmin/get_site_id.
  const char* path;
  // A bit mask tested with kGet and kPost. The rows here use either kGet or kGetPost, and the
  // counting code below relies on that by treating whatever is not kGetPost as one method.
  unsigned methods;
  // Package path and function name, with a dot before the function. The same handler may stand on
  // more than one row.
  const char* handler;
  // The text AccessName gives for the decision: exempt, open, token or session. It is compared as
  // a C string, so the spelling must agree to the letter.
  const char* access;
};

// All routes of the service, in registration order within each group.
const Expected kExpected[] = {
    {"/kelmoadmin/", "/get_site_id", kGet, "kelmoapi.GetSiteId", "exempt"},
    {"/kelmoadmin/", "/rtc/auth/check_valid", kGet, "kelmoapi.AuthCheckValid", "exempt"},
    {"/kelmoadmin/", "/rtc/auth/valid", kGet, "kelmoapi.AuthValid", "exempt"},
    {"/kelmoadmin/", "/rtc/room/get", kGet, "kelmoapi.GetRtcRoom", "open"},
    {"/kelmoadmin/", "/sdk/config/serverinfo", kGet, "kelmoapi.GetServerInfo", "exempt"},
    {"/kelmoadmin/", "/sdk/get_mcu", kGet, "kelmoapi.GetMcu", "exempt"},
    {"/kelmoadmin/", "/sdk/mqtt/serverinfo", kGet, "kelmoapi.GetMqttServerInfo", "open"},
    {"/kelmoadmin/", "/app/get_token", kGetPost, "sdkapi/rovan/handler.GetToken", "exempt"},
    {"/kelmoadmin/", "/app/create", kGetPost, "sdkapi/rovan/handler.CreateApp", "token"},
    {"/kelmoadmin/", "/app/start", kGetPost, "sdkapi/rovan/handler.StartApps", "token"},
    {"/kelmoadmin/", "/app/stop", kGetPost, "sdkapi/rovan/handler.StopApps", "token"},
    {"/kelmoadmin/", "/app/delete", kGetPost, "sdkapi/rovan/handler.DeleteApp", "token"},
    {"/kelmoadmin/", "/app/monitor", kGetPost, "sdkapi/rovan/handler.GetCurrentMonitor", "token"},
    {"/kelmoadmin/", "/app/monitor/room", kGetPost, "sdkapi/rovan/handler.GetCurrentRoomMonitor", "token"},
    {"/kelmoadmin/", "/app/update", kGetPost, "sdkapi/rovan/handler.UpdateApp", "token"},
    {"/kelmoadmin/", "/app/get", kGetPost, "sdkapi/rovan/handler.GetApps", "token"},
    {"/kelmoadmin/sdkapi/v2", "/app/get_token", kGetPost, "sdkapi.GetToken", "exempt"},
    {"/kelmoadmin/sdkapi/v2", "/room/create", kGetPost, "sdkapi.CreateNewRoom", "token"},
    {"/kelmoadmin/sdkapi/v2", "/room/update", kGetPost, "sdkapi.UpdateRoom", "token"},
    {"/kelmoadmin/sdkapi/v2", "/room/read", kGetPost, "sdkapi.ReadRoom", "token"},
    {"/kelmoadmin/sdkapi/v2", "/room/del", kGetPost, "sdkapi.DeleteRoom", "token"},
    {"/kelmoadmin/sdkapi/v2", "/room/participate/list", kGetPost, "sdkapi.GetRoomUserList", "token"},
    {"/kelmoadmin/sdkapi/v2", "/room/participate/kick", kGetPost, "sdkapi.KickRoomUser", "token"},
    {"/kelmoadmin/sdkapi/v2", "/room/close", kGetPost, "sdkapi.CloseRoom", "token"},
    {"/kelmoadmin/sdkapi/v2", "/room/get_statistic", kGetPost, "sdkapi.GetStatistic", "token"},
    {"/kelmoadmin/sdkapi/v2", "/room/get_record", kGetPost, "sdkapi.GetRecord", "token"},
    {"/kelmoadmin/sdkapi/v2", "/room/record/get", kGetPost, "sdkapi.GetAudioRecord", "token"},
    {"/kelmoadmin/sdkapi/v2", "/room/get_record_list", kGetPost, "sdkapi.GetRecordList", "token"},
    {"/kelmoadmin/sdkapi/v2", "/room/del_record", kGetPost, "sdkapi.DeleteRecord", "token"},
    {"/kelmoadmin/sdkapi/v2", "/room/avc/start", kGetPost, "sdkapi.CreaterRoomAvc", "token"},
    {"/kelmoadmin/sdkapi/v2", "/room/avc/stop", kGetPost, "sdkapi.StopRoomAvc", "token"},
    {"/kelmoadmin/sdkapi/v2", "/room/avc/update_layout", kGetPost, "sdkapi.UpdateMixLayout", "token"},
    {"/kelmoadmin/sdkapi/v2", "/room/avc/select_media", kGetPost, "sdkapi.SelectMedia", "token"},
    {"/kelmoadmin/sdkapi/v2", "/room/avc/set_focus_video", kGetPost, "sdkapi.SetFocusVideo", "token"},
    {"/kelmoadmin/sdkapi/v2", "/room/avc/get_avc_setting", kGetPost, "sdkapi.GetAvcSetting", "token"},
    {"/kelmoadmin/sdkapi/v2", "/room/mix_record/start", kGetPost, "sdkapi.CreateStreamExporter", "token"},
    {"/kelmoadmin/sdkapi/v2", "/room/mix_record/stop", kGetPost, "sdkapi.DestroyStreamExporter", "token"},
    {"/kelmoadmin/sdkapi/v2", "/room/mix_record/get", kGetPost, "sdkapi.GetMixRecord", "token"},
    {"/kelmoadmin/sdkapi/v2", "/room/mix_record/update_layout", kGetPost, "sdkapi.UpdateMixRecordLayout", "token"},
    {"/kelmoadmin/sdkapi/v2", "/room/desktop_record/start", kGetPost, "sdkapi.CreateDesktopRecord", "token"},
    {"/kelmoadmin/sdkapi/v2", "/room/desktop_record/stop", kGetPost, "sdkapi.StopDeskTopRecord", "token"},
    {"/kelmoadmin/sdkapi/v2", "/room/desktop_record/get", kGetPost, "sdkapi.GetDeskTopRecord", "token"},
    {"/kelmoadmin/sdkapi/v2", "/room/mix_live/start", kGetPost, "sdkapi.CreateMixLive", "token"},
    {"/kelmoadmin/sdkapi/v2", "/room/mix_live/stop", kGetPost, "sdkapi.DestroyMixLive", "token"},
    {"/kelmoadmin/sdkapi/v2", "/room/record/repair", kGet, "sdkapi.RepairRecord", "token"},
    {"/kelmoadmin/sdkapi/v2", "/room/record/status", kGet, "sdkapi.GetRecordStatus", "token"},
    {"/kelmoadmin/sdkapi/v2", "/device/call", kGetPost, "sdkapi.CallDevice", "token"},
    {"/kelmoadmin/sdkapi/v2", "/device/kick", kGetPost, "sdkapi.KickDevice", "token"},
    {"/kelmoadmin/sdkapi/v2", "/device/video/focus", kGetPost, "sdkapi.SetFocusDeviceVideo", "token"},
    {"/kelmoadmin/sdkapi/v2", "/device/video/unfocus", kGetPost, "sdkapi.SetUnFocusDeviceVideo", "token"},
    {"/kelmoadmin/sdkapi/v2", "/device/video/open", kGetPost, "sdkapi.OpenDeviceVideo", "token"},
    {"/kelmoadmin/sdkapi/v2", "/device/video/close", kGetPost, "sdkapi.CloseDeviceVideo", "token"},
    {"/kelmoadmin/sdkapi/v2", "/device/audio/mute", kGetPost, "sdkapi.MuteDevice", "token"},
    {"/kelmoadmin/sdkapi/v2", "/device/audio/unmute", kGetPost, "sdkapi.UnmuteDevice", "token"},
    {"/kelmoadmin/sdkapi/v2", "/device/get_invite_status", kGetPost, "sdkapi.GetInviteStatus", "token"},
    {"/kelmoadmin/sdkapi/v2", "/room/record/transfer", kGetPost, "sdkapi.RecordTransfter", "token"},
    {"/kelmoadmin/sdkapi/v2", "/transcode/query", kGetPost, "sdkapi.QueryTranscode", "token"},
    {"/kelmoadmin/sdkapi/v2", "/room/list", kGetPost, "sdkapi.GetRoomList", "token"},
    {"/kelmoadmin/sdkapi/v2", "/media/create", kGetPost, "sdkapi.CreateMediaPlayer", "token"},
    {"/kelmoadmin/sdkapi/v2", "/media/play", kGetPost, "sdkapi.PlayMedia", "token"},
    {"/kelmoadmin/sdkapi/v2", "/media/stop", kGetPost, "sdkapi.StopMedia", "token"},
    {"/kelmoadmin/sdkapi/v2", "/media/pause", kGetPost, "sdkapi.PauseMedia", "token"},
    {"/kelmoadmin/sdkapi/v2", "/media/resume", kGetPost, "sdkapi.ResumeMedia", "token"},
    {"/kelmoadmin/sdkapi/v2", "/media/replay", kGetPost, "sdkapi.ReplayMedia", "token"},
    {"/kelmoadmin/sdkapi/v2", "/media/get_media_info", kGetPost, "sdkapi.GetMediaInfo", "token"},
    {"/kelmoadmin/sdkapi/v2", "/media/switch", kGetPost, "sdkapi.SwitchMedia", "token"},
    {"/kelmoadmin/sdkapi/v2", "/media/play/info", kGetPost, "sdkapi.GetPlayInfo", "token"},
    {"/kelmoadmin/kelmo2api/v1/", "/auth/login", kGet, "kelmoapi.Login", "exempt"},
    {"/kelmoadmin/kelmo2api/v1/", "/auth/refresh", kGet, "kelmoapi.Refresh", "session"},
    {"/kelmoadmin/kelmo2api/v1/", "/auth/get_room_token", kGet, "kelmoapi.GetRoomToken", "exempt"},
    {"/kelmoadmin/kelmo2api/v1/", "/system/get_rtc_user_defined_info", kGet, "kelmoapi.GetRtcUserDefinedInfo",
     "exempt"},
    {"/kelmoadmin/kelmo2api/v1/", "/system/get_version", kGet, "kelmoapi.GetVersion", "exempt"},
    {"/kelmoadmin/kelmo2api/v1/", "/room/get_invited_list", kGet, "kelmoapi.GetInviteList", "session"},
    {"/kelmoadmin/kelmo2api/v1/", "/room/get_room_params", kGet, "kelmoapi.GetRoomParams", "exempt"},
    {"/kelmoadmin/kelmo2api/v1/", "/room/list", kGet, "kelmoapi.GetRoomList", "session"},
    {"/kelmoadmin/kelmo2api/v1/", "/room/user_list", kGet, "kelmoapi.GetRoomUserList", "session"},
    {"/kelmoadmin/kelmo2api/v1/", "/room/update_list", kGet, "kelmoapi.UpdateList", "session"},
    {"/kelmoadmin/kelmo2api/v1/", "/room/del_arrange", kGet, "kelmoapi.DelArrange", "session"},
    {"/kelmoadmin/kelmo2api/v1/", "/room/arrange", kGet, "kelmoapi.ArrangeRoom", "session"},
    {"/kelmoadmin/kelmo2api/v1/", "/room/get_invite_types", kGet, "kelmoapi.GetInviteTypes", "exempt"},
    {"/kelmoadmin/kelmo2api/v1/", "/room/invite_device", kGet, "sdkapi.CallDevice", "exempt"},
    {"/kelmoadmin/kelmo2api/v1/", "/room/get_invite_status", kGet, "sdkapi.GetInviteStatus", "exempt"},
    {"/kelmoadmin/kelmo2api/v1/", "/room/room_pass_validate", kGet, "kelmoapi.ValidateRoomPass", "exempt"},
    {"/kelmoadmin/kelmo2api/v1/", "/liver/get_default_publish_url", kGet, "kelmoapi.GetDefaultPublishUrl", "exempt"},
    {"/kelmoadmin/kelmo2api/v1/", "/liver/get_liver_server_list", kGet, "kelmoapi.GetLiverServerList", "session"},
    {"/kelmoadmin/kelmo2api/v1/", "/liver/update_liver_server_default", kGet, "kelmoapi.UpdateLiverServerDefault",
     "session"},
    {"/kelmoadmin/kelmo2api/v1/", "/liver/set_liver_server_params", kGet, "kelmoapi.SetLiverServerParams", "session"},
    {"/kelmoadmin/kelmo2api/v1/", "/liver/delete_liver_server", kGet, "kelmoapi.DeleteLiverServer", "session"},
    {"/kelmoadmin/kelmo2api/v1/", "/liver/get_liver_server_addr", kGet, "kelmoapi.GetLiverServerAddr", "exempt"},
    {"/kelmoadmin/kelmo2api/v1/", "/live/createUserLive", kGet, "kelmoapi.CreateUserLive", "exempt"},
    {"/kelmoadmin/kelmo2api/v1/", "/live/getLiveByRoomId", kGet, "kelmoapi.GetLiveByRoomId", "exempt"},
    {"/kelmoadmin/kelmo2api/v1/", "/live/destroyLive", kGet, "kelmoapi.DestroyLive", "exempt"},
    {"/kelmoadmin/kelmo2api/v1/", "/user/chrome_get_crx", kGet, "kelmoapi.GetChromeExtension", "exempt"},
    {"/kelmoadmin/kelmo2api/v1/", "/user/get_app_scheme", kGet, "kelmoapi.GetAppScheme", "exempt"},
    {"/kelmoadmin/kelmo2api/v1/", "/user/get", kGet, "kelmoapi.UserGet", "session"},
    {"/kelmoadmin/kelmo2api/v1/", "/user/update", kGet, "kelmoapi.UpdateUser", "session"},
    {"/kelmoadmin/kelmo2api/v1/", "/user/add", kGet, "kelmoapi.AddUser", "session"},
    {"/kelmoadmin/kelmo2api/v1/", "/user/update_user", kGet, "kelmoapi.UpdateUserInfo", "session"},
    {"/kelmoadmin/kelmo2api/v1/", "/user/del", kGet, "kelmoapi.DeleteUser", "session"},
    {"/kelmoadmin/kelmo2api/v1/", "/company/get_room_password", kGet, "kelmoapi.GetRoomPassword", "session"},
    {"/kelmoadmin/kelmo2api/v1/", "/company/get_single_room_info", kGet, "kelmoapi.GetSingleInfo", "session"},
    {"/kelmoadmin/kelmo2api/v1/", "/company/get_organization_info", kGet, "kelmoapi.GetOrganization", "session"},
    {"/kelmoadmin/kelmo2api/v1/", "/company/get_info", kGet, "kelmoapi.GetCompanyInfo", "session"},
    {"/kelmoadmin/kelmo2api/v1/", "/company/update_info", kGet, "kelmoapi.UpdateCompanyInfo", "session"},
    {"/kelmoadmin/kelmo2api/v1/", "/company/get_version", kGet, "kelmoapi.GetCompanyVersion", "session"},
    {"/kelmoadmin/kelmo2api/v1/", "/company/set_version", kGet, "kelmoapi.SetCompanyVersion", "session"},
    {"/kelmoadmin/kelmo2api/v1/", "/company/update_user_depart", kGet, "kelmoapi.UpdateUserDepart", "session"},
    {"/kelmoadmin/kelmo2api/v1/", "/company/add_new_depart", kGet, "kelmoapi.AddNewDepart", "session"},
    {"/kelmoadmin/kelmo2api/v1/", "/company/update_depart_info", kGet, "kelmoapi.UpdateDepartInfo", "session"},
    {"/kelmoadmin/kelmo2api/v1/", "/company/delete_depart", kGet, "kelmoapi.DeleteDepart", "session"},
    {"/kelmoadmin/kelmo2api/v1/", "/company/set_room_password", kGet, "kelmoapi.SetRoomPassword", "session"},
    {"/kelmoadmin/kelmo2api/v1/", "/company/get_site_room_params", kGet, "adminapi.GetSiteRoomParams", "session"},
    {"/kelmoadmin/kelmo2api/v1/", "/company/set_site_room_params", kGet, "adminapi.SetSiteRoomParams", "session"},
    {"/kelmoadmin/kelmo2api/v1/", "/company/get_rtc_user_defined_params", kGet, "adminapi.GetRtcUserDefinedParams",
     "session"},
    {"/kelmoadmin/kelmo2api/v1/", "/company/set_rtc_user_defined_params", kGet, "adminapi.SetRtcUserDefinedParams",
     "session"},
    {"/kelmoadmin/kelmo2api/v1/", "/company/get_single_room_params", kGet, "adminapi.GetSingleRoomParams", "session"},
    {"/kelmoadmin/kelmo2api/v1/", "/company/set_single_room_params", kGet, "adminapi.SetSingleRoomParams", "session"},
    {"/kelmoadmin/kelmo2api/v1/", "/record/get_record_list", kGet, "kelmoapi.GetRecordList", "session"},
    {"/kelmoadmin/kelmo2api/v1/", "/record/delete_record", kGet, "kelmoapi.DeleteRecord", "session"},
    {"/kelmoadmin/kelmo2api/v1/", "/record/get_site_record_list", kGet, "kelmoapi.GetSiteRecordList", "session"},
    {"/kelmoadmin/kelmo2api/v1/", "/freeswitch/get_rtc_freeswitch_manager_list", kGet,
     "adminapi.GetRtcFreeswitchManagerList", "session"},
    {"/kelmoadmin/kelmo2api/v1/", "/freeswitch/get_rtc_freeswitch_user_list", kGet, "adminapi.GetRtcFreeswitchUserList",
     "session"},
    {"/kelmoadmin/kelmo2api/v1/", "/freeswitch/set_rtc_freeswitch_manager", kGet, "adminapi.SetRtcFreeswitchManager",
     "session"},
    {"/kelmoadmin/kelmo2api/v1/", "/freeswitch/delete_rtc_freeswitch_manager", kGet,
     "adminapi.DeleteRtcFreeswitchManager", "session"},
    {"/kelmoadmin/kelmo2api/v1/", "/freeswitch/update_freeswitch_status", kGet, "adminapi.UpdateRtcFreeswitchStatus",
     "session"},
    {"/kelmoadmin/kelmo2api/v1/", "/freeswitch/set_default_freeswitch_user", kGet,
     "adminapi.SetDefaultRtcFreeswitchUser", "session"},
    {"/kelmoadmin/kelmo2api/v1/", "/freeswitch/set_rtc_freeswitch_user", kGet, "adminapi.SetRtcFreeswitchUser",
     "session"},
    {"/kelmoadmin/kelmo2api/v1/", "/freeswitch/delete_freeswitch_user", kGet, "adminapi.DeleteRtcFreeswitchUser",
     "session"},
    {"/kelmoadmin/kelmo2api/v1/", "/freeswitch/check_freeswitch_room", kGet, "adminapi.CheckFreeswitchRoom", "session"},
    {"/kelmoadmin/cluster/", "/admin/check_init_valid", kGet, "adminapi.CheckInitValid", "exempt"},
    {"/kelmoadmin/cluster/", "/admin/init_admin", kGet, "adminapi.InitAdmin", "exempt"},
    {"/kelmoadmin/cluster/", "/admin/login", kGet, "adminapi.Login", "exempt"},
    {"/kelmoadmin/cluster/", "/box/get", kGet, "adminapi.GetClusterBox", "session"},
    {"/kelmoadmin/cluster/", "/box/add", kGet, "adminapi.AddClusterBox", "session"},
    {"/kelmoadmin/cluster/", "/box/update", kGet, "adminapi.UpdateClusterBox", "session"},
    {"/kelmoadmin/cluster/", "/box/del", kGet, "adminapi.DeleteClusterBox", "session"},
    {"/kelmoadmin/cluster/", "/box/get_config", kGet, "adminapi.GetClusterBoxConfig", "session"},
    {"/kelmoadmin/cluster/", "/box/init_config", kGet, "adminapi.InitClusterBoxConfig", "session"},
    {"/kelmoadmin/cluster/", "/box/update_box_priority", kGet, "adminapi.UpdateClusterBoxPriority", "session"},
    {"/kelmoadmin/cluster/", "/box/get_master_port", kGet, "adminapi.GetMasterPort", "exempt"},
    {"/kelmoadmin/cluster/", "/box/check_sso_valid", kGet, "adminapi.CheckSSOValid", "exempt"},
    {"/kelmoadmin/cluster/", "/meeting/get_meeting_record_list", kGet, "kelmoapi.GetMeetingRecord", "session"},
    {"/kelmoadmin/cluster/", "/meeting/get_invite_record_info", kGet, "kelmoapi.GetMeetingInviteList", "session"},
    {"/kelmoadmin/cluster/", "/room/get_statistic_info", kGet, "kelmoapi.GetRoomStatisticInfo", "session"},
    {"/kelmoadmin/cluster/", "/room/get_open_rooms", kGet, "kelmoapi.GetOpenRooms", "session"},
    {"/kelmoadmin/cluster/", "/room/set_host_room", kGet, "adminapi.SetHostRoom", "session"},
    {"/kelmoadmin/cluster/", "/cert/get_site_cert", kGet, "kelmoapi.GetSiteCert", "session"},
    {"/kelmoadmin/cluster/", "/cert/update_cert_status", kGet, "kelmoapi.UpdateCertStatus", "session"},
    {"/kelmoadmin/cluster/", "/cert/update_site_cert", kGet, "kelmoapi.UpdateSiteCert", "session"},
    {"/kelmoadmin/cluster/", "/cert/del_cert", kGet, "kelmoapi.DeleteCert", "session"},
    {"/kelmoadmin/cluster/", "/cert/add_site_cert", kGet, "kelmoapi.AddCert", "session"},
    {"/kelmoadmin/cluster/", "/room_box/get", kGet, "adminapi.GetRoomBox", "session"},
    {"/kelmoadmin/cluster/", "/room_box/update", kGet, "adminapi.UpdateRoomBox", "session"},
    {"/kelmoadmin/cluster/", "/room_box/del", kGet, "adminapi.DeleteRoomBox", "session"},
    {"/kelmoadmin/cluster/", "/site/get", kGet, "adminapi.GetSite", "session"},
    {"/kelmoadmin/cluster/", "/site/get_site_auth", kGet, "adminapi.GetSiteAuth", "session"},
    {"/kelmoadmin/cluster/", "/site/set_site_auth", kGet, "adminapi.SetSiteAuth", "session"},
    {"/kelmoadmin/cluster/", "/site/get_all_site_info", kGet, "adminapi.GetAllSiteInfo", "session"},
    {"/kelmoadmin/cluster/", "/site/del_site", kGet, "adminapi.DeleteSite", "session"},
    {"/kelmoadmin/cluster/", "/site/stop_site", kGet, "adminapi.StopSite", "session"},
    {"/kelmoadmin/cluster/", "/site/add_sdk_site", kGet, "adminapi.AddSdkSite", "session"},
    {"/kelmoadmin/cluster/", "/site/update_sdk_site", kGet, "adminapi.UpdateSdkSite", "session"},
    {"/kelmoadmin/cluster/", "/site/add_meeting_site", kGet, "adminapi.AddMeetingSite", "session"},
    {"/kelmoadmin/cluster/", "/site/update_meeting_site", kGet, "adminapi.UpdateMeetingSite", "session"},
    {"/kelmoadmin/cluster/", "/site/add", kGet, "adminapi.AddSite", "session"},
    {"/kelmoadmin/cluster/", "/site/update_site", kGet, "adminapi.UpdateSite", "session"},
    {"/kelmoadmin/cluster/", "/site/get_site_room_params", kGet, "adminapi.GetSiteRoomParams", "session"},
    {"/kelmoadmin/cluster/", "/site/set_site_room_params", kGet, "adminapi.SetSiteRoomParams", "session"},
    {"/kelmoadmin/cluster/", "/site_box/get", kGet, "adminapi.GetSiteBox", "session"},
    {"/kelmoadmin/cluster/", "/site_box/update", kGet, "adminapi.UpdateSiteBox", "session"},
    {"/kelmoadmin/cluster/", "/site_box/del", kGet, "adminapi.DeleteSiteBox", "session"},
    {"/kelmoadmin/cluster/", "/site_box/get_site_user_box", kGet, "adminapi.GetSiteUserBox", "session"},
    {"/kelmoadmin/cluster/", "/statistic/query_dispatch_log", kGet, "adminapi.QueryDispatchLog", "session"},
    {"/kelmoadmin/cluster/", "/statistic/get_all", kGet, "adminapi.GetAllStatistic", "session"},
    {"/kelmoadmin/cluster/", "/statistic/get_statistic_info", kGet, "adminapi.GetStatisticInfo", "session"},
    {"/kelmoadmin/cluster/", "/statustic/set_statistic_params", kGet, "adminapi.SetStatisticParams", "session"},
    {"/kelmoadmin/kelmo/api/", "/room/add_invite_record", kGet, "kelmoapi.AddNewInviteRecord", "exempt"},
    {"/kelmoadmin/kelmo/api/", "/room/update_invite_record", kGet, "kelmoapi.UpdateInviteRecord", "exempt"},
    {"/kelmoadmin/kelmo/api/", "/monitor/get_service_record", kGet, "kelmoapi.GetServiceRecord", "exempt"},
    {"/kelmoadmin/kelmo/api/", "/monitor/update_service_record_status", kGet, "kelmoapi.UpdateServiceRecord", "exempt"},
    {"/kelmoadmin/kelmo/api/", "/stream/add_new_stream", kGet, "sdkapi.AddNewStream", "exempt"},
    {"/kelmoadmin/kelmo/api/", "/stream/update_stream_info", kGet, "sdkapi.UpdateStreamInfo", "exempt"},
    {"/kelmoadmin/kelmo/api/", "/stream/update_convered_info", kGet, "sdkapi.UpdateConveredInfo", "open"},
    {"/kelmoadmin/kelmo/api/", "/freeswitch/get_pstn_self_user", kGet, "kelmoapi.GetPstnSelfUser", "exempt"},
    {"/kelmoadmin/kelmo/api/", "/freeswitch/get_pstn_outer_user", kGet, "kelmoapi.GetPstnOuterUser", "open"},
    {"/kelmoadmin/kelmo/api/", "/v1/room/get_default_avc_setting", kGet, "kelmoapi.GetDefaultAvcSetting", "open"},
    {"/kelmoadmin/kelmo/api/", "/log/room_user_statistic", kGet, "kelmoapi.SetRoomUserStatistic", "exempt"},
};

// The position in this array is a group's rank when registration order is checked. It has to list
// the groups in the order kExpected does, and a new group has to be added here as well as there,
// or its rows fail the range check.
const char* const kGroupOrder[] = {"/kelmoadmin/", "/kelmoadmin/sdkapi/v2", "/kelmoadmin/kelmo2api/v1/",
                                   "/kelmoadmin/cluster/", "/kelmoadmin/kelmo/api/"};

// Guards the expected table itself: the other tests compare the router with kExpected, so a row
// lost from both would go unnoticed without these fixed totals. They count method and path pairs,
// not rows, and change whenever a route is added or removed.
TEST(RouteTableTest, ExpectedTableIsWhole) {
  std::map<std::string, int> routes;
  // A missing key starts at zero. A misspelled group would therefore collect its rows under a key
  // of its own and leave the proper group short of its total.
  for (const auto& e : kExpected) routes[e.group] += (e.methods == kGetPost) ? 2 : 1;
  // Seven GET rows and nine rows with both methods: 7 + 2 * 9 = 25.
  EXPECT_EQ(routes["/kelmoadmin/"], 25);
  // 49 rows take both methods, and the two record rows, repair and status, take GET alone: 2 * 49
  // + 2 = 100.
  EXPECT_EQ(routes["/kelmoadmin/sdkapi/v2"], 100);
  // From this group on each row is GET only, so the total equals the number of rows. All five
  // totals add up to 245, which is also how many routes the engine has to hold when the tables
  // agree.
  EXPECT_EQ(routes["/kelmoadmin/kelmo2api/v1/"], 62);
  EXPECT_EQ(routes["/kelmoadmin/cluster/"], 47);
  EXPECT_EQ(routes["/kelmoadmin/kelmo/api/"], 11);
}

// Compares in both directions. The main loop takes each registered row to its expected one and
// checks its fields, order and served methods; the steps after it look for expected rows that were
// never registered and for routes the engine has beyond the table.
TEST(RouteTableTest, RegisteredRowsMatchTheTable) {
  std::map<std::pair<std::string, std::string>, size_t> index;
  // Maps group and path to the row's position in kExpected. The position serves twice, to fetch
  // the expected row and to check the order, so the array must stay in registration order.
  for (size_t i = 0; i < std::size(kExpected); ++i) index[{kExpected[i].group, kExpected[i].path}] = i;

  // Empty checks are enough because this test reads the engine's route list and sends no request
  // through it.
  auto engine = Router(AccessChecks{});
  std::set<std::pair<std::string, std::string>> served;
  // Flattened to method and full path, so each method of a row can be looked up on its own below.
  for (const auto& r : engine->Routes()) served.insert({r.method, r.path});

  // The group rank and table position of the row before, carried from one iteration to the next to
  // prove the order.
  size_t last_group = 0, last_row = 0;
  size_t registered = 0;
  for (const Route& r : RouteTable()) {
    // Puts the route in the message of any check that fails in this iteration; the checks
    // themselves mostly print just the two values.
    SCOPED_TRACE(std::string(r.group) + std::string(r.path));
    auto it = index.find({std::string(r.group), std::string(r.path)});
    // Has to stop the test here, since the next line reads through the iterator and end() cannot
    // be dereferenced.
    ASSERT_NE(it, index.end()) << "route not in the table";
    const Expected& e = kExpected[it->second];
    EXPECT_EQ(r.methods, e.methods);
    EXPECT_EQ(r.handler_name, e.handler);
    // The access decision is checked at two places: here the value stored in the row, and next
    // what Decide answers for the full path. A row whose column is right but whose path resolves
    // to another decision fails on the second.
    EXPECT_STREQ(AccessName(r.access), e.access);
    EXPECT_STREQ(AccessName(Decide(FullPath(r))), e.access);
    EXPECT_NE(r.handler, nullptr);

    // Groups in their order, rows in table order within a group.
    size_t g =
        std::find(std::begin(kGroupOrder), std::end(kGroupOrder), std::string_view(r.group)) - std::begin(kGroupOrder);
    // std::find gives the end for an unknown group, which makes g equal to the array size, 5.
    ASSERT_LT(g, std::size(kGroupOrder));
    // Equal is allowed because a group spans many rows. Going back to an earlier group is not, so
    // the rows of a group must be registered together.
    EXPECT_GE(g, last_group);
    // The very first row is let off: it sits at position 0 and last_row also starts at 0, so a
    // strict comparison would fail. The first row of a later group is let off too, as its group
    // differs from the last one.
    if (g == last_group && registered > 0) {
      // Strictly greater, so a row registered twice in a row fails as well as two rows that
      // changed places.
      EXPECT_GT(it->second, last_row);
    }
    last_group = g;
    last_row = it->second;

    const std::string full = FullPath(r);
    // Checks absence as well as presence. For a kGet row the GET entry must be there once and the
    // POST entry not at all, so a route opened to an extra method is caught here.
    EXPECT_EQ(served.count({"GET", full}), (e.methods & kGet) ? 1u : 0u);
    EXPECT_EQ(served.count({"POST", full}), (e.methods & kPost) ? 1u : 0u);
    // Counts rows as they come, duplicates included, which the sets further down cannot do.
    ++registered;
  }
  size_t methods = 0;
  // Adds up the methods of the registered rows, two for kGetPost and one otherwise. The loop above
  // showed that the engine has what the table asks for; equal totals show that it has nothing
  // more, such as a route added outside the table.
  for (const Route& r : RouteTable()) methods += (r.methods == kGetPost) ? 2 : 1;
  EXPECT_EQ(engine->Routes().size(), methods);

  // Every row of the table is registered, bound to one of the 183 handlers.
  std::set<std::pair<std::string, std::string>> registered_rows;
  // A set, because some handlers serve two rows and must count once.
  std::set<std::string> handlers;
  for (const Route& r : RouteTable()) {
    registered_rows.insert({std::string(r.group), std::string(r.path)});
    handlers.insert(std::string(r.handler_name));
  }
  // The other direction: the main loop cannot notice a row that is missing from the route table,
  // since it never visits it. Each one is reported by name, without stopping at the first.
  for (const auto& e : kExpected) {
    EXPECT_EQ(registered_rows.count({e.group, e.path}), 1u) << "not registered: " << e.group << e.path;
  }
  // Uses the running count rather than the size of registered_rows, where a row registered twice
  // would collapse into one and hide.
  EXPECT_EQ(registered, std::size(kExpected));
  // The table has 187 rows and four handlers stand on two rows each: sdkapi.CallDevice,
  // sdkapi.GetInviteStatus, adminapi.GetSiteRoomParams and adminapi.SetSiteRoomParams. That leaves
  // 187 - 4 = 183 names.
  EXPECT_EQ(handlers.size(), 183u);
}

// A row's handler name is spelled from the function it binds, so a name
// stands for one function and a function has one name across the table.
static_assert(kHandlerName<"kelmoapi::GetSiteId"> == "kelmoapi.GetSiteId");
// With nested namespaces the last separator becomes the dot and the earlier ones become slashes.
// Both spellings are checked while compiling, so a change to the rule stops the build before any
// test runs.
static_assert(kHandlerName<"sdkapi::rovan::handler::GetToken"> == "sdkapi/rovan/handler.GetToken");

// Builds the mapping in both directions while walking the table. One map alone would miss half of
// the cases: keyed by name it finds a name with two functions, keyed by function it finds a
// function with two names.
TEST(RouteTableTest, EachHandlerNameStandsForOneFunction) {
  std::map<std::string_view, Handler> function_of;
  std::map<Handler, std::string_view> name_of;
  for (const Route& r : RouteTable()) {
    SCOPED_TRACE(FullPath(r));
    // emplace leaves an existing entry alone and returns it with false. A name seen before is thus
    // compared with the function of its first row, and a handler shared by two rows passes as long
    // as both rows agree.
    auto [f, new_name] = function_of.emplace(r.handler_name, r.handler);
    EXPECT_TRUE(new_name || f->second == r.handler) << r.handler_name << " names two functions";
    // The same step with the roles swapped; n points at the name this function was first seen
    // under.
    auto [n, new_function] = name_of.emplace(r.handler, r.handler_name);
    EXPECT_TRUE(new_function || n->second == r.handler_name)
        << "one function named " << n->second << " and " << r.handler_name;
  }
  // Equal sizes follow from a one to one mapping. If a name stood for two functions, function_of
  // would hold one entry for it and name_of two.
  EXPECT_EQ(function_of.size(), name_of.size());
}

// The access column of the whole table is what the filter decided from its
// own exempt list before it read the rows.
TEST(RouteTableTest, AccessColumnMatchesTheFormerFilter) {
  // Walks the expected table rather than the registered one, so the reference decision is compared
  // with the written access column without going through the router.
  for (const auto& e : kExpected) {
    // A Route made just to let FullPath join group and path. The null handler is never called, and
    // kOpen is the same filler for all rows; ReferenceDecide receives nothing but the path string,
    // so the filler cannot influence the answer.
    Route r{e.group, e.path, e.methods, nullptr, e.handler, Access::kOpen};
    EXPECT_STREQ(AccessName(testsupport::ReferenceDecide(FullPath(r))), e.access) << FullPath(r);
  }
}

// The rows that run on the I/O thread. Each must be one the filter checks
// nothing for (a token or session check reads Redis). Every other row names
// no place and runs in a fiber.
const std::set<std::string> kInlineRows = {"/kelmoadmin/get_site_id", "/kelmoadmin/cluster/box/get_master_port"};

// Checks three things about the rows marked for the I/O thread: the filter has no check to run for
// them, the engine places requests according to the mark, and the marked rows are exactly those
// listed in kInlineRows.
TEST(RouteTableTest, OnlyRowsTheFilterLetsThroughUncheckedRunInline) {
  // Requests are only placed here, not served, so the access checks can stay empty.
  auto engine = Router(AccessChecks{});
  std::set<std::string> marked;
  for (const Route& r : RouteTable()) {
    const std::string full = FullPath(r);
    // The mark in the row is the starting point; what the engine makes of it is checked separately
    // below.
    const bool runs_inline = r.run == platform::http::RunOn::kIoThread;
    if (runs_inline) marked.insert(full);
    if (runs_inline) {
      // Asks Decide with the full path instead of reading the row's access column, as the decision
      // by path is what this rule is about.
      EXPECT_TRUE(Decide(full) == Access::kExempt || Decide(full) == Access::kOpen) << full;
    }
    // Both methods are tried on each row, whether or not the row takes them.
    for (const char* method : {"GET", "POST"}) {
      auto c = testsupport::MakeContext(method, full);
      // The mark counts only for a method the row is registered with. A POST to
      // /kelmoadmin/get_site_id, which is a GET row, finds no route and is expected in a fiber
      // although the row itself is marked.
      const platform::http::RunOn want = runs_inline && engine->HasRoute(method, full)
                                             ? platform::http::RunOn::kIoThread
                                             : platform::http::RunOn::kFiber;
      EXPECT_EQ(engine->Placement(*c), want) << method << " " << full;
    }
  }
  // Equality works both ways: a newly marked row fails until it is listed, and a listed row fails
  // once it loses its mark. Adding to the list is a deliberate step that also puts the row through
  // the test of touches below.
  EXPECT_EQ(marked, kInlineRows);
}

// Finds no peer and counts every time it is asked: each call to the cluster
// service asks it first.
class CountingDiscovery : public platform::micro::Discovery {
 public:
  // Fails on purpose after counting, so a cluster call gets no node to talk to and needs no
  // network, while the attempt still shows in the count.
  Result<std::shared_ptr<const std::vector<platform::micro::Node>>> Lookup(const std::string&) override {
    ++lookups;
    return Status::Error("no peer in this test");
  }
  // Atomic because a lookup need not happen on the thread that reads the count.
  std::atomic<int> lookups{0};
};

// Every inline row, with any method and parameters, through the whole engine
// (filter included), against a database, a Redis and a cluster service that
// record every touch: none may be touched. The world's own check shows that
// a token row, a database row and a cluster call are seen.
TEST(RouteTableTest, InlineRowsTouchNoDatabaseRedisOrCluster) {
  // Shared between the driver, which writes down what it is asked to do, and this test, which
  // reads the totals from it.
  auto recorder = std::make_shared<platform::orm::Recorder>();
  auto db =
      platform::orm::DB::Open(platform::orm::Dialect::Mysql(), platform::orm::NewRecordingDriver(recorder), nullptr);
  // Stops here on failure, because the next lines move the database out of the result.
  ASSERT_TRUE(db.ok());
  dao::Dao recording{std::move(*db)};
  // Remembered so the last line of the test can put it back. The handlers reach the database
  // through this global, so it has to be replaced before any request is served.
  dao::Dao* const before = dao::defaultDao;
  dao::defaultDao = &recording;
  // Answers just enough for a client to connect and for lookups to find nothing: PONG to a PING, 0
  // to EXISTS and HEXISTS, and nil to anything else. What matters to the test is that the node
  // counts the commands and connections it receives.
  testsupport::FakeRedisNode redis([](const testsupport::FakeRedisNode::Command& c) -> std::optional<std::string> {
    if (c[0] == "PING") return testsupport::FakeRedisNode::Status("PONG");
    if (c[0] == "EXISTS" || c[0] == "HEXISTS") return testsupport::FakeRedisNode::Int(0);
    return testsupport::FakeRedisNode::Nil();
  });
  // Needs the node running first, since the client is pointed at its address.
  ASSERT_TRUE(redislib::InitRedis("alone", "", redis.addr()).ok());
  // Kept here as well as handed to the client, so the test can go on reading the count.
  auto discovery = std::make_shared<CountingDiscovery>();
  api::cluster::InitClusterServiceClient(
      std::make_shared<platform::micro::RpcClient>(platform::micro::ClientOptions{}, discovery, nullptr));
  // Unlike the tests above, this engine gets the real checks. If the filter ran one for an inline
  // row, it would send a command to the fake node and be caught; with empty checks that mistake
  // could not show.
  auto engine = Router(AccessChecks{redis::LiveTokenRecord, redis::ValidSession});

  // A snapshot of five counters. Connections are counted beside statements and commands, so that
  // opening a connection without sending anything is also seen as a touch. The defaulted
  // comparison covers all five fields, including any added later.
  struct Touches {
    size_t statements, connects, commands, connections;
    int lookups;
    bool operator==(const Touches&) const = default;
  };
  // Reads the counters afresh on each call, as it captures the sources by reference. The casts are
  // there because brace initialisation refuses a narrowing conversion to size_t.
  auto now = [&] {
    return Touches{recorder->statements().size(), static_cast<size_t>(recorder->connects()), redis.Commands().size(),
                   static_cast<size_t>(redis.Connections()), discovery->lookups.load()};
  };
  // Names and values a handler or check might look for, so that code which does its work only when
  // a parameter is present gets the chance to run.
  const std::string params = "token=t0k3n&session_id=s3ss&room_id=r1&site_id=1&box_code=b1&user_id=1";
  for (const Route& r : RouteTable()) {
    // Follows the mark in the table, so a newly marked row is covered here without a change to
    // this test.
    if (r.run != platform::http::RunOn::kIoThread) continue;
    const std::string full = FullPath(r);
    // PUT is registered for no row and stands for a method the engine cannot match. With three
    // methods, each without and with parameters, a row gets six requests.
    for (const char* method : {"GET", "POST", "PUT"}) {
      for (const bool with_params : {false, true}) {
        SCOPED_TRACE(std::string(method) + " " + full + (with_params ? " with parameters" : ""));
        // Parameters travel in the query for GET and PUT and in the body for POST. The method is
        // wrapped in a std::string because comparing the bare pointer with a literal would compare
        // addresses. The whole condition binds before the question mark, so without parameters the
        // query is empty.
        const std::string query = with_params && std::string(method) != "POST" ? "?" + params : "";
        const std::string body = with_params && std::string(method) == "POST" ? params : "";
        // The form content type goes with each request, so a POST body is read as form pairs; for
        // the others the body is empty.
        auto c = testsupport::MakeContext(method, full + query, {{"Content-Type", "application/x-www-form-urlencoded"}},
                                          body);
        // Taken after the context is built, so the difference covers Serve alone, and taken anew
        // for each request, so a failure names the request that caused it.
        const Touches start = now();
        engine->Serve(*c);
        // Without this, a request that was dropped unanswered would pass the next check for doing
        // nothing. It holds for unmatched methods too: they must also get an answer.
        EXPECT_TRUE(c->Written());
        // Compares the whole snapshot, so one extra command or connection is enough to fail.
        EXPECT_TRUE(now() == start) << "the database, Redis or the cluster was touched";
      }
    }
  }

  // The world sees what the inline rows must not do.
  Touches start = now();
  // A token row: the filter has to look the token up, which must raise the command count. The
  // context is a temporary that lives to the end of the statement, so it outlasts Serve.
  engine->Serve(*testsupport::MakeContext("GET", "/kelmoadmin/sdkapi/v2/room/get_statistic?token=t0k3n"));
  EXPECT_GT(now().commands, start.commands);
  // Measured again, so that what the previous request did is not credited to this one.
  start = now();
  // This row is exempt, so the request gets past the filter without a token or session and the
  // handler itself runs a statement.
  engine->Serve(*testsupport::MakeContext("GET", "/kelmoadmin/kelmo2api/v1/room/get_invite_types"));
  EXPECT_GT(now().statements, start.statements);
  // Called directly rather than through a route. It has to fail, because the discovery offers no
  // peer, and the failure is expected.
  EXPECT_FALSE(api::cluster::CloseRoom(1, "1", "b1", "r1").ok());
  // Greater rather than one more, since the number of lookups a call makes is of no interest here.
  EXPECT_GT(now().lookups, start.lookups);

  // Drops the global client, so a later test does not inherit one whose discovery finds no peer.
  api::cluster::clusterServiceClient.reset();
  // recording is a local of this test, so the global must stop pointing at it before the function
  // returns.
  dao::defaultDao = before;
}

}  // namespace
}  // namespace kelmoadmin::controller::router
