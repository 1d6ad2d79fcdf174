/*
 * Picks a box's domain and ports out of its key-value configuration rows.
 */
#include "internal/controller/handler/box_address.h"

#include "internal/dao/app_dao.h"

namespace kelmoadmin::controller::handler {

// A key without a row leaves its field empty, so a box with no rows gives an empty address, while
// ReadBoxAddress returns nothing only for a failed read.
BoxAddress AddressFromRows(const std::vector<model::RtcClusterBoxConfig>& rows) {
  BoxAddress a;
  for (const auto& row : rows) {
    if (row.Key == kBoxDomainKey) {
      a.domain = row.Value;
    } else if (row.Key == kBoxHttpPortKey) {
      a.http_port = row.Value;
    } else if (row.Key == kBoxHttpsPortKey) {
      a.https_port = row.Value;
    }
  }
  return a;
}

std::optional<BoxAddress> ReadBoxAddress(const std::string& box_code) {
  auto rows = dao::AppDao().GetBoxConfig(box_code);
  if (!rows.ok()) return std::nullopt;
  return AddressFromRows(*rows);
}

}  // namespace kelmoadmin::controller::handler
