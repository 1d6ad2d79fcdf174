// First-run setup of the platform: its root site 1 with the company row, the
// first API account, the first console administrator, that administrator's
// room and the root department. Both routes pass the access filter without a
// session, since no console user exists yet.
#pragma once

#include "platform/http/context.h"

namespace kelmoadmin::controller::handler::adminapi {

// GET /kelmoadmin/cluster/admin/check_init_valid: {"msg":"only once can admin
// be inited","ret":10601} once some user holds the platform administrator's
// bit 8 (any status), else {"msg":"success","ret":0}.
void CheckInitValid(platform::http::Context& c);

// GET /kelmoadmin/cluster/admin/init_admin?admin_name=&admin_password=&admin_email=&room_id=
// Refused with 10401 while an active user with a role value above 8 exists.
void InitAdmin(platform::http::Context& c);

}  // namespace kelmoadmin::controller::handler::adminapi
