// Who may use the administration console, and on which sites.
//
// Every console handler (and the client-group handlers that change what only
// the console should) starts with the guard:
//
//   auto admin = ConsoleGuard(c);          // answers the refusal itself
//   if (!admin) return;
//   if (!GuardSite(c, *admin, site_id)) return;     // own site or a child site
//   if (!GuardPlatformAdmin(c, *admin)) return;     // operations on the whole platform
//
// A console user holds one of the console roles (bits 2, 4, 8, 16 of
// is_company_admin). A user without the platform administrator's bit 8 acts
// only on its own site and the sites whose parent is its site.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "internal/controller/handler/session_user.h"
#include "platform/http/context.h"

namespace kelmoadmin::controller::handler {

struct ConsoleUser {
  SessionUser session;
  std::int64_t roles = 0;
  std::int64_t site_id = 0;
  bool platform_admin() const { return IsPlatformAdmin(roles); }
};

// The user of a console session, or the client-table code that refuses the
// session. Roles and site are those of the user's row as it stands now. The
// codes: 10004 for a missing or undecodable session and for a user who no
// longer stands (deleted or disabled, of a deleted or stopped site), 10007
// when the row cannot be read, 11006 "assertion failed" when the stored
// "is_company_admin" is not a number, 10302 "no  access rights" without a
// console role or without a numeric "id".
struct ConsoleSession {
  std::int64_t code = 0;
  ConsoleUser user;  // when code is 0
  bool ok() const { return code == 0; }
};
ConsoleSession ConsoleSessionOf(const std::string& session_id);

// The user of the session named by "session_id" when it holds a console
// role (as ConsoleSessionOf, with the access filter's reading of the
// session when it kept one); otherwise answers the code and gives nothing.
std::optional<ConsoleUser> ConsoleGuard(platform::http::Context& c);

enum class SiteAccess { kAllowed, kRefused, kDatabaseError };
// Whether the user may act on the site: any site with bit 8, else its own
// site or a site whose parent is its site.
SiteAccess MayActOnSite(const ConsoleUser& user, std::int64_t site_id);

// The sites of MayActOnSite as a list, for the site-wide lists: nothing
// (every site) with bit 8, else the user's own site and its child sites. An
// error when the child sites cannot be read.
Result<std::optional<std::vector<std::int64_t>>> ListedSites(const ConsoleUser& user);

// MayActOnSite, answering 10302 (refused) or 10007 (database error) itself.
bool GuardSite(platform::http::Context& c, const ConsoleUser& user, std::int64_t site_id);
// Bit 8, or answers 10302.
bool GuardPlatformAdmin(platform::http::Context& c, const ConsoleUser& user);

}  // namespace kelmoadmin::controller::handler
