/*
 * Decides who may use the console and which sites they may act on. A session is first turned into
 * a ConsoleUser or a refusal code, and the site checks then work on that user's roles and site id.
 * The guards write the refusal themselves, so a caller that gets false or no user must return
 * without answering again. Platform administrators pass the site checks without a database read.
 */
#include "internal/controller/handler/console_guard.h"

#include <string>
#include <utility>

#include "internal/controller/handler/answer.h"
#include "internal/dao/app_dao.h"
#include "internal/pkg/ecode/ecode.h"

namespace kelmoadmin::controller::handler {

namespace {

const ecode::Ecode& Table() {
  static const ecode::Ecode table = ecode::NewEcode(ecode::kApiKelmo);
  return table;
}

// The console user of a session as read, or the code that refuses it.
ConsoleSession ConsoleSessionFrom(SessionUser session) {
  ConsoleSession out;
  ConsoleUser& user = out.user;
  user.session = std::move(session);
  switch (user.session.state) {
    case SessionState::kMissing:
    case SessionState::kUndecodable:
    case SessionState::kGone:
      out.code = kelmo::kSessionInvalid;
      return out;
    // A failed read gets the database code, so that it isn't taken for an expired session.
    case SessionState::kUnreadable:
      out.code = kelmo::kMysqlFailed;
      return out;
    // A record without a numeric id isn't refused here but by the ok() test below, with the code
    // for missing rights.
    case SessionState::kNoNumericId:
    case SessionState::kOk:
      break;
  }
  // The stored record must still read as a user record; what the user may
  // do is the row's.
  if (!user.session.Number("is_company_admin")) {
    out.code = kelmo::kAssertionFailed;
    return out;
  }
  // Only a record that names a user (a numeric, non-zero "id") is a session.
  if (!user.session.ok() || !HasConsoleRole(user.session.user.IsCompanyAdmin)) {
    out.code = kelmo::kNoAccessRights;
    return out;
  }
  user.roles = user.session.user.IsCompanyAdmin;
  user.site_id = user.session.user.SiteID;
  return out;
}

}  // namespace

ConsoleSession ConsoleSessionOf(const std::string& session_id) {
  return ConsoleSessionFrom(ReadSessionUser(session_id));
}

std::optional<ConsoleUser> ConsoleGuard(platform::http::Context& c) {
  ConsoleSession s = ConsoleSessionFrom(SessionUserOf(c));
  if (!s.ok()) {
    Respond(c, Table(), s.code);
    return std::nullopt;
  }
  return std::move(s.user);
}

// Access reaches one level down. For a user of site 5, site 5 and a site whose parent is 5 are
// allowed, but a child of that site is refused. Site id 0 never matches, so a user without a site
// gains nothing from rows whose parent is 0.
SiteAccess MayActOnSite(const ConsoleUser& user, std::int64_t site_id) {
  if (user.platform_admin() || (site_id == user.site_id && site_id != 0)) return SiteAccess::kAllowed;
  auto company = dao::AppDao{}.GetRtcCompanyBySiteId(std::to_string(site_id));
  if (!company.ok()) return SiteAccess::kDatabaseError;
  if (company->SiteID == site_id && site_id != 0 && company->ParentSiteID == user.site_id && user.site_id != 0)
    return SiteAccess::kAllowed;
  return SiteAccess::kRefused;
}

Result<std::optional<std::vector<std::int64_t>>> ListedSites(const ConsoleUser& user) {
  // An empty optional means no restriction, whereas an empty vector means no site at all; callers
  // must keep the two apart.
  if (user.platform_admin()) return std::optional<std::vector<std::int64_t>>();
  std::vector<std::int64_t> sites;
  if (user.site_id == 0) return std::optional(sites);
  sites.push_back(user.site_id);
  auto children = dao::AppDao{}.GetChildSites(user.site_id);
  if (!children.ok()) return children.status();
  // The user's own site is already in the list, so a row naming it as its own parent must not add
  // it twice.
  for (const model::RtcCompany& child : *children)
    if (child.SiteID != 0 && child.SiteID != user.site_id) sites.push_back(child.SiteID);
  return std::optional(std::move(sites));
}

bool GuardSite(platform::http::Context& c, const ConsoleUser& user, std::int64_t site_id) {
  switch (MayActOnSite(user, site_id)) {
    case SiteAccess::kAllowed:
      return true;
    case SiteAccess::kDatabaseError:
      Respond(c, Table(), kelmo::kMysqlFailed);
      return false;
    case SiteAccess::kRefused:
      break;
  }
  Respond(c, Table(), kelmo::kNoAccessRights);
  return false;
}

bool GuardPlatformAdmin(platform::http::Context& c, const ConsoleUser& user) {
  if (user.platform_admin()) return true;
  Respond(c, Table(), kelmo::kNoAccessRights);
  return false;
}

}  // namespace kelmoadmin::controller::handler
