// Live room statistics of an app, read from the boxes that serve it. Each
// box keeps its own statistics and gives them to whoever presents its code
// and password; nothing of them is stored here.
#pragma once

#include "platform/http/context.h"

namespace kelmoadmin::controller::handler::sdkapi::rovan::handler {

// "/app/monitor": the rooms of the app's site that the online boxes serving
// the app report, for the optional "fromTime" and "toTime".
void GetCurrentMonitor(platform::http::Context& c);
// "/app/monitor/room": one room's statistics from the box it is pinned to.
void GetCurrentRoomMonitor(platform::http::Context& c);

}  // namespace kelmoadmin::controller::handler::sdkapi::rovan::handler
