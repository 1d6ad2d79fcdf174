/*
 * Maps the placement of a box to rtc_cluster_box_region, tying a box code to four numeric
 * catalogue ids.
 */
#include "internal/model/rtc_cluster_box_region.h"

namespace kelmoadmin::model {

const platform::orm::Table<RtcClusterBoxRegion>& RtcClusterBoxRegion::Table() {
  using namespace platform::orm;
  using R = RtcClusterBoxRegion;
  // With box_code as the primary key a box has at most one placement, so moving it means changing
  // its row, not adding another.
  static const platform::orm::Table<R> table(
      "rtc_cluster_box_region",
      {
          Col(&R::BoxCode, "BoxCode", "box_code", "varchar(100)", "box_code", kPrimaryKey | kNotNull),
          Col(&R::AreaID, "AreaID", "area_id", "int(10)", "area_id"),
          Col(&R::CityID, "CityID", "city_id", "int(10)", "city_id"),
          Col(&R::IspID, "IspID", "isp_id", "int(10)", "isp_id"),
          Col(&R::RegionID, "RegionID", "region_id", "int(10)", "region_id"),
      });
  return table;
}

}  // namespace kelmoadmin::model
