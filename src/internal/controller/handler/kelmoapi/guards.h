// The checks the client handlers of companies, users and departments run
// before they act: required parameters, the admin check, and the site a user
// may act on.
//
// The admin check guards the company settings and the editing of users:
//
//   auto admin = AdminCheck(c);                    // 10004, 11006, 10302 answered
//   if (!admin || !AdminSiteCheck(c, *admin, site)) return;
//   if (!RequireAdministrator(c, *admin)) return;  // writes: 10302 for a plain user
//
// The site check of the organisation and department handlers lets a user act
// on the site of its session only, a platform administrator (bit 8) on every
// site:
//
//   auto user = SiteSession(c);                    // 10004 answered
//   if (!user || !GuardOwnSite(c, *user, site)) return;   // 10302 answered
//
// Department writes (new, renamed, deleted departments and users moved
// between them) also need an administrator role: RequireAdministrator.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "internal/controller/handler/session_user.h"
#include "platform/http/context.h"

namespace kelmoadmin::controller::handler::kelmoapi {

// The session named by "session_id" when its user is a company administrator:
// the stored "is_company_admin" a JSON number and the row's roles other than
// 0. Otherwise answers 10004 for a session that is missing or not a JSON
// object, or whose user no longer stands (session_user.h), 11006 when the
// stored member is no number, 10007 when the user's row cannot be read,
// 10302 when the row's roles are 0, and gives nothing. Roles and site are
// the row's as it stands now.
std::optional<SessionUser> AdminCheck(platform::http::Context& c);
// The admin check's site test: the user's site must be the site the
// request acts on; answers 10302 otherwise.
bool AdminSiteCheck(platform::http::Context& c, const SessionUser& admin, std::int64_t site);
// Whether the session's user holds an administrator role: one of the bits
// 2, 4, 8 or 16 of the row's "is_company_admin". A plain user (role 1, what AddUser
// gives) passes the admin check, which lets it read its company, but writes
// nothing beyond its own row.
bool IsAdministrator(const SessionUser& user);
// IsAdministrator, answering 10302 itself.
bool RequireAdministrator(platform::http::Context& c, const SessionUser& user);

// The session named by "session_id" of a user who stands; answers 10004
// otherwise (10007 when the user's row cannot be read).
std::optional<SessionUser> SiteSession(platform::http::Context& c);
// Whether the user's roles hold the platform administrator's bit 8.
bool ActsOnEverySite(const SessionUser& user);
// Whether the session's user may act on the site: the row's own site,
// or any site when "is_company_admin" holds bit 8.
bool OwnsSite(const SessionUser& user, std::int64_t site);
// OwnsSite, answering 10302 itself.
bool GuardOwnSite(platform::http::Context& c, const SessionUser& user, std::int64_t site);

// Answers 10001 "args required" and gives false when one of the parameters
// is missing or empty.
bool RequireParams(platform::http::Context& c, std::initializer_list<std::string_view> names);

}  // namespace kelmoadmin::controller::handler::kelmoapi
