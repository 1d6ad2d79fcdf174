/*
 * Describes how a room event record is stored: each entry ties a struct member to a column, its
 * SQL type and its JSON key. The description is built when first asked for, and later calls return
 * the same object.
 */
#include "internal/model/rtc_cluster_site_room_statistic.h"

namespace kelmoadmin::model {

const platform::orm::Table<RtcClusterSiteRoomStatistic>& RtcClusterSiteRoomStatistic::Table() {
  using namespace platform::orm;
  using R = RtcClusterSiteRoomStatistic;
  // No column but id is unique, because one stay in a room gives several rows: a join (event_type
  // 3) and a leave (4) share room_id and user_id.
  static const platform::orm::Table<R> table(
      "rtc_cluster_site_room_statistic",
      {
          Col(&R::ID, "ID", "id", "", "-", kPrimaryKey | kNotNull | kAutoIncrement),
          Col(&R::RoomID, "RoomID", "room_id", "varchar(50)", "room_id"),
          Col(&R::UserID, "UserID", "user_id", "varchar(50)", "user_id"),
          Col(&R::UserName, "UserName", "user_name", "varchar(50)", "user_name"),
          Col(&R::NodeID, "NodeID", "node_id", "int(10)", "node_id"),
          Col(&R::EventType, "EventType", "event_type", "int(4)", "event_type"),
          Col(&R::Time, "Time", "time", "bigint(11)", "time"),
          Col(&R::UserAgent, "UserAgent", "user_agent", "varchar(50)", "user_agent"),
          Col(&R::BoxCode, "BoxCode", "box_code", "varchar(30)", "box_code"),
          Col(&R::SiteID, "SiteID", "site_id", "int(4)", "site_id"),
          Col(&R::RoomType, "RoomType", "room_type", "int(4)", "room_type"),
          Col(&R::Topic, "Topic", "topic", "varchar(50)", "topic"),
          Col(&R::Description, "Description", "description", "longtext", "description"),
      });
  return table;
}

}  // namespace kelmoadmin::model
