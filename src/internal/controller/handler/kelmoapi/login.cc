#include "internal/controller/handler/kelmoapi/login.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "common/util.h"
#include "internal/controller/handler/answer.h"
#include "internal/controller/handler/kelmoapi/kelmoapi.h"
#include "internal/controller/handler/password.h"
#include "internal/controller/handler/request_params.h"
#include "internal/controller/handler/token.h"
#include "internal/dao/app_dao.h"
#include "internal/dao/room_dao.h"
#include "internal/dao/user_dao.h"
#include "internal/redis/session_store.h"
#include "log/log.h"
#include "platform/orm/record_json.h"

namespace kelmoadmin::controller::handler::kelmoapi {

void Login(platform::http::Context& c) {
  const std::string email = Param(c, "email");
  const std::string digest = Param(c, "password");
  if (email.empty() || digest.empty()) return Respond(c, Errcode, kelmo::kArgsRequired);

  // Only an active user logs in; the e-mail is unique among active users,
  // so the rows of deleted sites never stand in the way.
  const dao::UserDao users;
  Result<model::RtcUser> user = users.GetUserByEmail(email);
  if (!user.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  if (user->ID == 0 || user->Status != 0) return Respond(c, Errcode, kelmo::kNoSuchUser);
  const PasswordCheck check = VerifyPassword(user->Password, digest);
  if (!check.ok) return Respond(c, Errcode, kelmo::kNoSuchUser);

  Result<model::RtcRoom> room = dao::RoomDao{}.GetRoomWithId(user->RoomID);
  if (!room.ok() || room->RoomID.empty()) return Respond(c, Errcode, kelmo::kNoSuchRoomId);
  Result<model::RtcAccount> account = dao::AppDao{}.GetSiteAccount(user->SiteID);
  if (!account.ok() || account->ID == 0) return Respond(c, Errcode, kelmo::kNoSuchCompanySite);

  redis::TokenStep step = redis::TokenStep::kNone;
  Result<std::string> token = IssueToken(*account, TokenScope::kLogin, &step, user->ID);
  if (!token.ok()) {
    log::Error(step == redis::TokenStep::kExpire ? "error RedisExpire:" : "error RedisHset:", token.error());
    return Respond(c, Errcode, kelmo::kRedisSetFailed);
  }

  // The session keeps every key of the user's record, the secrets emptied.
  model::RtcUser shown = *user;
  shown.Password.clear();
  shown.Salt.clear();
  const std::string session_id = common::GetUUID();
  if (Status st = redis::SaveSessionInfo(session_id, platform::orm::RecordJson(shown), user->ID); !st.ok()) {
    log::Error("error RedisHset", st.message());
    return Respond(c, Errcode, kelmo::kRedisSetFailed);
  }

  // A password still stored as the bare digest is stored salted from now on;
  // the log-in stands whether or not that write succeeds.
  if (check.needs_rehash) (void)users.RewritePassword(user->ID, user->Password, HashPassword(digest));

  Flat()
      .Code(Errcode, kSuccess)
      .Set("user_id", user->ID)
      .Set("name", boost::json::string(user->Name))
      .Set("room_id", boost::json::string(user->RoomID))
      .Set("site_id", user->SiteID)
      .Set("is_company_admin", user->IsCompanyAdmin)
      .Set("room_password", boost::json::string(room->Password))
      .Set("room_token", boost::json::string(*token))
      .Set("session_id", boost::json::string(session_id))
      .Set("room_servers", boost::json::array{boost::json::string(c.Host())})
      .Set("device_info", boost::json::object{})
      .Send(c);
}

}  // namespace kelmoadmin::controller::handler::kelmoapi
