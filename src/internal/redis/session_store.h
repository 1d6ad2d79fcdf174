// Login sessions and API tokens in Redis.
//
// A session is a string key named by the session id (32 lower-case hex
// digits) holding the user's record as JSON, living 7200 s. A token is a hash
// whose key and only field are the token text, holding the account's record
// as JSON, living 86400 s. Neither ids, tokens nor stored values are logged.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include <boost/json/object.hpp>

#include "common/status.h"

namespace kelmoadmin::redis {

inline constexpr std::chrono::seconds kSessionExpiry{7200};
inline constexpr std::chrono::seconds kTokenExpiry{86400};

// Stores the session with its expiry in one command (SET ... EX 7200), so no
// failure can leave a session that never expires. Logs "error set key
// (sessionId):" with the error on failure.
Status SaveSessionInfo(const std::string& session_id, const std::string& data);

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

// Issues a fresh token: HSET token token record, then EXPIRE token 86400.
// When the expiry cannot be set the token is deleted again before the error
// is returned, so a token never lives for ever. Logs nothing itself.
Status SaveTokenInfo(const std::string& token, const std::string& record_json, TokenStep* failed_step = nullptr);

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

// Gives a live token 86400 s from now; any other key is left alone and an
// error returned.
Status RenewToken(const std::string& token);

}  // namespace kelmoadmin::redis
