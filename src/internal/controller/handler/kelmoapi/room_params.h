// A room's effective parameters, as a client reads them before it joins, and
// the room password check.
//
// The parameters come from three places: the defaults file (its keys are the
// parameter set), the parameter rows of the room's site and those of the room
// itself. A site whose row "force_use_site_params" reads as 1 puts every room
// of the site on the site's rows; otherwise a room's own rows apply. The
// switches that mirror room-type bits are written back to the room, and the
// result is cached in the Redis hash "room_params" for the readers of the
// client API.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

#include "internal/model/model.h"
#include "platform/http/context.h"

namespace kelmoadmin::controller::handler::kelmoapi {

// The defaults file, relative to the working directory; read anew for every
// computation, so an edit applies to the next request.
inline constexpr std::string_view kRoomParamsFile =
    "./service/kelmo_admin/internal/controller/handler/kelmoapi/room.json";
// The cache of effective parameters: field = room id, no expiry.
inline constexpr std::string_view kRoomParamsHash = "room_params";

// A parameter row as (key, value text).
using ParamRow = std::pair<std::string, std::string>;

struct MeetingParams {
  std::int64_t code = 0;       // 0, or 10304 for a room that is unknown or cannot be read
  boost::json::object params;  // the effective parameters (code 0)
  model::RtcRoom room;         // the room they belong to (code 0)
};

// The effective parameters of a room; the room's type bits are brought in
// step with its switches on the way ("room_type" holds the written value).
MeetingParams GetMeetingParams(const std::string& room_id);

// The defaults overlaid with the rows (the last row of a key wins), the five
// network values as integers and "network_data".
boost::json::object getParams(const boost::json::object& defaults, const std::vector<ParamRow>& rows);

// The JSON object of a file; nothing (logged) when it cannot be read or is
// not an object.
std::optional<boost::json::object> readJson(const std::string& path);

std::vector<ParamRow> singeRoomParamsToRoomParams(const std::vector<model::RtcSingleRoomParams>& rows);
std::vector<ParamRow> siteRoomParamsToRoomParams(const std::vector<model::RtcSiteRoomParams>& rows);

// Sets and clears the room's switch bits from the parameters and writes the
// result to the room; -1 when the room has no id or the write fails.
std::int64_t updateRoomType(const model::RtcRoom& room, const boost::json::object& params);

// GET room/get_room_params: "room_id", "session_id" (the owner's session
// reveals the room password), "check_have_host" ("false" skips the host check).
void GetRoomParams(platform::http::Context& c);
// GET room/room_pass_validate: "room_id" and "password" (the MD5 digest of the
// clear password, lower-case hexadecimal).
void ValidateRoomPass(platform::http::Context& c);

}  // namespace kelmoadmin::controller::handler::kelmoapi
