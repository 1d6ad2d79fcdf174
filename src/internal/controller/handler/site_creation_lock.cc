/*
 * Gives out site ids and writes new sites under one named database lock, so that two creations
 * cannot pick the same id. The later calls take the held lock and work on its session. The id from
 * NewSiteId goes to WriteNewSite, whose transaction also moves the mark that the next NewSiteId
 * reads.
 */
#include "internal/controller/handler/site_creation_lock.h"

#include <algorithm>
#include <string>

#include "internal/dao/app_dao.h"
#include "internal/dao/dao.h"
#include "internal/dao/helpers.h"
#include "log/log.h"

namespace kelmoadmin::controller::handler {

namespace {
constexpr const char* kLockName = "kelmoadmin.site_creation";
}  // namespace

Result<SiteCreationLock> LockSiteCreation() {
  Result<SiteCreationLock> lock = SiteCreationLock::Acquire(dao::Db(), kLockName, kSiteCreationWait);
  if (!lock.ok()) log::Error("error LockSiteCreation:", lock.status());
  return lock;
}

Result<int64_t> NewSiteId(SiteCreationLock& lock) {
  const dao::AppDao apps{lock.session()};
  Result<int64_t> in_use = apps.FindHighestSiteIdInUse();
  if (!in_use.ok()) return in_use.status();
  Result<int64_t> mark = apps.GetSiteIdMark();
  if (!mark.ok()) return mark.status();
  // With 41 the highest id in rows and a mark of 45, the next site is 46.
  return std::max(*in_use, *mark) + 1;
}

Result<bool> ParentMayHaveChild(SiteCreationLock& lock, int64_t parent) {
  if (parent == 0) return true;
  return dao::AppDao{lock.session()}.SiteStands(parent);
}

int64_t WriteNewSite(SiteCreationLock& lock, int64_t site, int64_t done, int64_t failed,
                     const std::function<int64_t(platform::orm::Tx&)>& write) {
  // Starts as `done`, so that a transaction that fails before `write` runs is told by `st` alone
  // and answers `failed`.
  int64_t code = done;
  Status st = dao::RunTransaction(
      lock.session(),
      [&](platform::orm::Tx& tx) {
        code = write(tx);
        if (code != done) return Status::Error("refused with " + std::to_string(code));
        return dao::AppDao{tx}.SetSiteIdMark(site);
      },
      "error WriteNewSite:", "error WriteNewSite commit:");
  if (code != done) return code;
  return st.ok() ? done : failed;
}

}  // namespace kelmoadmin::controller::handler
