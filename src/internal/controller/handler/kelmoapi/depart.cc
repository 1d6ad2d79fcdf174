/*
 * Reads and edits the department tree of a site for a logged-in client. A handler checks its
 * required parameters, then the session, then, for the requests that edit, the administrator role,
 * and last that the named site or department is one the user may act on; only then does it write.
 * OwnSiteParam, OwnDepartId and CreateRootDepart answer a failure themselves, so a caller that
 * gets nothing or false must return without answering again. GetOrganization is the read, yet it
 * also writes when the site has no root department.
 */
#include "internal/controller/handler/kelmoapi/depart.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/controller/handler/answer.h"
#include "internal/controller/handler/kelmoapi/guards.h"
#include "internal/controller/handler/kelmoapi/kelmoapi.h"
#include "internal/controller/handler/request_params.h"
#include "internal/dao/app_dao.h"
#include "internal/dao/helpers.h"
#include "internal/dao/user_dao.h"
#include "platform/orm/record_json.h"

namespace kelmoadmin::controller::handler::kelmoapi {

namespace {

// The site named by "site_id" when the session's user may act on it; answers
// the refusal otherwise. A site id that is no decimal number names no site.
std::optional<std::int64_t> OwnSiteParam(platform::http::Context& c, const SessionUser& user) {
  auto site = DecimalOf(Param(c, "site_id"));
  if (!site) {
    Respond(c, Errcode, kelmo::kArgsRequired);
    return std::nullopt;
  }
  if (!GuardOwnSite(c, user, *site)) return std::nullopt;
  return site;
}

// The id "depart_id" when the session's user may change that department: one
// of its own site, or none at all (the writes then match no row). Answers the
// refusal otherwise.
std::optional<std::int64_t> OwnDepartId(platform::http::Context& c, const SessionUser& user) {
  auto id = DecimalOf(Param(c, "depart_id"));
  if (!id) {
    Respond(c, Errcode, kelmo::kArgsRequired);
    return std::nullopt;
  }
  auto depart = dao::UserDao{}.GetRtcDepartById(*id);
  if (!depart.ok()) {
    Respond(c, Errcode, kelmo::kMysqlFailed);
    return std::nullopt;
  }
  if (depart->ID != 0 && !GuardOwnSite(c, user, depart->SiteID)) return std::nullopt;
  return id;
}

// Makes the site's root department, named after the company and bound to the
// company's chat group. False when it answered a failure.
bool CreateRootDepart(platform::http::Context& c, std::int64_t site) {
  dao::UserDao users;
  auto company = dao::AppDao{}.GetRtcCompanyBySiteId(std::to_string(site));
  if (!company.ok() || company->ID == 0) {
    Respond(c, Errcode, kelmo::kNoSuchCompanySite);
    return false;
  }
  auto group = users.GetRtcImGroup(company->Name);
  if (!group.ok()) {
    Respond(c, Errcode, kelmo::kMysqlFailed);
    return false;
  }
  std::int64_t group_id = group->ID;
  // A group already stored under the company's name is reused. Otherwise the id is one above the
  // highest: 41 gives 42, and no group at all gives 1.
  if (group_id == 0) {
    auto highest = users.GetRtcImGroupMax();
    group_id = highest.ok() && highest->ID != 0 ? highest->ID + 1 : 1;
  }
  const std::int64_t now = dao::NowUnix();
  if (!users.CreateRtcDepart(0, company->Name, 1, 0, 0, now, now, site, 1, 1, group_id).ok()) {
    Respond(c, Errcode, kelmo::kMysqlFailed);
    return false;
  }
  return true;
}

// "[3,5,8]" without its two delimiters, split at ","; every id a decimal
// number. "[]" is the empty list; nothing when the text cannot be read.
std::optional<std::vector<std::string>> UserIdList(std::string_view text) {
  if (text.size() < 2) return std::nullopt;
  // The outer two characters are cut off by position: "[3, 5]" becomes "3, 5", then "3" and "5"
  // once the spaces around each piece are gone.
  std::string_view inner = text.substr(1, text.size() - 2);
  std::vector<std::string> ids;
  if (inner.empty()) return ids;
  while (true) {
    const size_t comma = inner.find(',');
    std::string_view one = inner.substr(0, comma);
    while (!one.empty() && one.front() == ' ') one.remove_prefix(1);
    while (!one.empty() && one.back() == ' ') one.remove_suffix(1);
    auto id = DecimalOf(one);
    if (!id) return std::nullopt;
    // Written back from the number, so the id handed on is a plain decimal and not the request's
    // own text.
    ids.push_back(std::to_string(*id));
    // The loop has to stop here at the last piece: npos + 1 wraps to 0, so remove_prefix would
    // drop nothing and the same piece would be read for ever.
    if (comma == std::string_view::npos) break;
    inner.remove_prefix(comma + 1);
  }
  return ids;
}

}  // namespace

void GetOrganization(platform::http::Context& c) {
  if (!RequireParams(c, {"site_id"})) return;
  auto user = SiteSession(c);
  if (!user) return;
  auto site = OwnSiteParam(c, *user);
  if (!site) return;

  dao::UserDao users;
  auto root = users.GetRtcRootDepart(std::to_string(*site));
  if (!root.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  // Done before the tree is read, so that a root made now can appear in this same answer. It is
  // made only when the lookup found none.
  if (root->ID == 0 && !CreateRootDepart(c, *site)) return;

  auto members = users.GetUserBySiteId(*site);
  if (!members.ok()) {
    // The organisation reads as empty rather than failing.
    RespondData(c, Errcode, 0, [](platform::json::Writer& w) {
      w.BeginObject();
      w.Key("list");
      w.Null();
      w.Key("tree");
      w.Null();
      w.EndObject();
    });
    return;
  }
  // Users share departments: each is read once.
  std::map<std::int64_t, model::RtcDepart> read;
  // Keeps each successful read, even one that found no department, so 200 users in 3 departments
  // under one root cause at most 4 reads. A failed read is not kept; the loop below ends the
  // request on it.
  auto depart_of = [&](std::int64_t id) -> Result<model::RtcDepart> {
    if (auto it = read.find(id); it != read.end()) return it->second;
    auto d = users.GetRtcDepartById(id);
    if (d.ok()) read.emplace(id, *d);
    return d;
  };
  // The rows are changed in place, since the names set here are written out with them below. A
  // user without a department, or whose department is not found, keeps the names the row came
  // with.
  for (model::RtcUser& u : *members) {
    if (u.DepartID == 0) continue;
    auto depart = depart_of(u.DepartID);
    if (!depart.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
    if (depart->ID == 0) continue;
    u.DepartName = depart->Name;
    if (depart->ParentID == 0) continue;
    auto parent = depart_of(depart->ParentID);
    if (!parent.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
    if (parent->ID != 0) u.ParentName = parent->Name;
  }
  auto tree = users.GetRtcDepartTree(*site);
  if (!tree.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  RespondData(c, Errcode, 0, [&](platform::json::Writer& w) {
    w.BeginObject();
    w.Key("list");
    w.BeginArray();
    // The user rows carry the password and its salt, which must not reach the client.
    for (const model::RtcUser& u : *members) platform::orm::WriteRecordWithout(w, u, {"password", "salt"});
    w.EndArray();
    w.Key("tree");
    platform::orm::WriteRecords(w, *tree);
    w.EndObject();
  });
}

void UpdateUserDepart(platform::http::Context& c) {
  if (!RequireParams(c, {"user_id_list", "depart_id"})) return;
  auto ids = UserIdList(Param(c, "user_id_list"));
  if (!ids) return Respond(c, Errcode, kelmo::kArgsRequired);
  auto user = SiteSession(c);
  if (!user) return;
  if (!RequireAdministrator(c, *user)) return;
  auto depart = OwnDepartId(c, *user);
  if (!depart) return;
  // Every user moved must be of the caller's site too.
  if (!ActsOnEverySite(*user)) {
    dao::UserDao users;
    for (const std::string& id : *ids) {
      auto target = users.GetUserWithId(id);
      if (!target.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
      if (target->ID != 0 && !GuardOwnSite(c, *user, target->SiteID)) return;
    }
  }
  // One call moves the whole list after every check has passed, so a refusal moves nobody. For
  // "[]" the call is skipped and the answer is still success.
  if (!ids->empty() && !dao::UserDao{}.UpdateUsersDepartId(*ids, std::to_string(*depart)).ok()) {
    return Respond(c, Errcode, kelmo::kMysqlFailed);
  }
  Respond(c, Errcode, kSuccess);
}

void AddNewDepart(platform::http::Context& c) {
  if (!RequireParams(c, {"site_id", "depart_name", "parent_id", "height"})) return;
  auto user = SiteSession(c);
  if (!user) return;
  if (!RequireAdministrator(c, *user)) return;
  auto site = OwnSiteParam(c, *user);
  if (!site) return;
  const std::string name = Param(c, "depart_name");
  const std::int64_t parent = DecimalOrZero(Param(c, "parent_id"));
  const std::int64_t height = DecimalOrZero(Param(c, "height"));

  dao::UserDao users;
  auto same_name = users.GetRtcDepartByName(name);
  if (!same_name.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  // The name is refused only when the department found has the same parent: a "Sales" found under
  // 3 does not stop a "Sales" under 4.
  if (same_name->ID != 0 && same_name->ParentID == parent) return Respond(c, Errcode, kelmo::kDepartExists);
  std::int64_t priority = 0;
  // One more than the priority of the first row returned: 7 gives 8. With no rows, or when they
  // cannot be read, it stays 0.
  if (auto ranked = users.GetPriorityFromRtcDepart(std::to_string(*site)); ranked.ok() && !ranked->empty())
    priority = ranked->front().Priority + 1;
  if (!users.CreateDepart(0, name, priority, parent, 1, dao::NowUnix(), 0, *site, 0, height, 0).ok()) {
    return Respond(c, Errcode, kelmo::kMysqlFailed);
  }
  Respond(c, Errcode, kSuccess);
}

void UpdateDepartInfo(platform::http::Context& c) {
  if (!RequireParams(c, {"depart_name", "depart_id"})) return;
  auto user = SiteSession(c);
  if (!user) return;
  if (!RequireAdministrator(c, *user)) return;
  // The request needs no site id; the site in the department's own row decides whether the user
  // may rename it.
  auto depart = OwnDepartId(c, *user);
  if (!depart) return;
  if (!dao::UserDao{}.UpdateDepartInfo(Param(c, "depart_name"), std::to_string(*depart)).ok()) {
    return Respond(c, Errcode, kelmo::kMysqlFailed);
  }
  Respond(c, Errcode, kSuccess);
}

void DeleteDepart(platform::http::Context& c) {
  if (!RequireParams(c, {"depart_id", "site_id"})) return;
  auto user = SiteSession(c);
  if (!user) return;
  if (!RequireAdministrator(c, *user)) return;
  auto site = OwnSiteParam(c, *user);
  if (!site) return;
  // Both ids go into the delete and each is checked by itself: the site as sent, the department by
  // the site in its row.
  auto depart = OwnDepartId(c, *user);
  if (!depart) return;
  if (!dao::UserDao{}.DeleteDepart(std::to_string(*site), std::to_string(*depart)).ok()) {
    return Respond(c, Errcode, kelmo::kMysqlFailed);
  }
  Respond(c, Errcode, kSuccess);
}

}  // namespace kelmoadmin::controller::handler::kelmoapi
