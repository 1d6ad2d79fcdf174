/*
 * Describes to the ORM how a live-server record is stored and named in JSON, as one shared table
 * object built on first use.
 */
#include "internal/model/rtc_liver_server_manager.h"

namespace kelmoadmin::model {

const platform::orm::Table<RtcLiverServerManager>& RtcLiverServerManager::Table() {
  using namespace platform::orm;
  using R = RtcLiverServerManager;
  // Name is unique across the whole table, not per site, so two sites cannot both have a server
  // called "main". No index covers site, service type and default flag together, so keeping a
  // single default is left to the code that writes the rows.
  static const platform::orm::Table<R> table(
      "rtc_liver_server_manager",
      {
          Col(&R::ID, "ID", "id", "", "id", kPrimaryKey | kNotNull | kAutoIncrement),
          Col(&R::Name, "Name", "name", "varchar(10)", "name", kUnique),
          // Plain `type` without a size: the layer's unsized text (longtext).
          Col(&R::Type, "Type", "type", "", "type"),
          Col(&R::ServiceType, "ServiceType", "service_type", "int(2)", "service_type"),
          Col(&R::LiverStreamURL, "LiverStreamURL", "liver_stream_url", "varchar(300)", "liver_stream_url"),
          Col(&R::HlsURL, "HlsURL", "hls_url", "varchar(300)", "hls_url"),
          Col(&R::RtmpURL, "RtmpURL", "rtmp_url", "varchar(300)", "rtmp_url"),
          Col(&R::SiteID, "SiteID", "site_id", "tinyint(8)", "site_id", kNotNull),
          Col(&R::IsDefault, "IsDefault", "is_default", "varchar(2)", "is_default"),
          Col(&R::Options, "Options", "options", "text", "options"),
      });
  return table;
}

}  // namespace kelmoadmin::model
