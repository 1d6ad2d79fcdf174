// A room's live stream, started and stopped by the box that serves the room
// on a command sent through the MCU cluster service. The box reports the
// exporter it runs back through the stream callbacks, which store the row
// that GetLiveByRoomId reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/json/object.hpp>

#include "platform/http/context.h"

namespace kelmoadmin::controller::handler::kelmoapi {

// The start and the stop need rights on the room's site (LiveCredentials of
// liver_server.h): 10004 "session_id invalid or timeout" otherwise, and
// nothing is sent. The running live's push address ("url") comes in full
// only to such callers, else reduced to its scheme and host.
void CreateUserLive(platform::http::Context& c);
void GetLiveByRoomId(platform::http::Context& c);
void DestroyLive(platform::http::Context& c);

// What the command sender gives back: the cluster's reply, or a status that
// says why there is none. Each call has its own.
struct McuResult {
  std::optional<boost::json::object> reply;
  std::int64_t code = 0;  // 0: reply holds the answer
  std::string msg = "success";
};

// Sends the command packet (with "rpc_type" set to rpc_type) to the box that
// serves the packet's "room_id", when that box has the capability of the rpc type.
McuResult sendMcumsg(boost::json::object packet, const std::string& rpc_type);

// The answer of the live routes to a cluster reply (nothing: no reply), as
// JSON or, with a valid "callback" parameter, as JSONP.
void getReturnObj(platform::http::Context& c, const std::optional<boost::json::object>& reply);

}  // namespace kelmoadmin::controller::handler::kelmoapi
