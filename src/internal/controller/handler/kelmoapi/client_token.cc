/*
 * Hands out, renews and checks the tokens and sessions that clients present, all held in Redis.
 * GetRoomToken and GetAppScheme find a site's account in the database, issue a room token for it
 * and return the token with what the client needs to connect. AuthValid instead returns two random
 * values from which a holder of the secret key can form the token, and AuthCheckValid tells
 * whether a token is stored. Refresh extends a session and a room token that were issued earlier.
 */
#include "internal/controller/handler/kelmoapi/client_token.h"

#include <string>

#include <boost/json/array.hpp>

#include "common/util.h"
#include "internal/controller/handler/answer.h"
#include "internal/controller/handler/kelmoapi/kelmoapi.h"
#include "internal/controller/handler/request_params.h"
#include "internal/controller/handler/session_user.h"
#include "internal/controller/handler/token.h"
#include "internal/dao/app_dao.h"
#include "internal/dao/helpers.h"
#include "internal/dao/room_dao.h"
#include "internal/redis/session_store.h"
#include "log/log.h"
#include "platform/orm/record_json.h"
#include "redislib/redislib.h"

namespace kelmoadmin::controller::handler::kelmoapi {

namespace {

using platform::http::Context;

// The installation is a cluster unless the row "/box/base/is_box" holds
// exactly "1".
bool IsClusterForAccessKeys() {
  // A failed read or a row with an empty Key also counts as a cluster.
  auto row = dao::AppDao{}.GetValueWithKey("/box/base/is_box");
  return !(row.ok() && !row->Key.empty() && row->Value == "1");
}

}  // namespace

void GetRoomToken(Context& c) {
  const std::string room_id = Param(c, "room_id");
  std::string user_id = Param(c, "user_id");
  const std::string name = Param(c, "name");
  if (room_id.empty()) return Respond(c, Errcode, kelmo::kArgsRequired);
  // A caller without an id gets a fresh one on each call. It is returned below, so the client must
  // keep it to remain the same user.
  if (user_id.empty()) user_id = common::GetUUID();

  auto room = dao::RoomDao{}.GetRoomWithId(room_id);
  if (!room.ok() || room->RoomID.empty()) return Respond(c, Errcode, kelmo::kNoSuchRoomId);
  // The account follows from the room's own site, so the caller cannot choose the site for which
  // the token is issued.
  auto account = dao::AppDao{}.GetSiteAccount(room->SiteID);
  if (!account.ok() || account->ID == 0) return Respond(c, Errcode, kelmo::kNoSuchCompanySite);

  // Issued after both look-ups have succeeded, so a refused request leaves no token in Redis.
  auto token = IssueToken(*account, TokenScope::kRoom);
  if (!token.ok()) return Respond(c, Errcode, kelmo::kRedisSetFailed);

  Flat f;
  f.Set("room_token", boost::json::string(*token));
  // A list with one entry: the host by which the client reached this service. The site id below
  // goes out as text, so site 12 is "12".
  f.Set("room_servers", boost::json::array{boost::json::string(c.Host())});
  f.Set("site_id", boost::json::string(std::to_string(room->SiteID)));
  f.Set("user_id", boost::json::string(user_id));
  f.Set("name", boost::json::string(name));
  f.Set("room_id", boost::json::string(room_id));
  f.Code(Errcode, kSuccess).Send(c);
}

void GetAppScheme(Context& c) {
  const std::string site_id = Param(c, "site_id");
  if (site_id.empty()) return Respond(c, Errcode, kelmo::kArgsRequired);

  dao::AppDao app;
  auto company = app.GetRtcCompanyBySiteId(site_id);
  if (!company.ok() || company->ID == 0) return Respond(c, Errcode, kelmo::kNoSuchSiteId);
  // A site without a company row and a site without an account are told apart by their codes.
  auto account = app.GetKeyByteSiteId(DecimalOrZero(site_id));
  if (!account.ok() || account->ID == 0) return Respond(c, Errcode, kelmo::kNoSuchUser);

  std::string server_uri(c.Host());
  // A loopback name would point another device at itself, so it is sent as empty. The match is on
  // part of the text, so "localhost:8080" is cleared too.
  if (server_uri.find("127.0.0.1") != std::string::npos || server_uri.find("localhost") != std::string::npos) {
    server_uri.clear();
  }

  // Tells which Redis step failed. It serves the log line alone; the client gets one code for
  // either step.
  redis::TokenStep step = redis::TokenStep::kNone;
  auto token = IssueToken(*account, TokenScope::kRoom, &step);
  if (!token.ok()) {
    log::Error(step == redis::TokenStep::kExpire ? "error RedisExpire:" : "error RedisHset:", token.error());
    return Respond(c, Errcode, kelmo::kRedisSetFailed);
  }

  Flat f;
  f.Set("android_download_uri", boost::json::string(getStaticUrl(c, company->AndroidDownloadURI)));
  f.Set("android_tv_download_uri", boost::json::string(getStaticUrl(c, company->AndroidTvDownloadURI)));
  f.Set("pc_download_uri", boost::json::string(getStaticUrl(c, company->PcDownloadURI)));
  // The iOS address goes out as stored, while the three above pass through getStaticUrl.
  f.Set("ios_download_uri", boost::json::string(company->IosDownloadURI));
  f.Set("pc_browser_app_name", boost::json::string(company->PcBrowserAppName));
  f.Set("app_scheme", boost::json::string(company->AppScheme));
  f.Set("server_uri", boost::json::string(server_uri));
  f.Set("token", boost::json::string(*token));
  f.Code(Errcode, kSuccess).Send(c);
}

void Refresh(Context& c) {
  const std::string session_id = Param(c, "session_id");
  const std::string room_token = Param(c, "room_token");
  if (room_token.empty()) return Respond(c, Errcode, kelmo::kApiParamsError);

  auto session = redislib::RedisGet(session_id);
  if (!session.ok()) {
    log::Error("error get session info:%v", session.status());
    return Respond(c, Errcode, kelmo::kRedisSetFailed);
  }
  // Only a Redis failure stops the refresh here: a room token that is gone
  // reads as an empty hash.
  if (auto hash = redislib::RedisGetAll(room_token); !hash.ok()) return Respond(c, Errcode, kelmo::kRedisSetFailed);
  // Tested after both reads, so a Redis failure on the room token is reported ahead of a lost
  // session.
  if (session->empty()) return Respond(c, Errcode, kelmo::kSessionInvalid);

  // Only the session of a user that is still active is renewed; a key
  // without a user record is left alone.
  RenewableSession renewal = RenewableSessionUser(session_id);
  // The code of the session check is passed on unchanged, so the client learns why the user was
  // refused.
  if (!renewal.ok()) return Respond(c, Errcode, renewal.code);

  // The session is written anew from the user's row with its 7200 s; the
  // room token gets its expiry only when it is a live token, so a request
  // never sets the expiry of any other key. Failures here do not change the
  // answer.
  (void)redis::SaveSessionInfo(session_id, platform::orm::RecordJson(renewal.user), renewal.user.ID);
  (void)RenewLiveToken(room_token);
  Respond(c, Errcode, kSuccess);
}

// The client proves that it holds the secret key by sending a digest made with it, never the key
// itself. The token is not sent back either; the answer holds just the parts needed to compute it.
void AuthValid(Context& c) {
  const std::string access_key = Param(c, "access_key");
  const std::string digest = Param(c, "digest");
  if (access_key.empty() || digest.empty()) return Respond(c, Errcode, kelmo::kArgsRequired);

  auto account = dao::AppDao{}.GetKeyWithInfo(access_key);
  if (!account.ok() || account->ID == 0) return Respond(c, Errcode, kelmo::kNoAccount);

  const bool is_cluster = IsClusterForAccessKeys();
  const std::string key = common::GetUUID();
  const std::string random = common::GetUUID();

  const std::string expected = TokenText(account->AccessKey, account->SecretKey);
  // The comparison takes no less time for an early mismatch, and a wrong digest gets the same code
  // as an unknown access key.
  if (!common::ConstantTimeEquals(digest, expected)) return Respond(c, Errcode, kelmo::kNoAccount);

  // The order and the colon matter to whoever recomputes the token: random "r1" and key "k1" give
  // "r1:k1" as the first input.
  const std::string token = TokenText(random + ":" + key, account->SecretKey);
  // Stored first and confirmed after: a check made before storing would miss an account changed
  // between the two.
  if (!StoreToken(token, *account, TokenScope::kAccount).ok()) return Respond(c, Errcode, kelmo::kRedisSetFailed);
  // Stopped, re-keyed or deleted meanwhile: the token went again.
  if (ConfirmAccountToken(token, *account) != TokenStanding::kStands) return Respond(c, Errcode, kelmo::kNoAccount);

  Flat f;
  f.Set("is_cluster", is_cluster);
  f.Set("key", boost::json::string(key));
  f.Set("random", boost::json::string(random));
  f.Code(Errcode, kSuccess).SendJSONP(c);
}

void AuthCheckValid(Context& c) {
  const std::string token = Param(c, "access_token");
  if (token.empty()) return Respond(c, Errcode, kelmo::kArgsRequired);
  // The token names both the hash and the field in it. A failed read is answered like a missing
  // token, unlike in Refresh, where Redis failures have their own code.
  auto data = redislib::RedisHget(token, token);
  if (!data.ok() || data->empty()) {
    log::Debug("data:%s", "");
    return Respond(c, Errcode, kelmo::kTokenInvalid);
  }
  Respond(c, Errcode, kSuccess);
}

}  // namespace kelmoadmin::controller::handler::kelmoapi
