/*
 * Serves a site's version check, branding, browser extension addresses and company settings from
 * its company row and the tables beside it. The client routes take the site as the request names
 * it; the admin routes go through AdminSite, which settles site and role. AdminSite and CompanyOf
 * answer a refusal themselves, so a handler that gets nothing from them must just return.
 * UpdateCompanyInfo is the one write with several steps: it checks all values first, and it writes
 * the company row before the account that copies its keys.
 */
#include "internal/controller/handler/kelmoapi/company.h"

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/string_view.hpp>

#include <boost/json/object.hpp>

#include "internal/controller/handler/access_key.h"
#include "internal/controller/handler/answer.h"
#include "internal/controller/handler/kelmoapi/guards.h"
#include "internal/controller/handler/kelmoapi/kelmoapi.h"
#include "internal/controller/handler/request_params.h"
#include "internal/controller/handler/token.h"
#include "internal/dao/app_dao.h"
#include "internal/dao/helpers.h"
#include "internal/dao/user_dao.h"
#include "log/log.h"
#include "platform/http/binding.h"
#include "platform/orm/column_fit.h"
#include "platform/orm/record_json.h"
#include "platform/orm/schema.h"

namespace kelmoadmin::controller::handler::kelmoapi {

namespace {

// Texts of flat answers (a std::string does not convert to a JSON value by itself).
using Text = boost::json::string_view;

// The company columns an administrator may change from the client.
constexpr std::string_view kEditableKeys[] = {
    "name",
    "logo",
    "desc",
    "pc_download_uri",
    "pc_browser_app_name",
    "ios_download_uri",
    "android_download_uri",
    "android_tv_download_uri",
    "chrome_crx_id",
    "chrome_crx_store_uri",
    "chrome_crx_download_uri",
    "app_scheme",
    "room_access_key",
    "room_secret_key",
};

// Both kinds pass the admin check on the site; kWrite also demands the administrator role.
enum class Access { kRead, kWrite };

// The site an admin handler acts on, and whether its caller holds an
// administrator role.
struct AdminRequest {
  // Rebuilt from the parsed number, so the queries get one spelling and not the parameter as it
  // was sent.
  std::string site;  // decimal text
  bool administrator = false;
};

// "site_id" (required), then the admin check on that site; a write also
// needs an administrator role. Nothing when a refusal was answered.
std::optional<AdminRequest> AdminSite(platform::http::Context& c, Access access) {
  if (!RequireParams(c, {"site_id"})) return std::nullopt;
  auto admin = AdminCheck(c);
  if (!admin) return std::nullopt;
  auto site = DecimalOf(Param(c, "site_id"));
  if (!site) {
    // No session's site is spelt that way.
    Respond(c, Errcode, kelmo::kNoAccessRights);
    return std::nullopt;
  }
  if (!AdminSiteCheck(c, *admin, *site)) return std::nullopt;
  // A read passes without the role, but the role is still reported so that GetCompanyInfo can hold
  // back the keys.
  if (access == Access::kWrite && !RequireAdministrator(c, *admin)) return std::nullopt;
  return AdminRequest{std::to_string(*site), IsAdministrator(*admin)};
}

// The site's company, or nothing after answering `missing` (no row or a
// failed read).
std::optional<model::RtcCompany> CompanyOf(platform::http::Context& c, const std::string& site, std::int64_t missing) {
  auto company = dao::AppDao{}.GetRtcCompanyBySiteId(site);
  if (!company.ok() || company->ID == 0) {
    Respond(c, Errcode, missing);
    return std::nullopt;
  }
  // Handed out as a copy, so a handler may blank or change fields without touching anything
  // stored.
  return *company;
}

// The pointer leads into the given company, which must outlive it. A type without an address
// column, such as "web", gives null.
const std::string* DownloadUri(const model::RtcCompany& company, std::string_view client_type) {
  if (client_type == "pc") return &company.PcDownloadURI;
  if (client_type == "ios") return &company.IosDownloadURI;
  if (client_type == "android") return &company.AndroidDownloadURI;
  if (client_type == "android_tv") return &company.AndroidTvDownloadURI;
  return nullptr;
}

// A missing member or one that is not a string reads as empty text, so callers need no type check
// of their own.
std::string ValueText(const boost::json::object& o, std::string_view key) {
  const boost::json::value* v = o.if_contains(key);
  return v != nullptr && v->is_string() ? std::string(v->get_string()) : std::string();
}

}  // namespace

std::optional<std::array<std::int64_t, 3>> ReadClientVersion(std::string_view text) {
  const size_t v = text.find('v');
  if (v == std::string_view::npos) return std::nullopt;
  std::string_view piece = text.substr(v + 1);
  piece = piece.substr(0, piece.find('v'));
  std::array<std::int64_t, 3> out{0, 0, 0};
  for (size_t i = 0;; ++i) {
    // Reached with i == 3 only when a dot followed the third part, so "v1.2.3" leaves the loop
    // before this test can refuse it.
    if (i == out.size()) return std::nullopt;
    const size_t dot = piece.find('.');
    out[i] = platform::http::ParseDecimalInt(piece.substr(0, dot), std::numeric_limits<std::int64_t>::min(),
                                             std::numeric_limits<std::int64_t>::max())
                 .value_or(0);
    if (dot == std::string_view::npos) break;
    piece.remove_prefix(dot + 1);
  }
  return out;
}

// Arrays compare part by part as numbers, so v2.10.0 is bigger than v2.9.5, which a text
// comparison would get wrong. Equal versions give false, and so does a side that cannot be read.
bool versionBiggerThan(std::string_view a, std::string_view b) {
  auto x = ReadClientVersion(a);
  auto y = ReadClientVersion(b);
  return x && y && *x > *y;
}

void GetVersion(platform::http::Context& c) {
  if (!RequireParams(c, {"self_version", "client_type", "site_id", "app_scheme"})) return;
  const std::string self_version = Param(c, "self_version");
  // An unreadable client version is refused here; otherwise the comparison below would quietly
  // report that no upgrade is needed.
  if (!ReadClientVersion(self_version)) return Respond(c, Errcode, kelmo::kArgsRequired);
  const std::string client_type = Param(c, "client_type");
  const std::string site = Param(c, "site_id");
  auto row = dao::AppDao{}.GetClientVersion(client_type, site);
  if (!row.ok() || row->ID == 0) return Respond(c, Errcode, kelmo::kNoSuchClientType);
  auto company = CompanyOf(c, site, kelmo::kNoSuchSiteId);
  if (!company) return;
  const bool need = versionBiggerThan(row->Version, self_version);
  // The address follows the client type although the answer calls it "apk_download_uri" for each
  // of them; a type without an address gets empty text.
  const std::string* uri = DownloadUri(*company, client_type);
  Flat f;
  // "must_upgrade" depends on "need_upgrade". With a stored v1.3.0 and MustUpgrade 1, a client at
  // v1.2.0 gets true for both, while a client at v1.3.0 gets false for both.
  f.Set("last_version", Text(row->Version))
      .Set("need_upgrade", need)
      .Set("must_upgrade", need && row->MustUpgrade == 1)
      .Set("apk_download_uri", Text(uri ? getStaticUrl(c, *uri) : std::string()))
      .Code(Errcode, kSuccess)
      .Send(c);
}

// Builds the answer in two layers. The rows stored under "all" form the base and must switch the
// feature on through "is_defined"; the rows of the caller's client type are then added, flat for
// "web" and sorted into images and settings for the others.
void GetRtcUserDefinedInfo(platform::http::Context& c) {
  if (!RequireParams(c, {"version", "client_type"})) return;
  // Site 1 serves requests that name no site; a site that was sent but is not a number is refused
  // instead of falling back to it.
  std::int64_t site = 1;
  if (auto sent = GetParam(c, "site_id")) {
    auto id = DecimalOf(*sent);
    if (!id) return Respond(c, Errcode, kelmo::kArgsRequired);
    site = *id;
  }
  const std::string client_type = Param(c, "client_type");
  dao::AppDao apps;
  auto common = apps.GetRtcUserDefinedParams(site, "all");
  if (!common.ok()) return Respond(c, Errcode, kelmo::kNoSiteInformation);
  boost::json::object info;
  for (const model::RtcUserDefinedParams& row : *common) info[row.Key] = row.Value;
  if (info.empty() || DecimalOrZero(ValueText(info, "is_defined")) == 0) {
    return Respond(c, Errcode, kelmo::kNoSiteInformation);
  }
  auto own = apps.GetRtcUserDefinedParams(site, client_type);
  if (!own.ok()) return Respond(c, Errcode, kelmo::kNoSiteInformation);
  boost::json::object settings;
  boost::json::object images;
  for (const model::RtcUserDefinedParams& row : *own) {
    std::string value = getStaticUrl(c, row.Value);
    // For "web" a row replaces a common one with the same key. Other types are sorted by whether
    // the value contains "conf", tested on the stored value and not on what getStaticUrl made of
    // it.
    if (client_type == "web") {
      info[row.Key] = std::move(value);
    } else if (row.Value.find("conf") == std::string::npos) {
      // android_logo is the image "logo".
      const size_t cut = row.Key.find('_');
      // Cuts after the first underscore only: "android_logo" has it at 7 and gives "logo", while
      // "android_start_logo" gives "start_logo".
      images[cut == std::string::npos ? std::string() : row.Key.substr(cut + 1)] = std::move(value);
    } else {
      settings[row.Key] = std::move(value);
    }
  }
  // Both lists are set last and even when empty, so clients can rely on the two keys and a row of
  // the same name cannot take their place.
  info["setting_list"] = std::move(settings);
  info["image_list"] = std::move(images);
  RespondData(c, Errcode, 0, boost::json::value(std::move(info)));
}

void GetChromeExtension(platform::http::Context& c) {
  if (!RequireParams(c, {"site_id"})) return;
  auto company = CompanyOf(c, Param(c, "site_id"), kelmo::kNoSuchSiteId);
  if (!company) return;
  // Only the extension columns leave the row, which also holds the site's key pair.
  RespondData(c, Errcode, 0,
              boost::json::value(boost::json::object{{"chrome_crx_id", company->ChromeCrxID},
                                                     {"chrome_crx_store_uri", company->ChromeCrxStoreURI},
                                                     {"chrome_crx_download_uri", company->ChromeCrxDownloadURI}}));
}

void GetCompanyInfo(platform::http::Context& c) {
  auto request = AdminSite(c, Access::kRead);
  if (!request) return;
  auto company = CompanyOf(c, request->site, kelmo::kNoSuchCompanySite);
  if (!company) return;
  // The keys sign the site's tokens: only its administrators see them.
  if (!request->administrator) {
    // Blanked rather than dropped: the answer keeps both key fields, with empty text for callers
    // without the role.
    company->RoomAccessKey.clear();
    company->RoomSecretKey.clear();
  }
  // "id" and "site_id" are 1 for every company, as clients have always read them.
  Flat f;
  f.Set("ret", 0)
      .Set("id", 1)
      .Set("site_id", 1)
      .Set("name", Text(company->Name))
      .Set("logo", Text(company->Logo))
      .Set("pc_download_uri", Text(company->PcDownloadURI))
      .Set("pc_browser_app_name", Text(company->PcBrowserAppName))
      .Set("ios_download_uri", Text(company->IosDownloadURI))
      .Set("android_download_uri", Text(company->AndroidDownloadURI))
      .Set("android_tv_download_uri", Text(company->AndroidTvDownloadURI))
      .Set("chrome_crx_id", Text(company->ChromeCrxID))
      .Set("chrome_crx_store_uri", Text(company->ChromeCrxStoreURI))
      .Set("chrome_crx_download_uri", Text(company->ChromeCrxDownloadURI))
      .Set("app_scheme", Text(company->AppScheme))
      .Set("room_access_key", Text(company->RoomAccessKey))
      .Set("room_secret_key", Text(company->RoomSecretKey))
      .Send(c);
}

// Works in a fixed order: gather and check the values, write the company columns, rename the root
// department, replace the account, end the old tokens. Each later step builds on the earlier ones,
// and a failure in a later step does not undo what is already written.
void UpdateCompanyInfo(platform::http::Context& c) {
  auto request = AdminSite(c, Access::kWrite);
  if (!request) return;
  const std::string& site = request->site;
  auto company = CompanyOf(c, site, kelmo::kNoSuchSiteId);
  if (!company) return;

  // Every value is checked against each column it goes to (the company row,
  // the root department, the site's account) before the first write: the
  // writes share no transaction, and a company row whose keys the account
  // could not take would lock every log-in of the site out.
  const platform::orm::Schema& columns = platform::orm::SchemaOf<model::RtcCompany>();
  std::vector<std::pair<std::string_view, std::string>> sent;
  // A trial copy that shows how the row would look after the update. It serves the checks and is
  // never saved; the writes below use the values in sent.
  model::RtcCompany changed = *company;
  for (std::string_view key : kEditableKeys) {
    auto value = GetParam(c, key);
    // A parameter that was not sent leaves its column as it is.
    if (!value) continue;
    const int field = columns.FieldForColumn(key);
    if (field >= 0) columns.access(static_cast<size_t>(field)).set_raw(&changed, platform::orm::Datum(*value));
    // The value is moved away here, so the trial copy has to take it first.
    sent.emplace_back(key, std::move(*value));
  }
  auto name = GetParam(c, "name");
  const bool new_access_key = GetParam(c, "room_access_key").has_value();
  // Either key alone replaces the account, because the account holds the pair; only a new access
  // key needs the search for duplicates.
  const bool new_keys = new_access_key || GetParam(c, "room_secret_key").has_value();
  model::RtcDepart root;
  root.Name = name.value_or("");
  model::RtcAccount account;
  account.AccessKey = changed.RoomAccessKey;
  account.SecretKey = changed.RoomSecretKey;
  // The account is checked only when a key was sent, so a change of, say, the logo does not depend
  // on whether the stored pair fits.
  for (const Status& fits : {platform::orm::FitsColumns(changed), platform::orm::FitsColumns(root),
                             new_keys ? platform::orm::FitsColumns(account) : Status(Status::Ok())}) {
    if (!fits.ok()) {
      log::Error("error UpdateCompanyInfo:", fits);
      return Respond(c, Errcode, kelmo::kArgsRequired);
    }
  }
  // The site's own accounts are replaced; another site's may not share the key.
  if (new_access_key) {
    const std::int64_t own = DecimalOrZero(site);
    // The callback marks the accounts that do not count as a clash. When site 3 sends the access
    // key it already has, its own account is passed over and the update goes on.
    Result<bool> taken =
        AccessKeyTaken(changed.RoomAccessKey, [&](const model::RtcAccount& a) { return a.SiteID == own; });
    if (!taken.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
    if (*taken) return Respond(c, Errcode, kelmo::kAccessKeyExists);
  }

  dao::AppDao apps;
  for (const auto& [key, value] : sent) {
    // A failed column is logged by the data access and leaves the others.
    (void)apps.UpdateCompanyInfo(std::string(key), value, site);
  }
  // The company's name is also the name of the root department, so the two are changed together.
  if (name && !dao::UserDao{}.UpdateDepart(*name, site).ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  // Reading the row back matters when only one key was sent or a column write failed: the account
  // then gets what the row really holds, not what the request asked for.
  if (new_keys) {
    // The site's account takes the key pair the company row now holds, so
    // that the log-ins that look the account up through the company's access
    // key keep finding it.
    auto stored = apps.GetRtcCompanyBySiteId(site);
    // The accounts replaced go with the tokens issued on them.
    auto replaced = apps.GetRtcAccountWithSiteId(site);
    // The old accounts are read before the update, since their ids are needed afterwards to end
    // their tokens. The order of the tests also keeps the update from running when either read
    // failed.
    if (!stored.ok() || !replaced.ok() ||
        !apps.UpdateRtcAccount(site, name.value_or(""), stored->RoomAccessKey, stored->RoomSecretKey).ok()) {
      return Respond(c, Errcode, kelmo::kMysqlFailed);
    }
    std::vector<std::int64_t> gone;
    for (const model::RtcAccount& account : replaced.value()) gone.push_back(account.ID);
    // Runs only after the account was replaced, so a failed replacement leaves the tokens alone.
    // An error here means that the new keys are already stored.
    if (!EndAccountTokens(gone).ok()) return Respond(c, Errcode, kelmo::kRedisSetFailed);
  }
  Respond(c, Errcode, kSuccess);
}

void GetCompanyVersion(platform::http::Context& c) {
  auto request = AdminSite(c, Access::kRead);
  if (!request) return;
  auto rows = dao::AppDao{}.GetRtcClientVersionBysiteId(request->site);
  // Only a failed read is an error; a site without version rows still gets a success answer.
  if (!rows.ok()) return Respond(c, Errcode, kelmo::kNoVersionInfo);
  RespondData(c, Errcode, 0, [&](platform::json::Writer& w) { platform::orm::WriteRecords(w, *rows); });
}

// The version is stored as sent, and GetVersion later reads it through ReadClientVersion. It
// therefore needs a form such as "v2.1.0" to prompt an upgrade; text without a 'v' leads to
// "need_upgrade" false.
void SetCompanyVersion(platform::http::Context& c) {
  auto request = AdminSite(c, Access::kWrite);
  if (!request) return;
  if (!dao::AppDao{}
           .UpdateRtcClientVersion(request->site, Param(c, "client_type"), Param(c, "must_upgrade"),
                                   Param(c, "version"))
           .ok()) {
    return Respond(c, Errcode, kelmo::kMysqlFailed);
  }
  Respond(c, Errcode, kSuccess);
}

}  // namespace kelmoadmin::controller::handler::kelmoapi
