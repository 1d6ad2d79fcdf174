/*
 * Gives a path one access decision, with the first matching rule winning. The list is built once
 * and copied into a hash set on the first decision, and neither changes after that. Exact matches
 * are looked up first; the substring tests then run in a fixed order that decides paths containing
 * several of the markers.
 */
#include "support/access_reference.h"

#include <unordered_set>

namespace kelmoadmin::testsupport {

using controller::router::Access;

const std::vector<std::string_view>& ReferenceExemptPaths() {
  // The views point at string literals, so they stay valid for as long as callers hold the
  // returned reference.
  static const std::vector<std::string_view> urls = {
      "/kelmoadmin/kelmo2api/v1/auth/login",
      "/kelmoadmin/kelmo2api/v1/auth/get_room_token",
      "/kelmoadmin/kelmo2api/v1/liver/get_default_publish_url",
      "/kelmoadmin/kelmo2api/v1/user/get_app_scheme",
      "/kelmoadmin/kelmo2api/v1/system/get_rtc_user_defined_info",
      "/kelmoadmin/kelmo2api/v1/user/chrome_get_crx",
      "/kelmoadmin/kelmo2api/v1/system/get_version",
      "/kelmoadmin/kelmo2api/v1/room/get_room_params",
      "/kelmoadmin/kelmo2api/v1/room/invite_device",
      "/kelmoadmin/kelmo2api/v1/room/get_invite_status",
      "/kelmoadmin/kelmo2api/v1/room/room_pass_validate",
      "/kelmoadmin/kelmo2api/v1/liver/get_liver_server_addr",
      "/kelmoadmin/cluster/admin/check_init_valid",
      "/kelmoadmin/cluster/admin/init_admin",
      "/kelmoadmin/cluster/admin/login",
      "/kelmoadmin/rtc/auth/check_valid",
      "/kelmoadmin/rtc/auth/valid",
      "/kelmoadmin/sdk/config/serverinfo",
      "/kelmoadmin/sdk/get_mcu",
      "/kelmoadmin/get_site_id",
      "/kelmoadmin/cluster/box/get_master_port",
      "/kelmoadmin/cluster/box/check_sso_valid",
      "/kelmoadmin/kelmo/api/room/update_invite_record",
      "/kelmoadmin/kelmo/api/room/add_invite_record",
      "/kelmoadmin/kelmo/api/monitor/update_service_record_status",
      "/kelmoadmin/kelmo/api/monitor/get_service_record",
      "/kelmoadmin/kelmo/api/room/get_default_avc_setting",
      "/kelmoadmin/kelmo/api/freeswitch/get_pstn_self_user",
      "/kelmoadmin/kelmo/api/log/room_user_statistic",
      "/kelmoadmin/kelmo2api/v1/live/createUserLive",
      "/kelmoadmin/kelmo2api/v1/live/getLiveByRoomId",
      "/kelmoadmin/kelmo2api/v1/live/destroyLive",
      "/kelmoadmin/kelmo2api/v1/room/get_invite_types",
      "/kelmoadmin/kelmo/api/stream/add_new_stream",
      "/kelmoadmin/kelmo/api/stream/update_stream_info",
      "/kelmoadmin/app/get_token",
  };
  return urls;
}

namespace {

bool Contains(std::string_view path, std::string_view part) { return path.find(part) != std::string_view::npos; }

}  // namespace

Access ReferenceDecide(std::string_view path) {
  static const std::unordered_set<std::string_view> exempt(ReferenceExemptPaths().begin(),
                                                           ReferenceExemptPaths().end());
  // The match is on the whole string: "/kelmoadmin/app/get_token" is exempt, but with a trailing
  // slash it misses the set and ends as kToken through the "app" test.
  if (exempt.count(path)) return Access::kExempt;
  if (Contains(path, "sdkapi")) return Contains(path, "/app/get_token") ? Access::kExempt : Access::kToken;
  // Must stay ahead of the "app" test: "/kelmoadmin/cluster/app/list" contains both markers and
  // needs a session, not a token.
  if (Contains(path, "kelmo2api") || Contains(path, "cluster")) return Access::kSession;
  // Matches inside longer words too: "/kelmoadmin/kelmo/mapping" contains "app" and gives kToken.
  if (Contains(path, "app")) return Access::kToken;
  return Access::kOpen;
}

}  // namespace kelmoadmin::testsupport
