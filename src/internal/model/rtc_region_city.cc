/*
 * Gives the ORM the mapping of the city table, the lowest level of the chain from city to region
 * to area.
 */
#include "internal/model/rtc_region_city.h"

namespace kelmoadmin::model {

const platform::orm::Table<RtcRegionCity>& RtcRegionCity::Table() {
  using namespace platform::orm;
  using R = RtcRegionCity;
  // RegionID holds a region's code, not its numeric row id, and no foreign key is declared here to
  // tie the two.
  static const platform::orm::Table<R> table(
      "rtc_region_city", {
                             Col(&R::ID, "ID", "id", "", "-", kPrimaryKey | kNotNull | kAutoIncrement),
                             Col(&R::CityID, "CityID", "city_id", "varchar(20)", "city_id", kNotNull),
                             Col(&R::CityName, "CityName", "city_name", "varchar(50)", "city_name", kNotNull),
                             Col(&R::RegionID, "RegionID", "region_id", "varchar(20)", "region_id", kNotNull),
                         });
  return table;
}

}  // namespace kelmoadmin::model
