// Record of the table rtc_user.
// One row per user of a site. The JSON of a whole user record is the value stored under a session id in
// Redis, so its keys and their order are a shared format.
#pragma once

#include <cstdint>
#include <string>

#include "platform/orm/table.h"

namespace kelmoadmin::model {

struct RtcUser {
  int64_t ID = 0;     // user id
  std::string Name;   // display name
  std::string Email;  // login e-mail
  // lower-case hex MD5 of the password; the login compares it with the value the client sends
  std::string Password;
  // role bits: 1 user, 2 administrator, 4 site administrator, 8 platform administrator, 16 conference
  // administrator; the first-run administrator has 15
  int64_t IsCompanyAdmin = 0;
  std::string RoomID;           // the user's own room
  int64_t SiteID = 0;           // site
  int8_t UserType = 0;          // user type as stored
  int8_t Gender = 0;            // gender code as given
  std::string Domain;           // domain as stored
  std::string NickName;         // nickname
  std::string Salt;             // stored as given; not used for the password
  std::string Telephone;        // telephone number
  std::string AvatarURL;        // picture link
  int64_t DepartID = 0;         // department (rtc_depart); 0 = none
  std::string SignInfo;         // signature text
  int8_t PushShieldStatus = 0;  // push-notification switch as stored
  int64_t Created = 0;          // creation time
  int64_t Updated = 0;          // update time; UpdateUserWithEmail sets it to the current time
  int64_t Version = 0;          // version counter as stored
  int8_t Status = 0;            // 0 = active; the users of a deleted site get 1
  // name of the parent department; this system never fills it, so it is empty in every answer and session
  // value
  std::string ParentName;
  std::string DepartName;  // name of the department; never filled, like parent_name

  static const platform::orm::Table<RtcUser>& Table();
};

// Role bits of RtcUser::IsCompanyAdmin (also the visibility flags of RtcClusterACL).
inline constexpr int64_t kRoleUser = 1;
inline constexpr int64_t kRoleAdmin = 2;
inline constexpr int64_t kRoleSiteAdmin = 4;
inline constexpr int64_t kRolePlatformAdmin = 8;
inline constexpr int64_t kRoleConferenceAdmin = 16;

}  // namespace kelmoadmin::model
