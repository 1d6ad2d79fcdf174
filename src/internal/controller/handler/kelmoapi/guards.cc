/*
 * Each function that takes the request context writes the refusal itself, so a caller only returns
 * on a false or empty result and must not respond again. AdminCheck and SiteSession load the
 * session's user; the role and site checks then judge that loaded user and read nothing more. The
 * predicates without a context answer nothing and suit callers that choose their own reply.
 */
#include "internal/controller/handler/kelmoapi/guards.h"

#include "internal/controller/handler/answer.h"
#include "internal/controller/handler/kelmoapi/kelmoapi.h"
#include "internal/controller/handler/request_params.h"

namespace kelmoadmin::controller::handler::kelmoapi {

namespace {

// Answers a session that names no user who stands; true when it does.
bool Stands(platform::http::Context& c, const SessionUser& s) {
  if (s.ok()) return true;
  // A user row that could not be read is answered as a database failure, apart from the states
  // that make the session itself invalid.
  Respond(c, Errcode, s.state == SessionState::kUnreadable ? kelmo::kMysqlFailed : kelmo::kSessionInvalid);
  return false;
}

// A stored record that reads as an object, of a user who stands or not.
bool Decoded(const SessionUser& s) {
  // kUnreadable passes here, so AdminCheck still inspects the stored record before Stands answers
  // the database failure.
  return s.state != SessionState::kMissing && s.state != SessionState::kUndecodable && s.state != SessionState::kGone;
}

}  // namespace

std::optional<SessionUser> AdminCheck(platform::http::Context& c) {
  SessionUser s = SessionUserOf(c);
  if (!Decoded(s)) {
    Respond(c, Errcode, kelmo::kSessionInvalid);
    return std::nullopt;
  }
  // The stored record must still read as a user record; the roles are the
  // row's.
  const boost::json::value* roles = s.record.if_contains("is_company_admin");
  // Tested before Stands: a session with a non-numeric role and an unreadable row gets
  // kAssertionFailed, not kMysqlFailed.
  if (roles == nullptr || !roles->is_number()) {
    Respond(c, Errcode, kelmo::kAssertionFailed);
    return std::nullopt;
  }
  if (!Stands(c, s)) return std::nullopt;
  if (s.user.IsCompanyAdmin == 0) {
    Respond(c, Errcode, kelmo::kNoAccessRights);
    return std::nullopt;
  }
  return s;
}

bool AdminSiteCheck(platform::http::Context& c, const SessionUser& admin, std::int64_t site) {
  // Bit 8 gives no exemption here, unlike OwnsSite: a platform administrator of site 1 is refused
  // for site 2.
  if (admin.user.SiteID == site) return true;
  Respond(c, Errcode, kelmo::kNoAccessRights);
  return false;
}

bool IsAdministrator(const SessionUser& user) { return HasConsoleRole(user.user.IsCompanyAdmin); }

bool RequireAdministrator(platform::http::Context& c, const SessionUser& user) {
  if (IsAdministrator(user)) return true;
  Respond(c, Errcode, kelmo::kNoAccessRights);
  return false;
}

std::optional<SessionUser> SiteSession(platform::http::Context& c) {
  SessionUser s = SessionUserOf(c);
  if (!Stands(c, s)) return std::nullopt;
  return s;
}

bool ActsOnEverySite(const SessionUser& user) { return IsPlatformAdmin(user.user.IsCompanyAdmin); }

bool OwnsSite(const SessionUser& user, std::int64_t site) { return ActsOnEverySite(user) || user.user.SiteID == site; }

bool GuardOwnSite(platform::http::Context& c, const SessionUser& user, std::int64_t site) {
  if (OwnsSite(user, site)) return true;
  Respond(c, Errcode, kelmo::kNoAccessRights);
  return false;
}

bool RequireParams(platform::http::Context& c, std::initializer_list<std::string_view> names) {
  // Stops at the first empty parameter, so at most one answer is written.
  for (std::string_view name : names) {
    if (Param(c, name).empty()) {
      Respond(c, Errcode, kelmo::kArgsRequired);
      return false;
    }
  }
  return true;
}

}  // namespace kelmoadmin::controller::handler::kelmoapi
