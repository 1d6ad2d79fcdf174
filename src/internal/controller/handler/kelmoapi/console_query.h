// What the administration console shows of the meetings: the meeting records
// built from the room events the boxes report, the invitation records, the
// meeting and participant counts of a room, and the rooms open right now on
// the boxes of a site.
#pragma once

#include "platform/http/context.h"

namespace kelmoadmin::controller::handler::kelmoapi {

void GetMeetingRecord(platform::http::Context& c);
void GetMeetingInviteList(platform::http::Context& c);
void GetRoomStatisticInfo(platform::http::Context& c);
void GetOpenRooms(platform::http::Context& c);

}  // namespace kelmoadmin::controller::handler::kelmoapi
