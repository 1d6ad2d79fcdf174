// Console statistics: the live user count of every site and the dispatch log.
// Both read the whole platform and need the platform administrator's bit 8.
#pragma once

#include "platform/http/context.h"

namespace kelmoadmin::controller::handler::adminapi {

// GET /kelmoadmin/cluster/statistic/get_all: "data" {"total_user_count": n,
// "user_count_list": [{"count","name","site_id"}, ...] or null without sites}.
void GetAllStatistic(platform::http::Context& c);
// GET /kelmoadmin/cluster/statistic/query_dispatch_log[?room_id=&box_code=&start_time=&stop_time=&pagesize=&currpage=]:
// the matching rows newest first with "total_number"; paging is read but not
// applied. A failed query answers total 0 without "data".
void QueryDispatchLog(platform::http::Context& c);
// GET /kelmoadmin/cluster/statistic/get_statistic_info and
// /statustic/set_statistic_params: kept for the console's pages; past the
// guard they answer HTTP 200 with an empty body.
void GetStatisticInfo(platform::http::Context& c);
void SetStatisticParams(platform::http::Context& c);

}  // namespace kelmoadmin::controller::handler::adminapi
