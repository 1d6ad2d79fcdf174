// What the device and media handlers share: how they read a box's answer to
// one of their commands, and which stored rows a caller may see.
#pragma once

#include <string>

#include <boost/json/object.hpp>

#include "internal/controller/handler/room_rows.h"
#include "internal/controller/handler/sdkapi/request.h"

namespace kelmoadmin::controller::handler::sdkapi {

// The cluster client hands back only answers whose "ret" is 0 or not a
// number at all; a handler that got an answer asks whether "ret" was there
// as a number.
inline bool HasNumericRet(const boost::json::object& reply) {
  const boost::json::value* ret = reply.if_contains("ret");
  return ret != nullptr && ret->is_number();
}

// Whether the caller may see a stored row (a call, a player): it belongs
// (room_rows.h) to a site the caller may act on; the root site sees every
// row, also of rooms that no longer exist. False on a database error.
template <class Row>
bool SeesRow(const Caller& caller, const Row& row) {
  if (caller.IsRoot()) return true;
  Result<std::int64_t> site = SiteOfRow(row);
  return site.ok() && caller.Owns(*site);
}

}  // namespace kelmoadmin::controller::handler::sdkapi
