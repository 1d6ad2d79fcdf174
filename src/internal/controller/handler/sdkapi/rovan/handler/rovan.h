// What the handlers of the application API share: who may call it, which
// sites are apps, and the answer form of the API.
//
// The API is made for the platform's own operators: it lists every app's
// secret key and can stop or delete apps. So a token serves here only when
// its account's site is one of the "appApiSites" setting (default: the root
// site 1) and it is an account token; other accounts' tokens, login tokens
// (the client login gives one to any user of the site) and room tokens are
// refused with 40003 "access token invalid", as a dead token. And it acts
// only on the sites it makes, apps (site type 2 under the root site): the
// other sites of the platform read as unknown ids.
//
// Answers are {"code":...,"message":...} beside the operation's own members,
// code 200 for success; some refusals use the SDK envelope {"msg","ret"}.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/controller/handler/answer.h"
#include "internal/controller/handler/sdkapi/sdkapi.h"
#include "internal/model/model.h"
#include "platform/http/context.h"

namespace kelmoadmin::controller::handler::sdkapi::rovan::handler {

// The API answers from the SDK code table.
using sdkapi::Errcode;

inline constexpr std::int64_t kAppSuccess = 200;
inline constexpr std::int64_t kAppSiteType = 2;
inline constexpr std::int64_t kAppParentSite = 1;

// True when the caller's token may use the API; otherwise the envelope 40003
// has been answered.
bool RequireAppCaller(platform::http::Context& c);

// Whether the company row is an app.
bool IsAppSite(const model::RtcCompany& company);

// {"code": code, "message": its text} ("success" for 200), beside nothing else.
Flat AppAnswer(std::int64_t code);

// The ids of an "appIds" value: its first and last characters dropped,
// the rest split at every ",". A value of fewer than two characters names none.
std::vector<std::string> AppIdList(std::string_view text);

}  // namespace kelmoadmin::controller::handler::sdkapi::rovan::handler
