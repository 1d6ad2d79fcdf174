#include "internal/controller/handler/session_user.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include <boost/json/parse.hpp>

#include "internal/controller/handler/request_params.h"
#include "internal/controller/handler/room_rows.h"
#include "internal/dao/user_dao.h"
#include "internal/pkg/ecode/codes.h"
#include "log/log.h"
#include "platform/orm/record_json.h"
#include "redislib/redislib.h"

namespace kelmoadmin::controller::handler {

std::optional<std::int64_t> JsonInteger(const boost::json::value& v) {
  if (v.is_int64()) return v.get_int64();
  if (v.is_uint64()) {
    if (v.get_uint64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v.get_uint64());
  }
  if (v.is_double()) {
    const double d = v.get_double();
    // -2^63 is exact as a double; 2^63 is the first value out of range.
    if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
      return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

std::optional<std::int64_t> JsonWholePart(const boost::json::value& v) {
  if (!v.is_double()) return JsonInteger(v);
  const double t = std::trunc(v.get_double());
  if (!std::isfinite(t) || t < -9223372036854775808.0 || t >= 9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

bool MayActForUser(const SessionUser& session, const model::RtcUser& target) {
  if (!session.ok()) return false;
  if (session.id == target.ID) return true;
  const std::int64_t roles = session.user.IsCompanyAdmin;
  if (!HasConsoleRole(roles)) return false;
  return IsPlatformAdmin(roles) || session.user.SiteID == target.SiteID;
}

bool SessionMayActOn(const SessionUser& session, std::int64_t site) {
  if (!session.ok() || session.id == 0) return false;
  return session.user.SiteID == site || IsPlatformAdmin(session.user.IsCompanyAdmin);
}

bool IsOwnRoom(const SessionUser& session, const model::RtcRoom& room) {
  if (!session.ok() || session.id == 0 || room.RoomID.empty()) return false;
  if (room.SiteID != session.user.SiteID) return false;
  const std::optional<std::int64_t> owner = DecimalOf(room.OwnerID);
  return owner == session.id || room.RoomID == session.user.RoomID;
}

Result<bool> RolesAllowRecordDeletion(const SessionUser& session, const model::RtcStreamExporter& record) {
  if (HasConsoleRole(session.user.IsCompanyAdmin)) return true;
  // The room the recording was made in, not a later room of the same id.
  Result<RecordingOwner> owner = OwnerOfRecording(record);
  if (!owner.ok()) return owner.status();
  return IsOwnRoom(session, owner->room);
}

RoomCredentials RoomCredentialsOf(platform::http::Context& c, std::initializer_list<std::string_view> token_params) {
  RoomCredentials who;
  if (const std::string session_id = Param(c, "session_id"); !session_id.empty()) {
    SessionUser s = ReadSessionUser(session_id);
    if (s.ok() && s.id != 0) who.session = std::move(s);
  }
  for (std::string_view name : token_params) {
    std::optional<TokenHolder> holder = TokenHolderOf(c, Param(c, name));
    if (holder && holder->scope != TokenScope::kRoom && holder->site_id) {
      who.token = std::move(holder);
      break;
    }
  }
  return who;
}

std::optional<std::int64_t> SessionUser::Number(std::string_view key) const {
  const boost::json::value* v = record.if_contains(key);
  if (v == nullptr) return std::nullopt;
  return JsonInteger(*v);
}

namespace {

// Fills the user row member by member, so that one member of an unexpected
// type costs only its own field.
model::RtcUser DecodeUser(const boost::json::object& record) {
  model::RtcUser user;
  for (const auto& member : record) {
    boost::json::object one;
    if (auto n = JsonInteger(member.value()); n && member.value().is_double()) {
      one.emplace(member.key(), *n);
    } else {
      one.emplace(member.key(), member.value());
    }
    (void)platform::orm::DecodeRecord(one, user);
  }
  return user;
}

}  // namespace

SessionUser ReadSessionUser(const std::string& session_id) {
  SessionUser out;
  auto text = redislib::RedisGet(session_id);
  if (!text.ok() || text->empty()) {
    log::Error("error Unmarshal:", text.ok() ? std::string("empty session") : text.error());
    return out;
  }
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(*text, ec);
  if (ec || !v.is_object()) {
    log::Error("error Unmarshal:", ec ? ec.message() : std::string("session is not a JSON object"));
    out.state = SessionState::kUndecodable;
    return out;
  }
  out.record = std::move(v.get_object());
  out.user = DecodeUser(out.record);
  const boost::json::value* id = out.record.if_contains("id");
  if (id == nullptr || !(id->is_int64() || id->is_uint64() || id->is_double())) {
    out.state = SessionState::kNoNumericId;
    return out;
  }
  auto n = JsonInteger(*id);
  if (!n) {
    // A number without an integral value: what it names is truncated, as a
    // conversion of the stored float would.
    const double d = id->get_double();
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) {
      out.state = SessionState::kNoNumericId;
      return out;
    }
    n = static_cast<std::int64_t>(d);
  }
  out.id = *n;
  out.state = SessionState::kOk;
  return out;
}

SessionUser SessionUserOf(platform::http::Context& c) { return ReadSessionUser(c.Query("session_id")); }

RenewableSession RenewableSessionUser(const std::string& session_id) {
  RenewableSession out;
  SessionUser s = ReadSessionUser(session_id);
  if (!s.ok() || s.id == 0) {
    out.code = ecode::kelmo::kSessionInvalid;
    return out;
  }
  auto user = dao::UserDao{}.GetUserById(std::to_string(s.id));
  if (!user.ok()) {
    // The user may well be active: the session stays for a later try.
    out.code = ecode::kelmo::kMysqlFailed;
    return out;
  }
  if (user->ID == 0) {
    // EXPIRE with no time left removes the key.
    if (Status st = redislib::RedisExpire(session_id, std::chrono::seconds(0)); !st.ok())
      log::Error("error RedisExpire:", st);
    out.code = ecode::kelmo::kSessionInvalid;
    return out;
  }
  out.user = std::move(user.value());
  out.user.Password.clear();
  out.user.Salt.clear();
  return out;
}

}  // namespace kelmoadmin::controller::handler
