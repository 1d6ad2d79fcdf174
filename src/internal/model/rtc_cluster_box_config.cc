/*
 * Describes the key and value rows of box configuration to the ORM, including the two columns
 * whose names are SQL keywords.
 */
#include "internal/model/rtc_cluster_box_config.h"

namespace kelmoadmin::model {

const platform::orm::Table<RtcClusterBoxConfig>& RtcClusterBoxConfig::Table() {
  using namespace platform::orm;
  using R = RtcClusterBoxConfig;
  // Uniqueness covers box_code and key; site_id is not part of key_site despite the index name. A
  // box can thus hold "/box/base/http_port" once, whatever site the row gives. Both key and desc
  // need their quotes to be usable as column names.
  static const platform::orm::Table<R> table(
      "rtc_cluster_box_config",
      {
          Col(&R::ID, "ID", "id", "", "id", kPrimaryKey | kNotNull | kAutoIncrement),
          Col(&R::BoxCode, "BoxCode", "box_code", "varchar(50)", "box_code", 0, {.unique = {"key_site"}}),
          Col(&R::ServiceCode, "ServiceCode", "service_code", "varchar(40)", "service_code", kNotNull),
          Col(&R::Key, "Key", "\"key\"", "varchar(200)", "key", kQuoted, {.unique = {"key_site"}}),
          Col(&R::Value, "Value", "value", "varchar(200)", "value"),
          Col(&R::UpdateVersion, "UpdateVersion", "update_version", "bigint(11)", "update_version"),
          Col(&R::SiteID, "SiteID", "site_id", "int(4)", "site_id"),
          Col(&R::Desc, "Desc", "\"desc\"", "varchar(200)", "desc", kQuoted),
      });
  return table;
}

}  // namespace kelmoadmin::model
