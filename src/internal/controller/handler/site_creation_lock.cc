#include "internal/controller/handler/site_creation_lock.h"

#include "internal/dao/dao.h"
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

}  // namespace kelmoadmin::controller::handler
