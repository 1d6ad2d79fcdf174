// The route table as data: every route the engine serves, with its group,
// its path below the group, its methods, its handler, the access check its
// full path gets and where its requests run. The group builders register the
// rows of their group in table order, and the access filter reads its
// decisions off the same rows (AccessRules), so a row's access column is what
// the filter does. A new handler joins by adding its row in route_table.cc,
// naming its handler once with KELMO_HANDLER.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/context.h"
#include "platform/http/engine.h"

namespace kelmoadmin::controller::router {

// Which check the access filter gives a row's full path.
enum class Access {
  kExempt,   // let through unchecked: a path the filter exempts, or a token issue path
  kOpen,     // not checked
  kToken,    // needs a live API token
  kSession,  // needs a live session id
};
const char* AccessName(Access a);

// Group prefixes, in the order Router() registers them. The first is the
// root of the others.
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
  std::string_view handler_name;  // "package.Function", from KELMO_HANDLER
  Access access;                  // what the filter does for the full path, whatever the method
  // kIoThread only for a row whose filter check and handler touch no
  // database, Redis, cluster service, box or file (a token or session check
  // reads Redis): its requests are answered on the I/O thread. Every other
  // row runs in a fiber of its own.
  platform::http::RunOn run = platform::http::kDefaultPlacement;
};

// The "package.Function" name of a handler, made at compile time from its
// name qualified below controller::handler as the row spells it: every "::"
// but the last becomes "/", the last ".", so "kelmoapi::GetSiteId" is
// "kelmoapi.GetSiteId" and "sdkapi::rovan::handler::GetToken" is
// "sdkapi/rovan/handler.GetToken". A name without a package does not compile.
template <std::size_t N>
struct HandlerName {
  char text[N]{};
  std::size_t size = 0;

  consteval HandlerName(const char (&qualified)[N]) {
    std::size_t last = N;  // where the last "::" starts
    for (std::size_t i = 0; i + 2 < N; ++i)
      if (qualified[i] == ':' && qualified[i + 1] == ':') last = i;
    if (last == N || last == 0) NoPackage();
    for (std::size_t i = 0; i + 1 < N; ++i) {
      if (qualified[i] == ':' && qualified[i + 1] == ':') {
        text[size++] = i == last ? '.' : '/';
        ++i;
      } else {
        text[size++] = qualified[i];
      }
    }
  }
  constexpr std::string_view view() const { return {text, size}; }

 private:
  static void NoPackage() {}  // not constexpr: reaching it fails the build
};

template <HandlerName kName>
inline constexpr std::string_view kHandlerName = kName.view();

// A row's handler and its name, from one qualified name: the two fields
// handler and handler_name of a Route.
#define KELMO_HANDLER(qualified) qualified, ::kelmoadmin::controller::router::kHandlerName<#qualified>

// The table, grouped by group in registration order.
const std::vector<Route>& RouteTable();

// Group prefix joined with the route's path by a single "/".
std::string FullPath(const Route& r);

}  // namespace kelmoadmin::controller::router
