// Site creation and change. Creation runs under the site-creation lock from
// before its existence checks until the new site is complete, checks every
// row it is about to write against its columns first, so bad input is
// refused before anything is stored, and writes the rows in one
// transaction, so a failed write leaves none of them.
#include <boost/json/string.hpp>
#include <optional>
#include <string>

#include "common/util.h"
#include "internal/controller/handler/access_key.h"
#include "internal/controller/handler/adminapi/adminapi.h"
#include "internal/controller/handler/adminapi/site.h"
#include "internal/controller/handler/answer.h"
#include "internal/controller/handler/console_guard.h"
#include "internal/controller/handler/password.h"
#include "internal/controller/handler/request_params.h"
#include "internal/controller/handler/site_creation_lock.h"
#include "internal/controller/handler/token.h"
#include "internal/dao/app_dao.h"
#include "internal/dao/helpers.h"
#include "internal/dao/room_dao.h"
#include "internal/dao/user_dao.h"
#include "log/log.h"
#include "platform/http/binding.h"
#include "platform/orm/column_fit.h"

namespace kelmoadmin::controller::handler::adminapi {

namespace {

using platform::http::kRequired;

struct SiteInfo {
  std::string Name;
  int64_t SiteType = 0;
  int64_t LicenceNum = 0;
  std::string MaxVideoResolution;
  int64_t MaxVideoNum = 0;
  int64_t ExpireTime = 0;
  int64_t AddUserNum = 0;
  std::string AdminName;
  std::string AdminEmail;
  std::string AdminPassword;
  std::string RoomId;
  std::string RoomAccessKey;
  std::string RoomSecretKey;
  int64_t SiteId = 0;  // the parent site
  std::string Desc;    // read, not stored
};

const platform::http::Binder<SiteInfo> kSiteInfo{
    {"name", &SiteInfo::Name, kRequired},
    {"site_type", &SiteInfo::SiteType, kRequired},
    {"licence_num", &SiteInfo::LicenceNum},
    {"max_video_resolution", &SiteInfo::MaxVideoResolution},
    {"max_video_num", &SiteInfo::MaxVideoNum},
    {"expire_time", &SiteInfo::ExpireTime},
    {"add_user_num", &SiteInfo::AddUserNum},
    {"admin_name", &SiteInfo::AdminName, kRequired},
    {"admin_email", &SiteInfo::AdminEmail, kRequired},
    {"admin_password", &SiteInfo::AdminPassword, kRequired},
    {"room_id", &SiteInfo::RoomId, kRequired},
    {"room_access_key", &SiteInfo::RoomAccessKey, kRequired},
    {"room_secret_key", &SiteInfo::RoomSecretKey, kRequired},
    {"site_id", &SiteInfo::SiteId, kRequired},
    {"desc", &SiteInfo::Desc},
};

constexpr int64_t kMeetingAdminRoles = model::kRoleConferenceAdmin;
constexpr int64_t kSiteAdminRoles = model::kRoleAdmin;

bool Fail(platform::http::Context& c, int64_t code) {
  Respond(c, Errcode, code);
  return false;
}

// An access key that an account of another site holds would name two
// accounts, and the second insert or update of it would fail half-way.
// `own_site`: the site whose accounts may keep it (none for a new site).
bool AccessKeyFree(platform::http::Context& c, const dao::AppDao& apps, const std::string& access_key,
                   std::optional<int64_t> own_site) {
  Result<bool> taken =
      AccessKeyTaken(apps, access_key, [&](const model::RtcAccount& a) { return own_site && a.SiteID == *own_site; });
  if (!taken.ok()) return Fail(c, kelmo::kMysqlFailed);
  if (*taken) return Fail(c, kelmo::kAccessKeyExists);
  return true;
}

// The checks every creation makes under the lock, then the new site's id
// (NewSiteId: never one given before). The parent must be a site that
// stands: a deleted or stopped site is no parent. Answers the refusal itself.
std::optional<int64_t> NextSiteId(platform::http::Context& c, SiteCreationLock& lock, const std::string& name,
                                  const std::string& access_key, int64_t parent) {
  const dao::AppDao apps{lock.session()};
  auto same_name = apps.GetCompanyWithName(name);
  if (!same_name.ok()) {
    Fail(c, kelmo::kMysqlFailed);
    return std::nullopt;
  }
  if (same_name->ID != 0) {
    Fail(c, kelmo::kCompanyNameExists);
    return std::nullopt;
  }
  if (!AccessKeyFree(c, apps, access_key, std::nullopt)) return std::nullopt;
  Result<bool> parent_stands = ParentMayHaveChild(lock, parent);
  if (!parent_stands.ok()) {
    Fail(c, kelmo::kMysqlFailed);
    return std::nullopt;
  }
  if (!*parent_stands) {
    Fail(c, kelmo::kNoSuchCompanySite);
    return std::nullopt;
  }
  Result<int64_t> site = NewSiteId(lock);
  if (!site.ok()) {
    Fail(c, kelmo::kMysqlFailed);
    return std::nullopt;
  }
  return *site;
}

struct MeetingSiteRows {
  model::RtcDepart depart;
  model::RtcUser user;  // its department follows once the department exists
  model::RtcRoom room;  // owner and host follow once the user has its id
  model::RtcAccount account;
  model::RtcCompany company;
};

MeetingSiteRows BuildMeetingSiteRows(const SiteInfo& in, const std::string& stored_password, int64_t site,
                                     int64_t group, int64_t roles) {
  MeetingSiteRows r;
  r.depart = NewRootDepart(in.Name, site, group);
  r.user = NewAdministrator(in.AdminName, in.AdminEmail, stored_password, roles, in.RoomId, site);
  r.room = NewAdministratorRoom(in.AdminName, in.RoomId, site);
  r.room.RoomExtendID = in.RoomId;
  r.room.RoomStatus = 0;
  r.room.IsCustomerRoom = 1;

  r.account.Name = in.Name;
  r.account.AccessKey = in.RoomAccessKey;
  r.account.SecretKey = in.RoomSecretKey;
  r.account.SiteID = site;
  r.account.Status = 1;
  r.account.ClusterType = 0;

  r.company.Name = in.Name;
  r.company.SiteID = site;
  r.company.ParentSiteID = in.SiteId;
  r.company.RoomAccessKey = in.RoomAccessKey;
  r.company.RoomSecretKey = in.RoomSecretKey;
  r.company.SiteType = in.SiteType;
  r.company.LicenceNum = in.LicenceNum;
  r.company.MaxVideoNum = in.MaxVideoNum;
  r.company.MaxVideoResolution = in.MaxVideoResolution;
  r.company.ExpireTime = in.ExpireTime;
  r.company.AddUserNum = in.AddUserNum;
  return r;
}

// The parent's room parameters become the new site's own copy; false when
// they could not be stored.
bool CopyParentParams(platform::orm::Tx& tx, int64_t parent, int64_t site) {
  const dao::RoomDao rooms{tx};
  auto params = rooms.GetSiteParams(parent);
  if (!params.ok() || params->empty()) return true;
  dao::ParamMap values;
  for (const model::RtcSiteRoomParams& p : params.value()) values[p.Key] = boost::json::string(p.Value);
  return rooms.SetSiteParams(std::to_string(site), values).ok();
}

// Writes the rows of a meeting site in turn, the company row after the
// others and the parent's parameters last; the code of the first failure, or
// 0. The new department and administrator are read back in the transaction.
int64_t WriteMeetingSite(platform::orm::Tx& tx, MeetingSiteRows& r, int64_t parent) {
  const dao::UserDao users{tx};
  const dao::AppDao apps{tx};
  const dao::RoomDao rooms{tx};
  const int64_t site = r.company.SiteID;
  const model::RtcDepart& d = r.depart;
  if (!users
           .CreateDepart(d.ID, d.Name, d.Priority, d.ParentID, d.Status, d.Created, d.Updated, d.SiteID, d.Version,
                         d.Height, d.GroupID)
           .ok())
    return kelmo::kDepartExists;
  // The new site's own root department: a look-up by name could find a
  // department of another site with the same name.
  auto root = users.GetRtcRootDepart(std::to_string(site));
  if (!root.ok() || root->ID == 0) return kelmo::kMysqlFailed;
  r.user.DepartID = root->ID;
  if (!users.CreateUser(r.user).ok()) return kelmo::kMysqlFailed;
  auto user = users.GetUserByEmail(r.user.Email);
  if (!user.ok() || user->ID == 0) return kelmo::kNoSuchUser;
  r.room.OwnerID = std::to_string(user->ID);
  r.room.HostID = r.room.OwnerID;
  r.room.CreateTime = dao::NowLocalText();
  if (!rooms.CreateRoom(r.room).ok()) return kelmo::kMysqlFailed;
  r.account.CreateTime = dao::NowLocalText();
  if (!apps.CreateNewAccount(r.account).ok()) return kelmo::kMysqlFailed;
  if (!apps.CreateNewCompany(r.company).ok()) return kelmo::kMysqlFailed;
  if (!CopyParentParams(tx, parent, site)) return kelmo::kMysqlFailed;
  return kSuccess;
}

void CreateMeetingSite(platform::http::Context& c, int64_t roles) {
  auto admin = ConsoleGuard(c);
  if (!admin) return;
  SiteInfo in;
  if (Status st = kSiteInfo.BindQuery(c, in); !st.ok()) {
    log::Error("err:", st);
    return Respond(c, Errcode, kelmo::kArgsRequired);
  }
  if (!GuardSite(c, *admin, in.SiteId)) return;

  // The slow hash is made before the lock, which other creations wait for.
  const std::string stored_password = HashPassword(common::GetMd5(in.AdminPassword));

  auto lock = LockSiteCreation();
  if (!lock.ok()) return (void)Fail(c, kelmo::kMysqlFailed);
  platform::orm::Session& db = lock->session();
  const dao::UserDao users{db};
  const dao::RoomDao rooms{db};
  auto same_email = users.GetUserByEmail(in.AdminEmail);
  if (!same_email.ok()) return (void)Fail(c, kelmo::kMysqlFailed);
  if (same_email->ID != 0) return (void)Fail(c, kelmo::kEmailExists);
  auto same_room = rooms.GetRoomWithId(in.RoomId);
  if (!same_room.ok()) return (void)Fail(c, kelmo::kMysqlFailed);
  if (!same_room->RoomID.empty()) return (void)Fail(c, kelmo::kRoomIdAlreadyExists);
  auto site = NextSiteId(c, *lock, in.Name, in.RoomAccessKey, in.SiteId);
  if (!site) return;

  MeetingSiteRows r = BuildMeetingSiteRows(in, stored_password, *site, users.GetMaxGroupId(), roles);
  if (!RowsFit(c, {platform::orm::FitsColumns(r.depart), platform::orm::FitsColumns(r.user),
                   platform::orm::FitsColumns(r.room), platform::orm::FitsColumns(r.account),
                   platform::orm::FitsColumns(r.company)}))
    return;

  const int64_t code = WriteNewSite(*lock, *site, kSuccess, kelmo::kMysqlFailed,
                                    [&](platform::orm::Tx& tx) { return WriteMeetingSite(tx, r, in.SiteId); });
  if (code != kSuccess) return (void)Fail(c, code);
  lock->Release();
  Respond(c, Errcode, kSuccess);
}

bool QuotasDiffer(const model::RtcCompany& a, const model::RtcCompany& b) {
  return a.LicenceNum != b.LicenceNum || a.MaxVideoNum != b.MaxVideoNum ||
         a.MaxVideoResolution != b.MaxVideoResolution || a.ExpireTime != b.ExpireTime || a.AddUserNum != b.AddUserNum;
}

// The site's new name and keys (UpdateSite, UpdateSdkSite).
void UpdateSiteKeys(platform::http::Context& c) {
  auto admin = ConsoleGuard(c);
  if (!admin) return;
  auto p = RequiredParams(c, {"site_id", "name", "room_access_key", "room_secret_key"});
  if (!p) return;
  const std::string& site = (*p)["site_id"];
  const std::string& access_key = (*p)["room_access_key"];
  const std::string& secret_key = (*p)["room_secret_key"];
  const int64_t site_id = DecimalOrZero(site);
  if (!GuardSite(c, *admin, site_id)) return;

  const dao::AppDao apps;
  auto company = apps.GetRtcCompanyBySiteId(site);
  if (!company.ok()) return (void)Fail(c, kelmo::kMysqlFailed);
  // The row as stored, changed in the three columns: the quota columns keep
  // their values.
  company->Name = (*p)["name"];
  company->RoomAccessKey = access_key;
  company->RoomSecretKey = secret_key;
  model::RtcAccount keys;
  keys.AccessKey = access_key;
  keys.SecretKey = secret_key;
  if (!RowsFit(c, {platform::orm::FitsColumns(company.value()), platform::orm::FitsColumns(keys)})) return;
  if (!AccessKeyFree(c, apps, access_key, site_id)) return;

  // The accounts whose keys change lose the tokens issued with the old ones.
  auto before = apps.GetRtcAccountWithSiteId(site);
  if (!before.ok()) return (void)Fail(c, kelmo::kMysqlFailed);
  std::vector<std::int64_t> rekeyed;
  for (const model::RtcAccount& account : before.value())
    if (account.AccessKey != access_key || account.SecretKey != secret_key) rekeyed.push_back(account.ID);

  if (company->ID != 0 && !apps.UpdateCompany(company.value()).ok()) return (void)Fail(c, kelmo::kMysqlFailed);
  if (!apps.UpdateAccountKey(access_key, secret_key, site).ok()) return (void)Fail(c, kelmo::kMysqlFailed);
  if (!EndAccountTokens(rekeyed).ok()) return (void)Fail(c, kelmo::kRedisSetFailed);
  Respond(c, Errcode, kSuccess);
}

}  // namespace

void AddMeetingSite(platform::http::Context& c) { CreateMeetingSite(c, kMeetingAdminRoles); }

void AddSite(platform::http::Context& c) { CreateMeetingSite(c, kSiteAdminRoles); }

void AddSdkSite(platform::http::Context& c) {
  auto admin = ConsoleGuard(c);
  if (!admin) return;
  auto p = RequiredParams(c, {"name", "site_id", "site_type", "room_access_key", "room_secret_key"});
  if (!p) return;
  const int64_t parent = DecimalOrZero((*p)["site_id"]);
  if (!GuardSite(c, *admin, parent)) return;

  auto lock = LockSiteCreation();
  if (!lock.ok()) return (void)Fail(c, kelmo::kMysqlFailed);
  auto site = NextSiteId(c, *lock, (*p)["name"], (*p)["room_access_key"], parent);
  if (!site) return;
  model::RtcCompany company;
  company.Name = (*p)["name"];
  company.RoomAccessKey = (*p)["room_access_key"];
  company.RoomSecretKey = (*p)["room_secret_key"];
  company.SiteID = *site;
  company.SiteType = DecimalOrZero((*p)["site_type"]);
  company.ParentSiteID = parent;
  model::RtcAccount account;
  account.Name = company.Name;
  account.AccessKey = company.RoomAccessKey;
  account.SecretKey = company.RoomSecretKey;
  account.CreateTime = dao::NowLocalText();
  account.SiteID = *site;
  account.Status = 1;
  if (!RowsFit(c, {platform::orm::FitsColumns(company), platform::orm::FitsColumns(account)})) return;

  const int64_t code = WriteNewSite(*lock, *site, kSuccess, kelmo::kMysqlFailed, [&](platform::orm::Tx& tx) {
    const dao::AppDao apps{tx};
    if (!apps.CreateNewCompany(company).ok()) return kelmo::kMysqlFailed;
    if (!apps.CreateNewAccount(account).ok()) return kelmo::kMysqlFailed;
    return kSuccess;
  });
  if (code != kSuccess) return (void)Fail(c, code);
  lock->Release();
  Respond(c, Errcode, kSuccess);
}

void UpdateSite(platform::http::Context& c) { UpdateSiteKeys(c); }

void UpdateSdkSite(platform::http::Context& c) { UpdateSiteKeys(c); }

void UpdateMeetingSite(platform::http::Context& c) {
  auto admin = ConsoleGuard(c);
  if (!admin) return;
  auto p = RequiredParams(
      c, {"id", "name", "licence_num", "max_video_num", "max_video_resolution", "expire_time", "add_user_num"});
  if (!p) return;

  const dao::AppDao apps;
  auto company = apps.GetCompanyWithId((*p)["id"]);
  if (!company.ok()) return (void)Fail(c, kelmo::kMysqlFailed);
  if (!GuardSite(c, *admin, company->SiteID)) return;
  if (company->ID == 0) return (void)Respond(c, Errcode, kSuccess);

  // The row as stored, changed in the name and quota columns: its keys keep
  // their values.
  const model::RtcCompany stored = company.value();
  company->Name = (*p)["name"];
  company->LicenceNum = DecimalOrZero((*p)["licence_num"]);
  company->MaxVideoNum = DecimalOrZero((*p)["max_video_num"]);
  company->MaxVideoResolution = (*p)["max_video_resolution"];
  company->ExpireTime = DecimalOrZero((*p)["expire_time"]);
  company->AddUserNum = DecimalOrZero((*p)["add_user_num"]);
  if (!RowsFit(c, {platform::orm::FitsColumns(company.value())})) return;
  // A site's quotas and expiry are set by those above it: a user without bit
  // 8 changes them for its child sites, never for its own.
  if (company->SiteID == admin->site_id && !admin->platform_admin() && QuotasDiffer(stored, company.value()))
    return (void)Respond(c, Errcode, kelmo::kNoAccessRights);
  if (!apps.UpdateCompany(company.value()).ok()) return (void)Fail(c, kelmo::kMysqlFailed);

  const std::string& email = (*p)["admin_email"];
  const std::string& password = (*p)["admin_password"];
  if (!password.empty() && !email.empty()) {
    const dao::UserDao users;
    // The active user of the site with that e-mail: its sessions and login
    // tokens end with the password they were given on.
    auto holder = users.GetUserByEmail(email);
    if (!holder.ok()) return (void)Fail(c, kelmo::kMysqlFailed);
    if (!users.UpdateSiteUserPassword(email, company->SiteID, HashPassword(common::GetMd5(password))).ok())
      return (void)Fail(c, kelmo::kMysqlFailed);
    if (holder->ID != 0 && holder->SiteID == company->SiteID &&
        !EndUserCredentials(holder->ID, holder->ID == admin->session.id ? Param(c, "session_id") : "").ok())
      return (void)Fail(c, kelmo::kRedisSetFailed);
  }
  Respond(c, Errcode, kSuccess);
}

}  // namespace kelmoadmin::controller::handler::adminapi
