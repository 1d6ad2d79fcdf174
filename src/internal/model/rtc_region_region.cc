/*
 * Gives the ORM the mapping of the region table, the middle level of the catalogue: cities point
 * to it and it points to an area.
 */
#include "internal/model/rtc_region_region.h"

namespace kelmoadmin::model {

const platform::orm::Table<RtcRegionRegion>& RtcRegionRegion::Table() {
  using namespace platform::orm;
  using R = RtcRegionRegion;
  // Both codes are varchar(20), the same type as area_id in the area table and region_id in the
  // city table, so values can be compared directly; widen them together.
  static const platform::orm::Table<R> table(
      "rtc_region_region", {
                               Col(&R::ID, "ID", "id", "", "-", kPrimaryKey | kNotNull | kAutoIncrement),
                               Col(&R::RegionID, "RegionID", "region_id", "varchar(20)", "region_id", kNotNull),
                               Col(&R::RegionName, "RegionName", "region_name", "varchar(50)", "region_name", kNotNull),
                               Col(&R::AreaID, "AreaID", "area_id", "varchar(20)", "area_id", kNotNull),
                           });
  return table;
}

}  // namespace kelmoadmin::model
