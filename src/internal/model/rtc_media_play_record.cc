/*
 * Maps the play-counter record to its table through a descriptor that is built once and shared by
 * callers of Table().
 */
#include "internal/model/rtc_media_play_record.h"

namespace kelmoadmin::model {

const platform::orm::Table<RtcMediaPlayRecord>& RtcMediaPlayRecord::Table() {
  using namespace platform::orm;
  using R = RtcMediaPlayRecord;
  // Job, room and address carry no unique index, so the database accepts two rows with the same
  // three values; whoever counts plays has to find the existing row before inserting another.
  static const platform::orm::Table<R> table(
      "rtc_media_play_record",
      {
          Col(&R::ID, "ID", "id", "", "id", kPrimaryKey | kNotNull | kAutoIncrement),
          Col(&R::ExporterID, "ExporterID", "exporter_id", "varchar(50)", "exporter_id", kNotNull),
          Col(&R::RoomID, "RoomID", "room_id", "varchar(50)", "room_id", kNotNull),
          Col(&R::URL, "URL", "url", "varchar(500)", "url", kNotNull),
          Col(&R::Options, "Options", "options", "longtext", "options"),
          Col(&R::PlayCount, "PlayCount", "play_count", "int(10)", "play_count"),
          Col(&R::Created, "Created", "created", "int(15)", "created"),
          Col(&R::Updated, "Updated", "updated", "int(15)", "updated"),
      });
  return table;
}

}  // namespace kelmoadmin::model
