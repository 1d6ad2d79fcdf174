// Console handlers of sites (tenants): listing, stopping and deleting them,
// creating meeting and SDK sites below a site, and changing them.
//
// Every handler starts with the console guard. A user without the platform
// administrator's bit 8 lists, creates below and changes only its own site and
// that site's child sites; listing every site, stopping and deleting need bit 8.
#pragma once

#include "platform/http/context.h"

namespace kelmoadmin::controller::handler::adminapi {

// GET /kelmoadmin/cluster/site/get?site_id=&site_type=: the child sites of a
// site with that type, each with its administrator ("adminInfo") and the
// status and keys of its first API account.
void GetSite(platform::http::Context& c);
// GET /kelmoadmin/cluster/site/stop_site?company_id=&status=: the status of
// every API account of the site (1 enabled; anything else stops the site).
void StopSite(platform::http::Context& c);
// GET /kelmoadmin/cluster/site/del_site?company_id=: deletes the site's
// accounts, rooms, departments and company row, disables its users
// (UserDao::DisableSiteUsers) and removes its tokens from Redis
// (RemoveSiteTokens, before the company row; a Redis failure answers 10007
// as a failed step does). The root site 1 is never deleted (10402).
void DeleteSite(platform::http::Context& c);
// GET /kelmoadmin/cluster/site/get_all_site_info: every company row ("data"
// only when there is one).
void GetAllSiteInfo(platform::http::Context& c);
// GET /kelmoadmin/cluster/site/get_site_auth and set_site_auth: the per-site
// page whitelist is kept outside this service; these answer fixed success.
void GetSiteAuth(platform::http::Context& c);
void SetSiteAuth(platform::http::Context& c);

// GET /kelmoadmin/cluster/site/add_meeting_site, /site/add: a site with its
// root department, its administrator (role 16, or 2 for /site/add), the
// administrator's room, its API account, its company row and a copy of the
// parent's room parameters. The new site id is not answered.
void AddMeetingSite(platform::http::Context& c);
void AddSite(platform::http::Context& c);
// GET /kelmoadmin/cluster/site/add_sdk_site: a site with only its company row
// and API account.
void AddSdkSite(platform::http::Context& c);

// GET /kelmoadmin/cluster/site/update_site, /site/update_sdk_site: a new name
// and new keys for the site and every account of it.
void UpdateSite(platform::http::Context& c);
void UpdateSdkSite(platform::http::Context& c);
// GET /kelmoadmin/cluster/site/update_meeting_site: name and quota columns of a
// company row, and optionally a new password of the site's user with
// "admin_email". Changing the quotas of one's own site needs bit 8 (10302).
void UpdateMeetingSite(platform::http::Context& c);

}  // namespace kelmoadmin::controller::handler::adminapi
