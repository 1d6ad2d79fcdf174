/*
 * Turns a session id into the user behind it and decides what that user may act on. The id's text
 * is read from Redis, decoded into a record with a numeric user id, and completed with the user's
 * current database row; the session's state tells where this stopped. SessionHolderRefusal does
 * the full read and keeps the id, the text and the row in the request, and SessionUserNamed
 * rebuilds the session from them when the same id is asked for again. MayActForUser,
 * SessionMayActOn and IsOwnRoom refuse a session that is not ok().
 */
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

// Gives a number only when no value is lost: 5 and 5.0 both give 5, while 5.5, text and numbers
// beyond the signed 64-bit range give nothing. The range is tested before the cast because
// converting an out-of-range double is undefined.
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

// Like JsonInteger, but a fraction is cut toward zero: 5.9 gives 5 and -5.9 gives -5. Infinity and
// NaN pass through trunc unchanged and are caught by the isfinite test.
std::optional<std::int64_t> JsonWholePart(const boost::json::value& v) {
  if (!v.is_double()) return JsonInteger(v);
  const double t = std::trunc(v.get_double());
  if (!std::isfinite(t) || t < -9223372036854775808.0 || t >= 9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

bool MayActForUser(const SessionUser& session, const model::RtcUser& target) {
  if (!session.ok()) return false;
  // Users may act for themselves without a role. Past this line a console role is required, and
  // unless it is a platform admin's it reaches only users of the same site.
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
  // The empty room id has to be refused here: otherwise a missing room could match a user whose
  // own RoomID is empty in the last comparison.
  if (!session.ok() || session.id == 0 || room.RoomID.empty()) return false;
  if (room.SiteID != session.user.SiteID) return false;
  const std::optional<std::int64_t> owner = DecimalOf(room.OwnerID);
  // An owner text that is no decimal leaves the optional empty, which equals no id, so only the
  // user's assigned RoomID can then make the room theirs.
  return owner == session.id || room.RoomID == session.user.RoomID;
}

Result<bool> RolesAllowRecordDeletion(const SessionUser& session, const model::RtcStreamExporter& record) {
  if (HasConsoleRole(session.user.IsCompanyAdmin)) return true;
  // The room the recording was made in, not a later room of the same id.
  Result<RecordingOwner> owner = OwnerOfRecording(record);
  // A failed lookup is passed on as an error, so it is not mistaken for a refusal.
  if (!owner.ok()) return owner.status();
  return IsOwnRoom(session, owner->room);
}

// The session and the token are looked up independently, so both, one or neither may be set. Token
// parameters are tried in the order given and the first usable one wins; a room token, or one
// without a site, is skipped and the search goes on.
RoomCredentials RoomCredentialsOf(platform::http::Context& c, std::initializer_list<std::string_view> token_params) {
  RoomCredentials who;
  if (const std::string session_id = Param(c, "session_id"); !session_id.empty()) {
    SessionUser s = SessionUserNamed(c, session_id);
    if (s.ok()) who.session = std::move(s);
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

// Nothing is returned for a missing key and for a non-integer alike; a number stored as text, such
// as "5", counts as the latter.
std::optional<std::int64_t> SessionUser::Number(std::string_view key) const {
  const boost::json::value* v = record.if_contains(key);
  if (v == nullptr) return std::nullopt;
  return JsonInteger(*v);
}

namespace {

// The request values under which the access filter keeps the session it
// checked, the text stored for it and the user's row it found.
constexpr std::string_view kKeptSession = "session";
constexpr std::string_view kKeptSessionRecord = "session record";
constexpr std::string_view kKeptSessionUser = "session user";

// The stored text as a session record, without its user's row.
SessionUser DecodeStored(const std::string& text) {
  SessionUser out;
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(text, ec);
  if (ec || !v.is_object()) {
    log::Error("error Unmarshal:", ec ? ec.message() : std::string("session is not a JSON object"));
    out.state = SessionState::kUndecodable;
    return out;
  }
  out.record = std::move(v.get_object());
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
    // The limit lies a little below 2^63, about 9.223e18, so the cast below stays in range; an id
    // of 12.7 becomes 12.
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

// The session's text, or (logged) nothing.
std::optional<std::string> StoredText(const std::string& session_id) {
  auto text = redislib::RedisGet(session_id);
  if (!text.ok() || text->empty()) {
    log::Error("error Unmarshal:", text.ok() ? std::string("empty session") : text.error());
    return std::nullopt;
  }
  return std::move(text.value());
}

// The user's row as it stands now, for a record that names one.
void FindUser(SessionUser& s) {
  if (s.state != SessionState::kOk) return;
  // No user has such an id, so the database is not asked. RenewableSessionUser relies on the id
  // staying in place to tell this case from a deleted user.
  if (s.id <= 0) {
    s.state = SessionState::kGone;
    return;
  }
  Result<model::RtcUser> row = dao::UserDao{}.GetStandingUser(s.id);
  if (!row.ok()) {
    // Kept apart from kGone because RenewableSessionUser removes the key of a user who is gone; a
    // passing database failure must not end a session.
    s.state = SessionState::kUnreadable;
    return;
  }
  if (row->ID == 0) {
    s.state = SessionState::kGone;
    return;
  }
  s.user = std::move(row.value());
  // The row travels on with the session and is serialised into the request by
  // SessionHolderRefusal, so the password and salt are dropped first.
  s.user.Password.clear();
  s.user.Salt.clear();
}

SessionUser ReadAndFind(const std::string& session_id, std::string* text_out) {
  std::optional<std::string> text = StoredText(session_id);
  if (!text) return SessionUser{};
  SessionUser s = DecodeStored(*text);
  FindUser(s);
  // The text is moved out only after decoding has read it. It is handed over whatever the state,
  // so the receiver must check the state first.
  if (text_out != nullptr) *text_out = std::move(*text);
  return s;
}

}  // namespace

// Meant for a session that is not ok(): every state except kUnreadable, kOk included, maps to
// kSessionInvalid.
std::int64_t SessionRefusal(const SessionUser& s) {
  return s.state == SessionState::kUnreadable ? ecode::kelmo::kMysqlFailed : ecode::kelmo::kSessionInvalid;
}

SessionUser ReadSessionUser(const std::string& session_id) { return ReadAndFind(session_id, nullptr); }

SessionUser SessionUserNamed(platform::http::Context& c, const std::string& session_id) {
  const std::string* kept = c.Get(kKeptSession);
  const std::string* text = c.Get(kKeptSessionRecord);
  const std::string* row = c.Get(kKeptSessionUser);
  // All three values must be there and belong to this very id; a request may name a second
  // session, and that one needs its own read.
  if (kept == nullptr || text == nullptr || row == nullptr || *kept != session_id || session_id.empty())
    return ReadSessionUser(session_id);
  SessionUser s = DecodeStored(*text);
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(*row, ec);
  // The user comes from the kept row here, without a database query. If either part fails to
  // decode, the half-filled session is dropped and everything is read afresh.
  if (s.state != SessionState::kOk || ec || !v.is_object() || !platform::orm::DecodeRecord(v.get_object(), s.user).ok())
    return ReadSessionUser(session_id);
  return s;
}

SessionUser SessionUserOf(platform::http::Context& c) { return SessionUserNamed(c, c.Query("session_id")); }

std::int64_t SessionHolderRefusal(platform::http::Context& c, const std::string& session_id) {
  std::string text;
  SessionUser s = ReadAndFind(session_id, &text);
  switch (s.state) {
    case SessionState::kOk:
      // Only a session that passed is kept, so later lookups in the request never start from a
      // refused one.
      c.Set(kKeptSessionRecord, std::move(text));
      c.Set(kKeptSessionUser, platform::orm::RecordJson(s.user));
      c.Set(kKeptSession, session_id);
      return 0;
    default:
      return SessionRefusal(s);
  }
}

RenewableSession RenewableSessionUser(const std::string& session_id) {
  RenewableSession out;
  SessionUser s = ReadSessionUser(session_id);
  if (s.state == SessionState::kUnreadable) {
    // The user may well stand: the session stays for a later try.
    out.code = ecode::kelmo::kMysqlFailed;
    return out;
  }
  // kGone covers two cases: {"id":42} with no standing user loses its key, while {"id":0} keeps
  // it.
  if (s.state == SessionState::kGone && s.id > 0) {
    // The session of a user who is gone: EXPIRE with no time left removes
    // the key. A key whose record names no user is no session and stays.
    if (Status st = redislib::RedisExpire(session_id, std::chrono::seconds(0)); !st.ok())
      log::Error("error RedisExpire:", st);
  }
  // A session removed above ends here too, even if the removal failed, since that is only logged.
  if (!s.ok()) {
    out.code = ecode::kelmo::kSessionInvalid;
    return out;
  }
  out.user = std::move(s.user);
  return out;
}

}  // namespace kelmoadmin::controller::handler
