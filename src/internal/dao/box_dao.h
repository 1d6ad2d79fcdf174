// Data access of the console's menu: the tab menu and the access rule of
// each of its pages.
#pragma once

#include <vector>

#include "common/status.h"
#include "internal/model/model.h"

namespace kelmoadmin::dao {

// Stateless: every method runs on the one database handle of the service.
class BoxDao {
 public:
  Result<std::vector<model::RtcClusterTabMenu>> GetTabMenu() const;
  // The first access rule of every tab-menu page, in tab-menu order; a page
  // without a rule adds nothing. A failed tab-menu read is logged and gives
  // an empty list; a failed rule read is an error.
  Result<std::vector<model::RtcClusterACL>> GetRtcClusterAcl() const;
};

}  // namespace kelmoadmin::dao
