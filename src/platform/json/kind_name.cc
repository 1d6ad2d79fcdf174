/*
 * Maps a Boost.JSON kind to the fixed word used in error texts; the three number kinds share one
 * word.
 */
#include "platform/json/kind_name.h"

namespace kelmoadmin::platform::json {

const char* KindName(boost::json::kind k) {
  switch (k) {
    case boost::json::kind::null:
      return "null";
    case boost::json::kind::bool_:
      return "bool";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_:
      return "number";
    case boost::json::kind::string:
      return "string";
    case boost::json::kind::array:
      return "array";
    case boost::json::kind::object:
      return "object";
  }
  // Reached only for a value outside the enumerators above.
  return "value";
}

}  // namespace kelmoadmin::platform::json
