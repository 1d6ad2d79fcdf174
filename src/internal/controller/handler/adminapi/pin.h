// Console handlers of the pins that make the client dispatch choose one box:
// a room's pin (looked for first) and a site's pin (looked for second), the
// lists that show them with the boxes they may name, and a room's host flag.
//
// Every handler starts with the console guard. A user without the platform
// administrator's bit 8 sees and changes only the rooms, users and sites of
// its own site and its child sites, and pins them only to boxes their sites
// may use.
#pragma once

#include "platform/http/context.h"

namespace kelmoadmin::controller::handler::adminapi {

// GET /kelmoadmin/cluster/room_box/get?site_id=[&email=&room_id=&pagesize=&currpage=]:
// the users whose email and room id contain the given texts, each with its
// room's type and pin and the box choices of the site (its usable boxes, then
// the cascade proxy boxes). Paging is read but not applied.
void GetRoomBox(platform::http::Context& c);
// GET /kelmoadmin/cluster/room_box/update?room_id=[&box_code=&site_id=]:
// replaces the room's pins with one to the box. Without bit 8 the room must
// exist in a site the user may act on and the box be one its site may use
// (its own or its parent site's, or a cascade box); a pin whose site is not
// its room's site never steers the room.
void UpdateRoomBox(platform::http::Context& c);
// GET /kelmoadmin/cluster/room_box/del?room_id=: deletes the room's pins.
void DeleteRoomBox(platform::http::Context& c);
// GET /kelmoadmin/cluster/room/set_host_room?room_id=[&is_host_room=]:
// stores the flag text as given.
void SetHostRoom(platform::http::Context& c);

// GET /kelmoadmin/cluster/site_box/get?site_id=[&name=]: the child sites of
// types 2 and 4 with their pins and the parent site's boxes.
void GetSiteBox(platform::http::Context& c);
// GET /kelmoadmin/cluster/site_box/update?site_id=&box_code=: both present,
// either may be empty; changes the site's pin or makes the first one. Without
// bit 8 only to a box the site may use, as for room pins.
void UpdateSiteBox(platform::http::Context& c);
// GET /kelmoadmin/cluster/site_box/del?site_id=: deletes the site's pins.
void DeleteSiteBox(platform::http::Context& c);
// GET /kelmoadmin/cluster/site_box/get_site_user_box?name=: the active users
// of the site with that name, each with its room's pin and the boxes of the
// site's parent.
void GetSiteUserBox(platform::http::Context& c);

}  // namespace kelmoadmin::controller::handler::adminapi
