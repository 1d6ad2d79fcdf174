/*
 * Maps the department tree of a site to its table. Parent, level and order are ordinary number
 * columns, so the tree is rebuilt from parent_id and height by whoever reads the rows; nothing in
 * the mapping enforces that they agree.
 */
#include "internal/model/rtc_depart.h"

namespace kelmoadmin::model {

const platform::orm::Table<RtcDepart>& RtcDepart::Table() {
  using namespace platform::orm;
  using R = RtcDepart;
  // name is indexed but not unique, so two sites can each have a department of the same name.
  // parent_id may not be null, which is why a root is stored with parent_id 0 and height 1.
  static const platform::orm::Table<R> table(
      "rtc_depart", {
                        Col(&R::ID, "ID", "id", "", "id", kPrimaryKey | kNotNull | kAutoIncrement),
                        Col(&R::Name, "Name", "name", "varchar(64)", "name", kNotNull | kIndex),
                        Col(&R::Priority, "Priority", "priority", "int(11) unsigned", "priority", kNotNull),
                        Col(&R::ParentID, "ParentID", "parent_id", "int(11) unsigned", "parent_id", kNotNull),
                        Col(&R::Status, "Status", "status", "int(11) unsigned", "status", kNotNull),
                        Col(&R::Created, "Created", "created", "int(11) unsigned", "created", kNotNull),
                        Col(&R::Updated, "Updated", "updated", "int(11) unsigned", "updated", kNotNull),
                        Col(&R::SiteID, "SiteID", "site_id", "bigint(8) unsigned", "site_id", kNotNull),
                        Col(&R::Version, "Version", "version", "int(11) unsigned", "version", kNotNull),
                        Col(&R::Height, "Height", "height", "int(4)", "height"),
                        // Camel-case column name, snake-case JSON key.
                        Col(&R::GroupID, "GroupID", "groupId", "int(4)", "group_id"),
                    });
  return table;
}

}  // namespace kelmoadmin::model
