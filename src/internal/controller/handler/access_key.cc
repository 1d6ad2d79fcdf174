/*
 * Looks up the accounts that hold an access key and reports it taken at the first one the caller
 * is not replacing; the overload without a dao runs the same check on a default AppDao.
 */
#include "internal/controller/handler/access_key.h"

#include <vector>

namespace kelmoadmin::controller::handler {

Result<bool> AccessKeyTaken(const std::string& access_key,
                            const std::function<bool(const model::RtcAccount&)>& replaced) {
  return AccessKeyTaken(dao::AppDao{}, access_key, replaced);
}

Result<bool> AccessKeyTaken(const dao::AppDao& apps, const std::string& access_key,
                            const std::function<bool(const model::RtcAccount&)>& replaced) {
  Result<std::vector<model::RtcAccount>> holders = apps.GetAccountsWithAccessKey(access_key);
  if (!holders.ok()) return holders.status();
  // Calling an empty std::function throws, so it is tested first; without one, any holder counts.
  for (const model::RtcAccount& a : *holders)
    if (!replaced || !replaced(a)) return true;
  return false;
}

}  // namespace kelmoadmin::controller::handler
