/*
 * Maps the console access rules to rtc_cluster_acl, with one integer column for each role flag, so
 * that a rule read from the database arrives as a filled record.
 */
#include "internal/model/rtc_cluster_acl.h"

namespace kelmoadmin::model {

const platform::orm::Table<RtcClusterACL>& RtcClusterACL::Table() {
  using namespace platform::orm;
  using R = RtcClusterACL;
  // Only rest_path is declared unique besides the row id. Several rules may therefore carry the
  // same vue_path, and code that looks a page up by it must be ready for more than one row. A new
  // role flag needs both a member in the record and a column here.
  static const platform::orm::Table<R> table(
      "rtc_cluster_acl",
      {
          Col(&R::ID, "ID", "id", "", "id", kPrimaryKey | kNotNull | kAutoIncrement),
          Col(&R::RestPath, "RestPath", "rest_path", "varchar(100)", "rest_path", kUnique),
          Col(&R::VuePath, "VuePath", "vue_path", "varchar(100)", "vue_path"),
          Col(&R::VueMenu, "VueMenu", "vue_menu", "varchar(100)", "vue_menu"),
          Col(&R::AdminOk, "AdminOk", "admin_ok", "int(4)", "admin_ok"),
          Col(&R::UserOk, "UserOk", "user_ok", "int(4)", "user_ok"),
          Col(&R::SiteAdminOk, "SiteAdminOk", "site_admin_ok", "int(4)", "site_admin_ok"),
          Col(&R::PlatformAdminOk, "PlatformAdminOk", "platform_admin_ok", "int(4)", "platform_admin_ok"),
          Col(&R::ConferenceAdminOk, "ConferenceAdminOk", "conference_admin_ok", "int(4)", "conference_admin_ok"),
          Col(&R::VisitorOk, "VisitorOk", "visitor_ok", "int(4)", "visitor_ok"),
          Col(&R::SdkOk, "SdkOk", "sdk_ok", "int(4)", "sdk_ok"),
      });
  return table;
}

}  // namespace kelmoadmin::model
