// Data access of sites, accounts, applications, boxes, pins, the dispatch log,
// system values, parameters, enum data, client versions and console menus.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "internal/dao/data_access.h"
#include "internal/dao/paged.h"
#include "internal/model/model.h"

namespace kelmoadmin::dao {

// Stateless: every method runs on the handle the object was made with, by
// default the service's one (internal/dao/data_access.h).
class AppDao : public DataAccess {
 public:
  using DataAccess::DataAccess;

  // --- Values, box configuration, boxes, pins, dispatch log ---
  // The installation value of a key; all zero (empty key) when there is none.
  Result<model::RtcSystemInfo> GetValueWithKey(const std::string& key) const;
  Result<std::vector<model::RtcClusterBoxConfig>> GetBoxConfig(const std::string& boxCode) const;
  // The box's values of the given keys (an empty list matches none).
  Result<std::vector<model::RtcClusterBoxConfig>> GetBoxConfigWithKey(const std::string& boxCode,
                                                                      const std::vector<std::string>& key) const;
  Result<model::RtcClusterBoxConfig> GetBoxConfigByKey(const std::string& boxCode, const std::string& key) const;
  Status DeleteClusterBoxConfig(const std::string& boxCode) const;

  Status CreateClusterBox(const model::RtcClusterBox& clusterBox) const;
  // Sets password, name, tag, desc and online_status of the box with the record's code.
  Status UpdateClusterBox(const model::RtcClusterBox& clusterBox) const;
  Status UpdateClusterBoxPriority(const std::string& boxCode, int64_t priority) const;
  Status UpdateCluseterBoxOnlineStatus(const std::string& code, int64_t status) const;
  Status DeleteClusterBox(const std::string& boxCode) const;
  Result<model::RtcClusterBox> GetClusterBoxByBoxCode(const std::string& boxCode) const;
  // The usable boxes of a site (status 1 and online_status 1).
  Result<std::vector<model::RtcClusterBox>> GetClusterBoxBySiteId(int64_t siteId) const;
  // Every box of a site.
  Result<std::vector<model::RtcClusterBox>> GetClusterBoxWithSiteId(int64_t siteId) const;
  // The boxes the console offers for a site: its own usable boxes for the
  // site types 0 and 3, every box of the parent site otherwise.
  Result<std::vector<model::RtcClusterBox>> GetParentSiteBoxList(int64_t thisSiteId, int64_t parentSiteId,
                                                                 int64_t siteType) const;
  // The box with this code when it has at least one bit of the mask; an
  // empty list otherwise.
  Result<std::vector<model::RtcClusterBox>> GetBoxByCodeAndCapability(const std::string& boxCode,
                                                                      int64_t capability) const;
  // True when the box exists and is online; false otherwise and on a database error.
  bool CheckBoxOnlineStatus(const std::string& boxCode) const;

  Result<model::RtcClusterSiteBox> GetSiteBox(int64_t siteId) const;
  // The site pins of several sites, by site and then in the order of their
  // ids: the first of each site is the one GetSiteBox gives.
  Result<std::vector<model::RtcClusterSiteBox>> GetSiteBoxes(const std::vector<int64_t>& siteIds) const;
  // Pins a box to a site (siteId a decimal text): changes the site's pin, or
  // makes the first one.
  Status UpdateSiteBox(const std::string& siteId, const std::string& boxCode) const;
  Status DeleteSiteBox(const std::string& siteId) const;
  // Removes every site pin to the box (its deletion: a code added again
  // steers no site's meetings).
  Status DeleteSiteBoxWithBoxCode(const std::string& boxCode) const;
  // The pin that steers a room id or device address: the first pin of that
  // key whose site is the site of the room row with that id. A pin of another
  // site (placed before the room was made, or left by a deleted room whose id
  // came back) counts as no pin; a key without a room row (a device address)
  // is steered by its pin whatever the pin's site (kPinOfTheRoomsSite, which
  // RoomDao::GetRtcClusterRoomBoxWithId applies too).
  Result<model::RtcClusterRoomBox> GetClusterRoomBox(const std::string& roomId) const;
  // GetClusterRoomBox of many keys at once, in two statements per chunk of
  // keys: the pin of each key that has one, under the key as given.
  Result<std::map<std::string, model::RtcClusterRoomBox>> GetClusterRoomBoxes(
      const std::vector<std::string>& roomIds) const;
  // Replaces the pins of a room id or device address with one to this box.
  // Both leave the pins that steer nothing (kPinOfTheRoomsSite: another
  // site's room of the id left them) as they are.
  Status InsertClusterRoomBox(const std::string& roomId, const std::string& boxCode, int64_t siteId) const;
  Status DeleteClusterRoomBox(const std::string& roomId) const;
  Status DeleteClusterRoomBoxWithBoxCode(const std::string& boxCode) const;

  // Records a dispatch decision at the current time.
  Status SaveDispatchLog(const std::string& boxCode, const std::string& roomId, int64_t siteId) const;
  // The console's dispatch-log query, newest first: "room_id" and "box_code"
  // match parts of the texts, "start_time" and "stop_time" bound the time;
  // keys with an empty value add no condition. Never cut to a page.
  Result<Paged<model::RtcClusterDispatchLog>> GetDispatchLog(const std::map<std::string, std::string>& params) const;
  // The site whose boxes serve a site: the site itself for site type 4, its
  // parent for type 2; nothing for other types and on a database error.
  std::optional<model::RtcCompany> GetParentSiteInfo(int64_t siteId) const;
  Status AddNewRoomStatistic(const model::RtcClusterSiteRoomStatistic& rs) const;

  // --- Sites, accounts, applications ---
  // Sites (rtc_company).
  Result<std::vector<model::RtcCompany>> GetAllCompany() const;
  Result<model::RtcCompany> GetCompanyWithName(const std::string& name) const;
  Result<model::RtcCompany> GetCompanyWithId(const std::string& id) const;
  Result<model::RtcCompany> GetRtcCompanyBySiteId(const std::string& siteId) const;
  Result<std::vector<model::RtcCompany>> GetRtcCompanyWithSiteType(const std::string& parentSiteId,
                                                                   const std::string& siteType) const;
  // The parent's sites of types 2 and 4 whose name contains `name` (all of
  // them for an empty name; "%" and "_" keep their pattern meaning).
  Result<std::vector<model::RtcCompany>> GetClusterCompanyWithName(const std::string& name, int64_t parentSiteId) const;
  Result<std::vector<model::RtcCompany>> GetCompanysWithIds(const std::vector<std::string>& ids) const;
  // The sites whose parent is the given site.
  Result<std::vector<model::RtcCompany>> GetChildSites(int64_t parentSiteId) const;
  // The highest site id; 0 for none and on a database error.
  int64_t GetMaxSiteId() const;
  // The same, telling a database error (logged) from an empty table: site
  // creation must not take 0 + 1 for a new site when the read failed.
  Result<int64_t> FindMaxSiteId() const;
  // The highest site id that any row still carries: the site and parent of
  // every company row, and the site_id of every table that has one. A new
  // site takes this + 1, so it never inherits the users, boxes, parameters,
  // pins or child sites that a deleted site left behind. 0 for none.
  Result<int64_t> FindHighestSiteIdInUse() const;
  // The highest site id ever given, kept in the rtc_system_info row
  // "max_site_id" so that it outlives the sites and applications that leave
  // no row behind once deleted; 0 before the first creation recorded one.
  Result<int64_t> GetSiteIdMark() const;
  // Records the id of a new site as the highest ever given (run in the
  // creation's transaction, under the site-creation lock).
  Status SetSiteIdMark(int64_t siteId) const;
  Status CreateNewCompany(const model::RtcCompany& company) const;
  // The id the database gave the new row.
  Result<int64_t> CreateNewCompanyAndReTurnID(const model::RtcCompany& company) const;
  // Writes name, keys, licence_num, max_video_resolution, max_video_num,
  // add_user_num and expire_time on the rows with the record's id or site id.
  Status UpdateCompany(const model::RtcCompany& company) const;
  Status UpdateCompanyName(const model::RtcCompany& company) const;
  Status UpdateCompanyAccountInfo(const std::string& accessKey, const std::string& secretKey,
                                  const std::string& siteId) const;
  // Sets one column of the site's row; `k` must be a column of rtc_company,
  // any other name is refused without a statement.
  Status UpdateCompanyInfo(const std::string& k, const std::string& v, const std::string& siteId) const;
  Status DeleteCompanyWithId(const std::string& id) const;

  // Whether the site stands: its company row exists and one of its accounts
  // is enabled. A deleted site has no company row; a stopped site's
  // accounts are all stopped.
  Result<bool> SiteStands(int64_t siteId) const;
  // Whether the holder of a token still stands: the site's company row
  // exists (a deleted site or app has none), one of its accounts is enabled
  // (a stopped site has none) and, when userId is given, that user is an
  // active user of the site. One statement, by the company's unique site_id,
  // the accounts' site_id and the user's primary key.
  Result<bool> TokenHolderStands(int64_t siteId, std::optional<int64_t> userId) const;

  // Accounts (rtc_account).
  // The enabled account whose access key the site's row names.
  Result<model::RtcAccount> GetSiteAccount(int64_t siteId) const;
  // The enabled account of an access key; all zero when there is none.
  Result<model::RtcAccount> GetKeyWithInfo(const std::string& access_key) const;
  Result<model::RtcAccount> GetKeyByteSiteId(int64_t siteId) const;
  Result<std::vector<model::RtcAccount>> GetRtcAccountWithSiteId(const std::string& siteId) const;
  // The accounts of several sites, by site and then in the order of their ids.
  Result<std::vector<model::RtcAccount>> GetRtcAccountsWithSiteIds(const std::vector<int64_t>& siteIds) const;
  // Every account with this access key, whatever its status or site.
  Result<std::vector<model::RtcAccount>> GetAccountsWithAccessKey(const std::string& accessKey) const;
  Result<model::RtcAccount> GetRtcAccountWithId(const std::string& certId) const;
  Result<model::RtcAccount> CheckAccountAccessKeyExists(const std::string& accessKey, const std::string& secretKey,
                                                        const std::string& siteId) const;
  Result<model::RtcAccount> CheckAccountNameExists(const std::string& name, const std::string& siteId) const;
  Status CreateNewAccount(const model::RtcAccount& account) const;
  Status CreateRtcAccount(const model::RtcAccount& accout) const;
  Status UpdateRtcAccountId(const std::string& status, const std::string& certId) const;
  Status UpdateRtcAccountInfo(const std::string& name, const std::string& password, const std::string& accessKey,
                              const std::string& secretKey, const std::string& certId) const;
  // New keys on every account of the site.
  Status UpdateAccountKey(const std::string& accessKey, const std::string& secretKey, const std::string& siteId) const;
  Status UpdateAccountStatus(const std::string& status, const std::string& siteId) const;
  Status UpdateAccountsStatus(const std::string& status, const std::vector<std::string>& siteIds) const;
  Status DeleteCert(const std::string& certId) const;
  Status DeleteAccountWithSiteId(const std::string& siteId) const;
  // In one transaction: replaces every account of the site with one enabled
  // account with these keys, named by the "initAccountName" setting (the
  // `name` argument is not stored).
  Status UpdateRtcAccount(const std::string& siteId, const std::string& name, const std::string& accessKey,
                          const std::string& secretKey) const;

  // Applications of the application API.
  // Every box of the site that serves the application (its parent site, 1 when it names none).
  Result<std::vector<model::RtcClusterBox>> GetBoxCodeByAppId(const std::string& appId) const;
  // The box a room of the application is pinned to; all zero without a pin.
  Result<model::RtcClusterBox> GetBoxCodeByRoomId(const std::string& roomId, const std::string& appId) const;
  // In one transaction: deletes the accounts of the sites and the site rows of the applications.
  Status DeleteApp(const std::vector<std::string>& siteIds, const std::vector<std::string>& appIds) const;

  // --- Parameters, enum data, client versions, statistics settings, extension services ---

  // The site's user-defined parameters; with a client type only those of that type.
  Result<std::vector<model::RtcUserDefinedParams>> GetRtcUserDefinedParams(int64_t siteId,
                                                                           const std::string& clientType) const;
  Result<std::vector<model::RtcUserDefinedParams>> GetUserDefinedParamsBySiteId(const std::string& siteId) const;
  // Stores one row for the site per row of site 0: the value `params` gives
  // for that key, else the value of site 0. Rows of the site whose key has no
  // row in site 0 stay; keys of `params` without such a row are ignored.
  Status SetRtcUserDefinedParams(const std::string& siteId, const std::map<std::string, std::string>& params) const;

  Result<std::vector<model::RtcEnumData>> GetRtcEnumData() const;
  // The options of the group "invite_type".
  Result<std::vector<model::RtcEnumData>> GetRtcEnumDataByGroup() const;
  Result<std::vector<model::RtcEnumData>> GetEnumData(const std::string& group) const;

  Result<model::RtcClientVersion> GetClientVersion(const std::string& clientType, const std::string& siteId) const;
  Result<std::vector<model::RtcClientVersion>> GetRtcClientVersionBysiteId(const std::string& siteId) const;
  // Changes the row of that client type in that site only; inserts nothing.
  Status UpdateRtcClientVersion(const std::string& siteId, const std::string& clientType,
                                const std::string& mustUpgrade, const std::string& version) const;

  Result<std::vector<model::RtcStatisticConfig>> GetStatisticConfig() const;
  // Logs nothing on a database error.
  Result<model::RtcExtensionService> GetExtensionServiceInfo(const std::string& name) const;

  // --- FreeSWITCH servers and SIP users, service records, console menus and ACL ---

  Result<model::RtcFreeswitchManager> GetRtcFreeswitchManager(const std::string& siteId) const;
  Result<std::vector<model::RtcFreeswitchManager>> GetRtcFreeswitchManagerList(const std::string& siteId) const;
  // The server of that address, or of that id; a server found by the id wins.
  // Both empty: an all-zero record, without a statement.
  Result<model::RtcFreeswitchManager> GetRtcFreeswitchManagerByAddr(const std::string& addr,
                                                                    const std::string& id) const;
  // An id other than 0 updates name, code, password, both destination numbers
  // and addr of that server (never inserts); id 0 inserts the record.
  Status SetRtcFreeswitchManager(model::RtcFreeswitchManager manager) const;
  Status UpdateRtcFreeswitchManagerStatus(const std::string& id, const std::string& status) const;
  Status DeleteFreeswitchManager(const std::string& id) const;

  Result<std::vector<model::RtcFreeswitchUser>> GetRtcFreeswitchUserList(const std::string& freeswitchId) const;
  Result<model::RtcFreeswitchUser> GetRtcFreeswitchUserByName(const std::string& name) const;
  // The account with that id (the number that selects the default account).
  Result<model::RtcFreeswitchUser> GetRtcFreeswitchUserWithId(const std::string& id) const;
  Result<model::RtcFreeswitchUser> GetRtcFreeswitchUserWithInfo(const std::string& freeswitchId,
                                                                const std::string& username) const;
  // The box's default SIP account.
  Result<model::RtcFreeswitchUser> GetFreeswitchUserWithBoxCode(const std::string& boxCode) const;
  // Unbinds the box's SIP users (box_code emptied, the accounts stay with
  // their gateway): a box code added again reads none of them.
  Status UnbindFreeswitchUserWithBoxCode(const std::string& boxCode) const;
  // Inserts the account under the next free id (the highest id + 1), whatever
  // id the record holds.
  Status AddNewRtcFreeswitchUser(model::RtcFreeswitchUser user) const;
  // Writes password, phone name, box code, bound room, the four codecs and the
  // default mark of the account with the record's username.
  Status SetRtcFreeswitchUser(model::RtcFreeswitchUser user) const;
  Status DeleteRtcFreeswitchUserByName(const std::string& name) const;
  Status DeleteRtcFreeswitchUserWithFreeswitchId(const std::string& freeswitchId) const;
  // Marks one account with `isDefault`, then clears the mark of every other
  // account of the gateways `freeswitchIds` (the gateways of the account's
  // site): one site's default never moves another site's. An empty list
  // clears nothing. Not atomic: a failed second step leaves the first applied.
  Status UpdateRtcFreeswitchUserStatus(const std::string& id, const std::string& isDefault,
                                       const std::vector<int64_t>& freeswitchIds) const;

  // The still-active jobs of one box in one of the service-record tables.
  using ServiceRecords = std::variant<std::vector<model::RtcStreamExporter>, std::vector<model::RtcInviteRecord>,
                                      std::vector<model::RtcMediaRecord>, std::vector<model::RtcLiver>>;
  // The table must be rtc_stream_exporter, rtc_invite_record, rtc_media_record
  // or rtc_liver and the box code not empty; otherwise, and on a database
  // error, the result is an error (never logged).
  Result<ServiceRecords> GetServiceRecord(const std::string& tableName, const std::string& inviteType,
                                          const std::string& boxCode) const;
  // Marks one service record finished (status 2): by call_id, else by id.
  Status UpdateServiceRecordStatus(const std::string& tableName, const std::string& id) const;

  Result<std::vector<model::RtcClusterSiteAuth>> GetRtcClusterSiteAuth(int64_t siteId) const;
};

}  // namespace kelmoadmin::dao
