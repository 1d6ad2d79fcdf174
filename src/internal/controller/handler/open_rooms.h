// What the console's and the SDK's open-room listings ask the boxes and read
// back: the room commands, and the open rooms of a box as the cluster reports
// them (the "res" of a "get_room_info_and_user" answer).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "platform/json/writer.h"

namespace kelmoadmin::controller::handler {

// A room command to a box: {"rpc_type":"room","cmd":cmd,"data":{}}
// ("get_room_ids", "get_room_info_and_user").
boost::json::object RoomCommand(std::string_view cmd);

struct Userinfo {
  std::string UserName;
  std::int64_t NodeId = 0;
  std::string UserId;
};

struct OpenRoomResp {
  std::optional<std::vector<Userinfo>> UserList;  // nothing: null or absent
  std::string RoomExtendId;
  std::int64_t InitTime = 0;
  std::string RoomId;
};

// Who is in an open room, as both listings write it: null for nothing,
// otherwise [{"user_name","node_id","user_id"}, ...].
void WriteUserList(platform::json::Writer& w, const std::optional<std::vector<Userinfo>>& users);

// The rooms of `res` (none when it is absent or null). Members are matched as
// record fields are (platform/json/field_lookup.h); a null or absent member
// leaves its field at zero, a null entry gives an empty one; a value of
// another type (an integer field given a fraction, say) gives nothing.
std::optional<std::vector<OpenRoomResp>> DecodeOpenRooms(const boost::json::value* res);

}  // namespace kelmoadmin::controller::handler
