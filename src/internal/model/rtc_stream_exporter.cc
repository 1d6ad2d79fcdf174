/*
 * Binds each field of a stream exporter record to its column in rtc_stream_exporter and to its
 * JSON key, in one table description that the first call builds and later calls share.
 */
#include "internal/model/rtc_stream_exporter.h"

namespace kelmoadmin::model {

// The local static is initialised once even if several threads make the first call together, so
// callers need no lock to obtain the reference.
const platform::orm::Table<RtcStreamExporter>& RtcStreamExporter::Table() {
  using namespace platform::orm;
  using R = RtcStreamExporter;
  // The id is a text key without auto-increment, so whoever inserts a row must supply a unique one
  // of at most 50 characters. Besides it, only is_convered, is_pcm_convered and is_migrate refuse
  // NULL. In MySQL a text column ends at 65,535 bytes, which bounds the file list in options;
  // text_content is longtext and has far more room.
  static const platform::orm::Table<R> table(
      "rtc_stream_exporter",
      {
          Col(&R::ID, "ID", "id", "varchar(50)", "id", kPrimaryKey | kNotNull),
          Col(&R::RoomID, "RoomID", "room_id", "varchar(50)", "room_id"),
          Col(&R::CreaterID, "CreaterID", "creater_id", "varchar(50)", "creater_id"),
          Col(&R::AudioType, "AudioType", "audio_type", "varchar(50)", "audio_type"),
          Col(&R::Name, "Name", "name", "varchar(50)", "name"),
          Col(&R::Tags, "Tags", "tags", "varchar(50)", "tags"),
          Col(&R::Status, "Status", "status", "int(4)", "status"),
          Col(&R::ExporterType, "ExporterType", "exporter_type", "int(4)", "exporter_type"),
          Col(&R::URL, "URL", "url", "varchar(300)", "url"),
          Col(&R::Options, "Options", "options", "text", "options"),
          Col(&R::CreateDate, "CreateDate", "create_date", "bigint(11)", "create_date"),
          Col(&R::StopDate, "StopDate", "stop_date", "bigint(11)", "stop_date"),
          Col(&R::Description, "Description", "description", "varchar(100)", "description"),
          Col(&R::BoxCode, "BoxCode", "box_code", "varchar(50)", "box_code"),
          Col(&R::SiteID, "SiteID", "site_id", "int(4)", "site_id"),
          Col(&R::Duration, "Duration", "duration", "int(10)", "duration"),
          Col(&R::Size, "Size", "\"size\"", "int(10)", "size", kQuoted),
          Col(&R::IsConvered, "IsConvered", "is_convered", "int(4)", "is_convered", kNotNull),
          Col(&R::ConveredCount, "ConveredCount", "convered_count", "int(4)", "convered_count"),
          Col(&R::TextURL, "TextURL", "text_url", "varchar(300)", "text_url"),
          Col(&R::TextContent, "TextContent", "text_content", "longtext", "text_content"),
          Col(&R::IsPcmConvered, "IsPcmConvered", "is_pcm_convered", "int(4)", "is_pcm_convered", kNotNull),
          Col(&R::IsMigrate, "IsMigrate", "is_migrate", "int(4)", "is_migrate", kNotNull),
      });
  return table;
}

}  // namespace kelmoadmin::model
