/*
 * Reads, inserts and updates rows of rtc_invite_record on the handle from db(). Lookups and the
 * update go through Logged or LoggedWrite, which log a failed statement and hand its error back;
 * the insert goes through WriteNoted with the room id and the call id. The paged search gathers
 * its conditions in one query and leaves counting and paging to CountAndPage.
 */
#include "internal/dao/invite_dao.h"

#include "internal/dao/dao.h"
#include "internal/dao/helpers.h"
#include "internal/dao/logged.h"
#include "internal/dao/room_row_dao.h"

namespace kelmoadmin::dao {

namespace orm = platform::orm;
using detail::Logged;
using detail::LoggedWrite;
using Invite = InviteDao::Invite;

namespace {
constexpr const char* kTable = "rtc_invite_record";

// The comparison is textual: "0" counts as absent, "00" as given.
bool Given(const std::string& v) { return !v.empty() && v != "0"; }
}  // namespace

Result<std::vector<Invite>> InviteDao::GetInviteRecordWithUri(const std::string& uri, const std::string& roomId) const {
  return Logged(db().Table(kTable).Where("invite_addr = ? AND room_id = ? AND status = 1", uri, roomId).Find<Invite>(),
                "error GetInviteRecord:%v");
}

Result<std::vector<Invite>> InviteDao::GetInviteRecordWithUserId(const std::string& userId,
                                                                 const std::string& roomId) const {
  return Logged(db().Table(kTable).Where("user_id = ? AND room_id = ? AND status = 1", userId, roomId).Find<Invite>(),
                "error GetInviteRecord:%v");
}

Result<Invite> InviteDao::GetInviteRecordWithCallId(const std::string& callId) const {
  // Unlike the two lookups above, this one sets no status condition, so a call is found whatever
  // its status.
  return Logged(db().Table(kTable).Where("call_id = ?", callId).First<Invite>(), "error GetInviteRecordWithCallId:");
}

Status InviteDao::AddNewInviteRecord(Invite inviteRecord) const {
  // Both lambdas capture this method's own copy of the record by reference, so the call id is read
  // as it stands when the second lambda runs.
  return WriteNoted(
      db(), kInviteRows, inviteRecord.RoomID, 0, [&](orm::Handle& h) { return h.Create(inviteRecord).status(); },
      [&] { return inviteRecord.CallID; }, "error AddNewInviteRecord:");
}

Status InviteDao::UpdateInviteRecord(Invite inviteRecord) const {
  // Both ids must match: a call id paired with another room's id changes nothing and still returns
  // Ok.
  return LoggedWrite(db().Table(kTable)
                         .Where("call_id = ? AND room_id= ?", inviteRecord.CallID, inviteRecord.RoomID)
                         .Updates<Invite>({{"status", inviteRecord.Status},
                                           {"description", inviteRecord.Description},
                                           {"stop_time", inviteRecord.StopTime}}),
                     "error UpdateInviteRecord:");
}

Result<Paged<Invite>> InviteDao::GetInviteRecords(const std::string& userName, const std::string& inviteTime,
                                                  const std::string& stopTime, const std::string& inviteAddr,
                                                  const std::string& inviteType, const std::string& roomId,
                                                  int64_t pagesize, int64_t pagenum,
                                                  const std::optional<std::vector<int64_t>>& siteIds) const {
  orm::Query q = db().Table(kTable);
  if (siteIds) {
    // Bound as texts (the column compares them as numbers): a list of
    // integers here makes GCC 12 warn of variant members it cannot reach.
    std::vector<std::string> sites;
    for (int64_t id : *siteIds) sites.push_back(std::to_string(id));
    // The text depends on constants alone, so it is built once per dialect and reused. The empty
    // site column gives a condition with two "?", which is why `sites` is bound twice below.
    static const std::string mysql = RoomRowOfSites(orm::Dialect::Mysql(), kTable, "call_id", "invite_time", "");
    static const std::string oracle = RoomRowOfSites(orm::Dialect::Oracle(), kTable, "call_id", "invite_time", "");
    q.Where(db().dialect().kind() == orm::DialectKind::kOracle ? oracle : mysql, sites, sites);
  }
  if (!userName.empty()) q.Where("user_name like ?", "%" + userName + "%");
  if (Given(inviteTime)) q.Where("invite_time >= ?", inviteTime);
  // A row with invite_time 50 and stop_time 0 would pass the upper bound alone; the second test
  // keeps it out.
  if (Given(stopTime)) q.Where("stop_time <= ? and stop_time > invite_time", stopTime);
  if (!inviteAddr.empty()) q.Where("invite_addr like ?", "%" + inviteAddr + "%");
  if (Given(inviteType)) q.Where("invite_type = ?", inviteType);
  if (!roomId.empty()) q.Where("room_id like ?", "%" + roomId + "%");
  // The query is moved away here, so each filter has to be added above; the count and the page
  // then share the same conditions.
  return detail::CountAndPage<Invite>(std::move(q), "invite_time desc", pagesize, pagenum,
                                      "error GetInviteRecords:", "error GetInviteRecords:");
}

}  // namespace kelmoadmin::dao
