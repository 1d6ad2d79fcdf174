// What the device and media handlers share: how they read a box's answer to
// one of their commands, and which stored rows a caller may see.
#pragma once

#include <string>

#include <boost/json/object.hpp>

#include "internal/controller/handler/sdkapi/request.h"

namespace kelmoadmin::controller::handler::sdkapi {

// The cluster client hands back only answers whose "ret" is 0 or not a
// number at all; a handler that got an answer asks whether "ret" was there
// as a number.
inline bool HasNumericRet(const boost::json::object& reply) {
  const boost::json::value* ret = reply.if_contains("ret");
  return ret != nullptr && ret->is_number();
}

// Whether the caller may see a stored row (a call, a player) of this room:
// the room is one of the caller's; the root site sees the rows of every
// room, also of rooms that no longer exist. False on a database error.
bool SeesRowsOfRoom(const Caller& caller, const std::string& room_id);

}  // namespace kelmoadmin::controller::handler::sdkapi
