#include "internal/controller/router/access_filter.h"

#include <unordered_set>

#include "common/networks.h"
#include "config/config.h"
#include "internal/controller/handler/session_user.h"
#include "internal/controller/handler/token.h"
#include "internal/pkg/app/gin.h"
#include "internal/pkg/ecode/ecode.h"
#include "internal/redis/session_store.h"
#include "log/log.h"

namespace kelmoadmin::controller::router {

namespace {

using platform::http::Context;

AccessChecks& Checks() {
  static AccessChecks checks{[](const std::string&) -> std::optional<std::string> { return std::nullopt; },
                             [](const std::string&) { return false; }};
  return checks;
}

const std::unordered_set<std::string_view>& NoFilterSet() {
  static const std::unordered_set<std::string_view> set(NoFilterUrls().begin(), NoFilterUrls().end());
  return set;
}

bool Contains(std::string_view path, std::string_view part) { return path.find(part) != std::string_view::npos; }

void Refuse(Context& c, int family, std::int64_t code) {
  app::Result res = app::GetResult();
  res.Code = code;
  res.Msg = std::string(ecode::NewEcode(family).GetErrorMsg(code));
  app::Gin{&c}.Response(200, &res);
  c.Abort();
}

// What a live token's stored text gets: live is not enough, what is stored
// under the name must be a token's record, and its holder must stand.
std::int64_t StoredTokenRefusal(const AccessChecks& checks, const std::string& stored) {
  std::optional<boost::json::object> decoded = redis::DecodeTokenRecord(stored);
  if (!decoded || !handler::IsAccountTokenRecord(*decoded)) return 40003;
  return checks.token_holder ? checks.token_holder(*decoded) : 0;
}

// Reads the token (GET: query, POST: posted form) and checks it; true when
// the request may go on.
bool CheckToken(Context& c, const AccessChecks& checks) {
  std::string token;
  if (c.Method() == "GET") {
    token = c.Query("token");
  } else if (c.Method() == "POST") {
    if (auto st = c.ParseForm(); !st.ok()) {
      log::Release("error ParseForm:%v", st.message());
      Refuse(c, ecode::kApiSdk, 40002);
      return false;
    }
    token = c.PostForm("token");
  }
  if (token.empty()) {
    Refuse(c, ecode::kApiSdk, 40002);
    return false;
  }
  std::optional<std::string> record = checks.token_record ? checks.token_record(token) : std::nullopt;
  if (std::int64_t code = record ? StoredTokenRefusal(checks, *record) : 40003; code != 0) {
    Refuse(c, ecode::kApiSdk, code);
    return false;
  }
  handler::KeepTokenRecord(c, token, std::move(*record));
  return true;
}

bool CheckSession(Context& c, const AccessChecks& checks) {
  if (c.Method() == "POST") {
    // The client and console routes take GET only.
    Refuse(c, ecode::kApiKelmo, c.ParseForm().ok() ? 10004 : 10001);
    return false;
  }
  if (c.Method() != "GET") {
    Refuse(c, ecode::kApiKelmo, 10004);
    return false;
  }
  std::string session = c.Query("session_id");
  if (session.empty() || !checks.valid_session || !checks.valid_session(session)) {
    Refuse(c, ecode::kApiKelmo, 10004);
    return false;
  }
  if (checks.session_holder) {
    if (std::int64_t code = checks.session_holder(c, session); code != 0) {
      Refuse(c, ecode::kApiKelmo, code);
      return false;
    }
  }
  return true;
}

}  // namespace

void SetAccessChecks(AccessChecks checks) { Checks() = std::move(checks); }

AccessChecks ServiceAccessChecks() {
  AccessChecks checks{redis::LiveTokenRecord, redis::ValidSession};
  checks.token_holder = handler::TokenHolderRefusal;
  checks.session_holder = handler::SessionHolderRefusal;
  return checks;
}

const AccessChecks& CurrentAccessChecks() { return Checks(); }

std::int64_t TokenRefusal(const std::string& stored) {
  const AccessChecks& current = CurrentAccessChecks();
  if (current.token_holder) return StoredTokenRefusal(current, stored);
  // Before start-up wires the checks, and beside an engine given its own,
  // the holder is judged as the service judges it.
  AccessChecks service;
  service.token_holder = handler::TokenHolderRefusal;
  return StoredTokenRefusal(service, stored);
}

const char* AccessName(Access a) {
  switch (a) {
    case Access::kExempt:
      return "exempt";
    case Access::kOpen:
      return "open";
    case Access::kToken:
      return "token";
    case Access::kSession:
      return "session";
  }
  return "?";
}

const std::vector<std::string_view>& NoFilterUrls() {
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

Access Decide(std::string_view path) {
  if (NoFilterSet().count(path)) return Access::kExempt;
  if (Contains(path, "sdkapi")) return Contains(path, "/app/get_token") ? Access::kExempt : Access::kToken;
  if (Contains(path, "kelmo2api") || Contains(path, "cluster")) return Access::kSession;
  if (Contains(path, "app")) return Access::kToken;
  return Access::kOpen;
}

platform::http::HandlerFunc filter() { return filter(CurrentAccessChecks()); }

platform::http::HandlerFunc filter(AccessChecks checks) {
  if (!checks.internal_source) {
    checks.internal_source = [nets = config::InternalNetworks(config::Conf.InternalNetworks)](std::string_view ip) {
      return nets->Contains(ip);
    };
  }
  return [checks = std::move(checks)](Context& c) {
    const std::string& path = c.Path();
    // The logger escapes control characters inside the values.
    if (!Contains(path, "get_service_record")) {
      log::Release("[Router]: Origin-%s, Host-%s, Client-%s, UserAgent-%s, Request-%s", c.Header("Originscheme"),
                   c.Host(), c.RemoteAddr(), c.Header("User-Agent"), c.RawPath());
    }
    if (path.starts_with(kInternalGroupPrefix) && !checks.internal_source(c.ClientIP())) {
      Refuse(c, ecode::kApiSdk, 40003);
      return;
    }
    bool pass = true;
    switch (Decide(path)) {
      case Access::kExempt:
      case Access::kOpen:
        break;
      case Access::kToken:
        pass = CheckToken(c, checks);
        break;
      case Access::kSession:
        pass = CheckSession(c, checks);
        break;
    }
    if (!pass) return;
    if (checks.on_pass) checks.on_pass(c);
    c.Next();
  };
}

}  // namespace kelmoadmin::controller::router
