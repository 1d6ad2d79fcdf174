// The route table as data: every route the engine serves, with its group,
// its path below the group, its methods, its handler, the access check its
// full path gets and where its requests run. The group builders register the
// rows of their group in table order. A new handler joins by adding its row
// in route_table.cc.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/controller/router/access_filter.h"
#include "platform/http/context.h"
#include "platform/http/engine.h"

namespace kelmoadmin::controller::router {

// Group prefixes, in the order Router() registers them.
inline constexpr std::string_view kKelmoAdminGroup = "/kelmoadmin/";
inline constexpr std::string_view kSdkGroup = "/kelmoadmin/sdkapi/v2";
inline constexpr std::string_view kKelmoGroup = "/kelmoadmin/kelmo2api/v1/";
inline constexpr std::string_view kAdminGroup = "/kelmoadmin/cluster/";
inline constexpr std::string_view kKelmoInternalGroup = "/kelmoadmin/kelmo/api/";

enum Methods : unsigned {
  kGet = 1,
  kPost = 2,
  kGetPost = kGet | kPost,
};

using Handler = void (*)(platform::http::Context&);

struct Route {
  std::string_view group;  // one of the prefixes above
  std::string_view path;   // below the group, as registered
  unsigned methods;        // kGet, kPost or both
  Handler handler;
  std::string_view handler_name;  // "package.Function"
  Access access;                  // what the filter does for the full path
  // kIoThread only for a row whose filter check and handler touch no
  // database, Redis, cluster service, box or file (a token or session check
  // reads Redis): its requests are answered on the I/O thread.
  platform::http::RunOn run = platform::http::RunOn::kWorker;
};

// The table, grouped by group in registration order.
const std::vector<Route>& RouteTable();

// Group prefix joined with the route's path by a single "/".
std::string FullPath(const Route& r);

}  // namespace kelmoadmin::controller::router
