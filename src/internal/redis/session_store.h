// Login sessions and API tokens in Redis.
//
// A session is a string key named by the session id (32 lower-case hex
// digits) holding the user's record as JSON, living 7200 s. A token is a hash
// whose key and only field are the token text, holding the account's record
// as JSON, living 86400 s. Neither ids, tokens nor stored values are logged.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "common/status.h"

namespace kelmoadmin::redis {

inline constexpr std::chrono::seconds kSessionExpiry{7200};
inline constexpr std::chrono::seconds kTokenExpiry{86400};

// Who a credential was issued on, for the sets that name the live
// credentials of each (below). A set is written only for an owner given.
struct CredentialOwners {
  std::optional<std::int64_t> site;     // every token of a site
  std::optional<std::int64_t> account;  // the account tokens of an account (bounded)
  std::optional<std::int64_t> user;     // the sessions and login tokens of a user (bounded)
};

// The sets. Each is a sorted set whose members are token texts or session
// ids, scored by the member's last write (issue or renewal, Unix
// microseconds), written in the same pipeline as the credential itself and
// living as long as its newest member could (the expiry of a token, 86400 s,
// from its last write). Members written longer ago than that are trimmed on
// each write, an hour later still so that no instance's clock drops a live
// member. Ending what a set names costs what it holds: the keys it names are
// deleted with the set; never a SCAN.
std::string SiteTokensKey(std::int64_t site);
std::string AccountTokensKey(std::int64_t account);
std::string UserCredentialsKey(std::int64_t user);

// The bound of the account and user sets: when a write makes a set hold more
// than this, its oldest members are ended, their keys deleted. The setting "maxTokensPerAccount" (default 1,000).
std::int64_t CredentialBound();

// Stores the session with its expiry in one command (SET ... EX 7200), so no
// failure can leave a session that never expires, and names it in the set of
// its user when one is given (the same pipeline). Logs "error set key
// (sessionId):" with the error on failure; a session that could not be named
// in its user's set is deleted again and the error returned.
Status SaveSessionInfo(const std::string& session_id, const std::string& data,
                       std::optional<std::int64_t> user_id = std::nullopt);

// True when the session key holds a non-empty value. A Redis failure (a
// missing or expired key included) is logged "error get key(sessionId):" and
// counts as not live.
bool ValidSession(const std::string& session_id);

// True when the token's hash field holds a non-empty value. A Redis failure
// is logged "error get key(token):" and counts as not live.
bool ValidToken(const std::string& token);

// What ValidToken reads, kept: the stored text of a live token (never
// empty), nothing otherwise (a Redis failure logged as by ValidToken). One
// HGET, so a caller that checks a token and then reads its record asks
// Redis once.
std::optional<std::string> LiveTokenRecord(const std::string& token);

// The account record stored for the token, every number as a double; nothing
// when Redis fails (logged "error get key(token):"), the value is empty, or it
// is not a JSON object (not logged).
std::optional<boost::json::object> GetTokenInfo(const std::string& token);

// GetTokenInfo's decoding of a stored text read before: nothing for an empty
// text or one that is not a JSON object.
std::optional<boost::json::object> DecodeTokenRecord(const std::string& text);

// The step of a token write that failed, for the caller's own log text.
enum class TokenStep { kNone, kHset, kExpire };

// Issues a fresh token: HSET token token record, EXPIRE token 86400 and the
// writes of its owners' sets, in one pipeline. When the expiry or a set
// cannot be written the token is deleted again before the error is returned
// (kExpire), so a token never lives for ever nor outside the sets that end
// it. Tokens beyond a set's bound are ended in a second round trip, which only
// a full set costs. Logs nothing itself.
Status SaveTokenInfo(const std::string& token, const std::string& record_json, const CredentialOwners& owners = {},
                     TokenStep* failed_step = nullptr);

// What a sweep of the token hashes did.
struct TokenSweep {
  std::size_t hashes = 0;   // hashes read (a hash SCAN gave twice counts twice)
  std::size_t deleted = 0;  // tokens deleted
};

// Deletes every token whose stored text `doomed` picks: SCAN over the whole
// keyspace of every master for hashes (kTokenScanCount keys a step), HGET of
// each hash's own name as its field, pipelined per step (the hashes that are
// no tokens hold no such field), DEL of the picked ones at the end of each
// step. On a Redis failure the tokens picked in the steps before it are
// deleted, the rest are not, and the error is returned. Logs nothing; no
// token is kept beyond its step.
inline constexpr int kTokenScanCount = 1000;
Result<TokenSweep> DeleteTokensWhere(const std::function<bool(const std::string& record)>& doomed);

// Keys named by a request are written only when they hold what the request
// claims. The next three serve the handlers that renew or rewrite such keys.

// The user record a session holds: a JSON object with a numeric, non-zero
// "id" (numbers as doubles); nothing for anything else, a Redis failure
// included. Logs nothing.
std::optional<boost::json::object> GetSessionUser(const std::string& session_id);

// Gives a session that holds a user record 7200 s from now; any other key is
// left alone and an error returned.
Status RenewSession(const std::string& session_id);

// Gives a live token 86400 s from now, and its owners' sets (owners_of reads
// them from the stored record) the same; any other key is left alone and an
// error returned.
Status RenewToken(const std::string& token,
                  const std::function<CredentialOwners(const std::string& record)>& owners_of = {});

// Ends what the sets name: every credential of the sites, of the accounts, or
// of the user (all but `keep`, a session id or token that stays named in the
// set), deleting their keys and the sets. The number of keys deleted.
Result<std::size_t> EndSiteTokens(const std::vector<std::int64_t>& sites);
Result<std::size_t> EndAccountTokens(const std::vector<std::int64_t>& accounts);
Result<std::size_t> EndUserCredentials(std::int64_t user, const std::string& keep = {});

// Tokens issued before the sets were written (before the first start of this
// version) name no set. Start-up records that first start once
// (SET ... NX); PreSetTokensMayLive tells whether such a token may still
// live (no mark, one of another form, or fewer than 86400 s since it): the
// deletion of a site then sweeps the keyspace as well (DeleteTokensWhere).
inline constexpr char kTokenSetsSinceKey[] = "kelmoadmin_token_sets_since";
Status MarkTokenSetsStart();
bool PreSetTokensMayLive();

}  // namespace kelmoadmin::redis
