// The SDK token: an integrator trades the access key and secret key of an
// enabled API account for a token that lives 86400 s.
#pragma once

#include <string>

#include "platform/http/context.h"

namespace kelmoadmin::controller::handler::sdkapi {

// Trading an access key and a secret key for a token, as both token routes
// (this API's and the application API's) do; they differ only in their answers.
struct KeyTrade {
  enum Outcome { kIssued, kLookupFailed, kRefused, kRedisFailed };
  Outcome outcome = kRefused;
  std::string token;  // with kIssued
};
// The token of the enabled account of the access key when the secret key is
// its own (compared in constant time). A Redis failure is logged
// ("error RedisHset:" / "error RedisExpire:"), never the keys.
KeyTrade TradeKeys(const std::string& access_key, const std::string& secret_key);

// "/app/get_token": {"msg":"success","ret":0,"token":...}; 40002 without
// both keys; 40001 for an unknown or disabled access key or a wrong secret
// key (alike, so a caller cannot tell which); 41001 when Redis fails.
void GetToken(platform::http::Context& c);

}  // namespace kelmoadmin::controller::handler::sdkapi
