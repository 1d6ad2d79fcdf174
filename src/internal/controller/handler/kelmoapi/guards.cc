#include "internal/controller/handler/kelmoapi/guards.h"


#include "internal/controller/handler/answer.h"
#include "internal/controller/handler/kelmoapi/kelmoapi.h"
#include "internal/controller/handler/request_params.h"

namespace kelmoadmin::controller::handler::kelmoapi {

namespace {

bool Decoded(const SessionUser& s) {
  // The admin check reads only the session's roles and site, so a session
  // without a numeric "id" is still a decoded user record.
  return s.state == SessionState::kOk || s.state == SessionState::kNoNumericId;
}

}  // namespace

std::optional<SessionUser> AdminCheck(platform::http::Context& c) {
  SessionUser s = SessionUserOf(c);
  if (!Decoded(s)) {
    Respond(c, Errcode, kelmo::kSessionInvalid);
    return std::nullopt;
  }
  const boost::json::value* roles = s.record.if_contains("is_company_admin");
  if (roles == nullptr || !roles->is_number()) {
    Respond(c, Errcode, kelmo::kAssertionFailed);
    return std::nullopt;
  }
  if (roles->to_number<double>() == 0) {
    Respond(c, Errcode, kelmo::kNoAccessRights);
    return std::nullopt;
  }
  return s;
}

bool AdminSiteCheck(platform::http::Context& c, const SessionUser& admin, std::int64_t site) {
  if (admin.Number("site_id") == site) return true;
  Respond(c, Errcode, kelmo::kNoAccessRights);
  return false;
}

bool IsAdministrator(const SessionUser& user) {
  return HasConsoleRole(user.Number("is_company_admin").value_or(0));
}

bool RequireAdministrator(platform::http::Context& c, const SessionUser& user) {
  if (IsAdministrator(user)) return true;
  Respond(c, Errcode, kelmo::kNoAccessRights);
  return false;
}

std::optional<SessionUser> SiteSession(platform::http::Context& c) {
  SessionUser s = SessionUserOf(c);
  if (!Decoded(s)) {
    Respond(c, Errcode, kelmo::kSessionInvalid);
    return std::nullopt;
  }
  return s;
}

bool ActsOnEverySite(const SessionUser& user) {
  return IsPlatformAdmin(user.Number("is_company_admin").value_or(0));
}

bool OwnsSite(const SessionUser& user, std::int64_t site) {
  return ActsOnEverySite(user) || user.Number("site_id") == site;
}

bool GuardOwnSite(platform::http::Context& c, const SessionUser& user, std::int64_t site) {
  if (OwnsSite(user, site)) return true;
  Respond(c, Errcode, kelmo::kNoAccessRights);
  return false;
}

bool RequireParams(platform::http::Context& c, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (Param(c, name).empty()) {
      Respond(c, Errcode, kelmo::kArgsRequired);
      return false;
    }
  }
  return true;
}

}  // namespace kelmoadmin::controller::handler::kelmoapi
