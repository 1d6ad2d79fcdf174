/*
 * Trades an access key and a secret key for an account token and answers the request with it.
 * TradeKeys looks the account up, issues the token, then confirms the account once more, and
 * reports an outcome without touching the response. GetToken turns that outcome into the answer.
 */
#include "internal/controller/handler/sdkapi/app_token.h"

#include "common/util.h"
#include "internal/controller/handler/sdkapi/request.h"
#include "internal/controller/handler/token.h"
#include "internal/dao/app_dao.h"
#include "log/log.h"

namespace kelmoadmin::controller::handler::sdkapi {

KeyTrade TradeKeys(const std::string& access_key, const std::string& secret_key) {
  // Begins as kRefused, so the returns below that set no outcome are refusals.
  KeyTrade trade;
  // An unknown access key reads as an account with an empty secret key,
  // which no sent key equals.
  Result<model::RtcAccount> account = dao::AppDao{}.GetKeyWithInfo(access_key);
  if (!account.ok()) {
    trade.outcome = KeyTrade::kLookupFailed;
    return trade;
  }
  if (account->Status != 1 || !common::ConstantTimeEquals(secret_key, account->SecretKey)) return trade;

  // Filled in by IssueToken and used only to pick the log prefix; a failure at either step ends as
  // kRedisFailed.
  redis::TokenStep step = redis::TokenStep::kNone;
  Result<std::string> token = IssueToken(*account, TokenScope::kAccount, &step);
  if (!token.ok()) {
    log::Error(step == redis::TokenStep::kExpire ? "error RedisExpire:" : "error RedisHset:", token.error());
    trade.outcome = KeyTrade::kRedisFailed;
    return trade;
  }
  // Stopped, re-keyed or deleted meanwhile: the token went again.
  switch (ConfirmAccountToken(*token, *account)) {
    case TokenStanding::kStands:
      break;
    case TokenStanding::kGone:
      return trade;
    case TokenStanding::kUnknown:
      trade.outcome = KeyTrade::kLookupFailed;
      return trade;
  }
  trade.outcome = KeyTrade::kIssued;
  // Set only here, so the token stays empty with every other outcome.
  trade.token = std::move(token.value());
  return trade;
}

void GetToken(platform::http::Context& c) {
  const std::string access_key = Param(c, "access_key");
  const std::string secret_key = Param(c, "secret_key");
  if (access_key.empty() || secret_key.empty()) return Respond(c, Errcode, sdk::kParamsRequired);

  const KeyTrade trade = TradeKeys(access_key, secret_key);
  // A failed account lookup is answered like a refusal; only a Redis failure gets a code of its
  // own.
  switch (trade.outcome) {
    case KeyTrade::kIssued:
      return Flat().Code(Errcode, kSuccess).Set("token", boost::json::string(trade.token)).Send(c);
    case KeyTrade::kLookupFailed:
    case KeyTrade::kRefused:
      return Respond(c, Errcode, sdk::kAuthenticateFailed);
    case KeyTrade::kRedisFailed:
      return Respond(c, Errcode, sdk::kRedisError);
  }
}

}  // namespace kelmoadmin::controller::handler::sdkapi
