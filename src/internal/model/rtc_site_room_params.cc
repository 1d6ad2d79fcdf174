/*
 * Maps site-wide room parameters to their table, with uniqueness on site and parameter name
 * together.
 */
#include "internal/model/rtc_site_room_params.h"

namespace kelmoadmin::model {

const platform::orm::Table<RtcSiteRoomParams>& RtcSiteRoomParams::Table() {
  using namespace platform::orm;
  using R = RtcSiteRoomParams;
  // The unique index "site_id" spans SiteID and Key; without it on Key, a site could have just one
  // parameter row.
  static const platform::orm::Table<R> table(
      "rtc_site_room_params",
      {
          Col(&R::ID, "ID", "id", "", "id", kPrimaryKey | kNotNull | kAutoIncrement),
          Col(&R::SiteID, "SiteID", "site_id", "int(10)", "site_id", 0, {.unique = {"site_id"}}),
          Col(&R::Key, "Key", "\"key\"", "varchar(100)", "key", kQuoted, {.unique = {"site_id"}}),
          Col(&R::Value, "Value", "value", "varchar(500)", "value"),
      });
  return table;
}

}  // namespace kelmoadmin::model
