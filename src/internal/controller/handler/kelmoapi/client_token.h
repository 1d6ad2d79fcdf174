// Client tokens outside the login: a room token for entering a room, a site's
// app scheme with a fresh token, the refresh of a session and its room token,
// the access-key login of web pages and the token check.
#pragma once

#include "platform/http/context.h"

namespace kelmoadmin::controller::handler::kelmoapi {

// GET /kelmoadmin/kelmo2api/v1/auth/get_room_token?room_id=&user_id=&name=
// A room token signed with the account of the room's site. Anyone may ask,
// so the token is a room token (TokenScope::kRoom), whose record holds the
// account without secret key and password.
// {"msg":"success","name":"","ret":0,"room_id":"100","room_servers":["host:port"],
//  "room_token":"...","site_id":"3","user_id":"..."}
void GetRoomToken(platform::http::Context& c);

// GET /kelmoadmin/kelmo2api/v1/user/get_app_scheme?site_id=
// The site's client download addresses and app scheme with a fresh room token.
void GetAppScheme(platform::http::Context& c);

// GET /kelmoadmin/kelmo2api/v1/auth/refresh?session_id=&room_token=
// Renews the session (7200 s) while its user is active, rewritten from the
// user's row, and, when it is a live token, the room token (86400 s).
void Refresh(platform::http::Context& c);

// GET /kelmoadmin/rtc/auth/valid?access_key=&digest=[&callback=]
// The caller proves it holds the account's secret key with
// digest = Base64(Dohmac(access_key, secret_key)) and receives "key" and
// "random"; the token Base64(Dohmac(random + ":" + key, secret_key)) is
// stored, never sent. The success answer is wrapped in a valid callback.
void AuthValid(platform::http::Context& c);

// GET /kelmoadmin/rtc/auth/check_valid?access_token=
// {"msg":"success","ret":0} for a live token, else 10106.
void AuthCheckValid(platform::http::Context& c);

}  // namespace kelmoadmin::controller::handler::kelmoapi
