#include "internal/controller/handler/kelmoapi/user.h"

#include <limits>
#include <optional>
#include <string>

#include <boost/json/string_view.hpp>

#include "common/util.h"
#include "internal/controller/handler/answer.h"
#include "internal/controller/handler/kelmoapi/guards.h"
#include "internal/controller/handler/kelmoapi/kelmoapi.h"
#include "internal/controller/handler/password.h"
#include "internal/controller/handler/request_params.h"
#include "internal/controller/handler/token.h"
#include "internal/dao/helpers.h"
#include "internal/dao/room_dao.h"
#include "internal/dao/user_dao.h"
#include "platform/http/binding.h"

namespace kelmoadmin::controller::handler::kelmoapi {

namespace {

// Texts of flat answers (a std::string does not convert to a JSON value by itself).
using Text = boost::json::string_view;

// The "password" parameter when it is sent and not empty. Nothing otherwise:
// the stored password stays, and no account is ever left with an empty one
// by an edit.
std::optional<std::string> SentPassword(platform::http::Context& c) {
  auto sent = GetParam(c, "password");
  if (!sent || sent->empty()) return std::nullopt;
  return sent;
}

// The active user named by "user_id"; answers 10101 when there is none.
std::optional<model::RtcUser> TargetUser(platform::http::Context& c) {
  auto id = DecimalOf(Param(c, "user_id"));
  if (id) {
    auto user = dao::UserDao{}.GetUserById(std::to_string(*id));
    if (user.ok() && user->ID != 0) return *user;
  }
  Respond(c, Errcode, kelmo::kNoSuchUser);
  return std::nullopt;
}

}  // namespace

void UserGet(platform::http::Context& c) {
  auto session = SiteSession(c);
  if (!session) return;
  auto user = TargetUser(c);
  if (!user || !GuardOwnSite(c, *session, user->SiteID)) return;
  Flat f;
  f.Set("email", Text(user->Email))
      .Set("is_company_admin", user->IsCompanyAdmin)
      .Set("name", Text(user->Name))
      .Set("room_id", Text(user->RoomID))
      .Code(Errcode, kSuccess)
      .Send(c);
}

void UpdateUser(platform::http::Context& c) {
  if (!RequireParams(c, {"name", "session_id"})) return;
  SessionUser session = SessionUserOf(c);
  if (session.state == SessionState::kNoNumericId) return Respond(c, Errcode, kelmo::kAssertionFailed);
  if (!session.ok()) return Respond(c, Errcode, SessionRefusal(session));
  dao::UserDao users;
  // "/user/update" takes the clear password: what is stored is the salted
  // hash of its digest, the form the log-in verifies.
  std::optional<std::string> password = SentPassword(c);
  if (password) {
    password = HashPassword(common::GetMd5(*password));
  } else {
    auto stored = users.GetUserWithId(std::to_string(session.id));
    if (!stored.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
    password = stored->Password;
  }
  if (!users.UpdateUser(*password, Param(c, "name"), session.id).ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  // A new password ends the user's other sessions and its login tokens; the
  // session that changed it goes on.
  if (SentPassword(c) && !EndUserCredentials(session.id, Param(c, "session_id")).ok())
    return Respond(c, Errcode, kelmo::kRedisSetFailed);
  RespondText(c, 0, "successs");
}

void AddUser(platform::http::Context& c) {
  if (!RequireParams(c, {"name", "password", "email", "room_id", "depart_id"})) return;
  // New users belong to site 1, so only its administrators make them.
  auto admin = AdminCheck(c);
  if (!admin || !AdminSiteCheck(c, *admin, 1) || !RequireAdministrator(c, *admin)) return;

  const std::string name = Param(c, "name");
  const std::string email = Param(c, "email");
  const std::string room_id = Param(c, "room_id");
  dao::UserDao users;
  dao::RoomDao rooms;
  auto same_email = users.GetUserByEmail(email);
  if (!same_email.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  if (same_email->ID != 0) return Respond(c, Errcode, kelmo::kEmailExists);
  auto same_room = rooms.GetRoomWithId(room_id);
  if (!same_room.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  if (same_room->ID != 0) return Respond(c, Errcode, kelmo::kRoomIdExists);

  model::RtcUser user;
  user.Name = name;
  user.Email = email;
  user.Password = HashPassword(common::GetMd5(Param(c, "password")));
  user.IsCompanyAdmin = model::kRoleUser;
  user.RoomID = room_id;
  user.SiteID = 1;
  const auto gender = platform::http::ParseDecimalInt(Param(c, "gender"), std::numeric_limits<std::int8_t>::min(),
                                                      std::numeric_limits<std::int8_t>::max());
  user.Gender = static_cast<std::int8_t>(gender.value_or(0));
  user.Telephone = Param(c, "telephone");
  user.DepartID = DecimalOrZero(Param(c, "depart_id"));
  if (!users.CreateUser(user).ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  auto created = users.GetUserByEmail(email);
  if (!created.ok() || created->ID == 0) return Respond(c, Errcode, kelmo::kMysqlFailed);

  model::RtcRoom room;
  room.Topic = "room of " + name;
  room.RoomID = room_id;
  room.OwnerID = std::to_string(created->ID);
  room.HostID = room.OwnerID;
  room.StartTime = 3600;
  room.EndTime = 7200;
  room.HostPassword = DefaultRoomPassword();
  room.RoomMode = 2;
  room.AttendeeMax = 100;
  room.MaxVideo = 100;
  room.MaxAudio = 100;
  room.IsCustomerRoom = 1;
  room.RoomExtendID = room_id;
  room.CreateTime = dao::NowLocalText();
  room.RoomType = model::kRoomTypeUserRoom;
  room.SiteID = 1;
  // A character, not a one-letter literal: GCC 12 takes the inlined copy of a
  // short literal for an overlapping one (-Wrestrict, a false positive).
  room.IsHostRoom = '0';
  if (!rooms.CreateRoom(room).ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  Respond(c, Errcode, kSuccess);
}

void UpdateUserInfo(platform::http::Context& c) {
  if (!RequireParams(c, {"user_id", "session_id"})) return;
  auto admin = AdminCheck(c);
  if (!admin) return;
  auto target = TargetUser(c);
  if (!target || !AdminSiteCheck(c, *admin, target->SiteID)) return;
  // A plain user edits its own row only.
  if (target->ID != admin->id && !RequireAdministrator(c, *admin)) return;

  // What is not sent keeps its stored value.
  std::string gender = std::to_string(target->Gender);
  if (auto sent = GetParam(c, "gender"); sent && !sent->empty()) {
    auto value = platform::http::ParseDecimalInt(*sent, std::numeric_limits<std::int8_t>::min(),
                                                 std::numeric_limits<std::int8_t>::max());
    if (!value) return Respond(c, Errcode, kelmo::kArgsRequired);
    gender = std::to_string(*value);
  }
  // The client sends the log-in digest here, and the log-in compares what it
  // sends with what is stored: the value is stored as sent, salted and hashed.
  std::optional<std::string> sent = SentPassword(c);
  const std::string password = sent ? HashPassword(*sent) : target->Password;
  const std::string name = GetParam(c, "name").value_or(target->Name);
  const std::string telephone = GetParam(c, "telephone").value_or(target->Telephone);
  if (!dao::UserDao{}.UpdateUserInfo(password, name, gender, telephone, std::to_string(target->ID)).ok()) {
    return Respond(c, Errcode, kelmo::kMysqlFailed);
  }
  // A password set here ends the user's sessions and login tokens, all but
  // the caller's own session when it edits itself.
  if (sent && !EndUserCredentials(target->ID, target->ID == admin->id ? Param(c, "session_id") : "").ok())
    return Respond(c, Errcode, kelmo::kRedisSetFailed);
  Respond(c, Errcode, kSuccess);
}

void DeleteUser(platform::http::Context& c) {
  if (!RequireParams(c, {"user_id"})) return;
  auto admin = AdminCheck(c);
  if (!admin || !RequireAdministrator(c, *admin)) return;
  // A refusal of the service as it stands: the user whose id equals the
  // caller's role value is never deleted here.
  if (auto id = DecimalOf(Param(c, "user_id")); id && id == admin->Number("is_company_admin")) {
    return Respond(c, Errcode, kelmo::kNoAccessRights);
  }
  auto target = TargetUser(c);
  if (!target || !AdminSiteCheck(c, *admin, target->SiteID)) return;
  if (!dao::UserDao{}.DeleteUser(target->RoomID, std::to_string(target->ID)).ok()) {
    return Respond(c, Errcode, kelmo::kMysqlFailed);
  }
  // They act on nothing already (their user is gone); this frees them.
  (void)EndUserCredentials(target->ID);
  Respond(c, Errcode, kSuccess);
}

}  // namespace kelmoadmin::controller::handler::kelmoapi
