// Data access of the outgoing device invitations (rtc_invite_record).
#pragma once

#include <cstdint>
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
class InviteDao : public DataAccess {
 public:
  using DataAccess::DataAccess;

  using Invite = model::RtcInviteRecord;

  // The room's active invitations (status 1) of a device address.
  Result<std::vector<Invite>> GetInviteRecordWithUri(const std::string& uri, const std::string& roomId) const;
  // The room's active invitations (status 1) of a participant.
  Result<std::vector<Invite>> GetInviteRecordWithUserId(const std::string& userId, const std::string& roomId) const;
  Result<Invite> GetInviteRecordWithCallId(const std::string& callId) const;
  Status AddNewInviteRecord(Invite inviteRecord) const;
  // Writes status, description and stop time of the record's call in its room.
  Status UpdateInviteRecord(Invite inviteRecord) const;
  // Invitations newest first, one page and the number of all that match.
  // Filters, each when given: user name, device address and room id
  // contain the text; invite time from, stop time up to (and after the
  // invite time); invite type. The times and the type count as given when
  // neither empty nor "0". A list of sites keeps only the invitations made
  // in those sites' rooms while the rooms stood (RoomRowOfSites; an empty
  // list none).
  Result<Paged<Invite>> GetInviteRecords(const std::string& userName, const std::string& inviteTime,
                                         const std::string& stopTime, const std::string& inviteAddr,
                                         const std::string& inviteType, const std::string& roomId, int64_t pagesize,
                                         int64_t pagenum,
                                         const std::optional<std::vector<int64_t>>& siteIds = std::nullopt) const;
};

}  // namespace kelmoadmin::dao
