#include "internal/model/rtc_cluster_site_box.h"

namespace kelmoadmin::model {

const platform::orm::Table<RtcClusterSiteBox>& RtcClusterSiteBox::Table() {
  using namespace platform::orm;
  using R = RtcClusterSiteBox;
  static const platform::orm::Table<R> table(
      "rtc_cluster_site_box",
      {
          Col(&R::ID, "ID", "id", "", "id", kPrimaryKey | kNotNull | kAutoIncrement),
          // The unique index site_id_box_code is declared but the schema scripts leave
          // it out: several sites (the applications of one parent site) may be pinned
          // to the same box, and every site pinned to no box holds an empty code.
          Col(&R::BoxCode, "BoxCode", "box_code", "varchar(50)", "box_code", 0, {.unique = {"site_id_box_code"}}),
          // The primary key is (id, site_id); id alone counts up.
          Col(&R::SiteID, "SiteID", "site_id", "int(4)", "site_id", kPrimaryKey | kNotNull),
      });
  return table;
}

}  // namespace kelmoadmin::model
