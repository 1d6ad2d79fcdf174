#include "internal/controller/handler/kelmoapi/room_list.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <utility>

#include <boost/json/object.hpp>

#include "internal/controller/handler/answer.h"
#include "internal/controller/handler/bits.h"
#include "internal/controller/handler/kelmoapi/kelmoapi.h"
#include "internal/controller/handler/request_params.h"
#include "internal/controller/handler/room_rows.h"
#include "internal/controller/handler/session_user.h"
#include "internal/dao/app_dao.h"
#include "internal/dao/helpers.h"
#include "internal/dao/room_dao.h"
#include "internal/dao/user_dao.h"
#include "platform/json/writer.h"
#include "platform/orm/record_json.h"

namespace kelmoadmin::controller::handler::kelmoapi {

namespace {

constexpr std::int64_t kDefaultAttendeeMax = 100;
// Room ids and user ids of invitee rows are at most this many characters.
constexpr size_t kMemberIdChars = 11;

// Characters of a UTF-8 text (bytes that do not continue a character).
size_t Chars(std::string_view s) {
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char ch) { return (ch & 0xC0) != 0x80; }));
}

// The caller check: "user_id" must be the id of the session user. Gives the
// id in its plain decimal form, or answers 10302 and gives nothing.
std::optional<std::string> CallerId(platform::http::Context& c, const std::string& user_id) {
  const SessionUser s = SessionUserOf(c);
  const std::optional<std::int64_t> id = DecimalOf(user_id);
  if (!s.ok() || !id || *id != s.id) {
    Respond(c, Errcode, kelmo::kNoAccessRights);
    return std::nullopt;
  }
  return std::to_string(s.id);
}

// What the arranging handlers share: the parameters after their checks.
struct Arrangement {
  std::string room_id, user_id, topic, description, start_time, end_time, is_have_host;
  std::int64_t attendee_max = kDefaultAttendeeMax;
  std::vector<std::string> invitees;
};

// Reads the nine parameters of arranging and updating. Answers 10001 (a
// required parameter empty, a number that is none, an invitee list without
// an inside or with ids too long for an invitee row) or 10302 (not the
// session user) itself and gives nothing.
std::optional<Arrangement> ReadArrangement(platform::http::Context& c, bool host_flag_is_number) {
  Arrangement a;
  a.room_id = Param(c, "room_id");
  a.start_time = Param(c, "start_time");
  a.end_time = Param(c, "end_time");
  a.user_id = Param(c, "user_id");
  a.topic = Param(c, "topic");
  a.description = Param(c, "description");
  const std::string attendee_max = Param(c, "attendee_max");
  a.is_have_host = Param(c, "is_have_host");
  const std::string invite_user_id = Param(c, "invite_user_id");
  if (a.room_id.empty() || a.start_time.empty() || a.end_time.empty() || a.user_id.empty()) {
    Respond(c, Errcode, kelmo::kArgsRequired);
    return std::nullopt;
  }
  std::optional<std::string> caller = CallerId(c, a.user_id);
  if (!caller) return std::nullopt;
  a.user_id = std::move(*caller);

  bool valid = DecimalOf(a.start_time) && DecimalOf(a.end_time);
  if (!attendee_max.empty()) {
    const std::optional<std::int64_t> n = DecimalOf(attendee_max);
    valid = valid && n.has_value();
    a.attendee_max = n.value_or(kDefaultAttendeeMax);
  }
  // A character, not a one-letter literal: GCC 12 takes the inlined copy of a
  // short literal for an overlapping one (-Wrestrict, a false positive).
  if (a.is_have_host.empty()) a.is_have_host = '1';
  if (host_flag_is_number && !DecimalOf(a.is_have_host)) valid = false;
  std::optional<std::vector<std::string>> invitees = InviteeIds(invite_user_id);
  if (!invitees) valid = false;
  if (invitees && !invitees->empty()) {
    // Checked before anything is written, so that a too long id cannot leave
    // a room half arranged or without its former invitees.
    if (Chars(a.room_id) > kMemberIdChars) valid = false;
    for (const std::string& id : *invitees)
      if (Chars(id) > kMemberIdChars) valid = false;
    a.invitees = std::move(*invitees);
  }
  if (!valid) {
    Respond(c, Errcode, kelmo::kArgsRequired);
    return std::nullopt;
  }
  return a;
}

// One invitee row per id, in order; the first failure ends the insertion.
Status InsertInvitees(const Arrangement& a) {
  const dao::RoomDao rooms;
  for (const std::string& id : a.invitees) {
    model::RtcRoomMember m;
    m.RoomID = a.room_id;
    m.OwnerID = a.user_id;
    m.UserID = id;
    m.Status = 0;
    m.Created = dao::NowUnix();
    m.Updated = 0;
    if (Status st = rooms.InsertRoomMember(m); !st.ok()) return st;
  }
  return Status::Ok();
}

// The user's arranged room of that id; answers 10304 itself when there is
// none or it cannot be read.
bool OwnsArrangedRoom(platform::http::Context& c, const std::string& user_id, const std::string& room_id) {
  Result<std::vector<model::RtcRoom>> owned = dao::RoomDao().GetRoomWithOwnerIdAndRoomId(user_id, room_id);
  if (!owned.ok() || owned->empty()) {
    Respond(c, Errcode, kelmo::kNoSuchRoomId);
    return false;
  }
  return true;
}

}  // namespace

std::optional<std::vector<std::string>> InviteeIds(const std::string& text) {
  std::vector<std::string> ids;
  if (text.empty()) return ids;
  if (text.size() < 2) return std::nullopt;
  const std::string_view inside = std::string_view(text).substr(1, text.size() - 2);
  size_t from = 0;
  while (true) {
    const size_t comma = inside.find(',', from);
    ids.emplace_back(inside.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  return ids;
}

void sortByRoomEndTime(std::vector<model::RtcRoom>& rooms) {
  std::stable_sort(rooms.begin(), rooms.end(),
                   [](const model::RtcRoom& a, const model::RtcRoom& b) { return a.EndTime < b.EndTime; });
}

void ArrangeRoom(platform::http::Context& c) {
  std::optional<Arrangement> a = ReadArrangement(c, false);
  if (!a) return;
  const dao::RoomDao rooms;
  Result<model::RtcRoom> existing = rooms.GetRoomWithId(a->room_id);
  if (!existing.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  if (existing->ID != 0) return Respond(c, Errcode, kelmo::kRoomIdAlreadyExists);
  Result<model::RtcUser> user = dao::UserDao().GetUserById(a->user_id);
  if (!user.ok() || user->ID == 0) return Respond(c, Errcode, kelmo::kNoSuchUser);

  const std::string password = DefaultRoomPassword();
  model::RtcRoom room;
  room.Topic = a->topic;
  room.RoomID = a->room_id;
  room.RoomStatus = 0;
  room.OwnerID = a->user_id;
  room.HostID = a->user_id;
  room.StartTime = *DecimalOf(a->start_time);
  room.EndTime = *DecimalOf(a->end_time);
  room.OpenTime = 0;
  room.Description = a->description;
  room.Password = password;
  room.HostPassword = password;
  room.RoomMode = 2;
  room.AccountID = 0;
  room.Bandwidth = 0;
  room.AttendeeMax = a->attendee_max;
  room.MaxVideo = a->attendee_max;
  room.MaxAudio = a->attendee_max;
  room.IsCustomerRoom = 1;
  room.RoomExtendID = a->room_id;
  room.CreateTime = dao::NowLocalText();
  room.RoomType = model::kRoomTypeArranged | model::kRoomTypeUserRoom;
  room.SiteID = user->SiteID;
  room.DeviceAddr = "";
  room.IsHostRoom = a->is_have_host;
  room.IsTranscodeVideo = 0;
  if (!rooms.CreateRoom(room).ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  ForgetRoomParams(a->room_id);
  if (!InsertInvitees(*a).ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  Respond(c, Errcode, kSuccess);
}

void UpdateList(platform::http::Context& c) {
  std::optional<Arrangement> a = ReadArrangement(c, true);
  if (!a) return;
  if (!OwnsArrangedRoom(c, a->user_id, a->room_id)) return;
  const dao::RoomDao rooms;
  if (!rooms
           .UpdateRoomWithParams(a->topic, a->description, a->start_time, a->end_time, a->room_id, a->attendee_max,
                                 *DecimalOf(a->is_have_host))
           .ok()) {
    return Respond(c, Errcode, kelmo::kMysqlFailed);
  }
  if (!rooms.DeleteRoomMember(a->user_id, a->room_id).ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  if (!InsertInvitees(*a).ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  Respond(c, Errcode, kSuccess);
}

void DelArrange(platform::http::Context& c) {
  const std::string room_id = Param(c, "room_id");
  const std::string user_id = Param(c, "user_id");
  if (room_id.empty() || user_id.empty()) return Respond(c, Errcode, kelmo::kArgsRequired);
  std::optional<std::string> caller = CallerId(c, user_id);
  if (!caller) return;
  if (!OwnsArrangedRoom(c, *caller, room_id)) return;
  // The invitees of this room go with it; those an earlier room of the id
  // left are not this room's.
  const dao::RoomDao rooms;
  Result<std::vector<model::RtcRoomMember>> members = RowsOfRoomNow(room_id, rooms.GetRoomMemberByRoomId(room_id));
  if (!members.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  std::vector<std::int64_t> ids;
  for (const model::RtcRoomMember& m : *members) ids.push_back(m.ID);
  if (!rooms.DeleteRoomMemberByRoomId(room_id, ids).ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  if (!rooms.DeleteRoom(room_id).ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  ForgetRoomParams(room_id);
  Respond(c, Errcode, kSuccess);
}

void GetRoomList(platform::http::Context& c) {
  const std::string user_id = Param(c, "user_id");
  if (user_id.empty()) return Respond(c, Errcode, kelmo::kArgsRequired);
  std::optional<std::string> caller = CallerId(c, user_id);
  if (!caller) return;
  const dao::RoomDao rooms;
  Result<std::vector<model::RtcRoom>> arranged = rooms.GetRoomByUserId(*caller);
  if (!arranged.ok() || arranged->empty()) return Respond(c, Errcode, kSuccess);

  std::vector<RtcRoomExtend> list;
  list.reserve(arranged->size());
  std::map<std::string, size_t> by_room;
  for (const model::RtcRoom& r : *arranged) {
    by_room.emplace(r.RoomID, list.size());
    list.push_back(extendRtcRoom(r));
  }
  // Invitee rows of rooms not listed here (deleted, or no longer arranged)
  // have no room to join and are left out.
  if (Result<std::vector<model::RtcRoomMember>> members = rooms.GetRoomMemberById(*caller); members.ok()) {
    for (const model::RtcRoomMember& m : *members) {
      auto it = by_room.find(m.RoomID);
      if (it != by_room.end()) list[it->second].user_id_list.push_back(m.UserID);
    }
  }
  SortRoomList(list);
  RespondData(c, Errcode, 0, [&](platform::json::Writer& w) {
    w.BeginArray();
    for (const RtcRoomExtend& r : list) WriteRoomExtend(w, r);
    w.EndArray();
  });
}

void GetInviteList(platform::http::Context& c) {
  const std::string user_id = Param(c, "user_id");
  if (user_id.empty()) return Respond(c, Errcode, kelmo::kArgsRequired);
  std::optional<std::string> caller = CallerId(c, user_id);
  if (!caller) return;
  Result<model::RtcUser> user = dao::UserDao().GetUserById(*caller);
  if (!user.ok() || user->ID == 0) return Respond(c, Errcode, kelmo::kNoSuchUser);
  const dao::RoomDao rooms;
  Result<std::vector<model::RtcRoomMember>> members = rooms.GetRoomMember(*caller);
  if (!members.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);

  // Each room once, however many invitee rows lead to it; a row that an
  // earlier room of the id left leads to no room.
  const std::int64_t now = dao::NowUnix();
  const std::int64_t caller_id = user->ID;
  Result<std::vector<RoomRowStamp>> stamps = NotedStampsOf(*members);
  if (!stamps.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  std::set<std::string> seen;
  std::vector<model::RtcRoom> kept;
  for (size_t i = 0; i < members->size(); ++i) {
    const model::RtcRoomMember& m = (*members)[i];
    if (seen.count(m.RoomID)) continue;
    Result<RoomTenure> tenure = TenureOf(m.RoomID);
    if (!tenure.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
    if (!tenure->Holds((*stamps)[i])) continue;
    seen.insert(m.RoomID);
    model::RtcRoom& room = tenure->room;
    if (!HasBit(room.RoomType, model::kRoomTypeArranged) || room.EndTime < now) continue;
    // Invitees join with the room password; the host password is the owner's.
    if (DecimalOf(room.OwnerID) != std::optional<std::int64_t>(caller_id)) room.HostPassword.clear();
    kept.push_back(std::move(room));
  }
  sortByRoomEndTime(kept);
  Flat answer;
  answer.SetWriter("data", [&](platform::json::Writer& w) {
    w.BeginObject();
    w.Key("room_list");
    platform::orm::WriteRecords(w, kept);
    w.EndObject();
  });
  answer.Code(Errcode, kSuccess).Send(c);
}

void GetRoomUserList(platform::http::Context& c) {
  const std::string user_id = Param(c, "user_id");
  if (user_id.empty()) return Respond(c, Errcode, kelmo::kArgsRequired);
  std::optional<std::string> caller = CallerId(c, user_id);
  if (!caller) return;
  const dao::UserDao users;
  Result<model::RtcUser> user = users.GetUserById(*caller);
  if (!user.ok() || user->ID == 0) return Respond(c, Errcode, kelmo::kNoSuchUser);
  Result<std::vector<model::RtcUser>> site_users = users.GetUserBySiteId(user->SiteID);
  RespondData(c, Errcode, 0, [&](platform::json::Writer& w) {
    if (!site_users.ok()) return;  // null
    w.BeginArray();
    for (const model::RtcUser& u : *site_users) platform::orm::WriteRecordWithout(w, u, {"password", "salt"});
    w.EndArray();
  });
}

void GetInviteTypes(platform::http::Context& c) {
  const dao::AppDao apps;
  boost::json::object types;
  if (Result<std::vector<model::RtcEnumData>> rows = apps.GetRtcEnumDataByGroup(); rows.ok()) {
    for (const model::RtcEnumData& r : *rows) types[r.Key] = r.SeqNum;
  }
  std::string sip_server;
  if (Result<model::RtcFreeswitchManager> fs = apps.GetRtcFreeswitchManager("1"); fs.ok()) sip_server = fs->Addr;
  Flat answer;
  answer.Set("data", std::move(types)).Set("sip_server", boost::json::string(sip_server));
  answer.Code(Errcode, kSuccess).Send(c);
}

}  // namespace kelmoadmin::controller::handler::kelmoapi
