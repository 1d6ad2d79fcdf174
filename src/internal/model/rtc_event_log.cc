/*
 * Declares the columns of the session event log, so that the table can be created from the same
 * description that names its struct members and JSON keys. The first call builds the description
 * and later calls reuse it. An event is identified by its own event_id, while session_id groups
 * the events of one session.
 */
#include "internal/model/rtc_event_log.h"

namespace kelmoadmin::model {

const platform::orm::Table<RtcEventLog>& RtcEventLog::Table() {
  using namespace platform::orm;
  using R = RtcEventLog;
  // event_id is unique, so storing the same event twice fails, whereas session_id may repeat. A
  // row needs event_id, session_id, event_type and user_id; the columns after user_id may be null.
  // room_id takes 15 characters, enough for an 11-digit number such as 10000000000, but less than
  // the 50 of the room statistic table. The name column is username, without the underscore used
  // there.
  static const platform::orm::Table<R> table(
      "rtc_event_log", {
                           Col(&R::ID, "ID", "id", "", "-", kPrimaryKey | kNotNull | kAutoIncrement),
                           Col(&R::EventID, "EventID", "event_id", "varchar(50)", "event_id", kNotNull | kUnique),
                           Col(&R::SessionID, "SessionID", "session_id", "varchar(50)", "session_id", kNotNull),
                           Col(&R::EventType, "EventType", "event_type", "int(10)", "event_type", kNotNull),
                           Col(&R::UserAgent, "UserAgent", "user_agent", "varchar(100)", "user_agent"),
                           Col(&R::UserID, "UserID", "user_id", "varchar(100)", "user_id", kNotNull),
                           Col(&R::Username, "Username", "username", "varchar(100)", "username"),
                           Col(&R::UserType, "UserType", "user_type", "int(2)", "user_type"),
                           Col(&R::RoomID, "RoomID", "room_id", "varchar(15)", "room_id"),
                           Col(&R::Time, "Time", "time", "int(15)", "time"),
                           Col(&R::Description, "Description", "description", "varchar(500)", "description"),
                           Col(&R::Options, "Options", "options", "longtext", "options"),
                           Col(&R::Created, "Created", "created", "int(15)", "created"),
                           Col(&R::Updated, "Updated", "updated", "int(15)", "updated"),
                           Col(&R::Status, "Status", "status", "int(4)", "status"),
                           Col(&R::UserInfo, "UserInfo", "user_info", "varchar(500)", "user_info"),
                           Col(&R::DataSource, "DataSource", "data_source", "varchar(500)", "data_source"),
                           Col(&R::DialogID, "DialogID", "dialog_id", "varchar(50)", "dialog_id"),
                           Col(&R::BackInfo, "BackInfo", "back_info", "varchar(500)", "back_info"),
                       });
  return table;
}

}  // namespace kelmoadmin::model
