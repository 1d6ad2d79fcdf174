// The log-in of the conferencing clients: a user's e-mail and password
// digest buy a token for the user's site, a session holding the user's
// record, and what the client needs to enter its own room.
#pragma once

#include "platform/http/context.h"

namespace kelmoadmin::controller::handler::kelmoapi {

// "/auth/login" (GET "email", "password" = the lower-case hex MD5 of the
// password). The token is a login token (token.h): any user of the site gets
// one, so it acts on its own site only, never with the root site's reach,
// and its record holds the account without secret key and password. A flat
// object with the user, the room password, "room_token", "session_id" and
// "room_servers" (the Host the client used); 10001 without
// both parameters, 10101 for an unknown e-mail, a wrong digest or a user
// that is not active, 10304 without the user's room, 10506 without the
// site's enabled account, 10003 when Redis fails, 10007 on a database error.
void Login(platform::http::Context& c);

}  // namespace kelmoadmin::controller::handler::kelmoapi
