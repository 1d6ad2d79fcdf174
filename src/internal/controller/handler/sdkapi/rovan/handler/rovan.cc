#include "internal/controller/handler/sdkapi/rovan/handler/rovan.h"

#include <algorithm>

#include "config/config.h"
#include "internal/controller/handler/sdkapi/request.h"

namespace kelmoadmin::controller::handler::sdkapi::rovan::handler {

bool RequireAppCaller(platform::http::Context& c) {
  const Caller caller = CallerOf(c);
  const auto& sites = config::Conf.AppApiSites;
  // Only the platform's operators hold the account key of such a site: a
  // login token of one was handed to a user of the site by the client login.
  if (caller.ok() && caller.scope == TokenScope::kAccount &&
      std::find(sites.begin(), sites.end(), caller.site_id) != sites.end()) {
    return true;
  }
  Respond(c, Errcode, sdk::kAccessTokenInvalid);
  return false;
}

bool IsAppSite(const model::RtcCompany& company) {
  return company.ID != 0 && company.SiteType == kAppSiteType && company.ParentSiteID == kAppParentSite;
}

Flat AppAnswer(std::int64_t code) {
  Flat f;
  f.Set("code", code);
  f.Set("message", boost::json::string(code == kAppSuccess ? std::string_view("success") : Errcode.GetErrorMsg(code)));
  return f;
}

std::vector<std::string> AppIdList(std::string_view text) {
  std::vector<std::string> ids;
  if (text.size() < 2) return ids;
  std::string_view inner = text.substr(1, text.size() - 2);
  for (;;) {
    const std::size_t comma = inner.find(',');
    ids.emplace_back(inner.substr(0, comma));
    if (comma == std::string_view::npos) break;
    inner.remove_prefix(comma + 1);
  }
  return ids;
}

}  // namespace kelmoadmin::controller::handler::sdkapi::rovan::handler
