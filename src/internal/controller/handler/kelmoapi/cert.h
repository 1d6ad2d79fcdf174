// The access-key accounts of a site ("certs" to the console): list, create,
// edit, enable or disable, delete. A site's first account holds the key pair
// its rooms use, which the site's company row repeats.
#pragma once

#include "platform/http/context.h"

namespace kelmoadmin::controller::handler::kelmoapi {

void GetSiteCert(platform::http::Context& c);
void AddCert(platform::http::Context& c);
void UpdateSiteCert(platform::http::Context& c);
void UpdateCertStatus(platform::http::Context& c);
void DeleteCert(platform::http::Context& c);

}  // namespace kelmoadmin::controller::handler::kelmoapi
