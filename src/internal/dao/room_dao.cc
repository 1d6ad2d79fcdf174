/*
 * Runs the statements for rooms and what hangs on them: members, site and room parameters, box
 * pins, recorders and the event log of rooms. A method takes the handle from db(), chains its
 * conditions onto a table and runs the query; no state is kept between calls. Failures are mostly
 * logged here and then handed back, so callers act on the status without logging it again.
 * Parameter rows are replaced by a delete followed by an insert, and they are read back through a
 * condition tied to the room's site.
 */
#include "internal/dao/room_dao.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "internal/dao/batch_delete.h"
#include "internal/dao/dao.h"
#include "internal/dao/helpers.h"
#include "internal/dao/logged.h"
#include "internal/dao/room_row_dao.h"
#include "common/decimal.h"
#include "log/log.h"

namespace kelmoadmin::dao {

namespace orm = platform::orm;
using detail::Logged;
using detail::LoggedWrite;
using model::RtcClusterRoomBox;
using model::RtcClusterSiteRoomStatistic;
using model::RtcRecorder;
using model::RtcRoom;
using model::RtcRoomMember;
using model::RtcSingleRoomParams;
using model::RtcSiteRoomParams;

namespace {

// Keeps the rows whose room type has all of `bit`.
Result<std::vector<RtcRoom>> WithTypeBit(Result<std::vector<RtcRoom>> rooms, int64_t bit) {
  // A failed lookup passes through untouched, so callers can chain this filter onto a query and
  // still return the original error.
  if (!rooms.ok()) return rooms;
  std::vector<RtcRoom> kept;
  for (RtcRoom& r : rooms.value()) {
    // The test runs in memory on rows already fetched, and matches are moved, not copied. With bit
    // 4, a room type of 6 (4 + 2) stays and a type of 3 (2 + 1) is dropped.
    if ((r.RoomType & bit) != 0) kept.push_back(std::move(r));
  }
  return kept;
}

// The optional room and time conditions of the event-log lookups.
void AddRoomAndTimes(orm::Query& q, const std::string& roomId, const std::string& startTime, const std::string& endTime,
                     const std::optional<std::vector<int64_t>>& siteIds) {
  // Conditions are added to the caller's query in place, on top of those already there. An empty
  // room id leaves the lookup open to all rooms.
  if (!roomId.empty()) q.Where("room_id = ?", roomId);
  // The range needs both ends: with just a start or just an end, no time condition is added at
  // all. BETWEEN includes both bounds.
  if (!startTime.empty() && !endTime.empty()) q.Where("time BETWEEN ? AND ?", startTime, endTime);
  // An absent list means no site restriction, which is different from a list that is present.
  if (siteIds) q.Where("site_id IN (?)", *siteIds);
}

}  // namespace

// Gives the text under which a parameter value is stored; SetSiteParams and SetSingleRoomParams
// write their values through it. Strings go in without JSON quotes and integers in decimal.
// Booleans, null, arrays and objects become an empty text.
std::string ParamText(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::string:
      return std::string(v.get_string());
    case boost::json::kind::int64:
      return std::to_string(v.get_int64());
    case boost::json::kind::uint64:
      return std::to_string(v.get_uint64());
    case boost::json::kind::double_: {
      // The fraction is cut towards zero, not rounded: 2.9 gives "2", -2.9 gives "-2" and -0.5
      // gives "0".
      const double t = std::trunc(v.get_double());
      // Infinity and NaN have no integer digits, so they end as an empty text. This must come
      // before the cast below, which is undefined for them.
      if (!std::isfinite(t)) return std::string();
      // In range the cast is exact; beyond it the integer part is still
      // written digit for digit rather than wrapped.
      if (t >= -9223372036854775808.0 && t < 9223372036854775808.0) return std::to_string(static_cast<int64_t>(t));
      // For example 1e19, which exceeds the int64 range, is written as "10000000000000000000".
      return fmt::format("{:.0f}", t);
    }
    default:
      return std::string();
  }
}

Status RoomDao::CreateRoom(const RtcRoom& room) const {
  // The caller's room is const, so the insert works on a copy; whatever it sets in the row does
  // not reach the caller.
  RtcRoom row = room;
  // The insert comes first, and a failure returns before the clean-up, so a room that was not
  // created costs no parameters. The clean-up then removes rows kept under the same room id by
  // other sites: creating a room on site 7 deletes its rows of site 3 and keeps those of site 7.
  if (Status st = LoggedWrite(db().Table("rtc_room").Create(row), "error CreateRoom:"); !st.ok()) return st;
  // The room stands; a failed clean-up is logged and leaves the rows unread
  // (kParamOfTheRoomsSite), so it fails nothing.
  (void)LoggedWrite(
      db().Table("rtc_single_room_params").Where("room_id = ? AND site_id <> ?", room.RoomID, room.SiteID).Delete(),
      "error CreateRoom:");
  return Status::Ok();
}

Status RoomDao::UpdateRoom(const RtcRoom& room) const {
  // Writes these four columns; password, times and the host flag have their own update methods
  // below.
  return LoggedWrite(db().Table("rtc_room")
                         .Where("room_id = ?", room.RoomID)
                         .Updates<RtcRoom>({{"topic", room.Topic},
                                            {"host_id", room.HostID},
                                            {"owner_id", room.OwnerID},
                                            {"room_type", room.RoomType}}),
                     "error UpdateRoom:");
}

Status RoomDao::UpdateRoomPassword(const std::string& roomId, const std::string& password) const {
  return LoggedWrite(db().Table("rtc_room").Where("room_id = ?", roomId).Updates<RtcRoom>({{"password", password}}),
                     "error UpdateRoom:");
}

Status RoomDao::UpdateRoomType(const std::string& roomId, int64_t roomType) const {
  Result<int64_t> r = db().Table("rtc_room").Where("room_id = ?", roomId).Updates<RtcRoom>({{"room_type", roomType}});
  if (!r.ok()) log::Error("error UpdateRoom:%v", r.status());
  // The integer inside the result is dropped. Callers learn whether the statement failed, not how
  // many rows it reached.
  return r.status();
}

Status RoomDao::UpdateRoomHost(const std::string& roomId, const std::string& isHostRoom) const {
  // The flag arrives as text here, while UpdateRoomWithParams writes the same column from an
  // integer.
  Result<int64_t> r =
      db().Table("rtc_room").Where("room_id = ?", roomId).Updates<RtcRoom>({{"is_host_room", isHostRoom}});
  if (!r.ok()) log::Error("error UpdateRoomHost:%v", r.status());
  return r.status();
}

Status RoomDao::UpdateRoomWithParams(const std::string& topic, const std::string& description,
                                     const std::string& startTime, const std::string& endTime,
                                     const std::string& roomId, int64_t attendeeMax, int64_t isHostRoom) const {
  // All six columns are written on every call. A caller that wants to change one of them has to
  // pass the current values of the others too.
  return LoggedWrite(db().Table("rtc_room")
                         .Where("room_id = ?", roomId)
                         .Updates<RtcRoom>({{"topic", topic},
                                            {"description", description},
                                            {"start_time", startTime},
                                            {"end_time", endTime},
                                            {"attendee_max", attendeeMax},
                                            {"is_host_room", isHostRoom}}),
                     "error UpdateRoom:");
}

Status RoomDao::DeleteRoom(const std::string& roomId) const {
  // The statement names rtc_room alone. Members are deleted through DeleteRoomMemberByRoomId.
  return LoggedWrite(db().Table("rtc_room").Where("room_id = ?", roomId).Delete(), "error DeleteRoom:");
}

Status RoomDao::DeleteRoomsWithSiteId(const std::string& siteId) const {
  // A site can own many rooms, so the delete is split into batches instead of one statement over
  // all of them. The site id is passed as a bound value.
  return DeleteInBatches(db(), "rtc_room", "site_id = ?", {orm::Value(siteId)}, "error DeleteRoomsWithSiteId:");
}

// Reads a room together with its creation moment as computed by the database. One statement
// fetches both, so they belong to the same row.
Result<RoomSince> RoomDao::GetRoomSince(const std::string& roomId) const {
  orm::Handle& h = db();
  // Fetch returns raw rows because room_made_at is a computed column and not a field of the room
  // model. Its SQL depends on the dialect of the handle, so the same handle must build and run the
  // query.
  Result<orm::Rows> rows =
      h.Table("rtc_room")
          .Select("rtc_room.*, " + RoomMadeAtSql(h.dialect(), "rtc_room.create_time") + " AS room_made_at")
          .Where("room_id = ?", roomId)
          .Limit(1)
          .Fetch();
  if (!rows.ok()) {
    log::Error("error GetRoomWithId:", rows.status());
    return rows.status();
  }
  RoomSince out;
  // An unknown room id is no error here: the result is ok and holds a default RoomSince, so
  // callers have to look at the room to tell.
  if (rows->rows.empty()) return out;
  // The callback gives the same target for every row index. That works because the query is
  // limited to one row.
  Status st =
      orm::detail::FillRecords(orm::SchemaOf<RtcRoom>(), rows.value(), [&](size_t) -> void* { return &out.room; });
  if (!st.ok()) {
    log::Error("error GetRoomWithId:", st);
    return st;
  }
  // The computed column is found by name, since its position depends on how many columns the table
  // has.
  for (size_t c = 0; c < rows->columns.size(); ++c) {
    std::string name = rows->columns[c];
    // Names are compared in lower case, so the case in which a driver reports them does not
    // matter. The cast to unsigned char is needed because std::tolower is undefined for negative
    // char values.
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // The size check guards the index below against a row shorter than the column list.
    if (name != "room_made_at" || c >= rows->rows.front().size()) continue;
    const orm::Datum& v = rows->rows.front()[c];
    // Drivers may deliver the number as signed, unsigned, text or floating point, so each form is
    // tried; at most one matches. Any other kind of value leaves `since` at its default.
    if (const auto* n = std::get_if<int64_t>(&v)) out.since = *n;
    if (const auto* u = std::get_if<uint64_t>(&v)) out.since = static_cast<int64_t>(*u);
    if (const auto* t = std::get_if<std::string>(&v)) out.since = common::DecimalOrZero(*t);
    // The limits lie just inside the int64 range of about 9.22e18, which keeps the cast defined;
    // NaN fails both comparisons. A value of 1700000000.9 becomes 1700000000.
    if (const auto* d = std::get_if<double>(&v); d != nullptr && *d > -9.2e18 && *d < 9.2e18) {
      out.since = static_cast<int64_t>(*d);
    }
  }
  return out;
}

Result<RtcRoom> RoomDao::GetRoomWithId(const std::string& roomId) const {
  return Logged(db().Table("rtc_room").Where("room_id = ?", roomId).First<RtcRoom>(), "error GetRoomWithId:");
}

// Returns the room when its type has the auto AVC bit. A failed lookup and a missing bit both give
// nullopt, and callers cannot tell them apart; the log shows the first case.
std::optional<RtcRoom> RoomDao::GetRoomByType(const std::string& roomId) const {
  Result<RtcRoom> r = db().Table("rtc_room").Where("room_id = ?", roomId).First<RtcRoom>();
  if (!r.ok()) {
    log::Error("error GetRoomWithId:", r.status());
    return std::nullopt;
  }
  if ((r->RoomType & model::kRoomTypeAutoAvcMode) == 0) return std::nullopt;
  return std::move(r.value());
}

Result<std::vector<RtcRoom>> RoomDao::GetRoomsWithSiteId(int64_t siteId) const {
  return Logged(db().Table("rtc_room").Where("site_id = ?", siteId).Find<RtcRoom>(), "error GetRoomsWithSiteId:");
}

Result<std::vector<RtcRoom>> RoomDao::GetRoomsOfCompanies() const {
  // The subquery keeps rooms whose site has a row in rtc_company; rooms of other sites are left
  // out.
  return Logged(db().Table("rtc_room").Where("site_id IN (SELECT site_id FROM rtc_company)").Find<RtcRoom>(),
                "error GetRoomsWithSiteId:");
}

Result<std::vector<RtcRoom>> RoomDao::GetRoomsWithIds(const std::vector<std::string>& roomIds) const {
  // The ids are looked up in chunks, which bounds the length of each IN list. The order by id
  // applies inside one chunk's statement.
  return FindInChunks<RtcRoom>(roomIds, [this](const std::vector<std::string>& chunk) {
    return Logged(db().Table("rtc_room").Where("room_id IN (?)", chunk).Order("id").Find<RtcRoom>(),
                  "error GetRoomWithId:");
  });
}

Result<std::vector<RtcRoom>> RoomDao::GetRoomByUserId(const std::string& userId) const {
  Result<std::vector<RtcRoom>> r = db().Table("rtc_room").Where("owner_id = ?", userId).Find<RtcRoom>();
  if (!r.ok()) log::Error("error GetRoomByUserId:", r.status());
  // The arranged bit is tested after the query, so the database returns all rooms of the owner
  // first. A query error passes through the filter.
  return WithTypeBit(std::move(r), model::kRoomTypeArranged);
}

Result<std::vector<RtcRoom>> RoomDao::GetRoomWithOwnerIdAndRoomId(const std::string& userId,
                                                                  const std::string& roomId) const {
  // Both the owner and the room id must match, so a room of another owner gives an empty list and
  // not an error.
  Result<std::vector<RtcRoom>> r =
      db().Table("rtc_room").Where("owner_id = ? AND room_id = ?", userId, roomId).Find<RtcRoom>();
  if (!r.ok()) log::Error("error GetRoomById:", r.status());
  return WithTypeBit(std::move(r), model::kRoomTypeArranged);
}

Result<std::vector<RtcRoomMember>> RoomDao::GetRoomMember(const std::string& userId) const {
  // Finds rows where the user is the member or the owner, hence the id bound twice.
  // GetRoomMemberById looks at the owner alone.
  return Logged(
      db().Table("rtc_room_member").Where("user_id = ? or owner_id = ?", userId, userId).Find<RtcRoomMember>(),
      "GetRoomMember:");
}

Result<std::vector<RtcRoomMember>> RoomDao::GetRoomMemberById(const std::string& userId) const {
  return Logged(db().Table("rtc_room_member").Where("owner_id  = ? ", userId).Find<RtcRoomMember>(),
                "error GetRoomMember:");
}

Status RoomDao::InsertRoomMember(const RtcRoomMember& member) const {
  RtcRoomMember row = member;
  // The insert must use the handle passed to the lambda, not db(), so that it runs where
  // WriteNoted wants it. The second lambda captures the row by reference and reads its id when
  // called, which is after Create has had the chance to set it.
  return WriteNoted(
      db(), kRoomMemberRows, row.RoomID, 0,
      [&](orm::Handle& h) { return h.Table("rtc_room_member").Create(row).status(); },
      [&] { return std::to_string(row.ID); }, "error Create InsertRoomMember:");
}

Status RoomDao::DeleteRoomMember(const std::string& ownerId, const std::string& roomId) const {
  return LoggedWrite(db().Table("rtc_room_member").Where("room_id = ? AND owner_id = ?", roomId, ownerId).Delete(),
                     "error DeleteRoom:");
}

Status RoomDao::DeleteRoomMemberByRoomId(const std::string& roomId,
                                         const std::optional<std::vector<int64_t>>& ids) const {
  // Keeps two cases apart: no list deletes every member of the room, an empty list deletes
  // nothing. Without this return an empty list would reach the IN condition.
  if (ids && ids->empty()) return Status::Ok();
  orm::Query q = db().Table("rtc_room_member").Where("room_id = ? ", roomId);
  if (ids) q.Where("id IN (?)", *ids);
  return LoggedWrite(q.Delete(), "error DeleteRoom:");
}

Result<std::vector<RtcRoomMember>> RoomDao::GetRoomMemberByRoomId(const std::string& roomId) const {
  return Logged(db().Table("rtc_room_member").Where("room_id = ?", roomId).Find<RtcRoomMember>(),
                "error GetRoomMember:");
}

Result<std::vector<RtcSiteRoomParams>> RoomDao::GetSiteParams(int64_t siteId) const {
  return Logged(db().Table("rtc_site_room_params").Where("site_id = ?", siteId).Find<RtcSiteRoomParams>(),
                "error GetSiteParams:");
}

Result<std::vector<RtcSingleRoomParams>> RoomDao::GetSingleRoomParams(const std::string& roomId) const {
  // The room id is bound twice, once for the row itself and once inside kParamOfTheRoomsSite. That
  // second condition keeps out rows another site left under the same room id.
  return Logged(db().Table("rtc_single_room_params")
                    .Where("room_id = ?", roomId)
                    .Where(kParamOfTheRoomsSite, roomId)
                    .Find<RtcSingleRoomParams>(),
                "error GetSingleRoomParams:");
}

Result<RtcSingleRoomParams> RoomDao::GetSingleRoomLockParams(const std::string& roomId) const {
  // The column name goes through QuotedColumn because KEY is a reserved word in some SQL dialects,
  // MySQL among them.
  return Logged(db().Table("rtc_single_room_params")
                    .Where("room_id = ?", roomId)
                    .Where(QuotedColumn("key") + " = ?", "is_lock")
                    .Where(kParamOfTheRoomsSite, roomId)
                    .First<RtcSingleRoomParams>(),
                "error GetSingleRoomParams:");
}

Status RoomDao::SetSiteParams(const std::string& siteId, const ParamMap& siteParams) const {
  const int64_t site = common::DecimalOrZero(siteId);
  const std::string key_is = QuotedColumn("key") + " = ?";
  // Each name is replaced on its own, old row out and new row in; names absent from the map keep
  // their stored values.
  for (const auto& [name, value] : siteParams) {
    Result<int64_t> del = db().Table("rtc_site_room_params").Where("site_id = ?", site).Where(key_is, name).Delete();
    if (!del.ok()) {
      // The name is skipped, but a parameter that silently keeps its old
      // value must at least leave a trace.
      log::Error("error SetSiteParams:", del.status());
      // Inserting after a failed delete could leave two rows for one name, so the loop goes on
      // with the next name.
      continue;
    }
    RtcSiteRoomParams row;
    row.SiteID = site;
    row.Key = name;
    row.Value = ParamText(value);
    Result<int64_t> ins = db().Table("rtc_site_room_params").Create(row);
    // Unlike a failed delete, a failed insert ends the loop: its status goes to the caller and the
    // names after it are not touched.
    if (!ins.ok()) return ins.status();
  }
  return Status::Ok();
}

Status RoomDao::SetSingleRoomParams(const std::string& roomId, const std::string& siteId,
                                    const ParamMap& roomParams) const {
  const int64_t site = common::DecimalOrZero(siteId);
  const std::string key_is = QuotedColumn("key") + " = ?";
  for (const auto& [name, value] : roomParams) {
    // The delete ignores the site, so a row of this name goes whichever site wrote it. The new row
    // carries the given site, which decides whether the site-bound reads above will see it.
    Result<int64_t> del =
        db().Table("rtc_single_room_params").Where("room_id = ?", roomId).Where(key_is, name).Delete();
    if (!del.ok()) {
      log::Error("error SetSingleRoomParams:", del.status());
      continue;
    }
    RtcSingleRoomParams row;
    row.RoomID = roomId;
    row.SiteID = site;
    row.Key = name;
    row.Value = ParamText(value);
    Result<int64_t> ins = db().Table("rtc_single_room_params").Create(row);
    if (!ins.ok()) return ins.status();
  }
  return Status::Ok();
}

Result<Paged<RtcClusterSiteRoomStatistic>> RoomDao::GetSiteRoomStatisticList(const std::string& siteId,
                                                                             const std::string& startTime,
                                                                             const std::string& endTime,
                                                                             const std::string& roomId,
                                                                             int64_t currpage, int64_t pagesize) const {
  // The conditions collect on one query object, which then serves both the count and the page.
  // Here the time bounds are strict and each works alone, unlike the paired, inclusive range of
  // AddRoomAndTimes. The room id may match anywhere in the column.
  orm::Query q = db().Table("rtc_cluster_site_room_statistic");
  q.Where("site_id=?", siteId);
  if (!startTime.empty()) q.Where("time > ?", startTime);
  if (!endTime.empty()) q.Where("time<?", endTime);
  if (!roomId.empty()) q.Where("room_id like ?", "%" + roomId + "%");
  q.Where("event_type =1 and node_id =0");
  // The page size goes before the page number here, the reverse of this method's own parameters.
  // Both are int64_t, so the compiler would not notice a swap.
  return detail::CountAndPage<RtcClusterSiteRoomStatistic>(
      q, "time DESC", pagesize, currpage, "error GetSiteRoomStatisticList:", "error GetSiteRoomStatisticList:");
}

Result<RtcClusterSiteRoomStatistic> RoomDao::GetSiteRoomStatisticByTypeTwo(const std::string& siteId,
                                                                           const std::string& roomId,
                                                                           int64_t time) const {
  // Ordering by time and taking the first row gives the earliest event strictly after `time`. With
  // events at 100, 150 and 200 and a `time` of 100, the one at 150 is returned.
  Result<RtcClusterSiteRoomStatistic> r =
      db().Table("rtc_cluster_site_room_statistic")
          .Where("site_id =? and event_type =2 and room_id = ? and time > ?", siteId, roomId, time)
          .Order("time")
          .First<RtcClusterSiteRoomStatistic>();
  if (!r.ok()) log::Error("error GetSiteRoomStatistic");
  return r;
}

Result<std::vector<RtcClusterSiteRoomStatistic>> RoomDao::GetSiteRoomStatisticByTypeOne(
    const std::string& roomId, const std::string& startTime, const std::string& endTime,
    const std::optional<std::vector<int64_t>>& siteIds) const {
  orm::Query q = db().Table("rtc_cluster_site_room_statistic");
  q.Where(" event_type =1 and node_id =0");
  AddRoomAndTimes(q, roomId, startTime, endTime, siteIds);
  // Newest first, and without paging: the filters alone limit how many rows come back.
  Result<std::vector<RtcClusterSiteRoomStatistic>> r = q.Order("time DESC").Find<RtcClusterSiteRoomStatistic>();
  if (!r.ok()) log::Error("error GetSiteRoomStatisticByTypeOne");
  return r;
}

Result<std::vector<RtcClusterSiteRoomStatistic>> RoomDao::GetSiteRoomStatisticByTypeThree(
    const std::string& roomId, const std::string& startTime, const std::string& endTime,
    const std::optional<std::vector<int64_t>>& siteIds) const {
  orm::Query q = db().Table("rtc_cluster_site_room_statistic");
  // Compared with the type 1 lookup there is no node condition, so rows of all nodes match, and no
  // order is asked for, so callers must not rely on one.
  q.Where(" event_type =3 ");
  AddRoomAndTimes(q, roomId, startTime, endTime, siteIds);
  Result<std::vector<RtcClusterSiteRoomStatistic>> r = q.Find<RtcClusterSiteRoomStatistic>();
  if (!r.ok()) log::Error("error GetSiteRoomStatisticByTypeOne");
  return r;
}

Result<std::vector<RtcClusterSiteRoomStatistic>> RoomDao::CheckSiteRoomStatisticByTypeThree(const std::string& roomId,
                                                                                            const std::string& siteId,
                                                                                            int64_t startTime,
                                                                                            int64_t endTime) const {
  // Looks for type 3 events in one room of one site with a user id and a user agent outside the
  // listed ones. Both time bounds are inclusive. In SQL a NULL user_agent or user_id makes its
  // comparison unknown, so such rows are left out as well.
  Result<std::vector<RtcClusterSiteRoomStatistic>> r =
      db().Table("rtc_cluster_site_room_statistic")
          .Where(
              "event_type = 3 and user_agent NOT IN ('kelmo_record', 'kelmo_live', 'kelmo_media_mixer', "
              "'mixer_admin','kelmo_media_mixer_admin') and user_id !='' and room_id =? and site_id =? and time "
              "BETWEEN ? and ?",
              roomId, siteId, startTime, endTime)
          .Find<RtcClusterSiteRoomStatistic>();
  if (!r.ok()) log::Error("error GetSiteRoomStatisticByTypeOne");
  return r;
}

Result<std::vector<RtcClusterSiteRoomStatistic>> RoomDao::GetSiteRoomStatisticByTypeFour(const std::string& roomId,
                                                                                         const std::string& siteId,
                                                                                         int64_t nodeId) const {
  // Room, site and node are all required and there is no time bound, so events of any age match.
  return Logged(db().Table("rtc_cluster_site_room_statistic")
                    .Where(" event_type =4 and room_id = ? and site_id = ? and node_id = ?", roomId, siteId, nodeId)
                    .Find<RtcClusterSiteRoomStatistic>(),
                "error GetSiteRoomStatisticByTypeOne:");
}

Result<RtcClusterRoomBox> RoomDao::GetRtcClusterRoomBoxWithId(const std::string& roomId) const {
  // The second room id fills the placeholder inside kPinOfTheRoomsSite, so a row has to meet that
  // condition as well as match the room.
  return Logged(db().Table("rtc_cluster_room_box")
                    .Where("room_id = ?", roomId)
                    .Where(kPinOfTheRoomsSite, roomId)
                    .First<RtcClusterRoomBox>(),
                "error GetRtcClusterRoomBoxWithId:");
}

Result<RtcRecorder> RoomDao::GetRtcRecorder(const std::string& recordId) const {
  return Logged(db().Table("rtc_recorder").Where("id=?", recordId).First<RtcRecorder>(), "error GetRtcRecorder :");
}

}  // namespace kelmoadmin::dao
