#include "internal/controller/handler/adminapi/site.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "internal/controller/handler/adminapi/adminapi.h"
#include "internal/controller/handler/answer.h"
#include "internal/controller/handler/console_guard.h"
#include "internal/controller/handler/request_params.h"
#include "internal/controller/handler/token.h"
#include "internal/dao/app_dao.h"
#include "internal/dao/helpers.h"
#include "internal/dao/room_dao.h"
#include "internal/dao/user_dao.h"
#include "platform/http/binding.h"
#include "platform/orm/record_json.h"

namespace kelmoadmin::controller::handler::adminapi {

namespace {

// A child site as the site list shows it: `admin` is the site's active user
// with the highest role value, `account` its first account (either may be
// missing).
boost::json::object SiteEntry(const model::RtcCompany& company, const model::RtcUser* admin,
                              const model::RtcAccount* account) {
  boost::json::object e;
  e["id"] = company.ID;
  e["name"] = company.Name;
  e["site_id"] = company.SiteID;
  e["parent_site_id"] = company.ParentSiteID;
  e["site_type"] = company.SiteType;
  e["licence_num"] = company.LicenceNum;
  e["max_video_num"] = company.MaxVideoNum;
  e["add_user_num"] = company.AddUserNum;
  e["max_video_resolution"] = company.MaxVideoResolution;
  e["expire_time"] = company.ExpireTime;

  boost::json::object admin_info;
  if (admin != nullptr) {
    admin_info["name"] = admin->Name;
    admin_info["email"] = admin->Email;
  }
  e["adminInfo"] = std::move(admin_info);

  e["status"] = 0;
  if (account != nullptr) {
    e["status"] = account->Status;
    e["room_access_key"] = account->AccessKey;
    e["room_secret_key"] = account->SecretKey;
  }
  return e;
}

// The first row of each site in `rows`, which come grouped by site.
template <class R>
std::map<std::int64_t, const R*> FirstOfEachSite(const Result<std::vector<R>>& rows) {
  std::map<std::int64_t, const R*> out;
  if (rows.ok())
    for (const R& r : rows.value()) out.emplace(r.SiteID, &r);
  return out;
}

template <class R>
const R* Find(const std::map<std::int64_t, const R*>& of, std::int64_t site) {
  auto it = of.find(site);
  return it == of.end() ? nullptr : it->second;
}

// The company row named by "company_id", or nothing with 11401 answered.
std::optional<model::RtcCompany> CompanyOf(platform::http::Context& c, const std::string& company_id) {
  auto company = dao::AppDao{}.GetCompanyWithId(company_id);
  if (!company.ok() || company->ID == 0) {
    Respond(c, Errcode, kelmo::kNoSuchCompanyId);
    return std::nullopt;
  }
  return std::move(company.value());
}

}  // namespace

void GetSite(platform::http::Context& c) {
  auto admin = ConsoleGuard(c);
  if (!admin) return;
  auto p = RequiredParams(c, {"site_id", "site_type"});
  if (!p) return;
  const std::string& site = (*p)["site_id"];
  if (!GuardSite(c, *admin, DecimalOrZero(site))) return;
  boost::json::array list;
  if (auto rows = dao::AppDao{}.GetRtcCompanyWithSiteType(site, (*p)["site_type"]); rows.ok()) {
    // Two reads for the whole list, whatever its length.
    std::vector<std::int64_t> sites;
    for (const model::RtcCompany& company : rows.value()) sites.push_back(company.SiteID);
    std::sort(sites.begin(), sites.end());
    sites.erase(std::unique(sites.begin(), sites.end()), sites.end());
    const auto users = dao::UserDao{}.GetActiveUsersBySiteIds(sites);
    const auto accounts = dao::AppDao{}.GetRtcAccountsWithSiteIds(sites);
    const auto admin_of = FirstOfEachSite(users);
    const auto account_of = FirstOfEachSite(accounts);
    for (const model::RtcCompany& company : rows.value())
      list.push_back(SiteEntry(company, Find(admin_of, company.SiteID), Find(account_of, company.SiteID)));
  }
  RespondData(c, Errcode, kSuccess, boost::json::value(std::move(list)));
}

void StopSite(platform::http::Context& c) {
  auto admin = ConsoleGuard(c);
  if (!admin || !GuardPlatformAdmin(c, *admin)) return;
  auto p = RequiredParams(c, {"company_id", "status"});
  if (!p) return;
  // The status is stored as given; a text the tinyint column cannot hold
  // would otherwise fail late or be stored as another value.
  const std::string& status = (*p)["status"];
  const std::optional<std::int64_t> value = platform::http::ParseDecimalInt(status, -128, 127);
  if (!value) return Respond(c, Errcode, kelmo::kArgsRequired);
  auto company = CompanyOf(c, (*p)["company_id"]);
  if (!company) return;
  if (!dao::AppDao{}.UpdateAccountStatus(status, std::to_string(company->SiteID)).ok()) {
    return Respond(c, Errcode, kelmo::kMysqlFailed);
  }
  // A stopped site's tokens act on nothing: they go now (its callers get new
  // ones once it is started again), after its accounts are stopped, so that
  // none is issued behind it; a repeated stop ends what a failure here left.
  if (*value != 1 && !RemoveSiteTokens({company->SiteID}).ok()) return Respond(c, Errcode, kelmo::kRedisSetFailed);
  Respond(c, Errcode, kSuccess);
}

void DeleteSite(platform::http::Context& c) {
  auto admin = ConsoleGuard(c);
  if (!admin || !GuardPlatformAdmin(c, *admin)) return;
  auto p = RequiredParams(c, {"company_id"});
  if (!p) return;
  auto company = CompanyOf(c, (*p)["company_id"]);
  if (!company) return;
  // Site 1 holds the platform administrator; without it the first-run setup
  // would open again to anyone.
  if (company->SiteID == model::kRootSite) return Respond(c, Errcode, kelmo::kNoPermissionToDelete);
  // Every step succeeds again on rows that are already gone or disabled, so
  // a repeated request completes a deletion that stopped half way. The
  // site's tokens go once no account or user of it can be given a new one,
  // and before the company row by which a repeated request finds the site.
  const std::string site = std::to_string(company->SiteID);
  const dao::AppDao apps;
  const dao::UserDao users;
  const bool done = apps.DeleteAccountWithSiteId(site).ok() && users.DisableSiteUsers(site).ok() &&
                    dao::RoomDao{}.DeleteRoomsWithSiteId(site).ok() && users.DeleteDepartBySiteId(site).ok() &&
                    RemoveSiteTokens({company->SiteID}).ok() &&
                    apps.DeleteCompanyWithId(std::to_string(company->ID)).ok();
  Respond(c, Errcode, done ? kSuccess : kelmo::kMysqlFailed);
}

void GetAllSiteInfo(platform::http::Context& c) {
  auto admin = ConsoleGuard(c);
  if (!admin || !GuardPlatformAdmin(c, *admin)) return;
  auto rows = dao::AppDao{}.GetAllCompany();
  if (!rows.ok() || rows->empty()) return Respond(c, Errcode, kSuccess);
  RespondData(c, Errcode, kSuccess, [&](platform::json::Writer& w) { platform::orm::WriteRecords(w, rows.value()); });
}

void GetSiteAuth(platform::http::Context& c) {
  if (!ConsoleGuard(c)) return;
  RespondData(c, Errcode, kSuccess,
              boost::json::value{{"available_auth", boost::json::array{}}, {"site_auth", boost::json::object{}}});
}

void SetSiteAuth(platform::http::Context& c) {
  if (!ConsoleGuard(c)) return;
  Respond(c, Errcode, kSuccess);
}

}  // namespace kelmoadmin::controller::handler::adminapi
