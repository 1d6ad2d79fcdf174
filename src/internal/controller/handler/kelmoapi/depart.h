// The client's view of a company's organisation: the department tree with the
// site's users, moving users between departments, and creating, renaming and
// deleting departments. Each acts on the session user's site only (every site
// for a platform administrator).
#pragma once

#include "platform/http/context.h"

namespace kelmoadmin::controller::handler::kelmoapi {

// "/company/get_organization_info": the site's departments ("tree") and
// active users ("list"); makes the site's root department when it has none.
void GetOrganization(platform::http::Context& c);
// "/company/update_user_depart": moves the users of "user_id_list" ("[3,5]")
// into "depart_id".
void UpdateUserDepart(platform::http::Context& c);
// "/company/add_new_depart": a department under "parent_id".
void AddNewDepart(platform::http::Context& c);
// "/company/update_depart_info": renames a department.
void UpdateDepartInfo(platform::http::Context& c);
// "/company/delete_depart": deletes a department and its direct children,
// whose users are left without a department.
void DeleteDepart(platform::http::Context& c);

}  // namespace kelmoadmin::controller::handler::kelmoapi
