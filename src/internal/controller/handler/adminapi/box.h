// Console handlers of boxes.
#pragma once

#include "platform/http/context.h"

namespace kelmoadmin::controller::handler::adminapi {

// GET /kelmoadmin/cluster/box/get_master_port: the request's host up to its
// first ":", then ":" and the configured master port.
// {"master_port":"10.0.0.5:9060","msg":"success","ret":0}
void GetMasterPort(platform::http::Context& c);

}  // namespace kelmoadmin::controller::handler::adminapi
