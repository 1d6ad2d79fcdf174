// Data access of sites, accounts, applications, boxes, pins, the dispatch log,
// system values, parameters, enum data, client versions and console menus.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "internal/model/model.h"

namespace kelmoadmin::dao {

// Stateless: every method runs on the one database handle of the service.
class AppDao {
 public:
  // --- Values, box configuration, boxes, pins, dispatch log ---

  // --- Sites, accounts, applications ---

  // --- Parameters, enum data, client versions, statistics settings, extension services ---

  // --- FreeSWITCH servers and SIP users, service records, console menus and ACL ---
};

}  // namespace kelmoadmin::dao
