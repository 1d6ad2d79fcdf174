// The HTTP engine of the service: access log, recovery, access filter, then
// the routes of the five groups.
#pragma once

#include <memory>
#include <string_view>

#include "internal/controller/router/access_filter.h"
#include "platform/http/engine.h"

namespace kelmoadmin::controller::router {

// The engine with every route group, the filter using the current checks
// (SetAccessChecks). Start-up mounts it on "/".
std::unique_ptr<platform::http::Engine> Router();
// The same with the given checks (tests, tools).
std::unique_ptr<platform::http::Engine> Router(AccessChecks checks);

// The group builders: each registers its group's rows of the route table.
void NewKelmoAdminRouterGroup(platform::http::Engine& engine, std::string_view prefix);
void NewSdkRouterGroup(platform::http::Engine& engine, std::string_view prefix);
void NewKelmoRouterGroup(platform::http::Engine& engine, std::string_view prefix);
void NewAdminRouterGroup(platform::http::Engine& engine, std::string_view prefix);
void NewKelmoInternalRouterGroup(platform::http::Engine& engine, std::string_view prefix);

}  // namespace kelmoadmin::controller::router
