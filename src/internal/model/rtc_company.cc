/*
 * Holds the column mapping of the site record, from identity and keys through client download
 * links to parent site, kind and quotas. The mapping is made on the first call and then shared, so
 * callers work with one constant object. Names appear up to three times per entry, as member,
 * column and JSON key, and a rename must keep the ones that outside readers depend on.
 */
#include "internal/model/rtc_company.h"

namespace kelmoadmin::model {

// Initialisation of a function-local static is thread-safe in C++, so request threads may make the
// first call at the same time.
const platform::orm::Table<RtcCompany>& RtcCompany::Table() {
  using namespace platform::orm;
  using R = RtcCompany;
  // desc is a reserved word in SQL, so its column name carries its own quotes and the kQuoted
  // flag, while the JSON key stays plain. site_id is unique because new numbers are taken as
  // highest + 1: if two creations both see 7 and both try 8, the second insert fails instead of
  // sharing a tenant number.
  static const platform::orm::Table<R> table(
      "rtc_company",
      {
          Col(&R::ID, "ID", "id", "", "-", kPrimaryKey | kNotNull | kAutoIncrement),
          Col(&R::Name, "Name", "name", "varchar(100)", "name"),
          Col(&R::Logo, "Logo", "logo", "varchar(100)", "logo"),
          Col(&R::Desc, "Desc", "\"desc\"", "varchar(200)", "desc", kQuoted),
          Col(&R::SiteID, "SiteID", "site_id", "int(4)", "site_id", kUnique),
          Col(&R::RoomAccessKey, "RoomAccessKey", "room_access_key", "varchar(40)", "room_access_key"),
          Col(&R::RoomSecretKey, "RoomSecretKey", "room_secret_key", "varchar(40)", "room_secret_key"),
          Col(&R::PcDownloadURI, "PcDownloadURI", "pc_download_uri", "varchar(100)", "pc_download_uri"),
          Col(&R::PcBrowserAppName, "PcBrowserAppName", "pc_browser_app_name", "varchar(100)", "pc_browser_app_name"),
          Col(&R::IosDownloadURI, "IosDownloadURI", "ios_download_uri", "varchar(100)", "ios_download_uri"),
          Col(&R::AndroidDownloadURI, "AndroidDownloadURI", "android_download_uri", "varchar(100)",
              "android_download_uri"),
          Col(&R::AndroidTvDownloadURI, "AndroidTvDownloadURI", "android_tv_download_uri", "varchar(100)",
              "android_tv_download_uri"),
          Col(&R::ChromeCrxID, "ChromeCrxID", "chrome_crx_id", "varchar(100)", "chrome_crx_id"),
          Col(&R::ChromeCrxStoreURI, "ChromeCrxStoreURI", "chrome_crx_store_uri", "varchar(100)",
              "chrome_crx_store_uri"),
          Col(&R::ChromeCrxDownloadURI, "ChromeCrxDownloadURI", "chrome_crx_download_uri", "varchar(100)",
              "chrome_crx_download_uri"),
          Col(&R::FirefoxCrxDownloadURI, "FirefoxCrxDownloadURI", "firefox_crx_download_uri", "varchar(100)",
              "firefox_crx_download_uri"),
          Col(&R::AppScheme, "AppScheme", "app_scheme", "varchar(100)", "app_scheme"),
          Col(&R::ParentSiteID, "ParentSiteID", "parent_site_id", "int(4)", "parent_site_id"),
          Col(&R::SiteType, "SiteType", "site_type", "int(100)", "site_type"),
          Col(&R::LicenceNum, "LicenceNum", "licence_num", "int(4)", "licence_num"),
          Col(&R::MaxVideoNum, "MaxVideoNum", "max_video_num", "int(4)", "max_video_num"),
          Col(&R::MaxVideoResolution, "MaxVideoResolution", "max_video_resolution", "varchar(50)",
              "max_video_resolution"),
          Col(&R::ExpireTime, "ExpireTime", "expire_time", "bigint(11)", "expire_time"),
          Col(&R::AddUserNum, "AddUserNum", "add_user_num", "int(4)", "add_user_num"),
      });
  return table;
}

}  // namespace kelmoadmin::model
