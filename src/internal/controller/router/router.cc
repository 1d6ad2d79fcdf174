/*
 * Builds the engine by adding three middlewares and then walking the route table once per group.
 * The group builders all hand their prefix to RegisterGroup, which selects rows by it. A new row
 * in an existing group needs no change here; a new group needs its own call in Router().
 */
#include "internal/controller/router/router.h"

#include "internal/controller/router/route_table.h"
#include "platform/http/middleware.h"

namespace kelmoadmin::controller::router {

namespace {

void RegisterGroup(platform::http::Engine& engine, std::string_view prefix) {
  auto group = engine.Group(prefix);
  for (const Route& r : RouteTable()) {
    // The whole text must match: "/kelmoadmin" without its final slash equals none of the group
    // constants, so it would register no rows and raise no error here.
    if (r.group != prefix) continue;
    if (r.methods & kGet) group.GET(r.path, r.handler, r.run);
    // Tested separately from GET, since a kGetPost row (1 | 2 = 3) passes both tests and is
    // registered under each method.
    if (r.methods & kPost) group.POST(r.path, r.handler, r.run);
  }
}

}  // namespace

void NewKelmoAdminRouterGroup(platform::http::Engine& engine, std::string_view prefix) {
  RegisterGroup(engine, prefix);
}
void NewSdkRouterGroup(platform::http::Engine& engine, std::string_view prefix) { RegisterGroup(engine, prefix); }
void NewKelmoRouterGroup(platform::http::Engine& engine, std::string_view prefix) { RegisterGroup(engine, prefix); }
void NewAdminRouterGroup(platform::http::Engine& engine, std::string_view prefix) { RegisterGroup(engine, prefix); }
void NewKelmoInternalRouterGroup(platform::http::Engine& engine, std::string_view prefix) {
  RegisterGroup(engine, prefix);
}

std::unique_ptr<platform::http::Engine> Router() { return Router(CurrentAccessChecks()); }

std::unique_ptr<platform::http::Engine> Router(AccessChecks checks) {
  auto engine = std::make_unique<platform::http::Engine>();
  engine->Use(platform::http::AccessLog());
  engine->Use(platform::http::Recovery());
  engine->Use(filter(std::move(checks)));
  NewKelmoAdminRouterGroup(*engine, kKelmoAdminGroup);
  NewSdkRouterGroup(*engine, kSdkGroup);
  NewKelmoRouterGroup(*engine, kKelmoGroup);
  NewAdminRouterGroup(*engine, kAdminGroup);
  NewKelmoInternalRouterGroup(*engine, kKelmoInternalGroup);
  return engine;
}

}  // namespace kelmoadmin::controller::router
