// AppDao: FreeSWITCH servers and their SIP users, the service records a box
// reads and closes, and the console pages a site may see.
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "internal/dao/app_dao.h"
#include "internal/dao/dao.h"
#include "internal/dao/helpers.h"
#include "internal/dao/logged.h"
#include "log/log.h"

namespace kelmoadmin::dao {

namespace orm = platform::orm;
using detail::Logged;
using detail::LoggedWrite;
using model::RtcFreeswitchManager;
using model::RtcFreeswitchUser;

namespace {

// Reads and writes the rows for SIP servers, their users, the per-box service records and a site's
// page rights, mostly one short statement per call. Users are tied to a server by freeswitch_id
// and to a box by box_code, and is_default marks the user that a box lookup returns. The
// service-record calls first turn the caller's table name into a record type and a constant name,
// then read rows of status 0 or 1 or move them to status 2. The methods keep no state between
// calls, so what one call writes reaches the next through the database.
constexpr const char* kManager = "rtc_freeswitch_manager";
constexpr const char* kUser = "rtc_freeswitch_user";

// Calls fn(std::type_identity<R>{}, name) with the record and the name
// constant of a service-record table; false for any other table name. The
// statements name the constant, never the caller's text.
template <class Fn>
bool WithServiceTable(std::string_view table, Fn&& fn) {
  static constexpr const char* kExporter = "rtc_stream_exporter";
  static constexpr const char* kInvite = "rtc_invite_record";
  static constexpr const char* kMedia = "rtc_media_record";
  static constexpr const char* kLiver = "rtc_liver";
  // Compares characters, not pointers, and the match is exact: "rtc_liver" is accepted, while
  // "RTC_LIVER" or a name with a trailing space ends in false and fn is not called.
  if (table == kExporter) {
    // fn is instantiated for each of the four record types, so its body must compile for all of
    // them, even where a branch is taken for one table only. A further table needs a constant
    // above and a branch here.
    fn(std::type_identity<model::RtcStreamExporter>{}, kExporter);
  } else if (table == kInvite) {
    fn(std::type_identity<model::RtcInviteRecord>{}, kInvite);
  } else if (table == kMedia) {
    fn(std::type_identity<model::RtcMediaRecord>{}, kMedia);
  } else if (table == kLiver) {
    fn(std::type_identity<model::RtcLiver>{}, kLiver);
  } else {
    return false;
  }
  return true;
}

// Quotes the rejected name in the message, so an empty or padded name can still be seen in the
// error.
Status NotServiceTable(std::string_view table) {
  std::string msg(1, '"');
  msg.append(table);
  msg += "\" is not a service-record table";
  return Status::Error(std::move(msg));
}

}  // namespace

Result<RtcFreeswitchManager> AppDao::GetRtcFreeswitchManager(const std::string& siteId) const {
  return Logged(db().Table(kManager).Where("site_id = ?", siteId).First<RtcFreeswitchManager>(),
                "error GetRtcFreeswitchManager:");
}

Result<std::vector<RtcFreeswitchManager>> AppDao::GetRtcFreeswitchManagerList(const std::string& siteId) const {
  return Logged(db().Table(kManager).Where("site_id = ?", siteId).Find<RtcFreeswitchManager>(),
                "error GetRtcFreeswitchManagerList:");
}

// Looks up by address, by id or by both, skipping the lookup whose argument is empty. With both
// empty no query runs and a default record comes back as a success, so callers have to check ID
// and not just ok().
Result<RtcFreeswitchManager> AppDao::GetRtcFreeswitchManagerByAddr(const std::string& addr,
                                                                   const std::string& id) const {
  RtcFreeswitchManager found;
  if (!addr.empty()) {
    Result<RtcFreeswitchManager> r = Logged(db().Table(kManager).Where("addr = ?", addr).First<RtcFreeswitchManager>(),
                                            "error GetRtcFreeswitchManagerById:");
    // A failed address lookup ends the call at once; the id is not tried as a fallback.
    if (!r.ok()) return r;
    found = std::move(r.value());
  }
  if (!id.empty()) {
    Result<RtcFreeswitchManager> r = Logged(db().Table(kManager).Where("id = ?", id).First<RtcFreeswitchManager>(),
                                            "error GetRtcFreeswitchManagerById:");
    if (!r.ok()) return r;
    // A server found by its id wins; none found keeps the one of the address.
    if (r->ID != 0) found = std::move(r.value());
  }
  return found;
}

// Inserts when ID is 0 and otherwise updates the row with that id. The update sends all six named
// columns, so the caller must fill each of them, not just the changed one. Status is not among
// them; UpdateRtcFreeswitchManagerStatus writes it.
Status AppDao::SetRtcFreeswitchManager(RtcFreeswitchManager manager) const {
  if (manager.ID == 0) return LoggedWrite(db().Create(manager), "error SetRtcFreeswitchManager:");
  return LoggedWrite(db().Table(kManager)
                         .Where("id = ?", manager.ID)
                         .Updates<RtcFreeswitchManager>({{"name", manager.Name},
                                                         {"code", manager.Code},
                                                         {"password", manager.Password},
                                                         {"destination_number", manager.DestinationNumber},
                                                         {"destination_number_bridge", manager.DestinationNumberBridge},
                                                         {"addr", manager.Addr}}),
                     "error SetRtcFreeswitchManager:");
}

Status AppDao::UpdateRtcFreeswitchManagerStatus(const std::string& id, const std::string& status) const {
  return LoggedWrite(db().Table(kManager).Where("id = ?", id).Updates<RtcFreeswitchManager>({{"status", status}}),
                     "error UpdateRtcFreeswitchManagerStatus:");
}

// Removes the server row alone. Its users stay until DeleteRtcFreeswitchUserWithFreeswitchId is
// called with the same server id.
Status AppDao::DeleteFreeswitchManager(const std::string& id) const {
  return LoggedWrite(db().Table(kManager).Where("id = ?", id).Delete(), "error DeleteFreeswitchManager:");
}

Result<std::vector<RtcFreeswitchUser>> AppDao::GetRtcFreeswitchUserList(const std::string& freeswitchId) const {
  return Logged(db().Table(kUser).Where("freeswitch_id = ?", freeswitchId).Find<RtcFreeswitchUser>(),
                "error GetRtcFreeswitchUserList:");
}

Result<RtcFreeswitchUser> AppDao::GetRtcFreeswitchUserByName(const std::string& name) const {
  return Logged(db().Table(kUser).Where("username = ?", name).First<RtcFreeswitchUser>(),
                "error GetRtcFreeswitchUserByName:");
}

Result<RtcFreeswitchUser> AppDao::GetRtcFreeswitchUserWithId(const std::string& id) const {
  return Logged(db().Table(kUser).Where("id = ?", id).First<RtcFreeswitchUser>(), "error GetRtcFreeswitchUserWithId:");
}

// Narrows the name to one server, whereas GetRtcFreeswitchUserByName takes the first match across
// all servers.
Result<RtcFreeswitchUser> AppDao::GetRtcFreeswitchUserWithInfo(const std::string& freeswitchId,
                                                               const std::string& username) const {
  return Logged(
      db().Table(kUser).Where("username = ? and freeswitch_id = ?", username, freeswitchId).First<RtcFreeswitchUser>(),
      "error GetRtcFreeswitchUserWithInfo:");
}

// A box may have several user rows; the is_default condition picks the one that speaks for it.
Result<RtcFreeswitchUser> AppDao::GetFreeswitchUserWithBoxCode(const std::string& boxCode) const {
  return Logged(db().Table(kUser).Where("box_code = ? AND is_default = 1", boxCode).First<RtcFreeswitchUser>(),
                "error GetFreeswitchManagerWithBoxCode:");
}

// Clears box_code on each user row of the box, default or not. The rows themselves and their
// is_default value stay.
Status AppDao::UnbindFreeswitchUserWithBoxCode(const std::string& boxCode) const {
  return LoggedWrite(
      db().Table(kUser).Where("box_code = ?", boxCode).Updates<RtcFreeswitchUser>({{"box_code", std::string()}}),
      "error UnbindFreeswitchUserWithBoxCode:");
}

Status AppDao::AddNewRtcFreeswitchUser(RtcFreeswitchUser user) const {
  // The id column is unique and nothing else assigns it: the next number is
  // read in the insert's own transaction, so a concurrent insert that took
  // the same number fails on the unique index instead of going unnoticed.
  Status st = Transaction(db(), [&](orm::Tx& tx) -> Status {
    // The alias "AS id" lets the maximum land in the ID field of an otherwise unfilled user
    // record, so no separate result type is needed.
    Result<RtcFreeswitchUser> last =
        tx.Raw("SELECT max(id) AS id FROM " + std::string(kUser)).First<RtcFreeswitchUser>();
    if (!last.ok()) return last.status();
    // With 41 as the highest id, the new row gets 42. The number goes into this method's own copy
    // of user, so the caller does not learn it from the argument.
    user.ID = last->ID + 1;
    Result<int64_t> ins = tx.Create(user);
    return ins.ok() ? Status::Ok() : ins.status();
  });
  if (!st.ok()) log::Error("error AddNewRtcFreeswitchUser:", st);
  return st;
}

// Finds the row by username and overwrites nine columns, so user must carry the full set of
// values. The row's id and freeswitch_id are left as they are.
Status AppDao::SetRtcFreeswitchUser(RtcFreeswitchUser user) const {
  return LoggedWrite(db().Table(kUser)
                         .Where("username = ?", user.Username)
                         .Updates<RtcFreeswitchUser>({{"password", user.Password},
                                                      {"phone_name", user.PhoneName},
                                                      {"box_code", user.BoxCode},
                                                      {"bind_kelmo_room_id", user.BindKelmoRoomID},
                                                      {"recv_audio", user.RecvAudio},
                                                      {"send_audio", user.SendAudio},
                                                      {"recv_video", user.RecvVideo},
                                                      {"send_video", user.SendVideo},
                                                      {"is_default", user.IsDefault}}),
                     "error SetRtcFreeswitchUser:");
}

Status AppDao::DeleteRtcFreeswitchUserByName(const std::string& name) const {
  return LoggedWrite(db().Table(kUser).Where("username = ?", name).Delete(), "error DeleteRtcFreeswitchUserByName:");
}

Status AppDao::DeleteRtcFreeswitchUserWithFreeswitchId(const std::string& freeswitchId) const {
  return LoggedWrite(db().Table(kUser).Where("freeswitch_id = ?", freeswitchId).Delete(),
                     "error DeleteRtcFreeswitchUserWithFreeswitchId:");
}

// Sets is_default on one user, then resets it to 0 on the other users of the listed servers. With
// id "7", isDefault "1" and servers {2, 3}, row 7 gets 1 and the remaining users of servers 2 and
// 3 get 0.
Status AppDao::UpdateRtcFreeswitchUserStatus(const std::string& id, const std::string& isDefault,
                                             const std::vector<int64_t>& freeswitchIds) const {
  Status st = LoggedWrite(db().Table(kUser).Where("id = ?", id).Updates<RtcFreeswitchUser>({{"is_default", isDefault}}),
                          "error UpdateRtcFreeswitchUserStatus:");
  // An empty server list means there is nobody to reset, and returning here also avoids an IN
  // condition without values.
  if (!st.ok() || freeswitchIds.empty()) return st;
  // Excluding id keeps this statement from undoing the one before it when the user belongs to a
  // listed server.
  return LoggedWrite(db().Table(kUser)
                         .Where("id not in (?)", id)
                         .Where("freeswitch_id in (?)", freeswitchIds)
                         .Updates<RtcFreeswitchUser>({{"is_default", 0}}),
                     "error UpdateRtcFreeswitchUserStatus:");
}

// Returns a box's rows of status 0 or 1 from the named table, as the vector type that fits the
// table. An unknown table is reported before an empty box code, and neither case reaches the
// database.
Result<AppDao::ServiceRecords> AppDao::GetServiceRecord(const std::string& tableName, const std::string& inviteType,
                                                        const std::string& boxCode) const {
  // Result needs a starting value; this error is replaced by rows or by the query's own status
  // once the callback has run its query.
  Result<ServiceRecords> out = Status::Error("no service records");
  const bool known = WithServiceTable(tableName, [&](auto kind, const char* table) {
    using R = typename decltype(kind)::type;
    if (boxCode.empty()) return;
    orm::Query q = db().Table(table);
    constexpr bool exporter = std::is_same_v<R, model::RtcStreamExporter>;
    // Only the invite and media records are filtered by invite type. For rtc_liver or
    // rtc_stream_exporter the argument is ignored, and both an empty value and the text "nil" mean
    // no filter.
    if (!exporter && !std::is_same_v<R, model::RtcLiver> && !inviteType.empty() && inviteType != "nil") {
      q.Where("invite_type = ?", inviteType);
    }
    // Status 2, which UpdateServiceRecordStatus writes, falls outside this list, so a closed
    // record no longer shows up here.
    q.Where("status in (0,1)").Where("box_code = ?", boxCode);
    if (exporter) q.Where("exporter_type not in (0,3,6)");
    Result<std::vector<R>> rows = q.Find<R>();
    if (rows.ok()) {
      out = ServiceRecords(std::move(rows.value()));
    } else {
      out = rows.status();
    }
  });
  if (!known) return NotServiceTable(tableName);
  if (boxCode.empty()) return Status::Error("no box code");
  return out;
}

// Closes a record by setting status 2. The meaning of id depends on the table: a call_id where
// that column exists, the row's id elsewhere.
Status AppDao::UpdateServiceRecordStatus(const std::string& tableName, const std::string& id) const {
  Status st;
  const bool known = WithServiceTable(tableName, [&](auto kind, const char* table) {
    using R = typename decltype(kind)::type;
    // Only rtc_invite_record has call_id; the other tables fail here and are
    // closed by their id.
    Result<int64_t> by_call = db().Table(table).Where("call_id = ?", id).Updates<R>({{"status", 2}});
    // The call_id attempt counts as done once the statement succeeds, and st keeps its initial
    // value. Its failure is not logged, since it is the normal route for the tables without that
    // column.
    if (by_call.ok()) return;
    st = LoggedWrite(db().Table(table).Where("id = ?", id).Updates<R>({{"status", 2}}),
                     "error UpdateServiceRecordStatus:");
  });
  if (!known) return NotServiceTable(tableName);
  return st;
}

Result<std::vector<model::RtcClusterSiteAuth>> AppDao::GetRtcClusterSiteAuth(int64_t siteId) const {
  return Logged(db().Table("rtc_cluster_site_auth").Where("site_id = ?", siteId).Find<model::RtcClusterSiteAuth>(),
                "error GetRtcClusterSiteAuth:");
}

}  // namespace kelmoadmin::dao
