// Look-ups that other services of the platform make on exact paths:
// "/rpc/get_room" (a room record) and "/rpc/check_auth" (the account behind a
// live token). Their answers carry room passwords and secret keys; the mount
// (plain.h) lets only the platform's own networks reach them.
#pragma once

#include "platform/http/context.h"

namespace kelmoadmin::handler {

// "room_id": 200 with the room record's JSON as the body, 404 with an empty
// body for an unknown room or a database error.
void GetRoomInfo(platform::http::Context& c);

// "access_token": 200 with {"account": record}; 404 for an empty, unknown or
// expired token or a Redis error; 500 when the stored record does not decode
// (the error goes to standard output).
void CheckAuth(platform::http::Context& c);

}  // namespace kelmoadmin::handler
