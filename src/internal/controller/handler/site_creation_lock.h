// The site-creation lock: one lock for every instance of the service on the
// database, kept by the database server.
//
// A new site takes the next site id (NewSiteId), so two creations running
// at once would pick the same id, and the rows a meeting site writes before
// its company row would land under the other site's id. Every
// handler that creates a site (the console's site creation and the
// application API's app creation) takes this lock before its existence
// checks and holds it until the new site is complete or taken back:
//
//   auto lock = LockSiteCreation();
//   if (!lock.ok()) return ...;   // 10007 on the console, 41002 for an app
//   dao::AppDao apps{lock->session()};
//   ... name / e-mail / key checks ...
//   Result<int64_t> site = NewSiteId(*lock);
//   int64_t code = WriteNewSite(*lock, *site, kDone, kFailed, [&](orm::Tx& tx) { ... the inserts ... });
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

// The id of the next site, read on the session that holds the lock: one
// above every site id that rows still carry (a deleted site leaves its
// users, boxes, parameters and pins behind) and above every id ever given
// (the mark, which outlives the sites and applications that leave no row
// once deleted), so no id is ever given twice. An error (logged) when either
// cannot be read: a failed read must not give the new site an id in use.
[[nodiscard]] Result<int64_t> NewSiteId(SiteCreationLock& lock);

// Whether a site may be the parent of a new site, read on the session that
// holds the lock: a site that stands (its company row exists and one of its
// accounts is enabled), or 0, which names no site. A deleted or a
// stopped site is no parent. An error (logged) when it cannot be read.
[[nodiscard]] Result<bool> ParentMayHaveChild(SiteCreationLock& lock, int64_t parent);

// Runs the writes of the new site `site` in one transaction on the session
// that holds the lock, and records `site` as the highest id given in the same
// transaction. `write` gives back `done`, or the answer code of its first
// failed write, which rolls every write back: a failed creation leaves no row
// and gives its id to the next one. A transaction that cannot begin or
// commit, or a mark that cannot be written, gives `failed` (logged).
[[nodiscard]] int64_t WriteNewSite(SiteCreationLock& lock, int64_t site, int64_t done, int64_t failed,
                                   const std::function<int64_t(platform::orm::Tx&)>& write);

}  // namespace kelmoadmin::controller::handler
