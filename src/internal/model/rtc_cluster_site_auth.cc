/*
 * Binds the site page whitelist record to its table through one column description, built on the
 * first call and shared by later callers.
 */
#include "internal/model/rtc_cluster_site_auth.h"

namespace kelmoadmin::model {

const platform::orm::Table<RtcClusterSiteAuth>& RtcClusterSiteAuth::Table() {
  using namespace platform::orm;
  using R = RtcClusterSiteAuth;
  // site_id has a plain index, not a unique one, so a site with three permitted pages takes three
  // rows.
  static const platform::orm::Table<R> table(
      "rtc_cluster_site_auth", {
                                   Col(&R::ID, "ID", "id", "", "id", kPrimaryKey | kNotNull | kAutoIncrement),
                                   Col(&R::SiteID, "SiteID", "site_id", "int(4)", "site_id", kIndex),
                                   Col(&R::VuePath, "VuePath", "vue_path", "varchar(50)", "vue_path"),
                               });
  return table;
}

}  // namespace kelmoadmin::model
