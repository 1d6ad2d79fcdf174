/*
 * Maps the SIP gateway record to its table; the resulting description is a single constant object
 * that stays valid until the program ends.
 */
#include "internal/model/rtc_freeswitch_manager.h"

namespace kelmoadmin::model {

const platform::orm::Table<RtcFreeswitchManager>& RtcFreeswitchManager::Table() {
  using namespace platform::orm;
  using R = RtcFreeswitchManager;
  // addr is unique over the whole table, not per site: once site 1 has registered an address, a
  // row for site 2 with that address is refused. site_id has no such limit, so a site can own
  // several gateways.
  static const platform::orm::Table<R> table(
      "rtc_freeswitch_manager",
      {
          Col(&R::ID, "ID", "id", "", "id", kPrimaryKey | kNotNull | kAutoIncrement),
          Col(&R::Name, "Name", "name", "varchar(20)", "name"),
          Col(&R::Code, "Code", "code", "varchar(50)", "code"),
          Col(&R::Password, "Password", "password", "varchar(50)", "password"),
          Col(&R::DestinationNumber, "DestinationNumber", "destination_number", "varchar(50)", "destination_number"),
          Col(&R::DestinationNumberBridge, "DestinationNumberBridge", "destination_number_bridge", "varchar(50)",
              "destination_number_bridge"),
          Col(&R::Addr, "Addr", "addr", "varchar(200)", "addr", kUnique),
          Col(&R::SiteID, "SiteID", "site_id", "int(10)", "site_id", kNotNull),
          Col(&R::Status, "Status", "status", "int(4)", "status"),
      });
  return table;
}

}  // namespace kelmoadmin::model
