// API tokens: how a token text is made from an account's secret key, and the
// one way every handler issues and stores one.
//
// A token is the standard Base64 of the lower-case hex HMAC-SHA1, keyed with
// the account's secret key, of two fresh dash-less UUIDs joined by ":"
// (56 characters). Its Redis hash holds the account record as JSON for
// 86400 s. A room token is issued without any credential (anyone can ask for
// one for a room); its record carries one more member, "scope": "room", which
// the decoders of account records ignore and the integrators' API refuses.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "common/status.h"
#include "internal/model/rtc_account.h"
#include "internal/redis/session_store.h"

namespace kelmoadmin::controller::handler {

enum class TokenScope { kAccount, kRoom };

// Base64 of Dohmac(message, secret_key): the token of a message.
std::string TokenText(std::string_view message, std::string_view secret_key);
// A fresh token text for the secret key (two new UUIDs as the message).
std::string MintToken(std::string_view secret_key);

// The JSON stored for a token of the account.
std::string TokenRecordJson(const model::RtcAccount& account, TokenScope scope);

// Stores token for the account: HSET then EXPIRE 86400 s; when the expiry
// cannot be set the token is deleted again. failed_step tells which step
// failed, for the caller's own log line. Logs nothing.
Status StoreToken(const std::string& token, const model::RtcAccount& account, TokenScope scope,
                  redis::TokenStep* failed_step = nullptr);

// MintToken + StoreToken: the new token, or the Redis error.
Result<std::string> IssueToken(const model::RtcAccount& account, TokenScope scope,
                               redis::TokenStep* failed_step = nullptr);

// Whether a decoded token record is that of a room token.
bool IsRoomToken(const boost::json::object& record);

}  // namespace kelmoadmin::controller::handler
