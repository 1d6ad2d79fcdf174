// An access key names one account across the platform: the token issue and
// the access-key log-in take the oldest enabled account that holds it, so a
// second holder would shut the first one's integrators out, or be shut out.
// Every handler that stores an access key asks first:
//
//   auto taken = AccessKeyTaken(key, [&](const model::RtcAccount& a) { return a.SiteID == site; });
//   if (!taken.ok()) → 10007; if (*taken) → 12100 "access_key exists", nothing written
#pragma once

#include <functional>
#include <string>

#include "common/status.h"
#include "internal/dao/app_dao.h"
#include "internal/model/rtc_account.h"

namespace kelmoadmin::controller::handler {

// Whether an account holds the access key, leaving out the accounts the
// caller is about to replace (`replaced`; none when empty). An error when the
// accounts cannot be read.
Result<bool> AccessKeyTaken(const std::string& access_key,
                            const std::function<bool(const model::RtcAccount&)>& replaced = {});
// The same, read through `apps` (a creation reads on the session that holds
// its lock).
Result<bool> AccessKeyTaken(const dao::AppDao& apps, const std::string& access_key,
                            const std::function<bool(const model::RtcAccount&)>& replaced = {});

}  // namespace kelmoadmin::controller::handler
