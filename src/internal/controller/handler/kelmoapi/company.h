// What a conferencing client learns about its company (the newest client
// version with the upgrade decision, the site's branding, the browser
// extension) and what a company administrator reads and changes from the
// client: the company record with its API keys, and the site's client
// versions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/http/context.h"

namespace kelmoadmin::controller::handler::kelmoapi {

// "/system/get_version": "last_version", "need_upgrade", "must_upgrade" and
// the download address of a client type in a site.
void GetVersion(platform::http::Context& c);
// "/system/get_rtc_user_defined_info": the site's branding for a client type.
void GetRtcUserDefinedInfo(platform::http::Context& c);
// "/user/chrome_get_crx": the site's browser-extension id and addresses.
void GetChromeExtension(platform::http::Context& c);
// "/company/get_info": the company record, for its administrators.
void GetCompanyInfo(platform::http::Context& c);
// "/company/update_info": changes the sent company keys; new API keys replace
// the site's API account, so the two stay in step.
void UpdateCompanyInfo(platform::http::Context& c);
// "/company/get_version": the site's client-version rows.
void GetCompanyVersion(platform::http::Context& c);
// "/company/set_version": the version and upgrade flag of one client type of
// the site.
void SetCompanyVersion(platform::http::Context& c);

// A client version "v<major>.<minor>.<patch>": the text after the first "v"
// (up to a next "v"), up to three dot-separated numbers; a part that is no
// number, or missing, counts as 0. Nothing without a "v" or with more than
// three parts.
std::optional<std::array<std::int64_t, 3>> ReadClientVersion(std::string_view text);
// True when version a is newer than version b; false when either cannot be read.
bool versionBiggerThan(std::string_view a, std::string_view b);

}  // namespace kelmoadmin::controller::handler::kelmoapi
