/*
 * Describes rtc_client_version to the ORM, binding each member of the version policy to its column
 * in one table object that is built on first use.
 */
#include "internal/model/rtc_client_version.h"

namespace kelmoadmin::model {

const platform::orm::Table<RtcClientVersion>& RtcClientVersion::Table() {
  using namespace platform::orm;
  using R = RtcClientVersion;
  // The index client_type spans client_type and site_id, which keeps one policy for each client
  // type within a site: "web" can have a row for site 1 and another for site 2, but a second "web"
  // row for site 1 is refused.
  static const platform::orm::Table<R> table(
      "rtc_client_version",
      {
          Col(&R::ID, "ID", "id", "", "id", kPrimaryKey | kNotNull | kAutoIncrement),
          Col(&R::Version, "Version", "version", "varchar(100)", "version"),
          Col(&R::ClientType, "ClientType", "client_type", "varchar(100)", "client_type", 0,
              {.unique = {"client_type"}}),
          Col(&R::MustUpgrade, "MustUpgrade", "must_upgrade", "int(10)", "must_upgrade"),
          Col(&R::SdkVersion, "SdkVersion", "sdk_version", "varchar(100)", "sdk_version"),
          Col(&R::SiteID, "SiteID", "site_id", "int(10)", "site_id", 0, {.unique = {"client_type"}}),
      });
  return table;
}

}  // namespace kelmoadmin::model
