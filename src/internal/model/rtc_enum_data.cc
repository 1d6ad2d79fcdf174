/*
 * Connects the option list record to its table, where all lists share one set of columns and the
 * group value tells them apart.
 */
#include "internal/model/rtc_enum_data.h"

namespace kelmoadmin::model {

const platform::orm::Table<RtcEnumData>& RtcEnumData::Table() {
  using namespace platform::orm;
  using R = RtcEnumData;
  // key and group are SQL reserved words, hence the quotes inside those two column names; the JSON
  // keys stay unquoted.
  static const platform::orm::Table<R> table(
      "rtc_enum_data", {
                           Col(&R::ID, "ID", "id", "", "id", kPrimaryKey | kNotNull | kAutoIncrement),
                           Col(&R::Key, "Key", "\"key\"", "varchar(300)", "key", kQuoted),
                           Col(&R::Value, "Value", "value", "varchar(1500)", "value"),
                           Col(&R::SeqNum, "SeqNum", "seq_num", "int(4)", "seq_num"),
                           Col(&R::Group, "Group", "\"group\"", "varchar(300)", "group", kQuoted),
                           Col(&R::Options, "Options", "options", "varchar(600)", "options"),
                       });
  return table;
}

}  // namespace kelmoadmin::model
