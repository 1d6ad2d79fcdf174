// Data access of the users of the sites, their departments and the chat
// groups that departments refer to.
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
class UserDao : public DataAccess {
 public:
  using DataAccess::DataAccess;

  // Users.
  // The user with this e-mail and password digest, whatever its status.
  Result<model::RtcUser> GetUserWithInfo(const std::string& email, const std::string& password) const;
  // An active user (status 0).
  Result<model::RtcUser> GetUserById(const std::string& userId) const;
  // A user of any status.
  Result<model::RtcUser> GetUserWithId(const std::string& userId) const;
  // The active user (status 0) with this id while its site stands: the
  // site's company row exists and one of its accounts is enabled (a site
  // whose accounts are all stopped is stopped). All zero otherwise: for a
  // user deleted or disabled, of a deleted or a stopped site. One statement,
  // led by the user's primary key and the company's unique site_id; the
  // accounts are looked up among those of the site.
  Result<model::RtcUser> GetStandingUser(int64_t userId) const;
  // An active user; the record is logged at debug level without password and salt.
  Result<model::RtcUser> GetUserByEmail(const std::string& email) const;
  Result<std::vector<model::RtcUser>> GetUserBySiteId(int64_t siteId) const;
  // The active user of the site with the highest role value; nothing when
  // the site has none and on a database error.
  std::optional<model::RtcUser> GetAdminUserBySiteId(int64_t siteId) const;
  // The active users of several sites, by site, the highest role value first
  // and then in the order of their ids: the first of each site is the one
  // GetAdminUserBySiteId gives.
  Result<std::vector<model::RtcUser>> GetActiveUsersBySiteIds(const std::vector<int64_t>& siteIds) const;
  // Active users with a role value above 8.
  Result<std::vector<model::RtcUser>> GetAdminUser() const;
  // True when some user, of any status, holds the platform-administrator bit.
  bool CheckInit() const;
  // Users whose e-mail ("email") and own room ("room_id") contain the given
  // texts, each condition present when its name is; all of them, however the
  // "pagesize" and "currpage" of the map read.
  Result<Paged<model::RtcUser>> GetUserWithConditions(const std::map<std::string, std::string>& params) const;
  // The users of GetUserWithConditions that belong to one of the sites, in
  // the order of their ids; no sites read nothing.
  Result<std::vector<model::RtcUser>> GetUsersOfSitesWithConditions(const std::map<std::string, std::string>& params,
                                                                    const std::vector<int64_t>& siteIds) const;

  Status CreateUser(const model::RtcUser& user) const;
  Status UpdateUser(const std::string& password, const std::string& name, int64_t userId) const;
  // Replaces the user's stored password with `to` only while it still holds
  // `from`, so a password changed meanwhile is never overwritten.
  Status RewritePassword(int64_t userId, const std::string& from, const std::string& to) const;
  Status UpdateUserInfo(const std::string& password, const std::string& name, const std::string& gender,
                        const std::string& telephone, const std::string& userId) const;
  // Sets name, password and the update time of the users with this e-mail.
  Status UpdateUserWithEmail(const std::string& email, const std::string& name, const std::string& password) const;
  // Sets password and the update time of the users of one site with this
  // e-mail; their names and the users of other sites stay as they are.
  Status UpdateSiteUserPassword(const std::string& email, int64_t siteId, const std::string& password) const;
  Status UpdateUserStatusBySiteId(const std::string& siteId, int64_t status) const;
  // Disables the active users of a deleted site, a batch at a time, each in a
  // short transaction of its own (a failure leaves the batches before it
  // done, and a repeated call completes them): each gets
  // status 1, or, when its e-mail already has a row with status 1 (the same
  // address used by an earlier deleted site), the lowest status from 2 up that
  // no row with that e-mail holds, so the unique index on e-mail and status
  // never refuses the change and no row is lost. Users already disabled stay.
  Status DisableSiteUsers(const std::string& siteId) const;
  Status UpdateUsersDepartId(const std::vector<std::string>& userIds, const std::string& departId) const;
  // Deletes the active user of one site with this e-mail (a site creation
  // that failed takes back its administrator).
  Status DeleteSiteUserWithEmail(const std::string& email, int64_t siteId) const;
  // Deletes the user and the user's own room in one transaction.
  Status DeleteUser(const std::string& roomId, const std::string& userId) const;

  // Departments.
  Result<model::RtcDepart> GetRtcRootDepart(const std::string& siteId) const;
  Result<model::RtcDepart> GetRtcDepartById(int64_t id) const;
  Result<model::RtcDepart> GetRtcDepartByName(const std::string& name) const;
  // The site's departments, shallowest first.
  Result<std::vector<model::RtcDepart>> GetRtcDepartTree(int64_t siteId) const;
  // The site's departments, highest priority first.
  Result<std::vector<model::RtcDepart>> GetPriorityFromRtcDepart(const std::string& siteId) const;
  // The highest chat-group id of all departments; 0 for none and on a database error.
  int64_t GetMaxGroupId() const;
  // The root department that the organisation view makes for a site without one.
  Status CreateRtcDepart(int64_t ID, const std::string& Name, int64_t Priority, int64_t ParentID, int64_t Status,
                         int64_t Created, int64_t Updated, int64_t SiteID, int64_t Version, int64_t Height,
                         int64_t GroupID) const;
  // Every other department.
  Status CreateDepart(int64_t ID, const std::string& Name, int64_t Priority, int64_t ParentID, int64_t Status,
                      int64_t Created, int64_t Updated, int64_t SiteID, int64_t Version, int64_t Height,
                      int64_t GroupID) const;
  // Renames the site's root department.
  Status UpdateDepart(const std::string& name, const std::string& siteId) const;
  Status UpdateDepartInfo(const std::string& name, const std::string& departId) const;
  // In one transaction: deletes the department and its direct children, and
  // moves the children's users to department 0.
  Status DeleteDepart(const std::string& siteId, const std::string& departId) const;
  Status DeleteDepartBySiteId(const std::string& siteId) const;

  // Chat groups.
  Result<model::RtcImGroup> GetRtcImGroup(const std::string& name) const;
  // The group with the highest id.
  Result<model::RtcImGroup> GetRtcImGroupMax() const;
};

}  // namespace kelmoadmin::dao
