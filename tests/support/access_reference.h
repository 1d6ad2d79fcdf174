// The access filter's decisions as it made them before it read them off the
// route table: a list of 36 exempt paths typed beside the table, then
// substring tests on the whole path. Kept, frozen, as the reference that the
// decision sweep and the filter benchmark hold the table-driven filter to.
#pragma once

#include <string_view>
#include <vector>

#include "internal/controller/router/route_table.h"

namespace kelmoadmin::testsupport {

// The exempt list, in its stored order. Its entry
// "/kelmoadmin/kelmo/api/room/get_default_avc_setting" names no route.
const std::vector<std::string_view>& ReferenceExemptPaths();

// The decision for a decoded path: an exempt path passes; then "sdkapi"
// (exempt with "/app/get_token", else a token), "kelmo2api" or "cluster" (a
// session), "app" (a token); anything else is open.
controller::router::Access ReferenceDecide(std::string_view path);

}  // namespace kelmoadmin::testsupport
