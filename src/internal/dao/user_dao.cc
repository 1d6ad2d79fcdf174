/*
 * Holds the queries on users, departments and IM groups; methods mostly build one statement on the
 * object's handle and pass the outcome through Logged or LoggedWrite with a text for the log. A
 * user's status ties many of them together: 0 is active, and DisableSiteUsers moves users to 1 or,
 * where the e-mail already has a row there, to a higher free value. One e-mail can therefore stand
 * in several rows, and whether a query tests the status decides which of them it reaches. Methods
 * that must change several rows together work on the transaction's handle instead of db().
 */
#include "internal/dao/user_dao.h"

#include <algorithm>
#include <set>

#include "internal/dao/batch_delete.h"
#include "internal/dao/dao.h"
#include "internal/dao/helpers.h"
#include "internal/dao/logged.h"
#include "common/decimal.h"
#include "log/log.h"

namespace kelmoadmin::dao {

namespace orm = platform::orm;
using detail::Logged;
using detail::LoggedWrite;
using model::RtcDepart;
using model::RtcImGroup;
using model::RtcUser;

namespace {

// Shared by the two create methods below, which pass their arguments on in this same order. Nearly
// all parameters are int64_t, so two swapped ones still compile. Inside these functions Status is
// the number, as the parameter hides the type of that name.
RtcDepart MakeDepart(int64_t ID, const std::string& Name, int64_t Priority, int64_t ParentID, int64_t Status,
                     int64_t Created, int64_t Updated, int64_t SiteID, int64_t Version, int64_t Height,
                     int64_t GroupID) {
  RtcDepart d;
  d.ID = ID;
  d.Name = Name;
  d.Priority = Priority;
  d.ParentID = ParentID;
  d.Status = Status;
  d.Created = Created;
  d.Updated = Updated;
  d.SiteID = SiteID;
  d.Version = Version;
  d.Height = Height;
  d.GroupID = GroupID;
  return d;
}

}  // namespace

// The password is compared with the column as it is stored, so the caller passes the digest, not
// the typed text. The status is not tested: a disabled user can match too.
Result<RtcUser> UserDao::GetUserWithInfo(const std::string& email, const std::string& password) const {
  return Logged(db().Table("rtc_user").Where("email = ? and password = ?", email, password).First<RtcUser>(),
                "error GetUserWithInfo:");
}

// Finds active users only; GetUserWithId is the one to use when a disabled user must be found as
// well.
Result<RtcUser> UserDao::GetUserById(const std::string& userId) const {
  return Logged(db().Table("rtc_user").Where("id = ? and status = ?", userId, 0).First<RtcUser>(),
                "error GetUserWithInfo:");
}

Result<RtcUser> UserDao::GetUserWithId(const std::string& userId) const {
  return Logged(db().Table("rtc_user").Where("id = ?", userId).First<RtcUser>(), "error GetUserWithId:");
}

// Gives the user only while the user and the site are both in force: the user has status 0, the
// site still has a company row, and at least one of its accounts has status 1. EXISTS tests for
// those rows without joining them, so a site with three accounts still yields the user once.
Result<RtcUser> UserDao::GetStandingUser(int64_t userId) const {
  return Logged(db().Table("rtc_user")
                    .Where("id = ? AND status = 0"
                           " AND EXISTS (SELECT 1 FROM rtc_company c WHERE c.site_id = rtc_user.site_id)"
                           " AND EXISTS (SELECT 1 FROM rtc_account a WHERE a.site_id = rtc_user.site_id"
                           " AND a.status = 1)",
                           userId)
                    .First<RtcUser>(),
                "error GetStandingUser:");
}

// The status condition matters because disabled rows can carry the same e-mail under other
// statuses.
Result<RtcUser> UserDao::GetUserByEmail(const std::string& email) const {
  Result<RtcUser> r = db().Table("rtc_user").Where("email = ? and status = ?", email, 0).First<RtcUser>();
  if (!r.ok()) {
    log::Error("error GetUserWithInfo:", r.status());
    return r;
  }
  // The debug line must never carry the password digest or the salt.
  RtcUser shown = r.value();
  // Blanks the copy; the record returned to the caller keeps both fields.
  shown.Password.clear();
  shown.Salt.clear();
  log::Debug("user:%v", RecordText(shown));
  return r;
}

Result<std::vector<RtcUser>> UserDao::GetUserBySiteId(int64_t siteId) const {
  return Logged(db().Table("rtc_user").Where("site_id = ? and status = ?", siteId, 0).Find<RtcUser>(),
                "error GetUserWithInfo:");
}

// Picks the active user with the highest is_company_admin value: of users with 0, 1 and 8, the one
// with 8. No minimum is asked for, so a site whose users all have 0 still gives one of them, and
// equal values are not ordered further. Both a site without active users and a database error give
// nullopt; the error is told apart by its log line.
std::optional<RtcUser> UserDao::GetAdminUserBySiteId(int64_t siteId) const {
  Result<std::vector<RtcUser>> r = db().Table("rtc_user")
                                       .Where("site_id = ? AND status = 0", siteId)
                                       .Order("is_company_admin DESC")
                                       .Limit(1)
                                       .Find<RtcUser>();
  if (!r.ok()) {
    log::Error("error GetAdminUserBySiteId:", r.status());
    return std::nullopt;
  }
  if (r->empty()) return std::nullopt;
  return std::move(r->front());
}

// The order puts a site's users together, highest is_company_admin first and the lowest id first
// among equals, so the first row of each site is its leading user. The database sorts within one
// chunk of site ids, so the list as a whole is not sorted by site unless the ids came in sorted.
Result<std::vector<RtcUser>> UserDao::GetActiveUsersBySiteIds(const std::vector<int64_t>& siteIds) const {
  return FindInChunks<RtcUser>(siteIds, [this](const std::vector<int64_t>& chunk) {
    return Logged(db().Table("rtc_user")
                      .Where("site_id IN (?) AND status = 0", chunk)
                      .Order("site_id, is_company_admin DESC, id")
                      .Find<RtcUser>(),
                  "error GetAdminUserBySiteId:");
  });
}

// The compare is numeric, not a bit test: 9 and 16 match, 8 does not.
Result<std::vector<RtcUser>> UserDao::GetAdminUser() const {
  return Logged(db().Table("rtc_user").Where("is_company_admin > 8 AND status = 0").Find<RtcUser>(),
                "error GetAdminUser:");
}

// True as soon as one user, of whatever status, has the platform administrator bit, whichever
// other bits are set beside it. A failed read gives false as well, the same answer as for a table
// without such a user. The query selects one column, so no other field of these records may be
// relied on.
bool UserDao::CheckInit() const {
  Result<std::vector<RtcUser>> r = db().Table("rtc_user").Select("is_company_admin").Find<RtcUser>();
  if (!r.ok()) {
    log::Error("error CheckInit:%v", r.status());
    return false;
  }
  for (const RtcUser& u : r.value()) {
    if ((u.IsCompanyAdmin & model::kRolePlatformAdmin) != 0) return true;
  }
  return false;
}

// Filters on the keys that are present: "ann" under "email" becomes the pattern "%ann%" and
// matches anywhere in the address. The values are bound, but % and _ inside them still act as
// wildcards. Neither site nor status is tested.
Result<Paged<RtcUser>> UserDao::GetUserWithConditions(const std::map<std::string, std::string>& params) const {
  orm::Query q = db().Table("rtc_user");
  if (auto it = params.find("email"); it != params.end()) q.Where("email like ?", "%" + it->second + "%");
  if (auto it = params.find("room_id"); it != params.end()) q.Where("room_id like ?", "%" + it->second + "%");

  // Count and Find run on the same query object, so the total and the rows share the same
  // conditions.
  Result<int64_t> total = Logged(q.Count(), "error GetUserWithInfo:%v");
  if (!total.ok()) return total.status();
  auto size = params.find("pagesize");
  auto page = params.find("currpage");
  if (size != params.end() && page != params.end() && !page->second.empty()) {
    int64_t pagesize = common::DecimalOrZero(size->second);
    const int64_t currpage = common::DecimalOrZero(page->second);
    if (pagesize == 0) pagesize = 15;
    // Read and logged only: every matching user is returned.
    log::Debug("pagesize:%d, currpage:%d", pagesize, currpage);
  }
  Result<std::vector<RtcUser>> rows = Logged(q.Find<RtcUser>(), "error GetUserWithInfo:%v");
  if (!rows.ok()) return rows.status();
  return Paged<RtcUser>{total.value(), std::move(rows.value())};
}

// The filters of GetUserWithConditions, held to the given sites and without a total. The condition
// text is built once and used again for each chunk of site ids.
Result<std::vector<RtcUser>> UserDao::GetUsersOfSitesWithConditions(const std::map<std::string, std::string>& params,
                                                                    const std::vector<int64_t>& siteIds) const {
  std::string conditions = "site_id IN (?)";
  std::vector<std::string> patterns;
  // Column names are joined into the SQL text from this fixed list, not from the request; the
  // request's values go in as bound patterns. Patterns are added in the order of their
  // placeholders. With email "ann" and room_id "42" the text becomes "site_id IN (?) AND email
  // like ? AND room_id like ?", with "%ann%" before "%42%".
  for (const char* key : {"email", "room_id"}) {
    auto it = params.find(key);
    if (it == params.end()) continue;
    conditions += std::string(" AND ") + key + " like ?";
    patterns.push_back("%" + it->second + "%");
  }
  Result<std::vector<RtcUser>> rows = FindInChunks<RtcUser>(siteIds, [&](const std::vector<int64_t>& chunk) {
    orm::Query q = db().Table("rtc_user");
    // Where takes its values as separate arguments, and their number must match the placeholders,
    // hence a branch for each count. Another key in the list above needs another branch here.
    if (patterns.empty()) {
      q.Where(conditions, chunk);
    } else if (patterns.size() == 1) {
      q.Where(conditions, chunk, patterns[0]);
    } else {
      q.Where(conditions, chunk, patterns[0], patterns[1]);
    }
    return Logged(q.Order("id").Find<RtcUser>(), "error GetUserWithInfo:%v");
  });
  // Each chunk is ordered only in itself: chunks with the ids 3, 9 and 5, 7 join to 3, 9, 5, 7,
  // and this sort makes them 3, 5, 7, 9.
  if (rows.ok()) std::sort(rows->begin(), rows->end(), [](const RtcUser& a, const RtcUser& b) { return a.ID < b.ID; });
  return rows;
}

// Works on a copy, so anything Create sets in the record stays here and does not reach the caller.
Status UserDao::CreateUser(const RtcUser& user) const {
  RtcUser row = user;
  return LoggedWrite(db().Table("rtc_user").Create(row), "error CreateUser:");
}

// Writes the password as given, so it must already be in its stored form; the salt column is not
// written along with it.
Status UserDao::UpdateUser(const std::string& password, const std::string& name, int64_t userId) const {
  return LoggedWrite(
      db().Table("rtc_user").Where("id = ?", userId).Updates<RtcUser>({{"name", name}, {"password", password}}),
      "error UpdateUserInfo:");
}

// Swaps the password only while the stored one is still `from`. If the caller read A and the user
// has since changed it to B, writing C in place of A matches no row and B stands. The status
// carries no row count, so the caller does not learn from it whether the swap took place.
Status UserDao::RewritePassword(int64_t userId, const std::string& from, const std::string& to) const {
  return LoggedWrite(
      db().Table("rtc_user").Where("id = ? and password = ?", userId, from).Updates<RtcUser>({{"password", to}}),
      "error RewritePassword:");
}

Status UserDao::UpdateUserInfo(const std::string& password, const std::string& name, const std::string& gender,
                               const std::string& telephone, const std::string& userId) const {
  return LoggedWrite(
      db().Table("rtc_user")
          .Where("id = ?", userId)
          .Updates<RtcUser>({{"name", name}, {"password", password}, {"gender", gender}, {"telephone", telephone}}),
      "error UpdateUserInfo:");
}

// The e-mail alone selects the rows, so it changes every row that carries it, disabled ones and
// those of other sites included.
Status UserDao::UpdateUserWithEmail(const std::string& email, const std::string& name,
                                    const std::string& password) const {
  return LoggedWrite(db().Table("rtc_user")
                         .Where("email = ?", email)
                         .Updates<RtcUser>({{"name", name}, {"password", password}, {"updated", NowUnix()}}),
                     "error UpdateUserWithEmail:");
}

// Rows of the same e-mail at other sites stay as they are; within the site the status is not
// tested.
Status UserDao::UpdateSiteUserPassword(const std::string& email, int64_t siteId, const std::string& password) const {
  return LoggedWrite(db().Table("rtc_user")
                         .Where("email = ? AND site_id = ?", email, siteId)
                         .Updates<RtcUser>({{"password", password}, {"updated", NowUnix()}}),
                     "error UpdateSiteUserPassword:");
}

// Removes the active row only; rows that were disabled under the same e-mail remain.
Status UserDao::DeleteSiteUserWithEmail(const std::string& email, int64_t siteId) const {
  return LoggedWrite(db().Table("rtc_user").Where("email = ? AND site_id = ? AND status = 0", email, siteId).Delete(),
                     "error DeleteSiteUserWithEmail:");
}

// Gives all users of the site the same status in one statement, without the search for a free
// value that DisableSiteUsers makes for e-mails already held under a status.
Status UserDao::UpdateUserStatusBySiteId(const std::string& siteId, int64_t status) const {
  return LoggedWrite(db().Table("rtc_user").Where("site_id = ?", siteId).Updates<RtcUser>({{"status", status}}),
                     "error UpdateUserStatusBySiteId:");
}

// Moves the site's active users to status 1. Where a row of the same e-mail already has status 1,
// the user gets the lowest free status from 2 up, because e-mail and status must stay unique
// together. Each round reads rows that still have status 0, so finished users drop out without an
// offset, and a call repeated after a failure goes on with those left. Batches committed before a
// failure stay disabled.
Status UserDao::DisableSiteUsers(const std::string& siteId) const {
  // The status column is an unsigned byte.
  constexpr int64_t kLastStatus = 255;
  constexpr const char* kText = "error DisableSiteUsers:";
  // A batch of the site's active users at a time, each in a short
  // transaction of its own, so a large site never holds its users' rows (or
  // the index ranges beside them) locked for long.
  for (;;) {
    // Declared outside the transaction's function because the end of the loop is decided after the
    // commit.
    std::size_t batch_size = 0;
    Status st = RunTransaction(
        db(),
        [&](orm::Tx& tx) -> Status {
          Result<std::vector<RtcUser>> batch = Logged(tx.Table("rtc_user")
                                                          .Where("site_id = ? AND status = 0", siteId)
                                                          .Order("id")
                                                          .Limit(kSiteRowsBatch)
                                                          .Find<RtcUser>(),
                                                      kText);
          if (!batch.ok()) return batch.status();
          batch_size = batch->size();
          if (batch->empty()) return Status::Ok();
          std::vector<int64_t> ids;
          ids.reserve(batch->size());
          for (const RtcUser& u : batch.value()) ids.push_back(u.ID);
          // E-mails compare as the unique index compares them: in the database.
          Result<std::vector<RtcUser>> clashing =
              Logged(tx.Table("rtc_user")
                         .Where("id IN (?)", ids)
                         .Where("email IN (SELECT email FROM rtc_user WHERE status = 1)")
                         .Find<RtcUser>(),
                     kText);
          if (!clashing.ok()) return clashing.status();
          // These few are moved one by one; the rest of the batch goes in a single statement
          // afterwards.
          for (const RtcUser& u : clashing.value()) {
            Result<std::vector<RtcUser>> held =
                Logged(tx.Table("rtc_user").Where("email = ? AND status <> 0", u.Email).Find<RtcUser>(), kText);
            if (!held.ok()) return held.status();
            // Collects the statuses under which the e-mail is held at any site, since uniqueness
            // is not limited to one. With 1, 2 and 4 taken, the search below stops at 3.
            std::set<int64_t> taken;
            for (const RtcUser& h : held.value()) taken.insert(h.Status);
            int64_t free = 2;
            while (free <= kLastStatus && taken.count(free) != 0) ++free;
            // With 1 to 255 all held there is no value left to store. The error rolls back this
            // batch and ends the call.
            if (free > kLastStatus) {
              Status full = Status::Error("every disabled status of the e-mail is taken");
              log::Error(kText, full);
              return full;
            }
            Status moved =
                LoggedWrite(tx.Table("rtc_user").Where("id = ?", u.ID).Updates<RtcUser>({{"status", free}}), kText);
            if (!moved.ok()) return moved;
          }
          // The ids still include the users moved just above. The status condition passes over
          // them; without it they would be set to 1 and clash with the row that already holds that
          // status.
          return LoggedWrite(
              tx.Table("rtc_user").Where("id IN (?) AND status = 0", ids).Updates<RtcUser>({{"status", 1}}), kText);
        },
        kText, kText);
    if (!st.ok()) return st;
    // A short batch means no active user was left behind it. When the number of users is an exact
    // multiple of the batch size, one more round reads an empty batch and ends the loop here.
    if (batch_size < static_cast<std::size_t>(kSiteRowsBatch)) return Status::Ok();
  }
}

Status UserDao::UpdateUsersDepartId(const std::vector<std::string>& userIds, const std::string& departId) const {
  return LoggedWrite(db().Table("rtc_user").Where("id in (?)", userIds).Updates<RtcUser>({{"depart_id", departId}}),
                     "error UpdateUsersDepartId:");
}

// Deletes the user and the room together or not at all: if the room's delete fails, the user's is
// undone. The room id is taken as given and not read from the user's row, so the caller must pass
// the room that belongs to this user.
Status UserDao::DeleteUser(const std::string& roomId, const std::string& userId) const {
  return RunTransaction(
      db(),
      [&](orm::Tx& tx) {
        Status st = LoggedWrite(tx.Table("rtc_user").Where("id=?", userId).Delete(), "error delete user:");
        if (!st.ok()) return st;
        return LoggedWrite(tx.Table("rtc_room").Where("room_id=?", roomId).Delete(), "error delete room:");
      },
      "error delete user:", "error DeleteUser:");
}

// A parent_id of 0 marks the top department of a site.
Result<RtcDepart> UserDao::GetRtcRootDepart(const std::string& siteId) const {
  return Logged(db().Table("rtc_depart").Where("site_id = ? AND parent_id = 0 ", siteId).First<RtcDepart>(),
                "error GetRtcRootDepart:");
}

Result<RtcDepart> UserDao::GetRtcDepartById(int64_t id) const {
  return Logged(db().Table("rtc_depart").Where("id = ?", id).First<RtcDepart>(), "error GetRtcDepartById:");
}

// Names are looked up across all sites, so with several departments of one name the caller gets
// just one of them.
Result<RtcDepart> UserDao::GetRtcDepartByName(const std::string& name) const {
  return Logged(db().Table("rtc_depart").Where("name = ?", name).First<RtcDepart>(), "error GetRtcDepartById:");
}

// Gives a flat list, lowest height first; linking the rows through ParentID is left to the caller.
Result<std::vector<RtcDepart>> UserDao::GetRtcDepartTree(int64_t siteId) const {
  return Logged(db().Table("rtc_depart").Where("site_id = ?", siteId).Order("height asc").Find<RtcDepart>(),
                "error GetRtcDepartTree :");
}

// The first entry has the site's highest priority; a site without departments gives an empty list.
Result<std::vector<RtcDepart>> UserDao::GetPriorityFromRtcDepart(const std::string& siteId) const {
  return Logged(db().Table("rtc_depart").Where("site_id = ?", siteId).Order("priority desc").Find<RtcDepart>(),
                "error GetPriorityFromRtcDepart:");
}

// The highest group id over all sites. An empty table gives an empty record and so 0, and a failed
// read gives 0 too, without a log line. Reading the number does not reserve it.
int64_t UserDao::GetMaxGroupId() const {
  Result<RtcDepart> r = db().Table("rtc_depart").Order("groupId DESC").First<RtcDepart>();
  return r.ok() ? r->GroupID : 0;
}

Status UserDao::CreateRtcDepart(int64_t ID, const std::string& Name, int64_t Priority, int64_t ParentID, int64_t Status,
                                int64_t Created, int64_t Updated, int64_t SiteID, int64_t Version, int64_t Height,
                                int64_t GroupID) const {
  RtcDepart d = MakeDepart(ID, Name, Priority, ParentID, Status, Created, Updated, SiteID, Version, Height, GroupID);
  return LoggedWrite(db().Table("rtc_depart").Create(d), "error CreateRtcDepart:");
}

// Stores the same row as CreateRtcDepart would; the two differ in the text of their log line.
Status UserDao::CreateDepart(int64_t ID, const std::string& Name, int64_t Priority, int64_t ParentID, int64_t Status,
                             int64_t Created, int64_t Updated, int64_t SiteID, int64_t Version, int64_t Height,
                             int64_t GroupID) const {
  RtcDepart d = MakeDepart(ID, Name, Priority, ParentID, Status, Created, Updated, SiteID, Version, Height, GroupID);
  return LoggedWrite(db().Table("rtc_depart").Create(d), "error CreateDepart:");
}

// Renames the site's top department: the two conditions are joined by AND, so departments below it
// keep their names.
Status UserDao::UpdateDepart(const std::string& name, const std::string& siteId) const {
  return LoggedWrite(db().Table("rtc_depart")
                         .Where("parent_id = ?", 0)
                         .Where("site_id = ?", siteId)
                         .Updates<RtcDepart>({{"name", name}}),
                     "error UpdateUserInfo:");
}

Status UserDao::UpdateDepartInfo(const std::string& name, const std::string& departId) const {
  return LoggedWrite(db().Table("rtc_depart").Where("id = ?", departId).Updates<RtcDepart>({{"name", name}}),
                     "error UpdateUsersDepartId:");
}

// Removes the department and its direct children in one transaction, so a failure part of the way
// restores them all. The site id narrows the search for children; the department itself is found
// by its id alone.
Status UserDao::DeleteDepart(const std::string& siteId, const std::string& departId) const {
  return RunTransaction(
      db(),
      [&](orm::Tx& tx) -> Status {
        Status st = LoggedWrite(tx.Table("rtc_depart").Where("id = ?", departId).Delete(), "error DeleteDepart:");
        if (!st.ok()) return st;
        // Children are found by their own parent_id column, so the search still works after the
        // parent's row is gone.
        Result<std::vector<RtcDepart>> children =
            Logged(tx.Table("rtc_depart").Where("parent_id = ? and site_id = ?", departId, siteId).Find<RtcDepart>(),
                   "error get childrenlist:");
        if (!children.ok()) return children.status();
        for (const RtcDepart& child : children.value()) {
          st = LoggedWrite(tx.Table("rtc_depart").Where("id = ?", child.ID).Delete(), "error DeleteDepart:");
          if (!st.ok()) return st;
          // Users of a removed child go back to 0, so that they do not point at a row that no
          // longer exists.
          st = LoggedWrite(tx.Table("rtc_user").Where("depart_id = ?", child.ID).Updates<RtcUser>({{"depart_id", 0}}),
                           "error update depart:");
          if (!st.ok()) return st;
        }
        return Status::Ok();
      },
      "error DeleteDepart:", "error DeleteDepart:");
}

// Removes department rows only; the depart_id of the site's users is not changed here.
Status UserDao::DeleteDepartBySiteId(const std::string& siteId) const {
  return DeleteInBatches(db(), "rtc_depart", "site_id = ?", {orm::Value(siteId)}, "error DeleteDepartBySiteId:");
}

Result<RtcImGroup> UserDao::GetRtcImGroup(const std::string& name) const {
  return Logged(db().Table("rtc_im_group").Where("name = ?  ", name).First<RtcImGroup>(), "error GetRtcRootDepart:");
}

// The group with the highest id; as with other single-row reads, an empty table gives an empty
// record.
Result<RtcImGroup> UserDao::GetRtcImGroupMax() const {
  return Logged(db().Table("rtc_im_group").Order("id DESC").First<RtcImGroup>(), "error GetRtcRootDepart:");
}

}  // namespace kelmoadmin::dao
