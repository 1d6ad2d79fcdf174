/*
 * Turns parameter rows of text into typed JSON and answers the two requests that depend on a
 * room's settings. GetMeetingParams loads the room and its rows, getParams lays them over the
 * defaults, and updateRoomType writes the switches into the room's type, so even reading the
 * parameters updates the database. GetRoomParams caches that result in Redis first and adds the
 * password keys afterwards; swapping those steps would put passwords into the cache.
 * ValidateRoomPass stands apart and uses only the room record.
 */
#include "internal/controller/handler/kelmoapi/room_params.h"

#include <array>
#include <limits>
#include <unordered_map>

#include <boost/json/parse.hpp>

#include "api/mcu_server.h"
#include "common/util.h"
#include "internal/controller/handler/answer.h"
#include "internal/controller/handler/file_work.h"
#include "internal/controller/handler/bits.h"
#include "internal/controller/handler/kelmoapi/kelmoapi.h"
#include "internal/controller/handler/request_params.h"
#include "internal/controller/handler/session_user.h"
#include "internal/dao/room_dao.h"
#include "log/log.h"
#include "platform/json/writer.h"
#include "redislib/redislib.h"

namespace kelmoadmin::controller::handler::kelmoapi {

namespace {

constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// Network-monitoring values: always integers in the result, read from texts.
constexpr std::array<std::string_view, 5> kNetworkKeys = {"sampling_time", "sampling_count", "packet_loss_ratio",
                                                          "loss_scale", "signal_level"};

// Row values of these keys stay texts; every other row value that is a
// decimal integer becomes a number (0 and 1 the switches false and true).
bool KeepsText(std::string_view key) {
  // Without this exception a record kind of "1" would turn into true in RowValue.
  if (key == "record_kind") return true;
  // The network values must still be texts when getParams reaches them, because it reads only
  // texts there and sets anything else to 0.
  for (std::string_view k : kNetworkKeys)
    if (k == key) return true;
  return false;
}

// For example, "25" becomes 25, "1" becomes true and "abc" stays "abc". A row never yields the
// number 0 or 1, only the matching switch.
boost::json::value RowValue(std::string_view key, const std::string& text) {
  if (KeepsText(key)) return boost::json::string(text);
  std::optional<std::int64_t> n = DecimalOf(text);
  if (!n) return boost::json::string(text);
  if (*n == 0) return false;
  if (*n == 1) return true;
  return *n;
}

// A decimal text read the way the network values have always been read: 0
// when it is no integer, the nearest limit when it is one beyond 64 bits.
std::int64_t SaturatingDecimal(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  // The whole text is checked before any digit counts, so "12x" gives 0 and not 12, and a long
  // text with a stray character gives 0 and not a limit.
  for (char ch : s)
    if (ch < '0' || ch > '9') return 0;
  std::int64_t v = 0;
  for (char ch : s) {
    const int d = ch - '0';
    if (negative) {
      // Negative values are built downwards, because the lowest 64-bit value has no positive
      // counterpart. The test runs before the multiplication, which could otherwise overflow: at v
      // = -922337203685477580 a next digit 8 still fits exactly, while 9 moves the bound to
      // -922337203685477579 and returns the limit.
      if (v < (kInt64Min + d) / 10) return kInt64Min;
      v = v * 10 - d;
    } else {
      if (v > (kInt64Max - d) / 10) return kInt64Max;
      v = v * 10 + d;
    }
  }
  return v;
}

bool SiteForcesItsParams(const std::vector<ParamRow>& site_rows) {
  // One matching row is enough; a later row of the same key with another value does not undo it,
  // unlike in getParams, where the last row wins.
  for (const auto& [key, value] : site_rows)
    if (key == "force_use_site_params" && DecimalOf(value) == std::optional<std::int64_t>(1)) return true;
  return false;
}

// A host-room flag: a non-zero integer text.
bool NeedsHost(const std::string& is_host_room) {
  std::optional<std::int64_t> n = DecimalOf(is_host_room);
  return n && *n != 0;
}

}  // namespace

std::optional<boost::json::object> readJson(const std::string& path) {
  const FileText file = ReadWholeFile(path);
  if (!file.ok()) {
    const char* step = file.failed == FileText::Failed::kOpen ? "open " : "read ";
    log::Error("open file fail ", step + path + ": " + file.error);
    return std::nullopt;
  }
  // With an error code passed in, the parser reports malformed text through it instead of
  // throwing.
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(file.text, ec);
  if (ec) {
    log::Error("unmarshal fail ", ec.message());
    return std::nullopt;
  }
  if (!v.is_object()) {
    log::Error("unmarshal fail ", "the file holds no JSON object");
    return std::nullopt;
  }
  return std::move(v.get_object());
}

// Row order is kept, since getParams lets the later of two rows with the same key win.
std::vector<ParamRow> singeRoomParamsToRoomParams(const std::vector<model::RtcSingleRoomParams>& rows) {
  std::vector<ParamRow> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.emplace_back(r.Key, r.Value);
  return out;
}

std::vector<ParamRow> siteRoomParamsToRoomParams(const std::vector<model::RtcSiteRoomParams>& rows) {
  std::vector<ParamRow> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.emplace_back(r.Key, r.Value);
  return out;
}

// Only the keys of the defaults are looked up, so a row with any other key is dropped. Defaults
// {"a": 5, "b": true} with the rows a = "7" and c = "1" give a = 7 and b = true, without c.
boost::json::object getParams(const boost::json::object& defaults, const std::vector<ParamRow>& rows) {
  // Holds views and pointers into the rows, not copies, so the rows must stay unchanged while it
  // is in use.
  std::unordered_map<std::string_view, const std::string*> last;
  for (const auto& [key, value] : rows) last[key] = &value;

  boost::json::object out;
  for (const auto& kv : defaults) {
    auto row = last.find(std::string_view(kv.key()));
    if (row == last.end()) {
      out[kv.key()] = kv.value();
    } else {
      out[kv.key()] = RowValue(kv.key(), *row->second);
    }
  }
  for (std::string_view key : kNetworkKeys) {
    const boost::json::value* v = out.if_contains(key);
    // All five keys exist after this loop, which the at() calls below rely on. The text "3" gives
    // 3; a missing key or a default written as a number gives 0.
    out[key] = (v != nullptr && v->is_string()) ? SaturatingDecimal(v->get_string()) : std::int64_t{0};
  }
  boost::json::object network;
  // The presence of "network_status" decides, not its value: false still fills "network_data",
  // while null or a missing key leaves it an empty object.
  if (const boost::json::value* status = out.if_contains("network_status"); status != nullptr && !status->is_null()) {
    for (std::string_view key : kNetworkKeys) network[key] = out.at(key);
  }
  out["network_data"] = std::move(network);
  return out;
}

std::int64_t updateRoomType(const model::RtcRoom& room, const boost::json::object& params) {
  if (room.RoomID.empty()) return -1;
  // Starting from the stored type keeps every bit that no parameter speaks for.
  std::int64_t type = room.RoomType;
  for (const RoomParamBit& bit : CapabilityBits()) {
    const boost::json::value* v = params.if_contains(bit.param);
    if (v == nullptr || v->is_null()) continue;
    // Both forms occur: RowValue turns a row "1" into a boolean but leaves "true" as a text. Any
    // other value that is not null, such as 2 or "yes", clears the bit.
    const bool on = (v->is_bool() && v->get_bool()) || (v->is_string() && v->get_string() == "true");
    type = on ? WithBit(type, bit.value) : WithoutBit(type, bit.value);
  }
  if (!dao::RoomDao().UpdateRoomType(room.RoomID, type).ok()) return -1;
  return type;
}

MeetingParams GetMeetingParams(const std::string& room_id) {
  MeetingParams out;
  const dao::RoomDao rooms;
  Result<model::RtcRoom> room = rooms.GetRoomWithId(room_id);
  // An ID of 0 marks a record that was not found, and it gets the same code as a failed read.
  if (!room.ok() || room->ID == 0) {
    out.code = kelmo::kNoSuchRoomId;
    return out;
  }
  out.room = std::move(room.value());

  Result<std::vector<model::RtcSiteRoomParams>> site = rooms.GetSiteParams(out.room.SiteID);
  // A failed read of the site's rows counts as no rows, so the site then forces nothing.
  const std::vector<ParamRow> site_rows = site.ok() ? siteRoomParamsToRoomParams(*site) : std::vector<ParamRow>{};
  // Without a usable defaults file the set starts empty; getParams still adds the network values
  // as 0 and an empty "network_data".
  const boost::json::object defaults = readJson(std::string(kRoomParamsFile)).value_or(boost::json::object{});

  if (SiteForcesItsParams(site_rows)) {
    out.params = getParams(defaults, site_rows);
    // The room's own rows are not read in this branch, so its lock is fetched separately. Any
    // value but "1" means unlocked; if the read fails, whatever getParams gave for "is_lock"
    // remains.
    Result<model::RtcSingleRoomParams> lock = rooms.GetSingleRoomLockParams(room_id);
    if (lock.ok()) out.params["is_lock"] = lock->Value == "1";
  } else {
    // The room's own rows; the site's rows stand in only when those cannot be read.
    Result<std::vector<model::RtcSingleRoomParams>> own = rooms.GetSingleRoomParams(room_id);
    out.params = getParams(defaults, own.ok() ? singeRoomParamsToRoomParams(*own) : site_rows);
    // Set after the overlay, so that neither a default nor a row can claim the site's rows are in
    // force.
    out.params["force_use_site_params"] = false;
  }

  const std::int64_t type = updateRoomType(out.room, out.params);
  // A failed write does not fail the call; "room_type" then keeps what the overlay gave, if
  // anything.
  if (type != -1) {
    out.params["room_type"] = type;
    out.room.RoomType = type;
  }
  return out;
}

void GetRoomParams(platform::http::Context& c) {
  const std::string room_id = Param(c, "room_id");
  const std::string session_id = Param(c, "session_id");
  const std::string check_have_host = Param(c, "check_have_host");
  if (room_id.empty()) return Respond(c, Errcode, kelmo::kNoSuchRoomId);

  MeetingParams m = GetMeetingParams(room_id);
  if (m.code != 0) return Respond(c, Errcode, m.code);

  // The cache holds the parameters only, never the password keys added below.
  const std::string hash(kRoomParamsHash);
  // A failed read or delete is ignored; only the write that follows can end the request.
  if (Result<std::string> old = redislib::RedisHget(hash, room_id); old.ok() && !old->empty()) {
    (void)redislib::RedisHdel(hash, room_id);
  }
  if (!redislib::RedisHset(hash, room_id, platform::json::Dump(m.params)).ok())
    return Respond(c, Errcode, kelmo::kRedisSetFailed);

  bool owner = false;
  if (!session_id.empty()) {
    SessionUser s = ReadSessionUser(session_id);
    // Only these two states end the request. With any other state that is not ok, the caller
    // continues as someone who is not the owner.
    if (s.state == SessionState::kMissing || s.state == SessionState::kUndecodable) {
      return Respond(c, Errcode, kelmo::kSessionInvalid);
    }
    // The owner id is stored as a text and compared as a number; a text that is no integer matches
    // nobody.
    const std::optional<std::int64_t> owner_id = DecimalOf(m.room.OwnerID);
    owner = s.ok() && owner_id && *owner_id == s.id;
  }

  const bool has_password = !m.room.Password.empty();
  m.params["is_have_password"] = has_password;
  // The owner is answered here, before the cluster is asked about the host.
  if (owner) {
    m.params["room_password"] = m.room.Password;
    return RespondData(c, Errcode, 0, boost::json::value(std::move(m.params)));
  }
  m.params["room_password"] = "";
  // Only the exact text "false" skips the check; a parameter left out does not.
  if (check_have_host == "false" || !NeedsHost(m.room.IsHostRoom)) {
    return RespondData(c, Errcode, 0, boost::json::value(std::move(m.params)));
  }

  // Whether the room's host is present; the cluster's own "msg" stays here.
  std::optional<boost::json::object> host = api::McuServer().RoomHaveHost(room_id, "");
  if (!host) return Respond(c, Errcode, kelmo::kRpcCallDataError);
  const boost::json::value* ret_value = host->if_contains("ret");
  const std::optional<std::int64_t> ret = ret_value ? JsonInteger(*ret_value) : std::nullopt;
  if (!ret) return Respond(c, Errcode, kelmo::kRpcCallDataError);
  // An absent host is no failure: kNoHost and kRoomNotFound are answered with success, just like 0
  // and 1. Any other code becomes kNoSuchRoomId, with the parameters still in the answer.
  const bool answered = *ret == 0 || *ret == 1 || *ret == kelmo::kRoomNotFound || *ret == kelmo::kNoHost;
  RespondData(c, Errcode, answered ? kSuccess : kelmo::kNoSuchRoomId, boost::json::value(std::move(m.params)));
}

void ValidateRoomPass(platform::http::Context& c) {
  const std::string room_id = Param(c, "room_id");
  const std::string password = Param(c, "password");
  // An empty password is refused as a missing argument before the room is read.
  if (room_id.empty() || password.empty()) return Respond(c, Errcode, kelmo::kArgsRequired);
  Result<model::RtcRoom> room = dao::RoomDao().GetRoomWithId(room_id);
  if (!room.ok() || room->ID == 0) return Respond(c, Errcode, kelmo::kNoSuchRoomId);
  // Exact, letter case included, in a time that does not tell how much matched.
  if (!common::ConstantTimeEquals(common::GetMd5(room->Password), password))
    return Respond(c, Errcode, kelmo::kRoomPasswordError);
  Respond(c, Errcode, kSuccess);
}

}  // namespace kelmoadmin::controller::handler::kelmoapi
