#include "internal/controller/handler/sdkapi/device.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "api/mcu_server.h"
#include "common/util.h"
#include "internal/controller/handler/kelmoapi/kelmoapi.h"
#include "internal/controller/handler/sdkapi/device_media.h"
#include "internal/controller/handler/sdkapi/request.h"
#include "internal/controller/handler/session_user.h"
#include "internal/dao/app_dao.h"
#include "internal/dao/invite_dao.h"
#include "internal/dao/room_dao.h"
#include "log/log.h"
#include "platform/http/binding.h"

namespace kelmoadmin::controller::handler::sdkapi {

namespace {

using platform::http::kRequired;

// The handlers are also bound in the client group, where the access filter
// lets every request through.
constexpr std::string_view kClientGroup = "/kelmoadmin/kelmo2api/";

bool OnClientRoute(platform::http::Context& c) { return c.Path().starts_with(kClientGroup); }

// Device addresses say whom a room calls (telephone numbers among them):
// they stay out of the log lines of the cluster calls.
constexpr std::array<std::string_view, 3> kAddressKeys{"device_addr", "invite_addr", "url"};

constexpr std::string_view kOutgoingCreate = "create_out_going_req";
constexpr std::string_view kDefaultResolution = "1280*720";
constexpr std::int64_t kDefaultFrameRate = 15;
constexpr std::int64_t kBitrateUnit = 1024;

struct CallParams {
  std::string RoomId;
  std::string UserId;
  std::string Name;
  std::string Uri;
  std::string Addr;
  std::int64_t AudioGain = 0;
  std::int64_t VideoRate = 0;
  std::string AudioCodec;
  std::int64_t FrameRate = 0;
  std::string VideoResolution;
};

const platform::http::Binder<CallParams> kCallParams{
    {"room_id", &CallParams::RoomId, kRequired},
    {"user_id", &CallParams::UserId},
    {"name", &CallParams::Name},
    {"uri", &CallParams::Uri},
    {"addr", &CallParams::Addr},
    {"audio_gain", &CallParams::AudioGain},
    {"video_rate", &CallParams::VideoRate},
    {"audio_codec", &CallParams::AudioCodec},
    {"frame_rate", &CallParams::FrameRate},
    {"video_resolution", &CallParams::VideoResolution},
};

// The room of a call on the client route, which the access filter does not
// check: a call rings telephones and pulls streams into a room, so the
// request must carry a live session of a user of the room's site (any site
// for a platform administrator) or a live token that reaches the room's
// site (session_user.h). Without either nothing is looked up; 10004 answered.
std::optional<model::RtcRoom> ClientRoom(platform::http::Context& c, const std::string& room_id) {
  const RoomCredentials who = RoomCredentialsOf(c);
  if (!who.any()) {
    Respond(c, kelmoapi::Errcode, kelmo::kSessionInvalid);
    return std::nullopt;
  }
  Result<model::RtcRoom> room = dao::RoomDao{}.GetRoomWithId(room_id);
  if (!room.ok() || room->RoomID.empty()) {
    Respond(c, Errcode, sdk::kNoSuchRoomId);
    return std::nullopt;
  }
  if (!who.MayActOn(room->SiteID)) {
    Respond(c, kelmoapi::Errcode, kelmo::kSessionInvalid);
    return std::nullopt;
  }
  return std::move(room.value());
}

// The box the room is pinned to; 40082 answered when there is none. The
// room was checked to be the caller's, and a pin carries its room's id.
std::optional<model::RtcClusterRoomBox> RoomBox(platform::http::Context& c, const std::string& room_id) {
  Result<model::RtcClusterRoomBox> pin = dao::AppDao{}.GetClusterRoomBox(room_id);
  if (!pin.ok() || pin->BoxCode.empty()) {
    Respond(c, Errcode, sdk::kInternalOrSetError);
    return std::nullopt;
  }
  return std::move(pin.value());
}

// Sends the command to the room's box (the room row's site). Answers the
// failure itself: 40035 when nothing came back, 40082 with ":" and the
// reply's "msg" when its "ret" is not a number (the table text alone when
// the reply has no text "msg" either).
bool SendToBox(platform::http::Context& c, const model::RtcRoom& room, const model::RtcClusterRoomBox& pin,
               const boost::json::object& cmd) {
  auto reply = api::McuServer{}.CommonUseRequest(std::to_string(room.SiteID), pin.BoxCode, cmd, kAddressKeys);
  if (!reply) {
    Respond(c, Errcode, sdk::kServiceShutDown);
    return false;
  }
  if (!HasNumericRet(*reply)) {
    const boost::json::value* msg = reply->if_contains("msg");
    if (msg != nullptr && msg->is_string()) {
      RespondDetail(c, sdk::kInternalOrSetError, ":", msg->get_string());
    } else {
      Respond(c, Errcode, sdk::kInternalOrSetError);
    }
    return false;
  }
  return true;
}

// The six controls: the same checks, one command each.
void ControlDevice(platform::http::Context& c, std::string_view media_type, std::string_view command) {
  auto params = RequestParamMap(c);
  if (!params) return;
  auto room_it = params->find("room_id");
  auto user_it = params->find("user_id");
  if (room_it == params->end() || user_it == params->end()) return Respond(c, Errcode, sdk::kParamsRequired);
  const std::string& room_id = room_it->second;
  const std::string& user_id = user_it->second;
  auto caller = RequireCaller(c);
  if (!caller) return;
  std::optional<model::RtcRoom> room = RequireRoom(c, *caller, room_id);
  if (!room) return;
  auto invites = RowsOfRoomNow(room_id, dao::InviteDao{}.GetInviteRecordWithUserId(user_id, room_id));
  if (!invites.ok() || invites->empty()) return Respond(c, Errcode, sdk::kNoSuchCallRecord);

  const boost::json::object cmd{
      {"room_id", room_id}, {"user_id", user_id}, {"rpc_type", "sip"}, {"media_type", media_type}, {"cmd", command},
  };
  std::optional<model::RtcClusterRoomBox> pin = RoomBox(c, room_id);
  if (!pin || !SendToBox(c, *room, *pin, cmd)) return;
  Respond(c, Errcode, kSuccess);
}

}  // namespace

void CallDevice(platform::http::Context& c) {
  CallParams p;
  if (!BindParams(c, kCallParams, p)) return;
  const std::string user_id = p.UserId.empty() ? common::GetUUID() : p.UserId;
  const std::string& addr = p.Addr.empty() ? p.Uri : p.Addr;
  const std::string scheme = addr.substr(0, addr.find(':'));

  std::optional<model::RtcRoom> room;
  if (OnClientRoute(c)) {
    room = ClientRoom(c, p.RoomId);
  } else if (auto caller = RequireCaller(c)) {
    room = RequireRoom(c, *caller, p.RoomId);
  }
  if (!room) return;

  const std::optional<std::int64_t> type = InviteTypeMap.Find(scheme);
  if (!type) return Respond(c, Errcode, sdk::kInvalidInviteAddress);
  auto active = RowsOfRoomNow(p.RoomId, dao::InviteDao{}.GetInviteRecordWithUri(addr, p.RoomId));
  if (active.ok() && !active->empty()) return Respond(c, Errcode, sdk::kUserInRoom);

  const std::string call_id = common::GetUUID();
  const std::string user_name = p.Name.empty() ? scheme : p.Name;
  boost::json::object cmd{
      {"room_id", p.RoomId},  {"user_id", user_id}, {"call_id", call_id},     {"user_name", user_name},
      {"invite_type", *type}, {"rpc_type", scheme}, {"cmd", kOutgoingCreate},
  };
  switch (*type) {
    case model::kInviteTypeSip: {
      std::int64_t bitrate = 0;
      if (__builtin_mul_overflow(p.VideoRate, kBitrateUnit, &bitrate)) return Respond(c, Errcode, sdk::kParamsRequired);
      cmd["device_addr"] = addr;
      cmd["sip_voice_increase_multiple"] = p.AudioGain;
      cmd["call_bitrate"] = bitrate;
      cmd["audio_codec"] = p.AudioCodec;
      break;
    }
    case model::kInviteTypeH323:
      cmd["device_addr"] = addr;
      cmd["video_resolution"] = p.VideoResolution.empty() ? std::string(kDefaultResolution) : p.VideoResolution;
      cmd["frame_rate"] = p.FrameRate == 0 ? kDefaultFrameRate : p.FrameRate;
      cmd["h323_voice_increase_multiple"] = p.AudioGain;
      break;
    case model::kInviteTypePstn:
      // The box dials from the common keys alone.
      log::Release("invite type not support.");
      break;
    case model::kInviteTypeRtmp:
      cmd["exporter_name"] = user_name;
      cmd["invite_addr"] = addr;
      break;
    case model::kInviteTypeRtsp:
      // The device joins as a stream importer of the box: created here,
      // started on the address by the second command below.
      cmd["rpc_type"] = "stream_importer";
      cmd["cmd"] = "create_stream_import_req";
      cmd["exporter_name"] = user_name;
      cmd["exporter_id"] = common::GetUUID();
      break;
  }

  std::optional<model::RtcClusterRoomBox> pin = RoomBox(c, p.RoomId);
  if (!pin || !SendToBox(c, *room, *pin, cmd)) return;
  if (*type == model::kInviteTypeRtsp) {
    // A failure here leaves the importer of the first command on the box.
    cmd["id"] = cmd["exporter_id"];
    cmd["url"] = addr;
    cmd["cmd"] = "start_stream_import_req";
    if (!SendToBox(c, *room, *pin, cmd)) return;
  }
  Flat()
      .Code(Errcode, kSuccess)
      .Set("user_id", boost::json::string(user_id))
      .Set("call_id", boost::json::string(call_id))
      .Send(c);
}

void KickDevice(platform::http::Context& c) {
  const std::string room_id = Param(c, "room_id");
  const std::string user_id = Param(c, "user_id");
  if (room_id.empty() || user_id.empty()) return Respond(c, Errcode, sdk::kParamsRequired);
  auto caller = RequireCaller(c);
  if (!caller) return;
  // The room first: whether another site's room has the participant in it
  // is not the caller's to learn.
  std::optional<model::RtcRoom> room = RequireRoom(c, *caller, room_id);
  if (!room) return;
  auto invites = RowsOfRoomNow(room_id, dao::InviteDao{}.GetInviteRecordWithUserId(user_id, room_id));
  if (!invites.ok() || invites->empty()) return Respond(c, Errcode, sdk::kUserNotInRoom);

  const model::RtcInviteRecord& invite = invites->front();
  // A stored type that names no scheme cannot be hung up by scheme.
  const std::optional<std::string_view> scheme = InviteTypeName(invite.InviteType);
  if (!scheme) return Respond(c, Errcode, sdk::kInviteTypeNotSupported);
  const boost::json::object cmd{
      {"user_id", user_id},
      {"room_id", room_id},
      {"device_addr", invite.InviteAddr},
      {"invite_type", invite.InviteType},
      {"cmd", "destroy_out_going_req"},
      {"rpc_type", *scheme},
  };
  std::optional<model::RtcClusterRoomBox> pin = RoomBox(c, room_id);
  if (!pin || !SendToBox(c, *room, *pin, cmd)) return;
  Respond(c, Errcode, kSuccess);
}

void GetInviteStatus(platform::http::Context& c) {
  auto params = RequestParamMap(c);
  if (!params) return;
  auto call_it = params->find("call_id");
  if (call_it == params->end()) return Respond(c, Errcode, sdk::kParamsRequired);
  // The client route only reads a status and stays open; an SDK caller sees
  // only the calls into its own site's rooms.
  std::optional<Caller> caller;
  if (!OnClientRoute(c)) {
    caller = RequireCaller(c);
    if (!caller) return;
  }
  Result<model::RtcInviteRecord> invite = dao::InviteDao{}.GetInviteRecordWithCallId(call_it->second);
  if (!invite.ok() || invite->ID == 0) return Respond(c, Errcode, sdk::kNoSuchCallRecord);
  if (caller && !SeesRow(*caller, *invite)) return Respond(c, Errcode, sdk::kNoSuchCallRecord);
  Flat().Code(Errcode, kSuccess).Set("invite_status", invite->Status).Send(c);
}

void SetFocusDeviceVideo(platform::http::Context& c) { ControlDevice(c, "video", "set_focus_video"); }
void SetUnFocusDeviceVideo(platform::http::Context& c) { ControlDevice(c, "video", "cancel_focus_video"); }
void OpenDeviceVideo(platform::http::Context& c) { ControlDevice(c, "video", "open_media_device"); }
void CloseDeviceVideo(platform::http::Context& c) { ControlDevice(c, "video", "close_media_device"); }
void MuteDevice(platform::http::Context& c) { ControlDevice(c, "audio", "close_media_device"); }
void UnmuteDevice(platform::http::Context& c) { ControlDevice(c, "audio", "open_media_device"); }

}  // namespace kelmoadmin::controller::handler::sdkapi
