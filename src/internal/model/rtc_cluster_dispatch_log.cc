/*
 * Gives the ORM the layout of the dispatch log, a table in which rows are told apart only by their
 * generated id.
 */
#include "internal/model/rtc_cluster_dispatch_log.h"

namespace kelmoadmin::model {

const platform::orm::Table<RtcClusterDispatchLog>& RtcClusterDispatchLog::Table() {
  using namespace platform::orm;
  using R = RtcClusterDispatchLog;
  // No unique index covers room or box, so repeated decisions for one room are kept as separate
  // rows. time is a bigint, which lets Unix seconds pass 2147483647, the limit of a signed 32-bit
  // column.
  static const platform::orm::Table<R> table(
      "rtc_cluster_dispatch_log", {
                                      Col(&R::ID, "ID", "id", "", "id", kPrimaryKey | kNotNull | kAutoIncrement),
                                      Col(&R::Time, "Time", "time", "bigint(11)", "time"),
                                      Col(&R::RoomID, "RoomID", "room_id", "varchar(50)", "room_id"),
                                      Col(&R::BoxCode, "BoxCode", "box_code", "varchar(50)", "box_code"),
                                      Col(&R::SiteID, "SiteID", "site_id", "int(10)", "site_id"),
                                  });
  return table;
}

}  // namespace kelmoadmin::model
