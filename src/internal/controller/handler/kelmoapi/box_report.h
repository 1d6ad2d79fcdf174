// What the boxes and the services beside them report into the internal
// group, and the SIP accounts they read from it: the outgoing calls
// (invitations) a box places, its running service records, the events of its
// rooms, and the accounts it uses towards the telephone network.
#pragma once

#include "platform/http/context.h"

namespace kelmoadmin::controller::handler::kelmoapi {

void AddNewInviteRecord(platform::http::Context& c);
void UpdateInviteRecord(platform::http::Context& c);
// The still-active jobs of a box in one of the four service-record tables.
void GetServiceRecord(platform::http::Context& c);
// Marks a service record finished.
void UpdateServiceRecord(platform::http::Context& c);
// The box's own SIP account, with its server's address.
void GetPstnSelfUser(platform::http::Context& c);
// Another SIP account of a server.
void GetPstnOuterUser(platform::http::Context& c);
// One room event: a room opened or closed, a participant joined or left.
void SetRoomUserStatistic(platform::http::Context& c);

}  // namespace kelmoadmin::controller::handler::kelmoapi
