// Data access of sites, accounts, applications, boxes, pins, the dispatch log,
// system values, parameters, enum data, client versions and console menus.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "internal/model/model.h"

namespace kelmoadmin::dao {

// Stateless: every method runs on the one database handle of the service.
class AppDao {
 public:
  // --- Values, box configuration, boxes, pins, dispatch log ---

  // --- Sites, accounts, applications ---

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
  Result<model::RtcFreeswitchUser> GetRtcFreeswitchUserWithInfo(const std::string& freeswitchId,
                                                                const std::string& username) const;
  // The box's default SIP account.
  Result<model::RtcFreeswitchUser> GetFreeswitchUserWithBoxCode(const std::string& boxCode) const;
  // Inserts the account under the next free id (the highest id + 1), whatever
  // id the record holds.
  Status AddNewRtcFreeswitchUser(model::RtcFreeswitchUser user) const;
  // Writes password, phone name, box code, bound room, the four codecs and the
  // default mark of the account with the record's username.
  Status SetRtcFreeswitchUser(model::RtcFreeswitchUser user) const;
  Status DeleteRtcFreeswitchUserByName(const std::string& name) const;
  Status DeleteRtcFreeswitchUserWithFreeswitchId(const std::string& freeswitchId) const;
  // Marks one account with `isDefault`, then clears the mark of every other
  // account of the whole table. Not atomic: a failed second step leaves the
  // first applied.
  Status UpdateRtcFreeswitchUserStatus(const std::string& id, const std::string& isDefault) const;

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
