/*
 * Works out who sent an SDK request and which rooms and box pins that caller may see. FindCaller
 * turns a token into a Caller with either a site or a refusal code, and CallerRoom and
 * CallerRoomPin measure rows against it, giving an all-zero row where the caller has no access.
 * RequestParamMap, RequireCaller and RequireRoom answer the request themselves when they give
 * nothing, so the handler must then return without answering again.
 */
#include "internal/controller/handler/sdkapi/request.h"

#include "internal/dao/app_dao.h"
#include "internal/dao/room_dao.h"

namespace kelmoadmin::controller::handler::sdkapi {

std::optional<std::map<std::string, std::string>> RequestParamMap(platform::http::Context& c) {
  auto params = ParseRequestParams(c, {});
  if (!params.ok()) {
    Respond(c, Errcode, sdk::kParamsParseError);
    return std::nullopt;
  }
  return std::move(params.value());
}

Caller FindCaller(platform::http::Context& c, const std::string& token) {
  Caller caller;
  std::optional<TokenHolder> holder = TokenHolderOf(c, token);
  // The scope is tested before the site, so a room token is refused as invalid whether or not its
  // record has a site.
  if (!holder || holder->scope == TokenScope::kRoom) {
    caller.code = sdk::kAccessTokenInvalid;
    return caller;
  }
  if (!holder->site_id) {
    caller.code = sdk::kInternalServerError;
    // Kept for the log of a handler such as the site-wide recording listings.
    caller.site_value = std::move(holder->site_value);
    return caller;
  }
  caller.site_id = *holder->site_id;
  caller.scope = holder->scope;
  return caller;
}

Caller CallerOf(platform::http::Context& c) { return FindCaller(c, Param(c, "token")); }

std::optional<Caller> RequireCaller(platform::http::Context& c) {
  Caller caller = CallerOf(c);
  if (!caller.ok()) {
    Respond(c, Errcode, caller.code);
    return std::nullopt;
  }
  return caller;
}

Result<model::RtcRoom> CallerRoom(const Caller& caller, const std::string& room_id) {
  Result<model::RtcRoom> room = dao::RoomDao{}.GetRoomWithId(room_id);
  if (!room.ok()) return room;
  // Both cases give the same empty row, so a caller cannot tell another site's room from a missing
  // one.
  if (room->RoomID.empty() || !caller.MayActOn(room->SiteID)) return model::RtcRoom{};
  return room;
}

std::optional<model::RtcRoom> RequireRoom(platform::http::Context& c, const Caller& caller,
                                          const std::string& room_id) {
  Result<model::RtcRoom> room = CallerRoom(caller, room_id);
  if (!room.ok() || room->RoomID.empty()) {
    Respond(c, Errcode, sdk::kNoSuchRoomId);
    return std::nullopt;
  }
  return std::move(room.value());
}

Result<model::RtcClusterRoomBox> CallerRoomPin(const Caller& caller, const std::string& room_id) {
  Result<model::RtcClusterRoomBox> pin = dao::AppDao{}.GetClusterRoomBox(room_id);
  // Errors and empty pins go back as they came, and the root site's account tokens need no owner,
  // so the room is not read for them.
  if (!pin.ok() || pin->BoxCode.empty() || caller.IsRoot()) return pin;
  // Uses the pin's own room id, because the argument may have matched as a device address.
  Result<model::RtcRoom> room = dao::RoomDao{}.GetRoomWithId(pin->RoomID);
  if (!room.ok()) return room.status();
  // The room row decides when there is one; the pin's site counts only for a pin whose room is
  // gone.
  const std::int64_t owner = room->RoomID.empty() ? pin->SiteID : room->SiteID;
  if (!caller.MayActOn(owner)) return model::RtcClusterRoomBox{};
  return pin;
}

void RespondDetail(platform::http::Context& c, std::int64_t code, std::string_view separator, std::string_view detail) {
  std::string msg(Errcode.GetErrorMsg(code));
  msg.append(separator).append(detail);
  RespondText(c, code, msg);
}

}  // namespace kelmoadmin::controller::handler::sdkapi
