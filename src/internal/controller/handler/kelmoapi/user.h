// The client's user management: reading a user, a user changing their own
// name and password, an administrator creating a user with the user's own
// meeting room, editing and deleting users.
#pragma once

#include "platform/http/context.h"

namespace kelmoadmin::controller::handler::kelmoapi {

// "/user/get": e-mail, roles, name and room of an active user of the
// caller's site.
void UserGet(platform::http::Context& c);
// "/user/update": the session's user sets their name and, when sent, their
// password.
void UpdateUser(platform::http::Context& c);
// "/user/add": an administrator of site 1 makes a user of site 1 with role 1
// and the user's own room.
void AddUser(platform::http::Context& c);
// "/user/update_user": an administrator changes the name, password (the
// log-in digest, as the client sends it), gender or telephone of a user of
// its site, a plain user its own; what is not sent keeps its stored value.
void UpdateUserInfo(platform::http::Context& c);
// "/user/del": an administrator deletes a user and the user's room.
void DeleteUser(platform::http::Context& c);

}  // namespace kelmoadmin::controller::handler::kelmoapi
