/*
 * Ties the members of the account record to the columns of rtc_account, with their SQL types,
 * flags and unique indexes, so that the ORM can work on the table from one description. The
 * description is built on the first call and shared by later callers.
 */
#include "internal/model/rtc_account.h"

namespace kelmoadmin::model {

const platform::orm::Table<RtcAccount>& RtcAccount::Table() {
  using namespace platform::orm;
  using R = RtcAccount;
  // Columns that name the same index are unique together, not singly. Through Index_name, "main"
  // may exist in site 1 and in site 2 but not twice in site 1. index_accesskey covers password and
  // access key as a pair, so it does not by itself make an access key unique.
  static const platform::orm::Table<R> table(
      "rtc_account",
      {
          Col(&R::ID, "ID", "id", "", "id", kPrimaryKey | kNotNull | kAutoIncrement),
          Col(&R::Name, "Name", "name", "char(50)", "name", kNotNull, {.unique = {"Index_name"}}),
          Col(&R::Password, "Password", "password", "char(50)", "password", kNotNull, {.unique = {"index_accesskey"}}),
          Col(&R::AccessKey, "AccessKey", "access_key", "char(32)", "access_key", kNotNull,
              {.unique = {"index_accesskey"}}),
          Col(&R::SecretKey, "SecretKey", "secret_key", "char(32)", "secret_key", kNotNull),
          Col(&R::CreateTime, "CreateTime", "create_time", "timestamp", "create_time", kNotNull),
          // The unique index UNIQUE is declared but the schema scripts leave it out:
          // a site keeps several accounts.
          Col(&R::SiteID, "SiteID", "site_id", "bigint(8)", "site_id", 0, {.unique = {"UNIQUE", "Index_name"}}),
          Col(&R::Status, "Status", "status", "tinyint(4)", "status"),
          Col(&R::ClusterType, "ClusterType", "cluster_type", "int(4)", "cluster_type"),
          Col(&R::CustomerLicence, "CustomerLicence", "customer_licence", "int(4)", "customer_licence"),
          Col(&R::NodeCode, "NodeCode", "node_code", "char(50)", "node_code"),
      });
  // The table is a function-local static, so the reference outlives the call and callers need not
  // copy it.
  return table;
}

}  // namespace kelmoadmin::model
