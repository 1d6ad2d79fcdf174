// The site-creation lock: one lock for every instance of the service on the
// database, kept by the database server.
//
// A new site takes the highest site id in use plus one, so two creations
// running at once would pick the same id, and the rows a meeting site writes
// before its company row would land under the other site's id. Every
// handler that creates a site (the console's site creation and the
// application API's app creation) takes this lock before its existence
// checks and holds it until the new site is complete or taken back:
//
//   auto lock = LockSiteCreation();
//   if (!lock.ok()) return ...;   // 10007 on the console, 41002 for an app
//   dao::AppDao apps{lock->session()};
//   ... name / e-mail / key checks, FindHighestSiteIdInUse + 1 ...
//   int64_t code = WriteNewSite(*lock, kDone, kFailed, [&](orm::Tx& tx) { ... the inserts ... });
//   lock->Release();              // or let it end with its scope
//
// The instances of the service share nothing but the database, so the lock
// lives there (a named lock held by one session). A creation waits at most
// kSiteCreationWait for it, and runs its checks and its writes on the
// session that holds it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "common/status.h"
#include "platform/orm/db.h"
#include "platform/orm/named_lock.h"

namespace kelmoadmin::controller::handler {

inline constexpr std::chrono::seconds kSiteCreationWait{30};

using SiteCreationLock = platform::orm::NamedLock;

// Waits until no other site creation runs on the database. An error (logged)
// when the wait ran out or the database failed.
[[nodiscard]] Result<SiteCreationLock> LockSiteCreation();

// Runs the writes of a new site in one transaction on the session that holds
// the lock. `write` gives back `done`, or the answer code of its first failed
// write, which rolls every write back: a failed creation leaves no row. A
// transaction that cannot begin or commit gives `failed` (logged).
[[nodiscard]] int64_t WriteNewSite(SiteCreationLock& lock, int64_t done, int64_t failed,
                                   const std::function<int64_t(platform::orm::Tx&)>& write);

}  // namespace kelmoadmin::controller::handler
