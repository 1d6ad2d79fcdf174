// Record of the table rtc_event_log.
// An event log of sessions. The table is created and otherwise neither read nor written by this system.
#pragma once

#include <cstdint>
#include <string>

#include "platform/orm/table.h"

namespace kelmoadmin::model {

struct RtcEventLog {
  int64_t ID = 0;           // row id
  std::string EventID;      // event id
  std::string SessionID;    // session the event belongs to
  int64_t EventType = 0;    // event type
  std::string UserAgent;    // client agent
  std::string UserID;       // user id
  std::string Username;     // user name
  int64_t UserType = 0;     // user type
  std::string RoomID;       // room
  int64_t Time = 0;         // event time
  std::string Description;  // description
  std::string Options;      // further data
  int64_t Created = 0;      // creation time
  int64_t Updated = 0;      // update time
  int64_t Status = 0;       // status
  std::string UserInfo;     // user information
  std::string DataSource;   // data source
  std::string DialogID;     // dialog id
  std::string BackInfo;     // return information

  static const platform::orm::Table<RtcEventLog>& Table();
};

}  // namespace kelmoadmin::model
