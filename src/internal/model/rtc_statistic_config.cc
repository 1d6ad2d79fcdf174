/*
 * Maps the statistics settings, stored as key, value and type texts, to their table.
 */
#include "internal/model/rtc_statistic_config.h"

namespace kelmoadmin::model {

const platform::orm::Table<RtcStatisticConfig>& RtcStatisticConfig::Table() {
  using namespace platform::orm;
  using R = RtcStatisticConfig;
  // Key and Type carry quotes in the column string together with kQuoted, while their JSON names
  // are bare. Key has no unique index, so the database accepts several rows with the same key.
  static const platform::orm::Table<R> table(
      "rtc_statistic_config", {
                                  Col(&R::ID, "ID", "id", "", "id", kPrimaryKey | kNotNull | kAutoIncrement),
                                  Col(&R::Key, "Key", "\"key\"", "varchar(20)", "key", kQuoted),
                                  Col(&R::Value, "Value", "value", "varchar(50)", "value"),
                                  Col(&R::Type, "Type", "\"type\"", "varchar(10)", "type", kQuoted),
                              });
  return table;
}

}  // namespace kelmoadmin::model
