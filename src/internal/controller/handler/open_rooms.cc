/*
 * Decodes a box's JSON answer into open-room records and writes a room's users back out as JSON.
 * DecodeOpenRooms walks the outer array, DecodeOpenRoom fills one room and DecodeUser one user,
 * each working on an element already placed in its vector. A false from any of them ends the walk
 * and drops the rooms read so far, so a caller gets the full list or nullopt.
 */
#include "internal/controller/handler/open_rooms.h"

#include <limits>
#include <string_view>

#include <boost/json/object.hpp>

#include "platform/http/binding.h"
#include "platform/json/field_lookup.h"

namespace kelmoadmin::controller::handler {

namespace {

using platform::json::ReadTextField;

// An absent or null member counts as success and leaves out untouched, so the zero a caller sees
// comes from the struct's initializer.
bool IntegerField(const boost::json::object& o, std::string_view key, std::int64_t& out) {
  const boost::json::value* v = platform::json::FindField(o, key);
  if (v == nullptr || v->is_null()) return true;
  auto n = platform::http::ParseJsonInt(*v, std::numeric_limits<std::int64_t>::min(),
                                        std::numeric_limits<std::int64_t>::max());
  if (!n) return false;
  out = *n;
  return true;
}

bool DecodeUser(const boost::json::value& v, Userinfo& u) {
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  const auto& o = v.get_object();
  return ReadTextField(o, "user_name", u.UserName) && IntegerField(o, "node_id", u.NodeId) &&
         ReadTextField(o, "user_id", u.UserId);
}

bool DecodeOpenRoom(const boost::json::value& v, OpenRoomResp& r) {
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  const auto& o = v.get_object();
  if (const boost::json::value* list = platform::json::FindField(o, "user_list"); list && !list->is_null()) {
    if (!list->is_array()) return false;
    // Made before the loop so that an empty array gives an engaged, empty list, which
    // WriteUserList writes as [] and not as null.
    r.UserList.emplace();
    for (const auto& e : list->get_array()) {
      // The element is added before it is decoded, so a null entry still counts: [null,
      // {"node_id":3}] gives two users, the first with NodeId 0.
      if (!DecodeUser(e, r.UserList->emplace_back())) return false;
    }
  }
  return ReadTextField(o, "room_extend_id", r.RoomExtendId) && IntegerField(o, "init_time", r.InitTime) &&
         ReadTextField(o, "room_id", r.RoomId);
}

}  // namespace

boost::json::object RoomCommand(std::string_view cmd) {
  return boost::json::object{{"rpc_type", "room"}, {"cmd", cmd}, {"data", boost::json::object{}}};
}

std::optional<std::vector<OpenRoomResp>> DecodeOpenRooms(const boost::json::value* res) {
  std::vector<OpenRoomResp> rooms;
  if (res == nullptr || res->is_null()) return rooms;
  if (!res->is_array()) return std::nullopt;
  for (const auto& e : res->get_array()) {
    if (!DecodeOpenRoom(e, rooms.emplace_back())) return std::nullopt;
  }
  return rooms;
}

void WriteUserList(platform::json::Writer& w, const std::optional<std::vector<Userinfo>>& users) {
  if (!users) return w.Null();
  w.BeginArray();
  for (const Userinfo& u : *users) {
    w.BeginObject();
    w.Key("user_name");
    w.String(u.UserName);
    w.Key("node_id");
    w.Int(u.NodeId);
    w.Key("user_id");
    w.String(u.UserId);
    w.EndObject();
  }
  w.EndArray();
}

}  // namespace kelmoadmin::controller::handler
