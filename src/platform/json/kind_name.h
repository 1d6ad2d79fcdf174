// The name a decoding error gives the kind of a JSON value.
#pragma once

#include <boost/json/kind.hpp>

namespace kelmoadmin::platform::json {

// "null", "bool", "number" (any of the three number kinds), "string",
// "array" or "object": "cannot decode array as an object".
const char* KindName(boost::json::kind k);

}  // namespace kelmoadmin::platform::json
