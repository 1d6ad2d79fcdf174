/*
 * Describes how a system info record maps to its table columns and JSON keys, as a single
 * description created on first use.
 */
#include "internal/model/rtc_system_info.h"

namespace kelmoadmin::model {

const platform::orm::Table<RtcSystemInfo>& RtcSystemInfo::Table() {
  using namespace platform::orm;
  using R = RtcSystemInfo;
  // The unique mark is on key alone, not on key and site_id together: a second row with the key
  // "max_db_version" is refused even for another site. The names key and group are reserved words
  // in SQL, hence the quotes in the column names; the JSON keys stay unquoted.
  static const platform::orm::Table<R> table(
      "rtc_system_info",
      {
          Col(&R::ID, "ID", "id", "", "id", kPrimaryKey | kNotNull | kAutoIncrement),
          Col(&R::Key, "Key", "\"key\"", "varchar(40)", "key", kUnique | kQuoted),
          Col(&R::Value, "Value", "value", "varchar(2000)", "value"),
          Col(&R::ValueDatatype, "ValueDatatype", "value_datatype", "varchar(30)", "value_datatype"),
          Col(&R::KeyDisplayName, "KeyDisplayName", "key_display_name", "varchar(40)", "key_display_name"),
          Col(&R::Group, "Group", "\"group\"", "char(30)", "group", kQuoted, {.plain = {"key_group"}}),
          Col(&R::SiteID, "SiteID", "site_id", "bigint(8)", "site_id"),
          Col(&R::Description, "Description", "description", "varchar(100)", "description"),
          Col(&R::IsSync, "IsSync", "is_sync", "tinyint(1)", "is_sync"),
          Col(&R::UpdateVersion, "UpdateVersion", "update_version", "bigint(11)", "update_version"),
      });
  return table;
}

}  // namespace kelmoadmin::model
