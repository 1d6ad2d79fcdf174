// Arranged (scheduled) rooms and their invitees, the rooms a user is invited
// to, the users of a user's site, and the invitation types.
//
// Every handler here but GetInviteTypes acts only for the user of the
// request's session: its "user_id" must be the session user's id (10302
// otherwise), so no user reads or changes another user's rooms.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/model/model.h"
#include "platform/http/context.h"

namespace kelmoadmin::controller::handler::kelmoapi {

// The invitees of "invite_user_id": the text without its first and last
// character (brackets or any other delimiters), split at every ",", the
// pieces taken as they stand ("[12,15]" gives "12" and "15", "[]" one empty
// id, "" none). Nothing for a one-character text, which has no inside.
std::optional<std::vector<std::string>> InviteeIds(const std::string& text);

// Orders rooms by ascending end time; rooms that end together keep their order.
void sortByRoomEndTime(std::vector<model::RtcRoom>& rooms);

// GET room/arrange
void ArrangeRoom(platform::http::Context& c);
// GET room/update_list
void UpdateList(platform::http::Context& c);
// GET room/del_arrange
void DelArrange(platform::http::Context& c);
// GET room/list: the user's arranged rooms with their invitees.
void GetRoomList(platform::http::Context& c);
// GET room/get_invited_list: the arranged rooms the user owns or is invited
// to that have not ended.
void GetInviteList(platform::http::Context& c);
// GET room/user_list: the active users of the user's site.
void GetRoomUserList(platform::http::Context& c);
// GET room/get_invite_types
void GetInviteTypes(platform::http::Context& c);

}  // namespace kelmoadmin::controller::handler::kelmoapi
