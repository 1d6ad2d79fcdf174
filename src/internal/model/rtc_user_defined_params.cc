/*
 * Maps a custom parameter record to its table columns and JSON keys.
 */
#include "internal/model/rtc_user_defined_params.h"

namespace kelmoadmin::model {

const platform::orm::Table<RtcUserDefinedParams>& RtcUserDefinedParams::Table() {
  using namespace platform::orm;
  using R = RtcUserDefinedParams;
  // The index named site_id spans site_id and key: site 0 and site 7 can both hold the same key,
  // but site 7 cannot hold it twice, even with different types.
  static const platform::orm::Table<R> table(
      "rtc_user_defined_params",
      {
          Col(&R::ID, "ID", "id", "", "id", kPrimaryKey | kNotNull | kAutoIncrement),
          Col(&R::SiteID, "SiteID", "site_id", "int(10)", "site_id", 0, {.unique = {"site_id"}}),
          Col(&R::Key, "Key", "\"key\"", "varchar(100)", "key", kQuoted, {.unique = {"site_id"}}),
          Col(&R::Value, "Value", "value", "varchar(500)", "value"),
          Col(&R::Name, "Name", "name", "varchar(100)", "name"),
          // Plain `type` without a size: the layer's unsized text (longtext).
          Col(&R::Type, "Type", "type", "", "type"),
      });
  return table;
}

}  // namespace kelmoadmin::model
