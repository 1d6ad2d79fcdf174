// The address of a box as its configuration rows give it, for the copies of
// uploads, the redirects of downloads, the online probe and the SDK's
// record addresses and box monitor.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/model/model.h"

namespace kelmoadmin::controller::handler {

inline constexpr std::string_view kBoxDomainKey = "/box/base/domain_name";
inline constexpr std::string_view kBoxHttpPortKey = "/box/base/http_port";
inline constexpr std::string_view kBoxHttpsPortKey = "/box/base/https_port";

struct BoxAddress {
  std::string domain;
  std::string http_port;
  std::string https_port;
};

// The address keys of the rows; where a key repeats, the last row wins.
BoxAddress AddressFromRows(const std::vector<model::RtcClusterBoxConfig>& rows);

// The box's address from its configuration rows; nothing when they cannot be
// read (the data access has logged the error).
std::optional<BoxAddress> ReadBoxAddress(const std::string& box_code);

}  // namespace kelmoadmin::controller::handler
