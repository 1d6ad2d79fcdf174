/*
 * Gives the ORM the mapping of the provider table, which has no column linking it to areas,
 * regions or cities.
 */
#include "internal/model/rtc_region_isp.h"

namespace kelmoadmin::model {

const platform::orm::Table<RtcRegionIsp>& RtcRegionIsp::Table() {
  using namespace platform::orm;
  using R = RtcRegionIsp;
  // IspID is the provider's code, separate from the row id that the database numbers itself.
  static const platform::orm::Table<R> table(
      "rtc_region_isp", {
                            Col(&R::ID, "ID", "id", "", "-", kPrimaryKey | kNotNull | kAutoIncrement),
                            Col(&R::IspID, "IspID", "isp_id", "varchar(20)", "isp_id", kNotNull),
                            Col(&R::IspName, "IspName", "isp_name", "varchar(50)", "isp_name", kNotNull),
                        });
  return table;
}

}  // namespace kelmoadmin::model
