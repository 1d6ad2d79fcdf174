// Data access of the console's menu: the tab menu and the access rule of
// each of its pages.
#pragma once

#include <vector>

#include "common/status.h"
#include "internal/dao/data_access.h"
#include "internal/model/model.h"

namespace kelmoadmin::dao {

// Stateless: every method runs on the handle the object was made with, by
// default the service's one (internal/dao/data_access.h).
class BoxDao : public DataAccess {
 public:
  using DataAccess::DataAccess;

  Result<std::vector<model::RtcClusterTabMenu>> GetTabMenu() const;
  // The first access rule of every tab-menu page, in tab-menu order; a page
  // without a rule adds nothing. A failed tab-menu read is logged and gives
  // an empty list; a failed rule read is an error.
  Result<std::vector<model::RtcClusterACL>> GetRtcClusterAcl() const;
};

}  // namespace kelmoadmin::dao
