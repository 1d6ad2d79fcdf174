#include "internal/controller/handler/site_creation_lock.h"

#include <string>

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

int64_t WriteNewSite(SiteCreationLock& lock, int64_t done, int64_t failed,
                     const std::function<int64_t(platform::orm::Tx&)>& write) {
  int64_t code = done;
  Status st = dao::RunTransaction(
      lock.session(),
      [&](platform::orm::Tx& tx) {
        code = write(tx);
        return code == done ? Status::Ok() : Status::Error("refused with " + std::to_string(code));
      },
      "error WriteNewSite:", "error WriteNewSite commit:");
  if (code != done) return code;
  return st.ok() ? done : failed;
}

}  // namespace kelmoadmin::controller::handler
