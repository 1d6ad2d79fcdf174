/*
 * Holds the column mapping of a recording and returns it from Table() as one object shared by the
 * whole process. The recording id is a text key that the writer must supply, since nothing here
 * generates it. Rows can be looked up by that key or, through an index, by room.
 */
#include "internal/model/rtc_recorder.h"

namespace kelmoadmin::model {

const platform::orm::Table<RtcRecorder>& RtcRecorder::Table() {
  using namespace platform::orm;
  using R = RtcRecorder;
  // The JSON name "-" keeps the recording id out of JSON, although it is the primary key. The
  // index on RoomID is a plain one, so one room may have many recordings. For Size the quotes are
  // part of the column string and kQuoted marks it as such; the two belong together and should be
  // changed together, while the JSON name stays unquoted.
  static const platform::orm::Table<R> table(
      "rtc_recorder", {
                          Col(&R::ID, "ID", "id", "varchar(40)", "-", kPrimaryKey | kNotNull),
                          Col(&R::RoomID, "RoomID", "room_id", "varchar(40)", "room_id", 0, {.plain = {"room_id"}}),
                          Col(&R::RecordType, "RecordType", "record_type", "tinyint(4)", "record_type"),
                          Col(&R::VideoType, "VideoType", "video_type", "tinyint(4)", "video_type"),
                          Col(&R::AudioType, "AudioType", "audio_type", "tinyint(4)", "audio_type"),
                          Col(&R::Name, "Name", "name", "varchar(256)", "name"),
                          Col(&R::Tags, "Tags", "tags", "varchar(256)", "tags"),
                          Col(&R::Status, "Status", "status", "int(4)", "status"),
                          Col(&R::File, "File", "file", "varchar(256)", "file"),
                          Col(&R::Duration, "Duration", "duration", "int(4)", "duration"),
                          Col(&R::Size, "Size", "\"size\"", "int(4)", "size", kQuoted),
                          Col(&R::CreateDate, "CreateDate", "create_date", "bigint(11)", "create_date", kNotNull),
                          Col(&R::StopDate, "StopDate", "stop_date", "bigint(11)", "stop_date", kNotNull),
                          Col(&R::UserID, "UserID", "user_id", "varchar(50)", "user_id"),
                          Col(&R::ChatType, "ChatType", "chat_type", "tinyint(4)", "chat_type"),
                          Col(&R::FileType, "FileType", "file_type", "tinyint(4)", "file_type"),
                          Col(&R::SiteID, "SiteID", "site_id", "bigint(8)", "site_id"),
                          Col(&R::Description, "Description", "description", "varchar(500)", "description"),
                      });
  return table;
}

}  // namespace kelmoadmin::model
