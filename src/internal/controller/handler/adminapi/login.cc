/*
 * Logs console users in, renews their sessions and builds the menu each one sees. Login takes a
 * user either from a reused session or from an e-mail and password digest, then stores the user's
 * record in Redis under the session id and sets its expiry. The answer carries that id together
 * with the menu from getWebAuthTable, which combines the page permissions, the tab names and the
 * site's whitelist. CheckSSOValid reads a session by its id and answers with its state, without
 * building a menu.
 */
#include "internal/controller/handler/adminapi/login.h"

#include <algorithm>
#include <optional>
#include <set>

#include "common/util.h"
#include "internal/controller/handler/adminapi/adminapi.h"
#include "internal/controller/handler/answer.h"
#include "internal/controller/handler/password.h"
#include "internal/controller/handler/request_params.h"
#include "internal/controller/handler/session_user.h"
#include "internal/dao/app_dao.h"
#include "internal/dao/box_dao.h"
#include "internal/dao/user_dao.h"
#include "internal/redis/session_store.h"
#include "log/log.h"
#include "platform/orm/record_json.h"
#include "redislib/redislib.h"

namespace kelmoadmin::controller::handler::adminapi {

namespace {

// The groups whose pages are sorted; the others keep the tab-menu order.
constexpr const char* kSortedGroups[] = {"meetingManager", "companyManager", "platformManager"};

// The role value is a set of bits, and one bit whose column is exactly 1 is enough. A user with
// the site and conference bits sees a page that allows either of them; a role value of 0 sees
// none.
bool RoleSees(std::int64_t roles, const model::RtcClusterACL& acl) {
  return ((roles & model::kRoleConferenceAdmin) != 0 && acl.ConferenceAdminOk == 1) ||
         ((roles & model::kRolePlatformAdmin) != 0 && acl.PlatformAdminOk == 1) ||
         ((roles & model::kRoleSiteAdmin) != 0 && acl.SiteAdminOk == 1) ||
         ((roles & model::kRoleAdmin) != 0 && acl.AdminOk == 1) || ((roles & model::kRoleUser) != 0 && acl.UserOk == 1);
}

// Shared by the log-in answer and the debug log, so both show the same JSON. An empty list gives
// an empty array.
void WriteMenus(platform::json::Writer& w, const menus& list) {
  w.BeginArray();
  for (const menuInfo& m : list) {
    w.BeginObject();
    w.Key("vue_menu");
    w.String(m.VueMenu);
    w.Key("tab_name");
    w.String(m.TabName);
    w.Key("vue_path");
    w.String(m.VuePath);
    w.EndObject();
  }
  w.EndArray();
}

std::string MenusText(const menus& list) {
  std::string out;
  platform::json::Writer w(out);
  WriteMenus(w, list);
  return out;
}

// The active user with the e-mail whose stored password matches the digest;
// an old bare-digest password is rewritten in the stored form on the way.
// Answers the refusal itself.
std::optional<model::RtcUser> CheckedUser(platform::http::Context& c, const std::string& email,
                                          const std::string& digest) {
  const dao::UserDao users;
  auto user = users.GetUserByEmail(email);
  // A failed read and a record with id 0 get the same answer as an unknown e-mail.
  if (!user.ok() || user->ID == 0) {
    Respond(c, Errcode, kelmo::kNoSuchUser);
    return std::nullopt;
  }
  PasswordCheck check = VerifyPassword(user->Password, digest);
  if (!check.ok) {
    Respond(c, Errcode, kelmo::kPasswordError);
    return std::nullopt;
  }
  // A password still stored as the bare digest is stored salted from now on;
  // the log-in stands whether or not that write succeeds.
  if (check.needs_rehash) (void)users.RewritePassword(user->ID, user->Password, HashPassword(digest));
  return std::move(user.value());
}

}  // namespace

// TabName takes no part in the order, so two entries that differ in it alone count as equal.
bool Less(const menuInfo& a, const menuInfo& b) {
  if (a.VueMenu != b.VueMenu) return a.VueMenu < b.VueMenu;
  return a.VuePath < b.VuePath;
}

// Without the permissions or the tab names no menu can be built, so the table comes back empty and
// Login still succeeds.
std::map<std::string, menus> getWebAuthTable(std::int64_t roles, std::int64_t site_id, std::int64_t site_type) {
  std::map<std::string, menus> table;
  auto acls = dao::BoxDao{}.GetRtcClusterAcl();
  auto tabs = dao::BoxDao{}.GetTabMenu();
  if (!acls.ok() || !tabs.ok()) return table;

  std::map<std::string, std::string> tab_names;
  // If a path occurs twice, the later row's tab name wins.
  for (const model::RtcClusterTabMenu& t : tabs.value()) tab_names[t.VuePath] = t.TabName;

  std::set<std::string> whitelist;
  if (auto auth = dao::AppDao{}.GetRtcClusterSiteAuth(site_id); auth.ok())
    for (const model::RtcClusterSiteAuth& a : auth.value()) whitelist.insert(a.VuePath);

  for (const model::RtcClusterACL& acl : acls.value()) {
    // An empty whitelist means the site has no page limit, not that every page is hidden.
    if (!whitelist.empty() && whitelist.count(acl.VuePath) == 0) continue;
    if (!RoleSees(roles, acl)) continue;
    auto tab = tab_names.find(acl.VuePath);
    // A page without a tab row has no group to go under, so it is left out.
    if (tab == tab_names.end()) continue;
    menuInfo entry{acl.VueMenu, tab->second, acl.VuePath};
    // Changes the tab_name shown in the entry, not its group: the page is still filed under
    // tab->second below.
    if (acl.VuePath == "MathineManager" && site_type == 3) entry.TabName = "companyManager";
    table[tab->second].push_back(std::move(entry));
  }

  bool first = true;
  for (const char* name : kSortedGroups) {
    auto group = table.find(name);
    if (group == table.end()) {
      first = false;
      continue;
    }
    // The stable sort keeps entries that compare equal in the order the permission rows came.
    std::stable_sort(group->second.begin(), group->second.end(), Less);
    log::Debug(first ? "before sort:%v" : "after sort:%v", MenusText(group->second));
    first = false;
  }
  return table;
}

void Login(platform::http::Context& c) {
  const std::string email = Param(c, "email");
  const std::string password = Param(c, "password");
  std::string session_id = Param(c, "session_id");
  if (session_id.empty()) session_id = Param(c, "sso");
  // A session id takes precedence: with one given, e-mail and password are ignored and may be
  // missing.
  if (session_id.empty() && (email.empty() || password.empty())) return Respond(c, Errcode, kelmo::kArgsRequired);

  model::RtcUser user;
  if (!session_id.empty()) {
    // A reused session is renewed from the user's row, while it is active.
    RenewableSession reused = RenewableSessionUser(session_id);
    if (!reused.ok()) return Respond(c, Errcode, reused.code);
    user = std::move(reused.user);
  } else {
    auto checked = CheckedUser(c, email, password);
    // CheckedUser has already sent the refusal, so nothing more may be answered here.
    if (!checked) return;
    user = std::move(*checked);
    // A password log-in gets a new id, while a renewal keeps the one it was sent.
    session_id = common::GetUUID();
  }

  // The session keeps every key of the user's record, the secrets emptied.
  user.Password.clear();
  user.Salt.clear();
  if (Status st = redis::SaveSessionInfo(session_id, platform::orm::RecordJson(user), user.ID); !st.ok()) {
    log::Error("error RedisHset", st);
    return Respond(c, Errcode, kelmo::kRedisSetFailed);
  }
  // Redis sets an expiry only on a key that exists, so this must follow the save. It runs on
  // renewal too, which restarts the session's lifetime.
  if (Status st = redislib::RedisExpire(session_id, redis::kSessionExpiry); !st.ok()) {
    log::Error("error RedisExpire:", st);
    return Respond(c, Errcode, kelmo::kRedisSetFailed);
  }

  const dao::AppDao apps;
  // The company and tar_name reads are optional: if one fails, the log-in goes on with site type 0
  // or an empty text.
  std::int64_t site_type = 0;
  if (auto company = apps.GetRtcCompanyBySiteId(std::to_string(user.SiteID)); company.ok())
    site_type = company->SiteType;
  std::string tar_name;
  if (auto info = apps.GetValueWithKey("tar_name"); info.ok()) tar_name = info->Value;
  // IsCompanyAdmin holds the role bits that RoleSees tests, not a plain yes or no.
  const std::map<std::string, menus> auth_table = getWebAuthTable(user.IsCompanyAdmin, user.SiteID, site_type);

  RespondData(c, Errcode, kSuccess, [&](platform::json::Writer& w) {
    w.BeginObject();
    w.Key("auth_table");
    w.BeginObject();
    // The map yields the tabs in byte order of their names, and a tab with no visible page has no
    // key.
    for (const auto& [tab, list] : auth_table) {
      w.Key(tab);
      WriteMenus(w, list);
    }
    w.EndObject();
    w.Key("is_company_admin");
    w.Int(user.IsCompanyAdmin);
    w.Key("name");
    w.String(user.Name);
    w.Key("session_id");
    w.String(session_id);
    w.Key("site_id");
    w.Int(user.SiteID);
    w.Key("site_type");
    w.Int(site_type);
    w.Key("tar_name");
    w.String(tar_name);
    w.Key("user_id");
    w.Int(user.ID);
    w.EndObject();
  });
}

void CheckSSOValid(platform::http::Context& c) {
  const std::string sso = Param(c, "sso");
  if (sso.empty()) return Respond(c, Errcode, kelmo::kArgsRequired);
  // Live only while its user stands, as every console route reads it.
  const SessionUser s = ReadSessionUser(sso);
  // An unreadable state gets its own code, so the caller can tell a failed read from a session
  // that is no longer valid.
  Respond(c, Errcode,
          s.ok()                                 ? kSuccess
          : s.state == SessionState::kUnreadable ? kelmo::kMysqlFailed
                                                 : kelmo::kSessionInvalid);
}

}  // namespace kelmoadmin::controller::handler::adminapi
