// Record of the table rtc_depart.
// Departments of a site, a tree by parent_id.
#pragma once

#include <cstdint>
#include <string>

#include "platform/orm/table.h"

namespace kelmoadmin::model {

struct RtcDepart {
  int64_t ID = 0;    // department id
  std::string Name;  // department name; a site's root department bears the site's company name
  // order among the site's departments; a new department gets the site's highest priority + 1
  int64_t Priority = 0;
  int64_t ParentID = 0;  // parent department; 0 = the site's root department
  int64_t Status = 0;    // 1 on departments added under another, 0 on root departments; not interpreted
  int64_t Created = 0;   // creation time
  int64_t Updated = 0;   // update time
  int64_t SiteID = 0;    // site
  int64_t Version = 0;   // version counter as stored
  // depth in the tree: 1 for a root department, as given by the client for the others; the tree is read in
  // ascending height
  int64_t Height = 0;
  int64_t GroupID = 0;  // chat group (rtc_im_group id) of the department

  static const platform::orm::Table<RtcDepart>& Table();
};

}  // namespace kelmoadmin::model
