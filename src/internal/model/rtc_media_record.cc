/*
 * Supplies the ORM with the column mapping of a media-player job, including the index that keeps
 * play ids distinct.
 */
#include "internal/model/rtc_media_record.h"

namespace kelmoadmin::model {

const platform::orm::Table<RtcMediaRecord>& RtcMediaRecord::Table() {
  using namespace platform::orm;
  using R = RtcMediaRecord;
  // The row id is generated by the database, while ExporterID comes from the caller and is guarded
  // by the named unique index: inserting a second row with the same play id fails. In MySQL
  // notation int(15) is still a 32-bit integer with a maximum of 2147483647, so a time in seconds
  // such as 1700000000 fits but the same time in milliseconds does not.
  static const platform::orm::Table<R> table(
      "rtc_media_record", {
                              Col(&R::ID, "ID", "id", "", "id", kPrimaryKey | kNotNull | kAutoIncrement),
                              Col(&R::ExporterID, "ExporterID", "exporter_id", "varchar(50)", "exporter_id", kNotNull,
                                  {.unique = {"index_exporterid"}}),
                              Col(&R::CreatorID, "CreatorID", "creator_id", "varchar(50)", "creator_id"),
                              Col(&R::RoomID, "RoomID", "room_id", "varchar(20)", "room_id", kNotNull),
                              Col(&R::UserID, "UserID", "user_id", "varchar(50)", "user_id", kNotNull),
                              Col(&R::Name, "Name", "name", "varchar(100)", "name", kNotNull),
                              Col(&R::Status, "Status", "status", "int(4)", "status"),
                              Col(&R::Description, "Description", "description", "varchar(100)", "description"),
                              Col(&R::Created, "Created", "created", "int(15)", "created"),
                              Col(&R::Updated, "Updated", "updated", "int(15)", "updated"),
                          });
  return table;
}

}  // namespace kelmoadmin::model
