/*
 * Serves the SDK's requests about rooms: some change or read the room row in the database, others
 * ask the cluster's boxes about a running room. A handler that takes parameters checks the
 * required ones first, then who is calling, then whether the room or its pin can be found for that
 * caller, and only then acts. The helper that finds a problem also sends the refusal, so an empty
 * result means that the answer is out and the handler must just return. The requests share no
 * state in memory here; what connects them is the room row and the box the room is pinned to.
 */
#include "internal/controller/handler/sdkapi/room.h"

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>

#include "api/mcu_server.h"
#include "common/util.h"
#include "internal/controller/handler/bits.h"
#include "internal/controller/handler/open_rooms.h"
#include "internal/controller/handler/room_rows.h"
#include "internal/controller/handler/sdkapi/request.h"
#include "internal/dao/app_dao.h"
#include "internal/dao/room_dao.h"
#include "log/log.h"
#include "platform/http/binding.h"
#include "platform/json/field_lookup.h"

namespace kelmoadmin::controller::handler::sdkapi {

namespace {

// Room ids the service makes: 11 decimal digits.
constexpr std::int64_t kRoomIdMin = 10000000000;
constexpr std::int64_t kRoomIdMax = 99999999999;
// One number for three caps: CreateNewRoom writes it as the limit of attendees, of video and of
// audio, and the request has no parameter to lower it.
constexpr std::int64_t kSdkRoomLimit = 9999;

// Answered with 41006, whose table text is another's: the text is this one.
constexpr std::string_view kNotDispatched = "room has not dispatch yet";

// For KickRoomUser and CloseRoom. GetRoomUserList builds its own answer with the same text,
// because its reply also carries a "code" member.
void RoomNotDispatched(platform::http::Context& c) { RespondText(c, sdk::kCompanyNameExists, kNotDispatched); }

// ---- the open-room listing's answers from the boxes ----

void WriteOpenRoom(platform::json::Writer& w, const OpenRoomResp& r) {
  w.BeginObject();
  w.Key("users");
  WriteUserList(w, r.UserList);
  w.Key("room_id");
  w.String(r.RoomId);
  w.Key("create_time");
  w.Int(r.InitTime);
  w.EndObject();
}

// What update, read and delete do first: "room_id" is required (40002),
// the caller must be known, and the room must be the caller's (40004).
std::optional<model::RtcRoom> NamedRoom(platform::http::Context& c) {
  // The parameter is checked before the caller, so a request without room_id gets 40002 whoever
  // sends it. An empty result means that a refusal has been sent: the callers return without
  // answering a second time.
  const std::string room_id = Param(c, "room_id");
  if (room_id.empty()) {
    Respond(c, Errcode, sdk::kParamsRequired);
    return std::nullopt;
  }
  auto caller = RequireCaller(c);
  if (!caller) return std::nullopt;
  return RequireRoom(c, *caller, room_id);
}

}  // namespace

// Checks the topic, settles the id, identifies the caller, and then fills one row and inserts it.
// There is no lookup for an existing id beforehand; the insert itself decides, so two requests
// with the same id need no lock here.
void CreateNewRoom(platform::http::Context& c) {
  const std::string topic = Param(c, "topic");
  if (topic.empty()) return Respond(c, Errcode, sdk::kParamsRequired);
  std::string room_id = Param(c, "room_id");
  // A drawn id that exists already fails the insert like a given one: the
  // caller asks again.
  if (room_id.empty()) room_id = std::to_string(common::RandInt64(kRoomIdMin, kRoomIdMax));
  auto caller = RequireCaller(c);
  if (!caller) return;

  model::RtcRoom room;
  room.Topic = topic;
  room.RoomID = room_id;
  // Both id fields start out equal, whether the id was given or drawn.
  room.RoomExtendID = room_id;
  room.OwnerID = Param(c, "user_id");
  room.HostID = room.OwnerID;
  // The whole 64-bit range is accepted, negative values included. A missing or unreadable
  // start_time does not refuse the request: it is stored as 0.
  room.StartTime = platform::http::ParseDecimalInt(Param(c, "start_time"), std::numeric_limits<std::int64_t>::min(),
                                                   std::numeric_limits<std::int64_t>::max())
                       .value_or(0);
  room.AttendeeMax = room.MaxVideo = room.MaxAudio = kSdkRoomLimit;
  // The two flags are separate bits of one field, so they are added with "or": a request with both
  // set to "true" ends up with both bits, and one flag does not clear the other.
  if (Param(c, "enable_auto_cloud_recording") == "true") room.RoomType |= model::kRoomTypeAutoRecord;
  if (Param(c, "enable_voice_activated") == "true") room.RoomType |= model::kRoomTypeVoiceActivated;
  room.IsTranscodeVideo = Param(c, "enable_transcode_video") == "true" ? 1 : 0;
  // A character, not a one-letter literal: GCC 12 takes the inlined copy of a
  // short literal for an overlapping one (-Wrestrict, a false positive).
  room.IsHostRoom = '0';
  room.SiteID = caller->site_id;
  // create_time stays empty: the data layer writes the current local time.
  if (!dao::RoomDao{}.CreateRoom(room).ok()) return Respond(c, Errcode, sdk::kRoomIdExists);
  // Reached only after a successful insert. When the id was refused, it may belong to a room that
  // exists, and this call is not made for it.
  ForgetRoomParams(room_id);
  // The id goes back in the answer because a drawn one is known nowhere else to the caller.
  Flat().Code(Errcode, kSuccess).Set("room_id", boost::json::string(room_id)).Send(c);
}

void UpdateRoom(platform::http::Context& c) {
  std::optional<model::RtcRoom> room = NamedRoom(c);
  if (!room) return;

  // Three outcomes: "true" sets the bit, "false" clears it, and other text, or none, leaves it as
  // the row had it. The other bits of RoomType stay as they were read.
  const std::string recording = Param(c, "enable_auto_cloud_recording");
  if (recording == "true") room->RoomType = WithBit(room->RoomType, model::kRoomTypeAutoRecord);
  if (recording == "false") room->RoomType = WithoutBit(room->RoomType, model::kRoomTypeAutoRecord);
  room->Topic = Param(c, "topic");
  room->OwnerID = Param(c, "user_id");
  // The two move together: ReadRoom reports HostID as "user_id", so writing OwnerID alone would
  // make a later read show the former user.
  room->HostID = room->OwnerID;
  // The row passed on is the one NamedRoom has just read, with the new values laid over it, so
  // fields that are not parameters here keep what was read.
  if (!dao::RoomDao{}.UpdateRoom(*room).ok()) return Respond(c, Errcode, sdk::kMysqlError);
  Respond(c, Errcode, kSuccess);
}

void ReadRoom(platform::http::Context& c) {
  std::optional<model::RtcRoom> room = NamedRoom(c);
  if (!room) return;
  // One field holds the three flags reported below. Of these, enable_auto_avc can be read here but
  // is set by neither CreateNewRoom nor UpdateRoom.
  const std::int64_t type = room->RoomType;
  RespondData(c, Errcode, 0,
              boost::json::object{
                  {"room_id", room->RoomID},
                  {"user_id", room->HostID},
                  {"topic", room->Topic},
                  {"enable_voice_activated", HasBit(type, model::kRoomTypeVoiceActivated)},
                  {"enable_auto_cloud_recording", HasBit(type, model::kRoomTypeAutoRecord)},
                  {"enable_auto_avc", HasBit(type, model::kRoomTypeAutoAvcMode)},
              });
}

void DeleteRoom(platform::http::Context& c) {
  std::optional<model::RtcRoom> room = NamedRoom(c);
  if (!room) return;
  // The row goes first and ForgetRoomParams follows only on success, so a failed deletion leaves
  // both as they were. The id is taken from the row found for the caller, not from the raw
  // parameter.
  if (!dao::RoomDao{}.DeleteRoom(room->RoomID).ok()) return Respond(c, Errcode, sdk::kMysqlError);
  ForgetRoomParams(room->RoomID);
  Respond(c, Errcode, kSuccess);
}

void GetRoomUserList(platform::http::Context& c) {
  const std::string room_id = Param(c, "room_id");
  if (room_id.empty()) return RespondText(c, sdk::kParamsRequired, "arg room_id required");
  auto caller = RequireCaller(c);
  if (!caller) return;

  // Sends the same number twice, once as the usual result code and once under "code", since the
  // successful answer of this request has a "code" member too.
  auto not_dispatched = [&] {
    Flat().Code(sdk::kCompanyNameExists, kNotDispatched).Set("code", sdk::kCompanyNameExists).Send(c);
  };
  Result<model::RtcClusterRoomBox> pin = CallerRoomPin(*caller, room_id);
  // A failed lookup and a pin without a box code get the same answer, so the client cannot tell an
  // unreachable database from a room that is on no box.
  if (!pin.ok() || pin->BoxCode.empty()) return not_dispatched();
  auto answer = api::McuServer{}.GetRoomUsers(std::to_string(pin->SiteID), pin->BoxCode, room_id);
  if (!answer) return not_dispatched();

  // "user_list" is a JSON text inside the answer; anything unreadable there
  // gives an empty list.
  boost::json::array users;
  // The member is decoded twice: the answer is already JSON, and its "user_list" is a string such
  // as "[{...}]" that has to be parsed again. The three failures below are logged and leave users
  // empty, and the request still succeeds.
  const boost::json::value* text = answer->if_contains("user_list");
  if (text == nullptr || !text->is_string()) {
    log::Error("error unmarsha1 result['user_list']:", "not a text");
  } else {
    boost::system::error_code ec;
    boost::json::value list = boost::json::parse(text->get_string(), ec);
    if (ec) {
      log::Error("error unmarsha1 result['user_list']:", ec.message());
    } else if (!list.is_array()) {
      log::Error("error unmarsha1 result['user_list']:", "not a list");
    } else {
      users = std::move(list.get_array());
    }
  }
  // The order matters: "data" has to take its copy before the last Set moves the list away. With
  // the two swapped, "data" would be filled from an emptied array.
  Flat().Code(Errcode, kSuccess).Set("code", 200).Set("data", users).Set("participates", std::move(users)).Send(c);
}

void KickRoomUser(platform::http::Context& c) {
  const std::string room_id = Param(c, "room_id");
  const std::string user_id = Param(c, "user_id");
  if (room_id.empty() || user_id.empty()) return RespondText(c, sdk::kParamsRequired, "argrequired");
  auto caller = RequireCaller(c);
  if (!caller) return;
  // This check must come before the box lookup, which is given the room id alone and so cannot
  // tell whose room it is.
  Result<model::RtcRoom> room = CallerRoom(*caller, room_id);
  if (!room.ok() || room->RoomID.empty()) return RespondText(c, sdk::kNoSuchRoomId, "no such room_id");
  // The room exists for the caller by now, so a missing pin has a different meaning and a
  // different answer from an unknown room.
  Result<model::RtcClusterRoomBox> pin = dao::AppDao{}.GetClusterRoomBox(room_id);
  if (!pin.ok() || pin->BoxCode.empty()) return RoomNotDispatched(c);
  Status st = api::McuServer{}.KickRoomUser(room_id, std::to_string(room->SiteID), pin->BoxCode, user_id);
  if (!st.ok()) return RespondDetail(c, sdk::kInternalServerError, ":", st.message());
  RespondText(c, 200, "success");
}

void CloseRoom(platform::http::Context& c) {
  const std::string room_id = Param(c, "room_id");
  if (room_id.empty()) return RespondText(c, sdk::kParamsRequired, "arg room_id required");
  auto caller = RequireCaller(c);
  if (!caller) return;
  // The caller is part of this lookup, which is why no separate room check comes before it as in
  // KickRoomUser.
  Result<model::RtcClusterRoomBox> pin = CallerRoomPin(*caller, room_id);
  if (!pin.ok() || pin->BoxCode.empty()) return RoomNotDispatched(c);
  Status st = api::McuServer{}.CloseRoom(room_id, caller->SiteText(), pin->BoxCode);
  if (!st.ok()) return RespondDetail(c, sdk::kInternalServerError, ":", st.message());
  RespondText(c, 200, "success");
}

void GetRoomList(platform::http::Context& c) {
  auto caller = RequireCaller(c);
  if (!caller) return;
  const std::string root = std::to_string(model::kRootSite);
  const api::McuServer mcu;
  std::vector<OpenRoomResp> rooms;
  Result<std::vector<model::RtcClusterBox>> boxes = dao::AppDao{}.GetClusterBoxBySiteId(model::kRootSite);
  // A failed box lookup is not reported: the loop is skipped and the client gets success with an
  // empty "rooms" list.
  if (boxes.ok()) {
    for (const model::RtcClusterBox& box : *boxes) {
      // The first request to a box asks for the ids. They are the member values of the objects in
      // "res", and the member names are ignored: [{"a":"r1","b":"r2"}] leads to two further
      // requests, for r1 and r2.
      auto ids = mcu.CommonUseRequest(root, box.Code, RoomCommand("get_room_ids"));
      const boost::json::value* list = ids ? ids->if_contains("res") : nullptr;
      // A box without a usable id list is passed over and the others are still asked. A room's
      // details that cannot be decoded, further down, end the whole request instead, and the rooms
      // gathered so far are dropped.
      if (list == nullptr || !list->is_array()) continue;
      for (const auto& entry : list->get_array()) {
        if (!entry.is_object()) continue;
        for (const auto& id : entry.get_object()) {
          boost::json::object cmd = RoomCommand("get_room_info_and_user");
          cmd["room_id"] = id.value();
          auto answer = mcu.CommonUseRequest(root, box.Code, cmd);
          auto decoded = DecodeOpenRooms(answer ? answer->if_contains("res") : nullptr);
          // A client code: the SDK table has no text for it, so "msg" stays empty.
          if (!decoded) return Respond(c, Errcode, kelmo::kUnmarshalFailed);
          for (OpenRoomResp& r : *decoded) {
            // Another site's room is left out, as if it were not open.
            if (!caller->IsRoot()) {
              // One lookup for each decoded room when the caller is not root. A lookup that fails
              // hides the room too, so an error cannot reveal another site's room.
              Result<model::RtcRoom> own = CallerRoom(*caller, r.RoomId);
              if (!own.ok() || own->RoomID.empty()) continue;
            }
            // The entry is moved out, so its RoomId must be used before this point, as the
            // ownership check does.
            rooms.push_back(std::move(r));
          }
        }
      }
    }
  }
  Flat()
      .Code(Errcode, kSuccess)
      .SetWriter("rooms",
                 [&](platform::json::Writer& w) {
                   w.BeginArray();
                   for (const OpenRoomResp& r : rooms) WriteOpenRoom(w, r);
                   w.EndArray();
                 })
      .Send(c);
}

void GetStatistic(platform::http::Context&) {}
void CreaterRoomAvc(platform::http::Context&) {}
void StopRoomAvc(platform::http::Context&) {}
void UpdateMixLayout(platform::http::Context&) {}
void SelectMedia(platform::http::Context&) {}
void SetFocusVideo(platform::http::Context&) {}
void GetAvcSetting(platform::http::Context&) {}

}  // namespace kelmoadmin::controller::handler::sdkapi
