// The SDK token: an integrator trades the access key and secret key of an
// enabled API account for a token that lives 86400 s.
#pragma once

#include "platform/http/context.h"

namespace kelmoadmin::controller::handler::sdkapi {

// "/app/get_token": {"msg":"success","ret":0,"token":...}; 40002 without
// both keys; 40001 for an unknown or disabled access key or a wrong secret
// key (alike, so a caller cannot tell which); 41001 when Redis fails.
void GetToken(platform::http::Context& c);

}  // namespace kelmoadmin::controller::handler::sdkapi
