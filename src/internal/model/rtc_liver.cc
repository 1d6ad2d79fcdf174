/*
 * Builds the one descriptor that ties the fields of RtcLiver to their columns, SQL types and JSON
 * names, and hands it to the ORM through Table().
 */
#include "internal/model/rtc_liver.h"

namespace kelmoadmin::model {

// The descriptor is made during the first call; C++ makes concurrent first callers wait until it
// is complete, and later calls return the same object.
const platform::orm::Table<RtcLiver>& RtcLiver::Table() {
  using namespace platform::orm;
  using R = RtcLiver;
  // An entry holds the member pointer, field name, column, SQL type and JSON name, then optional
  // flags. The compiler checks the pointer but not the strings, so a renamed column or JSON key
  // has to be changed here by hand. In MySQL notation the 4 in int(4) is a display width, not a
  // limit: 12345 still fits.
  static const platform::orm::Table<R> table(
      "rtc_liver", {
                       Col(&R::ID, "ID", "id", "varchar(40)", "id", kPrimaryKey | kNotNull),
                       Col(&R::RoomID, "RoomID", "room_id", "varchar(40)", "room_id", kIndex),
                       Col(&R::LiveType, "LiveType", "live_type", "tinyint(4)", "live_type"),
                       Col(&R::VideoType, "VideoType", "video_type", "tinyint(4)", "video_type"),
                       Col(&R::AudioType, "AudioType", "audio_type", "tinyint(4)", "audio_type"),
                       Col(&R::Name, "Name", "name", "varchar(256)", "name"),
                       Col(&R::Tags, "Tags", "tags", "varchar(256)", "tags"),
                       Col(&R::Status, "Status", "status", "int(4)", "status"),
                       Col(&R::RtmpURL, "RtmpURL", "rtmp_url", "varchar(256)", "rtmp_url"),
                       Col(&R::HlsURL, "HlsURL", "hls_url", "varchar(256)", "hls_url"),
                       Col(&R::Duration, "Duration", "duration", "int(4)", "duration"),
                       // Plain `size` here, unlike the quoted one of rtc_recorder and rtc_stream_exporter.
                       Col(&R::Size, "Size", "size", "int(4)", "size"),
                       Col(&R::CreateDate, "CreateDate", "create_date", "bigint(11)", "create_date", kNotNull),
                       Col(&R::StopDate, "StopDate", "stop_date", "bigint(11)", "stop_date", kNotNull),
                       Col(&R::UserID, "UserID", "user_id", "varchar(50)", "user_id"),
                       Col(&R::ChatType, "ChatType", "chat_type", "tinyint(4)", "chat_type"),
                       Col(&R::SiteID, "SiteID", "site_id", "bigint(8)", "site_id"),
                   });
  return table;
}

}  // namespace kelmoadmin::model
