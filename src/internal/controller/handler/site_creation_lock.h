// The site-creation lock: one lock of the whole service.
//
// A new site takes the highest site_id of rtc_company plus one, so two
// creations running at once would pick the same id, and the rows a meeting
// site writes before its company row would land under the other site's id.
// Every handler that creates a site (the console's site creation and the
// application API's app creation) takes this lock before its existence
// checks and holds it until its company row is inserted:
//
//   auto lock = LockSiteCreation();
//   ... name / e-mail / key checks, GetMaxSiteId + 1, the inserts ...
//   CreateNewCompany(company);
//   lock.unlock();   // or let it go out of scope
//
// It serialises the creations of this process only; several instances of the
// service against one database still rely on the unique site_id of
// rtc_company, which refuses the second company row.
#pragma once

#include <mutex>

namespace kelmoadmin::controller::handler {

// Blocks until no other site creation of this process runs.
[[nodiscard]] std::unique_lock<std::mutex> LockSiteCreation();

}  // namespace kelmoadmin::controller::handler
