/*
 * Answers the console's statistics requests from the company rows, the per-site user counts and
 * the dispatch log. Every handler passes ConsoleGuard first, which has already written the refusal
 * when it gives no user, so the handler just returns. The two that read data also check for the
 * platform administrator before they touch the database.
 */
#include "internal/controller/handler/adminapi/statistic.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "internal/controller/handler/adminapi/adminapi.h"
#include "internal/controller/handler/answer.h"
#include "internal/controller/handler/console_guard.h"
#include "internal/controller/handler/request_params.h"
#include "internal/controller/handler/user_count.h"
#include "internal/dao/app_dao.h"
#include "platform/orm/record_json.h"

namespace kelmoadmin::controller::handler::adminapi {

void GetAllStatistic(platform::http::Context& c) {
  auto admin = ConsoleGuard(c);
  if (!admin || !GuardPlatformAdmin(c, *admin)) return;
  std::int64_t total = 0;
  boost::json::array list;
  // A failed read of the sites still answers with the success code: the total stays 0 and the list
  // null, just as when there are no sites.
  if (auto sites = dao::AppDao{}.GetAllCompany(); sites.ok()) {
    std::vector<std::int64_t> ids;
    for (const model::RtcCompany& site : sites.value()) ids.push_back(site.SiteID);
    const std::map<std::int64_t, std::int64_t> counts = GetCompaniesUserNum(ids);
    for (const model::RtcCompany& site : sites.value()) {
      // at() throws for an id without an entry, so GetCompaniesUserNum has to return a count for
      // each id it is given, zero included.
      const std::int64_t count = counts.at(site.SiteID);
      total += count;
      list.push_back(boost::json::object{{"site_id", site.SiteID}, {"name", site.Name}, {"count", count}});
    }
  }
  boost::json::object data;
  data["total_user_count"] = total;
  data["user_count_list"] = list.empty() ? boost::json::value(nullptr) : boost::json::value(std::move(list));
  RespondData(c, Errcode, kSuccess, boost::json::value(std::move(data)));
}

void QueryDispatchLog(platform::http::Context& c) {
  auto admin = ConsoleGuard(c);
  if (!admin || !GuardPlatformAdmin(c, *admin)) return;
  std::map<std::string, std::string> conditions;
  for (const char* name : {"room_id", "box_code", "pagesize", "currpage", "start_time", "stop_time"})
    conditions[name] = Param(c, name);
  auto rows = dao::AppDao{}.GetDispatchLog(conditions);
  Flat f;
  if (!rows.ok()) return f.Set("total_number", 0).Code(Errcode, kSuccess).Send(c);
  f.Set("total_number", rows->total);
  // The lambda holds rows by reference and runs only when Send builds the JSON, so rows must still
  // be alive then.
  f.SetWriter("data", [&](platform::json::Writer& w) { platform::orm::WriteRecords(w, rows->list); });
  f.Code(Errcode, kSuccess).Send(c);
}

void GetStatisticInfo(platform::http::Context& c) { (void)ConsoleGuard(c); }

void SetStatisticParams(platform::http::Context& c) { (void)ConsoleGuard(c); }

}  // namespace kelmoadmin::controller::handler::adminapi
