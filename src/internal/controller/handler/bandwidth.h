// The bandwidth of a resolution choice, as the client's and the console's
// listings of the choices show it.
#pragma once

#include <string_view>

#include <boost/json/object.hpp>

namespace kelmoadmin::controller::handler {

// The bandwidth of a resolution choice from its stored value "min,max":
// {"max_bandwidth", "min_bandwidth"}, each 0 when it is no decimal integer
// (a value without "," has no maximum: 0); further pieces are ignored.
boost::json::object ResolutionBandwidth(std::string_view value);

}  // namespace kelmoadmin::controller::handler
