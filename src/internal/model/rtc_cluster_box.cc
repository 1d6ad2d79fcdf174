/*
 * Binds the box record to rtc_cluster_box, whose rows are identified by the box code instead of a
 * generated number.
 */
#include "internal/model/rtc_cluster_box.h"

namespace kelmoadmin::model {

const platform::orm::Table<RtcClusterBox>& RtcClusterBox::Table() {
  using namespace platform::orm;
  using R = RtcClusterBox;
  // The code has no auto-increment, so it must be set before a row is inserted, and a second box
  // with the same code is refused. desc is an SQL keyword, hence the quoted column name and
  // kQuoted, while the last name stays plain. Capability holds summed bits: 9 is 1 + 8, MCU and
  // recording.
  static const platform::orm::Table<R> table(
      "rtc_cluster_box", {
                             Col(&R::Code, "Code", "code", "varchar(50)", "code", kPrimaryKey | kNotNull),
                             Col(&R::Password, "Password", "password", "varchar(50)", "password"),
                             Col(&R::Status, "Status", "status", "int(4)", "status"),
                             Col(&R::Desc, "Desc", "\"desc\"", "varchar(200)", "desc", kQuoted),
                             Col(&R::Name, "Name", "name", "varchar(100)", "name"),
                             Col(&R::Tag, "Tag", "tag", "varchar(50)", "tag"),
                             Col(&R::Version, "Version", "version", "varchar(20)", "version"),
                             Col(&R::SiteID, "SiteID", "site_id", "int(4)", "site_id"),
                             Col(&R::Capability, "Capability", "capability", "bigint(11)", "capability"),
                             Col(&R::Priority, "Priority", "priority", "int(4)", "priority"),
                             Col(&R::OnlineStatus, "OnlineStatus", "online_status", "int(4)", "online_status"),
                         });
  return table;
}

}  // namespace kelmoadmin::model
