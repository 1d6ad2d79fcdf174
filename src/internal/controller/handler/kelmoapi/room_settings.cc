/*
 * Answers questions about a room's password, settings and record, each with its own way of
 * deciding who may ask. Requests that name a user go through UserForSession, which sends the
 * refusal itself, so a caller that gets nothing must return without answering again.
 * SetRoomPassword takes its user from the session, and GetRtcRoom goes by the client's network
 * address. GetDefaultAvcSetting reads only the Redis hash "room_params", so it reflects the
 * parameters as last cached, not the current rows.
 */
#include "internal/controller/handler/kelmoapi/room_settings.h"

#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/parse.hpp>

#include "common/networks.h"
#include "config/config.h"
#include "internal/controller/handler/answer.h"
#include "internal/controller/handler/bandwidth.h"
#include "internal/controller/handler/kelmoapi/kelmoapi.h"
#include "internal/controller/handler/request_params.h"
#include "internal/controller/handler/session_user.h"
#include "internal/dao/app_dao.h"
#include "internal/dao/helpers.h"
#include "internal/dao/room_dao.h"
#include "internal/dao/user_dao.h"
#include "log/log.h"
#include "platform/orm/record_json.h"
#include "redislib/redislib.h"

namespace kelmoadmin::controller::handler::kelmoapi {

namespace {

using platform::http::Context;

constexpr char kHiddenMarker[] = "hide_in_pavrel";
constexpr std::string_view kListedGroups[] = {"audio_codec", "frame_rate", "gallery_max_user_num",
                                              "invite_type", "proto_type", "video_codec"};

// The text before and after the first separator; the second part is empty
// when there is no separator.
std::pair<std::string_view, std::string_view> SplitOnce(std::string_view s, char sep) {
  // The second part also ends at the next separator: "1920*1080*2" gives "1920" and "1080". Both
  // parts are views into the argument, which must outlive them.
  const size_t at = s.find(sep);
  if (at == std::string_view::npos) return {s, {}};
  std::string_view second = s.substr(at + 1);
  return {s.substr(0, at), second.substr(0, second.find(sep))};
}

// The user named by "user_id", when the session user may see it; otherwise
// the refusal is answered and nothing is given.
std::optional<model::RtcUser> UserForSession(Context& c) {
  const std::string user_id = Param(c, "user_id");
  if (user_id.empty()) {
    Respond(c, Errcode, kelmo::kArgsRequired);
    return std::nullopt;
  }
  SessionUser session = SessionUserOf(c);
  if (!session.ok()) {
    // A session without a numeric id has its own code here; SessionRefusal chooses the code for
    // the other states.
    Respond(c, Errcode,
            session.state == SessionState::kNoNumericId ? kelmo::kAssertionFailed : SessionRefusal(session));
    return std::nullopt;
  }
  auto user = dao::UserDao{}.GetUserById(user_id);
  if (!user.ok() || user->ID == 0) {
    Respond(c, Errcode, kelmo::kNoSuchUser);
    return std::nullopt;
  }
  // The check needs the loaded record, which is why the user is read first and an unknown id is
  // answered with kNoSuchUser.
  if (!MayActForUser(session, *user)) {
    Respond(c, Errcode, kelmo::kNoAccessRights);
    return std::nullopt;
  }
  return std::move(*user);
}

// Used when nothing is cached for the room and when its "avc_setting" is missing, empty or not a
// text. "layoutMode" is a text here, whereas the built answer takes it from the cached parameters
// as a number.
boost::json::object DefaultAvcSetting() {
  return {
      {"layoutMode", "1"},
      {"stream_name", ""},
      {"stream_nice_name", ""},
      {"view_bg_color", ""},
      {"view_bg_image", ""},
      {"focus_video_resource_id", ""},
      {"focus_video_stream_name", ""},
      {"max_video_number", 100},
      {"key_frame_span", 5},
  };
}

// The integer part of a cached member that is a number.
std::optional<std::int64_t> WholeNumber(const boost::json::object& o, std::string_view key) {
  const boost::json::value* v = o.if_contains(key);
  if (v == nullptr) return std::nullopt;
  return JsonWholePart(*v);
}

// A bandwidth in kbit/s as bit/s; a value that would not fit is left out.
std::optional<std::int64_t> Bitrate(const boost::json::object& o, std::string_view key) {
  auto kbit = WholeNumber(o, key);
  // Dividing the limits avoids an overflow in the test itself. 1500 gives 1500000; the largest
  // value accepted is 9223372036854775, as one more would overflow when multiplied.
  if (!kbit || *kbit > std::numeric_limits<std::int64_t>::max() / 1000 ||
      *kbit < std::numeric_limits<std::int64_t>::min() / 1000) {
    return std::nullopt;
  }
  return *kbit * 1000;
}

}  // namespace

std::optional<boost::json::object> getALLEnumData() {
  auto rows = dao::AppDao{}.GetRtcEnumData();
  if (!rows.ok() || rows->empty()) return std::nullopt;
  boost::json::object bandwidth;
  boost::json::object lists;
  // Every listed group is entered as null first, so it appears in the answer even without rows.
  // The entries also act as the filter below: a row of a group not entered here is skipped.
  for (std::string_view g : kListedGroups) lists[g] = nullptr;
  for (const auto& row : *rows) {
    // Has to come before the test for the hidden marker, or hidden resolutions would lose their
    // bandwidth. "resolution" is no listed group, so its rows add nothing further down.
    if (row.Group == "resolution") {
      bandwidth[row.Key] = ResolutionBandwidth(row.Value);
    }
    if (row.Value == kHiddenMarker) continue;
    boost::json::value* list = lists.if_contains(row.Group);
    if (list == nullptr) continue;
    // The null becomes an array with the first visible key, so a group whose rows are all hidden
    // stays null.
    if (list->is_null()) *list = boost::json::array{};
    list->get_array().emplace_back(row.Key);
  }
  // Always an object, empty when there are no resolution rows, unlike the lists, which may be
  // null.
  lists["bandwidth"] = std::move(bandwidth);
  return lists;
}

void GetRoomPassword(Context& c) {
  auto user = UserForSession(c);
  if (!user) return;
  auto room = dao::RoomDao{}.GetRoomWithId(user->RoomID);
  // A failed read and a record without a room id both count as the user having no room.
  if (!room.ok() || room->RoomID.empty()) return Respond(c, Errcode, kelmo::kUserNotInRoom);
  RespondData(c, Errcode, 0, boost::json::value(boost::json::object{{"room_password", room->Password}}));
}

void SetRoomPassword(Context& c) {
  SessionUser session = SessionUserOf(c);
  if (session.state == SessionState::kNoNumericId) return Respond(c, Errcode, kelmo::kAssertionFailed);
  if (!session.ok()) return Respond(c, Errcode, SessionRefusal(session));
  // The room comes from the user's stored row, not from the request, so the caller cannot name
  // another room.
  auto user = dao::UserDao{}.GetUserWithId(std::to_string(session.id));
  if (!user.ok() || user->ID == 0) return Respond(c, Errcode, kelmo::kNoSuchRoomId);
  if (!dao::RoomDao{}.UpdateRoomPassword(user->RoomID, Param(c, "password")).ok()) {
    return Respond(c, Errcode, kelmo::kMysqlFailed);
  }
  Respond(c, Errcode, kSuccess);
}

void GetSingleInfo(Context& c) {
  auto user = UserForSession(c);
  if (!user) return;
  boost::json::object data;
  // A failed read still answers success, with "data" empty. The values go out as the stored texts,
  // without the conversion to numbers and switches that getParams makes, and the last row of a key
  // wins.
  if (auto rows = dao::RoomDao{}.GetSingleRoomParams(user->RoomID); rows.ok()) {
    for (const auto& row : *rows) data[row.Key] = row.Value;
  }
  // Stays null when the enumerations are empty or cannot be read; the room's rows are sent all the
  // same.
  boost::json::value enum_data = nullptr;
  if (auto e = getALLEnumData()) enum_data = std::move(*e);
  Flat f;
  f.Set("data", std::move(data));
  f.Set("enum_data", std::move(enum_data));
  f.Code(Errcode, kSuccess).Send(c);
}

void GetRtcRoom(Context& c) {
  // The answer carries the room's passwords: only the platform's own
  // services may ask. The setting is read once, after start-up set it.
  static const std::shared_ptr<const common::NetworkList> internal =
      config::InternalNetworks(config::Conf.InternalNetworks);
  // Comes before anything else, so a refused source learns nothing about the room id it sent.
  if (!internal->Contains(c.ClientIP())) return c.SetStatus(403);

  const std::string room_id = Param(c, "room_id");
  if (room_id.empty()) return Respond(c, Errcode, kelmo::kArgsRequired);
  auto room = dao::RoomDao{}.GetRoomWithId(room_id);
  // The number and the words come from different codes: the answer carries kRoomNotFound with the
  // message of kNoSuchRoomId.
  if (!room.ok() || room->RoomID.empty())
    return RespondText(c, kelmo::kRoomNotFound, Errcode.GetErrorMsg(kelmo::kNoSuchRoomId));
  // The record is sent bare, without the usual "ret", "msg" and "data" around it.
  c.JSON(200, platform::orm::RecordJson(*room));
}

void GetDefaultAvcSetting(Context& c) {
  const std::string room_id = Param(c, "room_id");
  if (room_id.empty()) return Respond(c, Errcode, kelmo::kArgsRequired);
  auto cached = redislib::RedisHget("room_params", room_id);
  // A failed Redis read is treated like a room that is not cached: both give the default settings.
  const std::string text = cached.ok() ? *cached : std::string();
  log::Debug("roomParams:%s", text);
  if (text.empty()) return RespondData(c, Errcode, 0, boost::json::value(DefaultAvcSetting()));

  boost::system::error_code ec;
  boost::json::value parsed = boost::json::parse(text, ec);
  // Broken text or another JSON type gives empty data with code 0. A JSON null passes as an empty
  // object and so ends at kAvcNotStarted below.
  if (ec || !(parsed.is_object() || parsed.is_null())) {
    return RespondData(c, Errcode, 0, boost::json::value(boost::json::object{}));
  }
  const boost::json::object params = parsed.is_object() ? parsed.get_object() : boost::json::object{};

  const boost::json::value* avc_mode = params.if_contains("is_auto_avc_mode");
  // Only a JSON true counts, which is what getParams makes of a row "1"; the text "true" is
  // refused like a missing value.
  if (avc_mode == nullptr || !avc_mode->is_bool() || !avc_mode->get_bool())
    return Respond(c, Errcode, kelmo::kAvcNotStarted);
  const boost::json::value* avc_setting = params.if_contains("avc_setting");
  if (avc_setting == nullptr || !avc_setting->is_string() || avc_setting->get_string().empty()) {
    return RespondData(c, Errcode, 0, boost::json::value(DefaultAvcSetting()));
  }

  // The order of the writes below sets the precedence: the resolution and frame rate first, then
  // the members of "avc_setting" over them, then the bandwidths and the last three keys over
  // those. With a frame rate of 25, a minimum bandwidth of 500 and an "avc_setting" of {"outFps":
  // 15, "min_bitrate": 1}, the answer holds outFps 15 and min_bitrate 500000.
  boost::json::object data;
  if (const boost::json::value* r = params.if_contains("resolution"); r != nullptr && r->is_string()) {
    // "1280*720" gives a viewWidth of 1280 and a viewHeight of 720.
    auto [width, height] = SplitOnce(r->get_string(), '*');
    data["viewWidth"] = DecimalOrZero(width);
    data["viewHeight"] = DecimalOrZero(height);
  }
  if (auto fps = WholeNumber(params, "frame_rate")) data["outFps"] = *fps;
  {
    // "avc_setting" is a text that itself holds JSON, so it is parsed a second time. If it is
    // malformed or no object it is passed over, and the other members are still answered.
    boost::system::error_code avc_ec;
    boost::json::value avc = boost::json::parse(avc_setting->get_string(), avc_ec);
    if (!avc_ec && avc.is_object()) {
      for (const auto& m : avc.get_object()) data[m.key()] = m.value();
    }
  }
  if (auto min = Bitrate(params, "min_bandwidth")) data["min_bitrate"] = *min;
  if (auto max = Bitrate(params, "max_bandwidth")) data["max_bitrate"] = *max;
  for (const char* key : {"outBitrate", "layoutMode", "key_frame_span"}) {
    // A key that is missing or not a number leaves the member from "avc_setting" in place.
    if (auto n = WholeNumber(params, key)) data[key] = *n;
  }
  RespondData(c, Errcode, 0, boost::json::value(std::move(data)));
}

}  // namespace kelmoadmin::controller::handler::kelmoapi
