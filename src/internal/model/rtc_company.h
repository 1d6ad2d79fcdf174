// Record of the table rtc_company.
// One row per site (tenant). The site number site_id is the tenant identifier used everywhere; the row's id
// is the application id of the customer-specific application API. Written when a site or application is
// created, gets a new name or new keys, or is deleted; read by site lookups, the token and dispatch paths and
// the console.
#pragma once

#include <cstdint>
#include <string>

#include "platform/orm/table.h"

namespace kelmoadmin::model {

// The platform's own site, made at first run: its accounts act on every site,
// the boxes of the open-room listings and the online probe are its boxes.
inline constexpr int64_t kRootSite = 1;

struct RtcCompany {
  int64_t ID = 0;    // row id; the application id of the customer-specific application API
  std::string Name;  // site (company) name; also the name of the site's root department and of its chat group
  std::string Logo;  // logo reference as stored
  std::string Desc;  // description
  // site number; site 1 is the platform's root site made at first run; a new site takes the highest site_id +
  // 1
  int64_t SiteID = 0;
  // the site's access key, written together with the access key of the site's API account
  std::string RoomAccessKey;
  // the site's secret key, written together with the secret key of the site's API account
  std::string RoomSecretKey;
  std::string PcDownloadURI;          // download link of the desktop client
  std::string PcBrowserAppName;       // application name used by the browser client
  std::string IosDownloadURI;         // download link of the iOS client
  std::string AndroidDownloadURI;     // download link of the Android client
  std::string AndroidTvDownloadURI;   // download link of the Android TV client
  std::string ChromeCrxID;            // id of the Chrome extension
  std::string ChromeCrxStoreURI;      // store link of the Chrome extension
  std::string ChromeCrxDownloadURI;   // download link of the Chrome extension
  std::string FirefoxCrxDownloadURI;  // download link of the Firefox extension
  std::string AppScheme;              // URL scheme that opens the mobile app
  int64_t ParentSiteID = 0;           // site_id of the site that created this one (1 for applications)
  // kind of site, given at creation: 2 for applications of the customer-specific application API; the values
  // 0, 2, 3 and 4 are in use, and the console's box choice treats 0 and 3 as sites with boxes of their own
  int64_t SiteType = 0;
  int64_t LicenceNum = 0;          // tenant quota value, stored and returned
  int64_t MaxVideoNum = 0;         // tenant quota value, stored and returned
  std::string MaxVideoResolution;  // tenant quota value, stored and returned
  int64_t ExpireTime = 0;          // tenant quota value, stored and returned
  int64_t AddUserNum = 0;          // tenant quota value, stored and returned

  static const platform::orm::Table<RtcCompany>& Table();
};

}  // namespace kelmoadmin::model
