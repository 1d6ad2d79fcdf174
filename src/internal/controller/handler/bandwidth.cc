/*
 * Splits a stored bandwidth pair into two numbers for the listings.
 */
#include "internal/controller/handler/bandwidth.h"

#include "common/decimal.h"

namespace kelmoadmin::controller::handler {

boost::json::object ResolutionBandwidth(std::string_view value) {
  const std::size_t comma = value.find(',');
  const std::string_view min = value.substr(0, comma);
  // Without the npos test, comma + 1 would wrap to 0 and the minimum would be repeated as the
  // maximum. "512,2048,9" gives 512 and 2048.
  std::string_view max = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
  max = max.substr(0, max.find(','));
  return boost::json::object{{"min_bandwidth", common::DecimalOrZero(min)},
                             {"max_bandwidth", common::DecimalOrZero(max)}};
}

}  // namespace kelmoadmin::controller::handler
