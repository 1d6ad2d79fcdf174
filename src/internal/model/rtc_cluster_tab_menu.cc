/*
 * Ties the console menu record to its table, with a column list that is created once and handed
 * out by reference.
 */
#include "internal/model/rtc_cluster_tab_menu.h"

namespace kelmoadmin::model {

const platform::orm::Table<RtcClusterTabMenu>& RtcClusterTabMenu::Table() {
  using namespace platform::orm;
  using R = RtcClusterTabMenu;
  // There is no separate sort column, so id is the one number that can give the entries an order.
  static const platform::orm::Table<R> table(
      "rtc_cluster_tab_menu", {
                                  Col(&R::ID, "ID", "id", "", "id", kPrimaryKey | kNotNull | kAutoIncrement),
                                  Col(&R::VuePath, "VuePath", "vue_path", "varchar(50)", "vue_path"),
                                  Col(&R::TabName, "TabName", "tab_name", "varchar(50)", "tab_name"),
                              });
  return table;
}

}  // namespace kelmoadmin::model
