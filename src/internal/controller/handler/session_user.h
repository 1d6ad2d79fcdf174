// The user of a request's session: the user's row as it stands now, found
// by the "id" of the record a login stored under the session id, and the
// role tests the handlers make on it.
//
// A session acts only for a user who stands: the row is active (status 0)
// and its site stands (the company row exists and one of its accounts is
// enabled: a site is stopped when all its accounts are). The roles and the
// site are those of the row, never those the stored record lists, so a
// session loses what its user loses at once. The access filter checks this once for every client
// and console route and keeps the row for the handlers of the request.
//
//   SessionUser s = SessionUserOf(c);            // "session_id" of the query
//   if (s.state == SessionState::kNoNumericId) → 11006; if (!s.ok()) → 10004
//   s.id, s.user.SiteID, s.user.IsCompanyAdmin ...
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "common/status.h"
#include "internal/controller/handler/token.h"
#include "internal/model/rtc_room.h"
#include "internal/model/rtc_stream_exporter.h"
#include "internal/model/rtc_user.h"
#include "platform/http/context.h"

namespace kelmoadmin::controller::handler {

enum class SessionState {
  kMissing,      // no such key, an empty value, or Redis failed
  kUndecodable,  // the value is not a JSON object
  kNoNumericId,  // an object whose "id" is not a JSON number
  kGone,         // "id" names no user who stands: deleted, disabled, of a
                 // deleted or stopped site, or no user at all
  kUnreadable,   // the user's row could not be read
  kOk,           // a user who stands, with the user's row
};

struct SessionUser {
  SessionState state = SessionState::kMissing;
  // The stored object as it was decoded; numbers may be integers or floats,
  // as whoever wrote the session wrote them. Only the checks of its form
  // read it (is "is_company_admin" a number); what the user may do comes
  // from `user`.
  boost::json::object record;
  // The user's row as it stands now, password and salt emptied, when state
  // is kOk; all zero otherwise.
  model::RtcUser user;
  std::int64_t id = 0;  // "id", when state is kOk

  bool ok() const { return state == SessionState::kOk; }
  // A member of the stored record that is a JSON number with an integral
  // value in range.
  std::optional<std::int64_t> Number(std::string_view key) const;
};

// What a handler answers for a session that is not ok(), unless it gives a
// record without a numeric "id" an answer of its own: 10007 "mysql operation
// failed" when the user's row could not be read, else 10004.
std::int64_t SessionRefusal(const SessionUser& s);

// Reads and decodes the session and finds the user's row (one statement by
// its primary key, UserDao::GetStandingUser). A session that is missing or
// undecodable is logged "error Unmarshal:" with the reason, never with its
// content.
SessionUser ReadSessionUser(const std::string& session_id);
// The session named by the "session_id" query parameter; the access
// filter's reading of it when the filter kept one for this request.
SessionUser SessionUserOf(platform::http::Context& c);
// The same for a session id the request names elsewhere.
SessionUser SessionUserNamed(platform::http::Context& c, const std::string& session_id);

// The access filter's question for a live session: 0 when its user stands
// (the reading is kept for SessionUserOf in this request), 10007 "mysql
// operation failed" when the user's row cannot be read, else 10004
// "session_id invalid or timeout" (a record that names no user included).
std::int64_t SessionHolderRefusal(platform::http::Context& c, const std::string& session_id);

// The user of a session that is about to be renewed, as the user's row stands
// now (password and salt emptied, as a session holds them), so that a renewal
// never outlives the user nor keeps roles or a site the row no longer has.
// Only a key that holds a user record counts, and only while that user
// stands. code is 0 with the user; 10004 "session_id invalid or timeout" for
// a key without a user record (left alone) and for a user that was disabled,
// deleted or whose site was deleted or stopped (the session is removed);
// 10007 when the row cannot be read (the session stays for a later try).
//
//   RenewableSession s = RenewableSessionUser(session_id);
//   if (!s.ok()) → Respond(c, Errcode, s.code)
//   redis::SaveSessionInfo(session_id, platform::orm::RecordJson(s.user))
struct RenewableSession {
  std::int64_t code = 0;
  model::RtcUser user;

  bool ok() const { return code == 0; }
};
RenewableSession RenewableSessionUser(const std::string& session_id);

// A JSON number (integer or float) with an integral value that fits int64.
std::optional<std::int64_t> JsonInteger(const boost::json::value& v);
// The integer part of a JSON number (a float cut toward zero) when it fits
// int64; nothing for anything that is not a number.
std::optional<std::int64_t> JsonWholePart(const boost::json::value& v);

// Role bits (model::kRole*): the console roles are the administrator, site
// administrator, platform administrator and conference administrator bits.
inline constexpr std::int64_t kConsoleRoles =
    model::kRoleAdmin | model::kRoleSiteAdmin | model::kRolePlatformAdmin | model::kRoleConferenceAdmin;
inline bool HasConsoleRole(std::int64_t roles) { return (roles & kConsoleRoles) != 0; }
inline bool IsPlatformAdmin(std::int64_t roles) { return (roles & model::kRolePlatformAdmin) != 0; }

// Whether the session user may read what belongs to another user named by a
// request: the user itself, a console user of the same site, or a platform
// administrator (any site).
bool MayActForUser(const SessionUser& session, const model::RtcUser& target);

// Whether the session user acts on what belongs to site: a user of that
// site, or a platform administrator (any site).
bool SessionMayActOn(const SessionUser& session, std::int64_t site);

// Whether the room is one of the session user's own rooms: a room of the
// user's site that the user owns ("owner_id" is its id) or that its row
// names as its own room ("room_id"). A plain user (no console role) acts on
// the recordings of such rooms only.
bool IsOwnRoom(const SessionUser& session, const model::RtcRoom& room);
// Whether the session user's roles let it delete the recording: an
// administrator (bits 2, 4, 8 or 16) any recording, a plain user only one
// made in one of its own rooms (the room it hangs on, room_rows.h: a room
// that is gone, or one made under the id after the recording, is not it).
// Which site the recording belongs to is a check of its own. An error when
// the room cannot be read.
Result<bool> RolesAllowRecordDeletion(const SessionUser& session, const model::RtcStreamExporter& record);

// What a request on an open client route (one the access filter lets
// through without a session) carries to act on a room's site: the session
// of "session_id" when it holds a user record, and the holder of a live
// token, of "token" or of the other parameters named. A room token counts
// as none, since anyone can have one.
//
//   RoomCredentials who = RoomCredentialsOf(c);
//   if (!who.any()) → 10004, nothing looked up
//   if (!who.MayActOn(room.SiteID)) → 10004, nothing sent
struct RoomCredentials {
  std::optional<SessionUser> session;
  std::optional<TokenHolder> token;

  bool any() const { return session || token; }
  // A user of the site (a platform administrator: any site), or a token
  // that reaches it (an account token of the root site: any site; a login
  // token: its own site only).
  bool MayActOn(std::int64_t site) const {
    return (session && SessionMayActOn(*session, site)) || (token && token->MayActOn(site));
  }
};
RoomCredentials RoomCredentialsOf(platform::http::Context& c,
                                  std::initializer_list<std::string_view> token_params = {"token"});

}  // namespace kelmoadmin::controller::handler
