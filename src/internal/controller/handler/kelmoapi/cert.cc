#include "internal/controller/handler/kelmoapi/cert.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "internal/controller/handler/access_key.h"
#include "internal/controller/handler/answer.h"
#include "internal/controller/handler/console_guard.h"
#include "internal/controller/handler/kelmoapi/guards.h"
#include "internal/controller/handler/kelmoapi/kelmoapi.h"
#include "internal/controller/handler/request_params.h"
#include "internal/controller/handler/token.h"
#include "internal/dao/app_dao.h"
#include "internal/dao/helpers.h"
#include "platform/http/binding.h"
#include "platform/orm/record_json.h"

namespace kelmoadmin::controller::handler::kelmoapi {

namespace {

// Ends the tokens of an account that is disabled or gone, and those of its
// site when it leaves the site without an enabled account (stopped): 0, or
// the code of what failed.
std::int64_t EndTokensOf(const model::RtcAccount& account) {
  if (!EndAccountTokens({account.ID}).ok()) return kelmo::kRedisSetFailed;
  Result<bool> stands = dao::AppDao{}.SiteStands(account.SiteID);
  if (!stands.ok()) return kelmo::kMysqlFailed;
  if (!*stands && !RemoveSiteTokens({account.SiteID}).ok()) return kelmo::kRedisSetFailed;
  return 0;
}

// The account `cert_id` when the user may change it: an unknown account
// (id 0) passes, as a change of it touches nothing. Answers a refusal or a
// failed lookup itself and gives nothing.
std::optional<model::RtcAccount> GuardAccount(platform::http::Context& c, const ConsoleUser& user,
                                              const std::string& cert_id) {
  Result<model::RtcAccount> account = dao::AppDao{}.GetRtcAccountWithId(cert_id);
  if (!account.ok()) {
    Respond(c, Errcode, kelmo::kMysqlFailed);
    return std::nullopt;
  }
  if (account->ID != 0 && !GuardSite(c, user, account->SiteID)) return std::nullopt;
  return std::move(account.value());
}

}  // namespace

void GetSiteCert(platform::http::Context& c) {
  auto admin = ConsoleGuard(c);
  if (!admin) return;
  const std::string site_id = Param(c, "site_id");
  if (site_id.empty()) return Respond(c, Errcode, kelmo::kArgsRequired);
  if (!GuardSite(c, *admin, DecimalOrZero(site_id))) return;
  Result<std::vector<model::RtcAccount>> accounts = dao::AppDao{}.GetRtcAccountWithSiteId(site_id);
  RespondData(c, Errcode, 0, [&](platform::json::Writer& w) {
    if (accounts.ok()) platform::orm::WriteRecords(w, *accounts);
  });
}

void AddCert(platform::http::Context& c) {
  auto admin = ConsoleGuard(c);
  if (!admin) return;
  const std::string site_id = Param(c, "site_id"), access_key = Param(c, "access_key"),
                    secret_key = Param(c, "secret_key");
  if (site_id.empty() || access_key.empty() || secret_key.empty()) return Respond(c, Errcode, kelmo::kArgsRequired);
  if (!GuardSite(c, *admin, DecimalOrZero(site_id))) return;
  const dao::AppDao app;
  Result<model::RtcAccount> same_keys = app.CheckAccountAccessKeyExists(access_key, secret_key, site_id);
  if (!same_keys.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  if (same_keys->ID != 0) return Respond(c, Errcode, kelmo::kAccessKeyExists);
  // Nor may it hold a key any other account holds, of this site or another.
  Result<bool> taken = AccessKeyTaken(access_key);
  if (!taken.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  if (*taken) return Respond(c, Errcode, kelmo::kAccessKeyExists);
  const std::string name = Param(c, "name");
  Result<model::RtcAccount> same_name = app.CheckAccountNameExists(name, site_id);
  if (!same_name.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  if (same_name->ID != 0) return Respond(c, Errcode, kelmo::kNameExists);

  model::RtcAccount account;
  account.Name = name;
  account.Password = Param(c, "password");
  account.AccessKey = access_key;
  account.SecretKey = secret_key;
  account.CreateTime = dao::NowLocalText();
  account.SiteID = DecimalOrZero(site_id);
  account.Status = 1;
  account.ClusterType = 2;
  account.CustomerLicence = 100;
  Status st = app.CreateRtcAccount(account);
  Respond(c, Errcode, st.ok() ? 0 : kelmo::kMysqlFailed);
}

void UpdateSiteCert(platform::http::Context& c) {
  auto admin = ConsoleGuard(c);
  if (!admin) return;
  const std::string cert_id = Param(c, "cert_id");
  const std::string access_key = Param(c, "access_key"), secret_key = Param(c, "secret_key");
  // An empty secret key would make every token of the account computable by anyone.
  if (cert_id.empty() || access_key.empty() || secret_key.empty()) return Respond(c, Errcode, kelmo::kArgsRequired);
  std::optional<model::RtcAccount> account = GuardAccount(c, *admin, cert_id);
  if (!account) return;
  // The account may keep its own key, and take none another account holds.
  const std::int64_t id = DecimalOrZero(cert_id);
  Result<bool> taken = AccessKeyTaken(access_key, [&](const model::RtcAccount& a) { return a.ID == id; });
  if (!taken.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  if (*taken) return Respond(c, Errcode, kelmo::kAccessKeyExists);

  // The site's first account (its smallest id) carries the site's room key pair.
  const dao::AppDao app;
  bool first = false;
  if (account->ID != 0) {
    Result<std::vector<model::RtcAccount>> site_accounts = app.GetRtcAccountWithSiteId(std::to_string(account->SiteID));
    if (!site_accounts.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
    auto smallest = std::min_element(site_accounts->begin(), site_accounts->end(),
                                     [](const auto& a, const auto& b) { return a.ID < b.ID; });
    first = smallest != site_accounts->end() && smallest->ID == id;
  }
  if (!app.UpdateRtcAccountInfo(Param(c, "name"), Param(c, "password"), access_key, secret_key, cert_id).ok())
    return Respond(c, Errcode, kelmo::kMysqlFailed);
  if (first && !app.UpdateCompanyAccountInfo(access_key, secret_key, std::to_string(account->SiteID)).ok())
    return Respond(c, Errcode, kelmo::kMysqlFailed);
  // New keys end the tokens issued with the old ones.
  if (account->ID != 0 && (account->AccessKey != access_key || account->SecretKey != secret_key) &&
      !EndAccountTokens({account->ID}).ok())
    return Respond(c, Errcode, kelmo::kRedisSetFailed);
  Respond(c, Errcode, kSuccess);
}

void UpdateCertStatus(platform::http::Context& c) {
  auto admin = ConsoleGuard(c);
  if (!admin) return;
  const std::string site_id = Param(c, "site_id"), cert_id = Param(c, "cert_id");
  if (site_id.empty() || cert_id.empty()) return Respond(c, Errcode, kelmo::kArgsRequired);
  if (!GuardSite(c, *admin, DecimalOrZero(site_id))) return;
  std::optional<model::RtcAccount> account = GuardAccount(c, *admin, cert_id);
  if (!account) return;
  // An empty or absent status is no status: it would read as 0 and disable
  // the account. It must fit the column too (tinyint).
  const std::optional<std::int64_t> status = platform::http::ParseDecimalInt(
      Param(c, "status"), std::numeric_limits<std::int8_t>::min(), std::numeric_limits<std::int8_t>::max());
  if (!status) return Respond(c, Errcode, kelmo::kArgsRequired);
  const dao::AppDao app;
  if (!app.UpdateRtcAccountId(std::to_string(*status), cert_id).ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  // An enabled account's keys become the room key pair of its own site only.
  if (*status == 1 && account->ID != 0 && DecimalOf(site_id) == account->SiteID &&
      !app.UpdateCompanyAccountInfo(account->AccessKey, account->SecretKey, site_id).ok())
    return Respond(c, Errcode, kelmo::kMysqlFailed);
  // A disabled account's tokens act on nothing while it is disabled, nor
  // those of a site it leaves stopped (no account of it enabled).
  if (*status != 1 && account->ID != 0) {
    if (std::int64_t code = EndTokensOf(*account); code != 0) return Respond(c, Errcode, code);
  }
  Respond(c, Errcode, kSuccess);
}

void DeleteCert(platform::http::Context& c) {
  auto admin = ConsoleGuard(c);
  if (!admin) return;
  const std::string cert_id = Param(c, "cert_id");
  if (cert_id.empty()) return Respond(c, Errcode, kelmo::kArgsRequired);
  std::optional<model::RtcAccount> account = GuardAccount(c, *admin, cert_id);
  if (!account) return;
  if (!dao::AppDao{}.DeleteCert(cert_id).ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  // The tokens of the account go with it.
  if (account->ID != 0) {
    if (std::int64_t code = EndTokensOf(*account); code != 0) return Respond(c, Errcode, code);
  }
  Respond(c, Errcode, 0);
}

}  // namespace kelmoadmin::controller::handler::kelmoapi
