// API tokens: how a token text is made from an account's secret key, the one
// way every handler issues and stores one, and what a token's record says of
// its holder.
//
// A token is the standard Base64 of the lower-case hex HMAC-SHA1, keyed with
// the account's secret key, of two fresh dash-less UUIDs joined by ":"
// (56 characters). Its Redis hash holds the account record as JSON for
// 86400 s. Tokens come in three scopes, told by the record's member "scope"
// (which the decoders of account records ignore):
//   - account tokens (no "scope"): issued to whoever proved the account's
//     secret key (the SDK and application token routes, the access-key
//     login); the record is the whole account row;
//   - login tokens ("scope": "login"): issued by the client login to any user
//     of the site;
//   - room tokens ("scope": "room"): issued without any credential (anyone
//     can ask for one for a room or a site).
// The records of login and room tokens hold the account row without its
// secret key and password (empty texts): their holders never knew either.
// A login token's record also names its user ("user_id").
//
// Credentials end when what they were issued on changes, whatever their
// remaining lifetime, and a token route still reads Redis once and the
// database not at all for account and room tokens: each token is named, in
// the pipeline that stores it, in the sets of its owners (redis::
// CredentialOwners: its site's, an account token's account's, a login
// token's user's), and the handlers that change an owner end what its set
// names before they answer. The deletion and the stop of a site or app end
// the site's tokens (RemoveSiteTokens); a change of an account's keys, its
// replacement or disabling, the account tokens of the account
// (EndAccountTokens); a change or reset of a password the user's sessions and
// login tokens (EndUserCredentials). A login token acts only while its user
// is active and its site stands (TokenHolderStanding): users are disabled
// and deleted on many paths, by other services of the platform too, so that
// is asked of the database on each request that takes one. The access filter
// asks it once per request for the SDK and application routes; a handler
// that reads a token the filter did not check asks it through
// ReadTokenRecord.
//
// Reach: an account token acts on its own site, one of the root site 1 on
// every site; a login token on its own site only; a room token on none.
//
//   auto holder = TokenHolderOf(c, Param(c, "token"));
//   if (holder && holder->MayActOn(room.SiteID)) ...
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "common/status.h"
#include "internal/model/rtc_account.h"
#include "internal/model/rtc_company.h"
#include "internal/redis/session_store.h"
#include "platform/http/context.h"

namespace kelmoadmin::controller::handler {

enum class TokenScope { kAccount, kLogin, kRoom };

// Base64 of Dohmac(message, secret_key): the token of a message.
std::string TokenText(std::string_view message, std::string_view secret_key);
// A fresh token text for the secret key (two new UUIDs as the message).
std::string MintToken(std::string_view secret_key);

// The JSON stored for a token of the account in that scope; user_id names
// the user a login token was issued to.
std::string TokenRecordJson(const model::RtcAccount& account, TokenScope scope,
                            std::optional<std::int64_t> user_id = std::nullopt);

// Stores token for the account: HSET then EXPIRE 86400 s; when the expiry
// cannot be set the token is deleted again. failed_step tells which step
// failed, for the caller's own log line. Logs nothing.
Status StoreToken(const std::string& token, const model::RtcAccount& account, TokenScope scope,
                  redis::TokenStep* failed_step = nullptr, std::optional<std::int64_t> user_id = std::nullopt);

// The owners whose sets name a token, read from its stored record: its site
// (every token record), its account (account tokens: the record's "id") and
// its user (login tokens: "user_id"); nothing for what is no token record.
redis::CredentialOwners TokenOwnersOf(const std::string& stored);

// Gives a live token 86400 s from now, and the sets of its owners the same
// (a token of before the sets joins them); any other key is left alone and an
// error returned.
Status RenewLiveToken(const std::string& token);

// MintToken + StoreToken: the new token, or the Redis error.
Result<std::string> IssueToken(const model::RtcAccount& account, TokenScope scope,
                               redis::TokenStep* failed_step = nullptr,
                               std::optional<std::int64_t> user_id = std::nullopt);

// The scope a decoded token record was issued with.
TokenScope ScopeOf(const boost::json::object& record);
// Whether a decoded token record is that of a room token.
inline bool IsRoomToken(const boost::json::object& record) { return ScopeOf(record) == TokenScope::kRoom; }

// Whether a token of this scope, issued for an account of token_site, may act
// on what belongs to site (the reach above).
bool TokenReaches(TokenScope scope, std::int64_t token_site, std::int64_t site);

// Whether what is stored under a token's name is a token's record: an
// account record (a JSON object with a text "access_key") with a numeric
// "site_id", as every token this service issues holds, login and room
// tokens beside their scope. Any other hash that happens to hold a field of
// its own name (a room's parameters under a room id, say) is no token. The
// access filter passes no token without one.
bool IsAccountTokenRecord(const boost::json::object& record);
bool IsAccountTokenRecord(const std::string& stored);

// Whether the holder of a decoded token record still stands (above): kGone
// for a login token of a deleted or disabled user or of a site whose company
// row is gone or whose accounts are all stopped; kUnknown when the database
// cannot tell. Only login tokens are judged here, with one statement by the
// site's company row (its unique site_id), its enabled accounts (by site_id
// and status) and the primary key of the token's user ("user_id"); account
// and room tokens stand while they live (the stop and the deletion of their
// site remove them), as does a record that names no numeric site (it is no
// token record).
enum class TokenStanding { kStands, kGone, kUnknown };
TokenStanding TokenHolderStanding(const boost::json::object& record);

// The access filter's question for a live token's record, asked once it is
// known to be a token record: 0 when its holder stands, 40003 "access token
// invalid" when it is gone, 41002 "mysql error" when the database cannot
// tell.
std::int64_t TokenHolderRefusal(const boost::json::object& record);

// Whether the account an account token was just issued on still stands as
// it was read (enabled, with the same keys), asked once the token is stored:
// a stop, a key change or a deletion that wrote the account between the
// issuer's read and its store ended the sets before the token was named in
// them, so the token is deleted again (kGone), as it is when the database
// cannot tell (kUnknown). One lookup by the indexed access key.
TokenStanding ConfirmAccountToken(const std::string& token, const model::RtcAccount& account);

// Removes from Redis every token (account, login and room tokens alike) of
// the sites: those their per-site sets name, and, while tokens of before the
// sets may still live (redis::PreSetTokensMayLive), every token record naming
// one of the sites over the whole keyspace of every master
// (redis::DeleteTokensWhere: seconds for millions of keys). The stops and
// deletions of sites and apps call it once their accounts are gone or
// stopped, so that no new token of the site can be issued behind it, and
// before the row that a repeated request finds the site by is deleted, so
// that one that failed here ends them when asked again. Logs the sites and
// the tokens removed (release level), or "error RemoveSiteTokens:" with the
// Redis error; never a token.
Status RemoveSiteTokens(const std::vector<std::int64_t>& sites);

// Ends the account tokens of the accounts (their per-account sets), for a
// change of an account's keys, its replacement or its disabling. Logs as
// RemoveSiteTokens does ("error EndAccountTokens:").
Status EndAccountTokens(const std::vector<std::int64_t>& accounts);

// Ends the sessions and login tokens of a user (its set), all but the
// session keep_session, for a change or reset of the user's password. Logs
// as RemoveSiteTokens does ("error EndUserCredentials:").
Status EndUserCredentials(std::int64_t user, const std::string& keep_session = {});

// The record stored for a token, as every handler reads it: nothing when
// the token is empty or not live, Redis failed, the value is no token
// record (IsAccountTokenRecord), or its holder no longer stands (or the
// database cannot tell); numbers as doubles. When the access filter kept the
// record of this same token for the request, that record serves (the filter
// judged it and its holder) and neither Redis nor the database is asked
// again. Logs nothing of the token.
std::optional<boost::json::object> ReadTokenRecord(platform::http::Context& c, const std::string& token);

// Keeps the stored text of a live token that the access filter read, for
// ReadTokenRecord of the same token later in the request.
void KeepTokenRecord(platform::http::Context& c, const std::string& token, std::string record);

// Who holds a live token, as its record says.
struct TokenHolder {
  TokenScope scope = TokenScope::kRoom;
  // The record's "site_id" (a float cut toward zero); nothing when it is
  // absent or not a number.
  std::optional<std::int64_t> site_id;
  // The stored "site_id" as JSON text ("" when absent), for a handler that
  // logs what it could not read. Nothing else of the record is kept.
  std::string site_value;

  bool MayActOn(std::int64_t site) const { return site_id && TokenReaches(scope, *site_id, site); }
  // An account token of the root site: acts on every site.
  bool IsRoot() const { return scope == TokenScope::kAccount && site_id == model::kRootSite; }
};

// The holder of a live token; nothing when ReadTokenRecord finds no record.
std::optional<TokenHolder> TokenHolderOf(platform::http::Context& c, const std::string& token);

}  // namespace kelmoadmin::controller::handler
