// Console log-in, the menu a console user sees, and the single-sign-on check.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/http/context.h"

namespace kelmoadmin::controller::handler::adminapi {

// GET /kelmoadmin/cluster/admin/login?email=&password=  (password: the digest)
//     /kelmoadmin/cluster/admin/login?session_id=  (or sso=): renews a session
// that holds a user record (a JSON object whose "id" is a number other than
// 0); any other key is refused with 10004 and left alone. The session is
// written again from the user's row (roles and site as they stand), and only
// while that user is active; a session of a user that is disabled or gone is
// removed and answered 10004 (10007 when the row cannot be read).
// {"data":{"auth_table":{...},"is_company_admin":..,"name":..,"session_id":..,
//  "site_id":..,"site_type":..,"tar_name":..,"user_id":..},"msg":"success","ret":0}
void Login(platform::http::Context& c);

// GET /kelmoadmin/cluster/box/check_sso_valid?sso=: success while the session
// named by "sso" is live, 10004 otherwise.
void CheckSSOValid(platform::http::Context& c);

// One page of the console menu.
struct menuInfo {
  std::string VueMenu;  // "vue_menu"
  std::string TabName;  // "tab_name"
  std::string VuePath;  // "vue_path"
};
using menus = std::vector<menuInfo>;

// Strict order of menu entries: by vue_menu, then by vue_path, byte by byte.
bool Less(const menuInfo& a, const menuInfo& b);

// The menu of a role value in a site: tab name -> the pages of that tab the
// role may see (and the site's page whitelist allows, when it has one).
std::map<std::string, menus> getWebAuthTable(std::int64_t roles, std::int64_t site_id, std::int64_t site_type);

}  // namespace kelmoadmin::controller::handler::adminapi
