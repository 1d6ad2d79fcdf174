/*
 * Maps a user record to the columns of rtc_user and to the JSON keys of its session value,
 * including two fields that exist in the JSON but not in the table.
 */
#include "internal/model/rtc_user.h"

namespace kelmoadmin::model {

const platform::orm::Table<RtcUser>& RtcUser::Table() {
  using namespace platform::orm;
  using R = RtcUser;
  // Email and status share the index idx_email_status, so the pair must be unique, not the e-mail
  // alone. One e-mail may have a row with status 0 and another with status 1, but not two with
  // status 0; changing a status fails when the target pair is already taken. The last argument of
  // a plain entry is the JSON key: renaming one changes the stored session format even if the
  // column name stays, so sessions already in Redis would no longer match.
  static const platform::orm::Table<R> table(
      "rtc_user",
      {
          Col(&R::ID, "ID", "id", "", "id", kPrimaryKey | kNotNull | kAutoIncrement),
          Col(&R::Name, "Name", "name", "varchar(100)", "name"),
          Col(&R::Email, "Email", "email", "varchar(100)", "email", 0, {.unique = {"idx_email_status"}}),
          Col(&R::Password, "Password", "password", "varchar(100)", "password"),
          Col(&R::IsCompanyAdmin, "IsCompanyAdmin", "is_company_admin", "int(10)", "is_company_admin"),
          Col(&R::RoomID, "RoomID", "room_id", "varchar(20)", "room_id"),
          Col(&R::SiteID, "SiteID", "site_id", "int(11)", "site_id"),
          Col(&R::UserType, "UserType", "user_type", "tinyint(1)", "user_type"),
          Col(&R::Gender, "Gender", "gender", "tinyint(1)", "gender"),
          Col(&R::Domain, "Domain", "domain", "varchar(32)", "domain"),
          Col(&R::NickName, "NickName", "nick_name", "varchar(32)", "nick_name"),
          Col(&R::Salt, "Salt", "salt", "varchar(4)", "salt"),
          Col(&R::Telephone, "Telephone", "telephone", "varchar(11)", "telephone"),
          Col(&R::AvatarURL, "AvatarURL", "avatar_url", "varchar(255)", "avatar_url"),
          Col(&R::DepartID, "DepartID", "depart_id", "int(4)", "depart_id"),
          Col(&R::SignInfo, "SignInfo", "sign_info", "varchar(128)", "sign_info"),
          Col(&R::PushShieldStatus, "PushShieldStatus", "push_shield_status", "tinyint(1)", "push_shield_status"),
          Col(&R::Created, "Created", "created", "int(11)", "created"),
          Col(&R::Updated, "Updated", "updated", "int(11)", "updated"),
          Col(&R::Version, "Version", "version", "int(11) unsigned", "version", kNotNull),
          Col(&R::Status, "Status", "status", "tinyint(4) unsigned", "status", kNotNull,
              {.unique = {"idx_email_status"}}),
          // Filled by nobody; present in the JSON only.
          Col(&R::ParentName, "ParentName", "", "", "parent_name", kNotStored),
          Col(&R::DepartName, "DepartName", "", "", "depart_name", kNotStored),
      });
  return table;
}

}  // namespace kelmoadmin::model
