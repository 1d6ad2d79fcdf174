// Lists of IP networks written as CIDR texts ("10.0.0.0/8", "fc00::/7"), and
// the test whether an address lies in one of them. Used for the settings that
// name the platform's own networks.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace kelmoadmin::common {

// One network: a 16-byte address (IPv4 as its IPv4-mapped IPv6 form) and the
// number of leading bits that must match.
struct Network {
  std::array<uint8_t, 16> addr{};
  int bits = 0;
};

// "a.b.c.d/n" (n 0..32) or "x:y::z/n" (n 0..128); bits below the prefix are
// ignored. A text without a prefix length, or anything else, is an error.
Result<Network> ParseNetwork(std::string_view cidr);

class NetworkList {
 public:
  NetworkList() = default;
  // Every entry that parses; the error texts of the others go to `bad`
  // (when given) so the caller can report them.
  static NetworkList Parse(const std::vector<std::string>& cidrs, std::vector<std::string>* bad = nullptr);

  // True when ip (an IPv4 or IPv6 text, an IPv6 zone and brackets allowed)
  // lies in one of the networks. IPv4-mapped IPv6 addresses match IPv4
  // networks. An address that does not parse lies in none.
  bool Contains(std::string_view ip) const;
  size_t size() const { return nets_.size(); }

 private:
  std::vector<Network> nets_;
};

}  // namespace kelmoadmin::common
