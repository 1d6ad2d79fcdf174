/*
 * Makes API tokens, stores them in Redis with an account record as JSON, and reads that record
 * back to decide what a token may do. The scope written into the record drives the rest: which
 * owners' sets name the token, which sites it reaches, and whether its holder is looked up in the
 * database. Issuing mints first and stores second. Reading prefers the record kept for the
 * request, and otherwise checks the form of the Redis record and then its holder.
 */
#include "internal/controller/handler/token.h"

#include <algorithm>
#include <chrono>

#include <boost/json/serialize.hpp>

#include "common/util.h"
#include "internal/controller/handler/session_user.h"
#include "internal/dao/app_dao.h"
#include "internal/pkg/ecode/codes.h"
#include "log/log.h"
#include "platform/orm/record_json.h"
#include "redislib/redislib.h"

namespace kelmoadmin::controller::handler {

namespace {
// Live records carry these texts. Under another scope key, the login and room tokens already
// stored would seem to have no scope, and ScopeOf would take them for account tokens.
constexpr std::string_view kScopeKey = "scope";
constexpr std::string_view kRoomScope = "room";
constexpr std::string_view kLoginScope = "login";
constexpr std::string_view kUserKey = "user_id";
// The request values under which the access filter keeps the token it
// checked and the text stored for it.
constexpr std::string_view kKeptToken = "token";
constexpr std::string_view kKeptTokenRecord = "token record";
}  // namespace

std::string TokenText(std::string_view message, std::string_view secret_key) {
  return common::Base64Encode(common::Dohmac(message, secret_key));
}

std::string MintToken(std::string_view secret_key) {
  std::string message = common::GetUUID();
  message.push_back(':');
  message += common::GetUUID();
  return TokenText(message, secret_key);
}

std::string TokenRecordJson(const model::RtcAccount& account, TokenScope scope, std::optional<std::int64_t> user_id) {
  if (scope == TokenScope::kAccount) return platform::orm::RecordJson(account);
  // Whoever holds a login or room token never proved the account's secrets:
  // the record, which the platform's services read back, holds neither.
  model::RtcAccount shown = account;
  // Cleared on a copy: the caller's account keeps its key.
  shown.SecretKey.clear();
  shown.Password.clear();
  std::string json = platform::orm::RecordJson(shown);
  // The record is an object of its own writing: it ends in "}".
  json.pop_back();
  // The closing brace is off, so the members go on after a comma: {"id":7} becomes
  // {"id":7,"scope":"login","user_id":42}. This needs a record with at least one member.
  json.append(",\"")
      .append(kScopeKey)
      .append("\":\"")
      .append(scope == TokenScope::kRoom ? kRoomScope : kLoginScope)
      .append("\"");
  if (user_id) json.append(",\"").append(kUserKey).append("\":").append(std::to_string(*user_id));
  json.push_back('}');
  return json;
}

Status StoreToken(const std::string& token, const model::RtcAccount& account, TokenScope scope,
                  redis::TokenStep* failed_step, std::optional<std::int64_t> user_id) {
  redis::CredentialOwners owners;
  owners.site = account.SiteID;
  // A login or room token is not named under its account, so EndAccountTokens leaves it alive; a
  // room token has its site as sole owner.
  if (scope == TokenScope::kAccount) owners.account = account.ID;
  if (scope == TokenScope::kLogin) owners.user = user_id;
  return redis::SaveTokenInfo(token, TokenRecordJson(account, scope, user_id), owners, failed_step);
}

// Must name the same owners as StoreToken does for each scope. RenewLiveToken passes it as the
// callback that finds the owners from the stored text, and a difference would put a renewed token
// in other sets than a new one.
redis::CredentialOwners TokenOwnersOf(const std::string& stored) {
  redis::CredentialOwners owners;
  std::optional<boost::json::object> record = redis::DecodeTokenRecord(stored);
  if (!record || !IsAccountTokenRecord(*record)) return owners;
  auto number = [&record](std::string_view key) -> std::optional<std::int64_t> {
    const boost::json::value* v = record->if_contains(key);
    // Decoded numbers may be doubles: 12.0 gives 12, and a value that is no number gives no owner.
    return v == nullptr ? std::nullopt : JsonWholePart(*v);
  };
  owners.site = number("site_id");
  switch (ScopeOf(*record)) {
    case TokenScope::kAccount:
      owners.account = number("id");
      break;
    case TokenScope::kLogin:
      owners.user = number(kUserKey);
      break;
    case TokenScope::kRoom:
      break;
  }
  return owners;
}

Status RenewLiveToken(const std::string& token) { return redis::RenewToken(token, TokenOwnersOf); }

Result<std::string> IssueToken(const model::RtcAccount& account, TokenScope scope, redis::TokenStep* failed_step,
                               std::optional<std::int64_t> user_id) {
  std::string token = MintToken(account.SecretKey);
  // The token text leaves this function only once it is stored; on an error the caller gets the
  // status and no token.
  if (Status st = StoreToken(token, account, scope, failed_step, user_id); !st.ok()) return st;
  return token;
}

TokenScope ScopeOf(const boost::json::object& record) {
  const boost::json::value* v = record.if_contains(kScopeKey);
  if (v == nullptr) return TokenScope::kAccount;
  // A scope this service did not write narrows the token as far as it goes.
  if (v->is_string() && v->get_string() == kLoginScope) return TokenScope::kLogin;
  // Any other text, and a scope that is not a string, ends here as the scope that reaches no site.
  return TokenScope::kRoom;
}

bool TokenReaches(TokenScope scope, std::int64_t token_site, std::int64_t site) {
  switch (scope) {
    case TokenScope::kAccount:
      // An account token of site 1 reaches site 7, while a login token of site 1 reaches site 1
      // alone.
      return token_site == model::kRootSite || token_site == site;
    case TokenScope::kLogin:
      return token_site == site;
    case TokenScope::kRoom:
      return false;
  }
  // Reached only by a value outside the enum, which gets no reach.
  return false;
}

bool IsAccountTokenRecord(const boost::json::object& record) {
  const boost::json::value* key = record.if_contains("access_key");
  const boost::json::value* site = record.if_contains("site_id");
  // The last test asks whether a whole number could be read, not whether it is nonzero: site 0
  // passes, a number beyond int64 does not.
  return key != nullptr && key->is_string() && site != nullptr && site->is_number() && JsonWholePart(*site);
}

bool IsAccountTokenRecord(const std::string& stored) {
  std::optional<boost::json::object> record = redis::DecodeTokenRecord(stored);
  return record && IsAccountTokenRecord(*record);
}

TokenStanding TokenHolderStanding(const boost::json::object& record) {
  auto number = [&record](std::string_view key) -> std::optional<std::int64_t> {
    const boost::json::value* v = record.if_contains(key);
    return v == nullptr ? std::nullopt : JsonWholePart(*v);
  };
  // Tested before anything else, so that account and room tokens cost no database statement.
  if (ScopeOf(record) != TokenScope::kLogin) return TokenStanding::kStands;
  const std::optional<std::int64_t> site = number("site_id");
  if (!site) return TokenStanding::kStands;
  Result<bool> stands = dao::AppDao{}.TokenHolderStands(*site, number(kUserKey));
  if (!stands.ok()) return TokenStanding::kUnknown;
  return *stands ? TokenStanding::kStands : TokenStanding::kGone;
}

std::int64_t TokenHolderRefusal(const boost::json::object& record) {
  switch (TokenHolderStanding(record)) {
    case TokenStanding::kStands:
      return 0;
    case TokenStanding::kGone:
      return ecode::sdk::kAccessTokenInvalid;
    case TokenStanding::kUnknown:
      return ecode::sdk::kMysqlError;
  }
  // A value outside the enum is refused like a holder that is gone.
  return ecode::sdk::kAccessTokenInvalid;
}

TokenStanding ConfirmAccountToken(const std::string& token, const model::RtcAccount& account) {
  Result<model::RtcAccount> now = dao::AppDao{}.GetKeyWithInfo(account.AccessKey);
  // Stays kUnknown when the lookup fails, so a failed read also leads to the deletion below.
  TokenStanding standing = TokenStanding::kUnknown;
  if (now.ok()) {
    // The row is found by access key, so the id is compared too: a replacement row under the same
    // key does not count as the account the token was issued on.
    const bool same = now->ID == account.ID && now->Status == 1 && now->SiteID == account.SiteID &&
                      common::ConstantTimeEquals(now->SecretKey, account.SecretKey);
    standing = same ? TokenStanding::kStands : TokenStanding::kGone;
  }
  if (standing != TokenStanding::kStands) {
    // A failed deletion is only logged; the caller still gets the standing and must not hand out
    // the token unless it is kStands.
    if (Status st = redislib::RedisDel({token}); !st.ok()) log::Error("error ConfirmAccountToken:", st);
  }
  return standing;
}

namespace {

// Site or account ids for a log line: 3 and 8 give "3,8", an empty list gives an empty text.
std::string Joined(const std::vector<std::int64_t>& ids) {
  std::string named;
  for (std::int64_t id : ids) named.append(named.empty() ? "" : ",").append(std::to_string(id));
  return named;
}

}  // namespace

Status RemoveSiteTokens(const std::vector<std::int64_t>& sites) {
  const auto started = std::chrono::steady_clock::now();
  // The sets go first. If this fails, the function returns before the sweep, and the caller learns
  // that tokens may remain.
  Result<std::size_t> ended = redis::EndSiteTokens(sites);
  if (!ended.ok()) {
    log::Error("error RemoveSiteTokens:", ended.status());
    return ended.status();
  }
  redis::TokenSweep sweep;
  const bool swept = redis::PreSetTokensMayLive();
  if (swept) {
    // Tokens of before the per-site sets may still live: they are found as
    // they were before.
    Result<redis::TokenSweep> scanned = redis::DeleteTokensWhere([&sites](const std::string& stored) {
      std::optional<boost::json::object> record = redis::DecodeTokenRecord(stored);
      // The form is checked before at("site_id"), which throws when the member is absent; a hash
      // that is no token record is kept.
      if (!record || !IsAccountTokenRecord(*record)) return false;
      const std::optional<std::int64_t> site = JsonWholePart(record->at("site_id"));
      return site && std::find(sites.begin(), sites.end(), *site) != sites.end();
    });
    if (!scanned.ok()) {
      log::Error("error RemoveSiteTokens:", scanned.status());
      return scanned.status();
    }
    sweep = *scanned;
  }
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  log::Release("RemoveSiteTokens: sites %s: %d tokens removed, %d more by a sweep of %d hashes%s in %d ms",
               Joined(sites), *ended, sweep.deleted, sweep.hashes, swept ? "" : " (none needed)", ms);
  return Status::Ok();
}

Status EndAccountTokens(const std::vector<std::int64_t>& accounts) {
  if (accounts.empty()) return Status::Ok();
  Result<std::size_t> ended = redis::EndAccountTokens(accounts);
  if (!ended.ok()) {
    log::Error("error EndAccountTokens:", ended.status());
    return ended.status();
  }
  log::Release("EndAccountTokens: accounts %s: %d tokens removed", Joined(accounts), *ended);
  return Status::Ok();
}

Status EndUserCredentials(std::int64_t user, const std::string& keep_session) {
  Result<std::size_t> ended = redis::EndUserCredentials(user, keep_session);
  if (!ended.ok()) {
    log::Error("error EndUserCredentials:", ended.status());
    return ended.status();
  }
  log::Release("EndUserCredentials: user %d: %d sessions and login tokens removed", user, *ended);
  return Status::Ok();
}

std::optional<boost::json::object> ReadTokenRecord(platform::http::Context& c, const std::string& token) {
  if (token.empty()) return std::nullopt;
  // The text must match: a request can name a second token, and the kept record says nothing about
  // that one.
  if (const std::string* kept = c.Get(kKeptToken); kept != nullptr && *kept == token) {
    // The filter passed it as a token record.
    if (const std::string* record = c.Get(kKeptTokenRecord)) return redis::DecodeTokenRecord(*record);
  }
  // A token the filter did not check (an open route's caller, say).
  std::optional<boost::json::object> record = redis::GetTokenInfo(token);
  // The form check must come before the standing, since TokenHolderStanding answers kStands for a
  // record without a numeric site. It also spares the database a question about something that is
  // no token.
  if (!record || !IsAccountTokenRecord(*record) || TokenHolderStanding(*record) != TokenStanding::kStands)
    return std::nullopt;
  return record;
}

void KeepTokenRecord(platform::http::Context& c, const std::string& token, std::string record) {
  // The record is set before the token text that ReadTokenRecord looks for first, so a matching
  // text has its record beside it.
  c.Set(kKeptTokenRecord, std::move(record));
  c.Set(kKeptToken, token);
}

std::optional<TokenHolder> TokenHolderOf(platform::http::Context& c, const std::string& token) {
  std::optional<boost::json::object> record = ReadTokenRecord(c, token);
  if (!record) return std::nullopt;
  TokenHolder holder;
  holder.scope = ScopeOf(*record);
  if (const boost::json::value* site = record->if_contains("site_id")) {
    holder.site_id = JsonWholePart(*site);
    // Filled only when "site_id" is present but gives no whole number. Such a holder has no
    // site_id, so its MayActOn is false for every site.
    if (!holder.site_id) holder.site_value = boost::json::serialize(*site);
  }
  return holder;
}

}  // namespace kelmoadmin::controller::handler
