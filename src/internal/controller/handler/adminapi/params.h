// Console handlers of parameters: a site's default room parameters, one
// room's own parameters, and a site's user-defined (branding) parameters,
// whose rows of site 0 are the template every site starts from.
//
// The routes stand in the client group "/kelmoadmin/kelmo2api/v1/company/"
// (and the two site routes also in "/kelmoadmin/cluster/site/"); every one
// needs a console user, who reads and writes only the sites it may act on.
// The template (site 0) needs the platform administrator.
#pragma once

#include "platform/http/context.h"

namespace kelmoadmin::controller::handler::adminapi {

// GET get_site_room_params?site_id=|company_id=: a company id decides the
// site over "site_id".
// {"data":{key:value},"enum_data":{...},"msg":"success","ret":0}
void GetSiteRoomParams(platform::http::Context& c);
// GET set_site_room_params?site_id=|company_id=&<key>=<value>...: every
// parameter but "site_id" and "session_id" replaces the site's row of that key.
void SetSiteRoomParams(platform::http::Context& c);
// GET get_single_room_params?room_id=: the room's own rows, else its site's,
// with "is_host_room", the choice lists and the site's live-streaming servers.
void GetSingleRoomParams(platform::http::Context& c);
// GET set_single_room_params?room_id=&<key>=<value>...
void SetSingleRoomParams(platform::http::Context& c);
// GET get_rtc_user_defined_params?site_id=: {"data":{key:{"name","value"}}},
// the template's when the site has no rows.
void GetRtcUserDefinedParams(platform::http::Context& c);
// GET set_rtc_user_defined_params?site_id=&<key>=<value>...: rewrites the
// site's whole set from the template, with the values sent for its keys.
void SetRtcUserDefinedParams(platform::http::Context& c);

}  // namespace kelmoadmin::controller::handler::adminapi
