/*
 * Gives the chat group record its column mapping, including the places where the column spelling
 * differs from the JSON spelling. SQL text must use the column form, such as userCnt, and JSON
 * clients the other, user_cnt.
 */
#include "internal/model/rtc_im_group.h"

namespace kelmoadmin::model {

const platform::orm::Table<RtcImGroup>& RtcImGroup::Table() {
  using namespace platform::orm;
  using R = RtcImGroup;
  // idx_name and idx_creator are plain named indexes: they help searches by group name or creator
  // but allow duplicates, so a search by name can match several groups. maxUserCnt is the one
  // column here that may be null.
  static const platform::orm::Table<R> table(
      "rtc_im_group",
      {
          Col(&R::ID, "ID", "id", "", "-", kPrimaryKey | kNotNull | kAutoIncrement),
          Col(&R::Name, "Name", "name", "varchar(256)", "name", kNotNull, {.plain = {"idx_name"}}),
          Col(&R::Avatar, "Avatar", "avatar", "varchar(256)", "avatar", kNotNull),
          Col(&R::Creator, "Creator", "creator", "int(11) unsigned", "creator", kNotNull, {.plain = {"idx_creator"}}),
          Col(&R::Type, "Type", "\"type\"", "tinyint(3) unsigned", "type", kNotNull | kQuoted),
          // userCnt, lastChated and maxUserCnt: camel-case columns, snake-case JSON keys.
          Col(&R::UserCnt, "UserCnt", "userCnt", "int(11) unsigned", "user_cnt", kNotNull),
          Col(&R::Status, "Status", "status", "tinyint(3) unsigned", "status", kNotNull),
          Col(&R::Version, "Version", "version", "int(11) unsigned", "version", kNotNull),
          Col(&R::LastChated, "LastChated", "lastChated", "int(11) unsigned", "last_chated", kNotNull),
          Col(&R::Updated, "Updated", "updated", "int(11) unsigned", "updated", kNotNull),
          Col(&R::Created, "Created", "created", "int(11) unsigned", "created", kNotNull),
          Col(&R::MaxUserCnt, "MaxUserCnt", "maxUserCnt", "int(11)", "max_user_cnt"),
      });
  return table;
}

}  // namespace kelmoadmin::model
