/*
 * Gives the ORM the mapping of the area table, the top level of the catalogue, which regions refer
 * to by area code.
 */
#include "internal/model/rtc_region_area.h"

namespace kelmoadmin::model {

const platform::orm::Table<RtcRegionArea>& RtcRegionArea::Table() {
  using namespace platform::orm;
  using R = RtcRegionArea;
  // AreaID is required but has no unique index, so the database itself would accept the same code
  // twice.
  static const platform::orm::Table<R> table(
      "rtc_region_area", {
                             Col(&R::ID, "ID", "id", "", "-", kPrimaryKey | kNotNull | kAutoIncrement),
                             Col(&R::AreaID, "AreaID", "area_id", "varchar(20)", "area_id", kNotNull),
                             Col(&R::AreaName, "AreaName", "area_name", "varchar(50)", "area_name", kNotNull),
                         });
  return table;
}

}  // namespace kelmoadmin::model
