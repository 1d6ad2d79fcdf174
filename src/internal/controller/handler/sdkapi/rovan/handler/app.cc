#include "internal/controller/handler/sdkapi/rovan/handler/app.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/util.h"
#include "internal/controller/handler/request_params.h"
#include "internal/controller/handler/sdkapi/app_token.h"
#include "internal/controller/handler/sdkapi/rovan/handler/rovan.h"
#include "internal/controller/handler/site_creation_lock.h"
#include "internal/controller/handler/token.h"
#include "internal/dao/app_dao.h"
#include "internal/dao/helpers.h"
#include "log/log.h"
#include "platform/orm/column_fit.h"

namespace kelmoadmin::controller::handler::sdkapi::rovan::handler {

namespace {

// The app rows among the company rows of the ids; nothing when the lookup
// failed (logged by the data access).
std::vector<model::RtcCompany> FindApps(const std::vector<std::string>& ids) {
  auto rows = dao::AppDao{}.GetCompanysWithIds(ids);
  std::vector<model::RtcCompany> apps;
  if (!rows.ok()) return apps;
  for (auto& row : *rows)
    if (IsAppSite(row)) apps.push_back(std::move(row));
  return apps;
}

// The apps named by "appIds" of a caller of the API; nothing when the
// refusal has been answered.
std::optional<std::vector<model::RtcCompany>> ListedApps(platform::http::Context& c) {
  if (!RequireAppCaller(c)) return std::nullopt;
  const std::string app_ids = Param(c, "appIds");
  if (app_ids.empty()) {
    AppAnswer(sdk::kParamsRequired).Send(c);
    return std::nullopt;
  }
  std::vector<model::RtcCompany> apps = FindApps(AppIdList(app_ids));
  if (apps.empty()) {
    Respond(c, Errcode, sdk::kNoSuchCompanyId);
    return std::nullopt;
  }
  return apps;
}

void SetAppsStatus(platform::http::Context& c, const char* status) {
  const auto apps = ListedApps(c);
  if (!apps) return;
  std::vector<std::string> sites;
  for (const auto& app : *apps) sites.push_back(std::to_string(app.SiteID));
  if (!dao::AppDao{}.UpdateAccountsStatus(status, sites).ok()) return Respond(c, Errcode, sdk::kMysqlError);
  // A stopped app's tokens act on nothing: they go once its accounts are
  // stopped, so that none is issued behind it.
  if (std::string_view(status) != "1") {
    std::vector<std::int64_t> site_ids;
    for (const auto& app : *apps) site_ids.push_back(app.SiteID);
    if (!RemoveSiteTokens(site_ids).ok()) return Respond(c, Errcode, sdk::kRedisError);
  }
  AppAnswer(kAppSuccess).Send(c);
}

// Whether a company already has the name. A failed lookup counts as a free
// name: the insert or update that follows meets the same database.
bool NameTaken(const std::string& name, const dao::AppDao& apps = {}) {
  auto same = apps.GetCompanyWithName(name);
  return same.ok() && same->ID != 0;
}

}  // namespace

void GetToken(platform::http::Context& c) {
  const std::string access_key = Param(c, "accessKey");
  const std::string secret_key = Param(c, "secretKey");
  if (access_key.empty() || secret_key.empty()) return AppAnswer(sdk::kParamsRequired).Send(c);

  const KeyTrade trade = TradeKeys(access_key, secret_key);
  switch (trade.outcome) {
    case KeyTrade::kIssued:
      return AppAnswer(kAppSuccess).Set("token", boost::json::string(trade.token)).Send(c);
    case KeyTrade::kLookupFailed:
      return Respond(c, Errcode, sdk::kAuthenticateFailed);
    case KeyTrade::kRefused:
      return AppAnswer(sdk::kAuthenticateFailed).Send(c);
    case KeyTrade::kRedisFailed:
      return AppAnswer(sdk::kRedisError).Send(c);
  }
}

void CreateApp(platform::http::Context& c) {
  if (!RequireAppCaller(c)) return;
  const std::string name = Param(c, "appName");
  if (name.empty()) return AppAnswer(sdk::kParamsRequired).Send(c);

  // From the name check until both rows are in no other site is created, on
  // any instance of the service, so the site id chosen here stays free.
  auto lock = LockSiteCreation();
  if (!lock.ok()) return AppAnswer(sdk::kMysqlError).Send(c);
  const dao::AppDao apps{lock->session()};
  if (NameTaken(name, apps)) return AppAnswer(sdk::kMysqlError).Send(c);
  // Apps are children of the root site, which must stand.
  Result<bool> parent_stands = ParentMayHaveChild(*lock, kAppParentSite);
  if (!parent_stands.ok()) return AppAnswer(sdk::kMysqlError).Send(c);
  if (!*parent_stands) return Respond(c, Errcode, sdk::kNoSuchCompanyId);
  // Never an id given before; a failed read must not make the new app site 1,
  // the platform's own.
  Result<int64_t> site = NewSiteId(*lock);
  if (!site.ok()) return AppAnswer(sdk::kMysqlError).Send(c);

  model::RtcCompany company;
  company.Name = name;
  company.SiteID = *site;
  company.RoomAccessKey = common::GetUUID();
  company.RoomSecretKey = common::GetUUID();
  company.ParentSiteID = kAppParentSite;
  company.SiteType = kAppSiteType;
  model::RtcAccount account;
  account.Name = name;
  account.AccessKey = company.RoomAccessKey;
  account.SecretKey = company.RoomSecretKey;
  account.CreateTime = dao::NowLocalText();
  account.SiteID = company.SiteID;
  account.Status = 1;
  // Both rows against their columns before the first write: a name that fits
  // the company and not the account must not leave a company row behind.
  for (const Status& fits : {platform::orm::FitsColumns(company), platform::orm::FitsColumns(account)}) {
    if (!fits.ok()) {
      log::Error("error CreateApp:", fits);
      return AppAnswer(sdk::kMysqlError).Send(c);
    }
  }

  // Both rows or neither: the app cannot be used without its account.
  int64_t app_id = 0;
  const int64_t code = WriteNewSite(*lock, *site, kAppSuccess, sdk::kMysqlError, [&](platform::orm::Tx& tx) -> int64_t {
    const dao::AppDao written{tx};
    Result<int64_t> id = written.CreateNewCompanyAndReTurnID(company);
    if (!id.ok() || !written.CreateNewAccount(account).ok()) return sdk::kMysqlError;
    app_id = *id;
    return kAppSuccess;
  });
  if (code != kAppSuccess) return AppAnswer(code).Send(c);
  lock->Release();

  Flat answer;
  answer.Set("code", kAppSuccess)
      .Set("appId", boost::json::string(std::to_string(app_id)))
      .Set("appAccess", boost::json::string(company.RoomAccessKey))
      .Set("appSecret", boost::json::string(company.RoomSecretKey))
      .Send(c);
}

void UpdateApp(platform::http::Context& c) {
  if (!RequireAppCaller(c)) return;
  // The id is always read from the query, also of a POST.
  const std::string app_id = c.Query("appId");
  const std::string name = Param(c, "appName");
  if (app_id.empty() || name.empty()) return AppAnswer(sdk::kParamsRequired).Send(c);
  if (NameTaken(name)) return AppAnswer(sdk::kMysqlError).Send(c);

  const dao::AppDao apps;
  model::RtcCompany company;
  company.ID = DecimalOrZero(app_id);
  // Only apps are renamed; an id without a row changes nothing and succeeds.
  auto row = apps.GetCompanyWithId(std::to_string(company.ID));
  if (!row.ok()) return Respond(c, Errcode, sdk::kInternalOrSetError);
  if (row->ID != 0 && !IsAppSite(*row)) return Respond(c, Errcode, sdk::kNoSuchCompanyId);
  company.Name = name;
  if (!apps.UpdateCompanyName(company).ok()) return Respond(c, Errcode, sdk::kInternalOrSetError);
  AppAnswer(kAppSuccess).Send(c);
}

void StartApps(platform::http::Context& c) { SetAppsStatus(c, "1"); }

void StopApps(platform::http::Context& c) { SetAppsStatus(c, "0"); }

void GetApps(platform::http::Context& c) {
  if (!RequireAppCaller(c)) return;
  const std::string app_id = Param(c, "appId");
  const dao::AppDao apps;
  std::vector<model::RtcCompany> list;
  if (!app_id.empty()) {
    auto row = apps.GetCompanyWithId(app_id);
    if (row.ok() && IsAppSite(*row)) list.push_back(std::move(row.value()));
  } else if (auto rows = apps.GetAllCompany(); rows.ok()) {
    for (auto& row : *rows)
      if (IsAppSite(row)) list.push_back(std::move(row));
  }
  AppAnswer(kAppSuccess)
      .SetWriter("data",
                 [&list](platform::json::Writer& w) {
                   w.BeginArray();
                   for (const auto& app : list) {
                     w.BeginObject();
                     w.Key("name");
                     w.String(app.Name);
                     w.Key("appId");
                     w.Int(app.ID);
                     w.Key("accessKey");
                     w.String(app.RoomAccessKey);
                     w.Key("secretKey");
                     w.String(app.RoomSecretKey);
                     w.EndObject();
                   }
                   w.EndArray();
                 })
      .Send(c);
}

void DeleteApp(platform::http::Context& c) {
  const auto apps = ListedApps(c);
  if (!apps) return;
  // Only the rows found as apps go, never another site named in the list.
  std::vector<std::string> sites;
  std::vector<std::int64_t> site_ids;
  std::vector<std::string> ids;
  for (const auto& app : *apps) {
    sites.push_back(std::to_string(app.SiteID));
    site_ids.push_back(app.SiteID);
    ids.push_back(std::to_string(app.ID));
  }
  // The apps' tokens go while their rows still name them, so that a deletion
  // that failed there sweeps again when asked again; their accounts are
  // stopped first, so that no new token is issued behind the sweep.
  const dao::AppDao dao;
  if (!dao.UpdateAccountsStatus("0", sites).ok()) return Respond(c, Errcode, sdk::kMysqlError);
  if (!RemoveSiteTokens(site_ids).ok()) return Respond(c, Errcode, sdk::kRedisError);
  if (!dao.DeleteApp(sites, ids).ok()) return Respond(c, Errcode, sdk::kMysqlError);
  AppAnswer(kAppSuccess).Send(c);
}

}  // namespace kelmoadmin::controller::handler::sdkapi::rovan::handler
