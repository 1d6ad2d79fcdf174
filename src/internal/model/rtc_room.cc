/*
 * Maps a meeting room to its table and shares the resulting descriptor with callers through
 * Table(). The database numbers the rows, while the public room id is text and has its own unique
 * index. Most settings are plain integers or texts that are stored without any check at this
 * level.
 */
#include "internal/model/rtc_room.h"

namespace kelmoadmin::model {

const platform::orm::Table<RtcRoom>& RtcRoom::Table() {
  using namespace platform::orm;
  using R = RtcRoom;
  // RoomID and RoomExtendID are each required and unique, so a new room needs a distinct value in
  // both; two rooms with an empty RoomExtendID would collide. RoomType is a bit set that fits
  // int(4), since the 4 is only a display width in MySQL notation: an arranged user room stores 16
  // + 2 = 18, and all the bits named in the header add up to 4287. CreateTime is a timestamp
  // column carried as text in the record.
  static const platform::orm::Table<R> table(
      "rtc_room",
      {
          Col(&R::ID, "ID", "id", "", "id", kPrimaryKey | kNotNull | kAutoIncrement),
          Col(&R::Topic, "Topic", "topic", "varchar(256)", "topic", kNotNull),
          Col(&R::RoomID, "RoomID", "room_id", "char(40)", "room_id", kNotNull | kUnique),
          Col(&R::RoomStatus, "RoomStatus", "room_status", "int(4)", "room_status", kNotNull),
          Col(&R::OwnerID, "OwnerID", "owner_id", "char(50)", "owner_id", kNotNull),
          Col(&R::HostID, "HostID", "host_id", "char(50)", "host_id"),
          Col(&R::StartTime, "StartTime", "start_time", "bigint(11)", "start_time"),
          Col(&R::EndTime, "EndTime", "end_time", "bigint(11)", "end_time"),
          Col(&R::OpenTime, "OpenTime", "open_time", "bigint(11)", "open_time"),
          Col(&R::Description, "Description", "description", "char(100)", "description"),
          Col(&R::Password, "Password", "password", "char(20)", "password"),
          Col(&R::HostPassword, "HostPassword", "host_password", "char(20)", "host_password"),
          Col(&R::RoomMode, "RoomMode", "room_mode", "int(4)", "room_mode"),
          Col(&R::AccountID, "AccountID", "account_id", "int(4)", "account_id"),
          Col(&R::Bandwidth, "Bandwidth", "bandwidth", "int(4)", "bandwidth"),
          Col(&R::AttendeeMax, "AttendeeMax", "attendee_max", "int(4)", "attendee_max"),
          Col(&R::MaxVideo, "MaxVideo", "max_video", "int(4)", "max_video"),
          Col(&R::MaxAudio, "MaxAudio", "max_audio", "int(4)", "max_audio"),
          Col(&R::IsCustomerRoom, "IsCustomerRoom", "is_customer_room", "tinyint(1)", "is_customer_room", kNotNull),
          Col(&R::RoomExtendID, "RoomExtendID", "room_extend_id", "char(40)", "room_extend_id", kNotNull | kUnique),
          Col(&R::CreateTime, "CreateTime", "create_time", "timestamp", "create_time", kNotNull),
          Col(&R::RoomType, "RoomType", "room_type", "int(4)", "room_type"),
          Col(&R::SiteID, "SiteID", "site_id", "bigint(8)", "site_id"),
          Col(&R::DeviceAddr, "DeviceAddr", "device_addr", "varchar(50)", "device_addr"),
          Col(&R::IsHostRoom, "IsHostRoom", "is_host_room", "varchar(4)", "is_host_room"),
          Col(&R::IsTranscodeVideo, "IsTranscodeVideo", "is_transcode_video", "int(2)", "is_transcode_video"),
      });
  return table;
}

}  // namespace kelmoadmin::model
