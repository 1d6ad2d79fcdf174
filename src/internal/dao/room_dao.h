// Data access of rooms and what hangs on a room: invitees of arranged rooms,
// room parameters of sites and single rooms, the room event log behind the
// meeting statistics, a room's pinned box and older recording records.
#pragma once

#include <boost/json/value.hpp>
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

// Parameter name to value, as a request or a stored row gives them: texts,
// numbers, or anything else (stored as the empty text).
using ParamMap = std::map<std::string, boost::json::value>;

// A room with the time it was made, in Unix seconds as the database counts
// them (RoomMadeAtSql); an all-zero room when none has the id.
struct RoomSince {
  model::RtcRoom room;
  int64_t since = 0;
};

// Stateless: every method runs on the handle the object was made with, by
// default the service's one (internal/dao/data_access.h).
class RoomDao : public DataAccess {
 public:
  using DataAccess::DataAccess;

  // Rooms.
  // Inserts the room, then removes the parameter rows that another site's
  // room of the same id left behind: they belong to no room now, and their
  // unique key (room id and name) would keep the new room from storing its own.
  Status CreateRoom(const model::RtcRoom& room) const;
  // Sets topic, host_id, owner_id and room_type of the room with the record's room_id.
  Status UpdateRoom(const model::RtcRoom& room) const;
  Status UpdateRoomPassword(const std::string& roomId, const std::string& password) const;
  Status UpdateRoomType(const std::string& roomId, int64_t roomType) const;
  Status UpdateRoomHost(const std::string& roomId, const std::string& isHostRoom) const;
  Status UpdateRoomWithParams(const std::string& topic, const std::string& description, const std::string& startTime,
                              const std::string& endTime, const std::string& roomId, int64_t attendeeMax,
                              int64_t isHostRoom) const;
  Status DeleteRoom(const std::string& roomId) const;
  Status DeleteRoomsWithSiteId(const std::string& siteId) const;

  Result<model::RtcRoom> GetRoomWithId(const std::string& roomId) const;
  Result<RoomSince> GetRoomSince(const std::string& roomId) const;
  // The room only when its type has the bit 128; nothing otherwise, for an
  // unknown room and on a database error alike.
  std::optional<model::RtcRoom> GetRoomByType(const std::string& roomId) const;
  Result<std::vector<model::RtcRoom>> GetRoomsWithSiteId(int64_t siteId) const;
  // The rooms of every site that has a company row, in no particular order.
  Result<std::vector<model::RtcRoom>> GetRoomsOfCompanies() const;
  // The rooms of these room ids, in the order of their ids; an id without a
  // room has no entry.
  Result<std::vector<model::RtcRoom>> GetRoomsWithIds(const std::vector<std::string>& roomIds) const;
  // The arranged rooms (type bit 16) of an owner.
  Result<std::vector<model::RtcRoom>> GetRoomByUserId(const std::string& userId) const;
  Result<std::vector<model::RtcRoom>> GetRoomWithOwnerIdAndRoomId(const std::string& userId,
                                                                  const std::string& roomId) const;

  // Invitees of arranged rooms.
  // Rows where the user is the invitee or the owner.
  Result<std::vector<model::RtcRoomMember>> GetRoomMember(const std::string& userId) const;
  // Rows of the owner.
  Result<std::vector<model::RtcRoomMember>> GetRoomMemberById(const std::string& userId) const;
  Status InsertRoomMember(const model::RtcRoomMember& member) const;
  Status DeleteRoomMember(const std::string& ownerId, const std::string& roomId) const;
  // With `ids`, only those rows of the room id (the ones that hang on the
  // room that holds the id now); an empty list deletes none.
  Status DeleteRoomMemberByRoomId(const std::string& roomId,
                                  const std::optional<std::vector<int64_t>>& ids = std::nullopt) const;
  // The invitee rows of a room id, whichever room of the id made them.
  Result<std::vector<model::RtcRoomMember>> GetRoomMemberByRoomId(const std::string& roomId) const;

  // Room parameters.
  Result<std::vector<model::RtcSiteRoomParams>> GetSiteParams(int64_t siteId) const;
  // The rows of a room id; like the pins, a row of another site than the
  // room's is none (kParamOfTheRoomsSite), here and in the "is_lock" read.
  Result<std::vector<model::RtcSingleRoomParams>> GetSingleRoomParams(const std::string& roomId) const;
  // The room's "is_lock" row; all zero when it has none.
  Result<model::RtcSingleRoomParams> GetSingleRoomLockParams(const std::string& roomId) const;
  // Replaces, name by name, the site's rows of the given names. The site is
  // the decimal value of siteId (0 when it is none). Values become texts: a
  // text as it is, an integer in decimal, a floating-point number cut toward
  // zero, anything else the empty text. A failed delete skips its name (logged) const;
  // the first failed insert ends the call with its error, the names stored
  // before it stay stored. No transaction.
  Status SetSiteParams(const std::string& siteId, const ParamMap& siteParams) const;
  // The same over the rows of one room.
  Status SetSingleRoomParams(const std::string& roomId, const std::string& siteId, const ParamMap& roomParams) const;

  // Room event log (rtc_cluster_site_room_statistic).
  // Meetings of a site, newest first: the number of all matching meetings and
  // one page of them (a page size of 0 or less gives all, a page below 1 the first).
  Result<Paged<model::RtcClusterSiteRoomStatistic>> GetSiteRoomStatisticList(const std::string& siteId,
                                                                             const std::string& startTime,
                                                                             const std::string& endTime,
                                                                             const std::string& roomId,
                                                                             int64_t currpage, int64_t pagesize) const;
  // The first room-closed event of the room after `time` (the meeting's end).
  Result<model::RtcClusterSiteRoomStatistic> GetSiteRoomStatisticByTypeTwo(const std::string& siteId,
                                                                           const std::string& roomId,
                                                                           int64_t time) const;
  // Room-opened records, newest first; an empty room id or time leaves its
  // condition out (the times count only together), and so does no list of
  // sites (a list keeps the events of those sites; an empty one none).
  Result<std::vector<model::RtcClusterSiteRoomStatistic>> GetSiteRoomStatisticByTypeOne(
      const std::string& roomId, const std::string& startTime, const std::string& endTime,
      const std::optional<std::vector<int64_t>>& siteIds = std::nullopt) const;
  // Join events, with the same optional conditions.
  Result<std::vector<model::RtcClusterSiteRoomStatistic>> GetSiteRoomStatisticByTypeThree(
      const std::string& roomId, const std::string& startTime, const std::string& endTime,
      const std::optional<std::vector<int64_t>>& siteIds = std::nullopt) const;
  // Join events of real participants (the platform's own services and events
  // without a user id left out) of a room of a site between two times.
  Result<std::vector<model::RtcClusterSiteRoomStatistic>> CheckSiteRoomStatisticByTypeThree(const std::string& roomId,
                                                                                            const std::string& siteId,
                                                                                            int64_t startTime,
                                                                                            int64_t endTime) const;
  // Leave events of one participant node.
  Result<std::vector<model::RtcClusterSiteRoomStatistic>> GetSiteRoomStatisticByTypeFour(const std::string& roomId,
                                                                                         const std::string& siteId,
                                                                                         int64_t nodeId) const;

  // Other lookups.
  // The pin of a room id (room_id only, not a device address); like
  // AppDao::GetClusterRoomBox, a pin of another site than the room's is none.
  Result<model::RtcClusterRoomBox> GetRtcClusterRoomBoxWithId(const std::string& roomId) const;
  Result<model::RtcRecorder> GetRtcRecorder(const std::string& recordId) const;
};

// The stored text of a parameter value (see SetSiteParams).
std::string ParamText(const boost::json::value& v);

}  // namespace kelmoadmin::dao
