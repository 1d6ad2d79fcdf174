#include "internal/controller/handler/adminapi/setup.h"

#include <string>

#include "common/util.h"
#include "config/config.h"
#include "internal/controller/handler/adminapi/adminapi.h"
#include "internal/controller/handler/answer.h"
#include "internal/controller/handler/password.h"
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

struct UserInfo {
  std::string AdminName;
  std::string AdminPassword;
  std::string AdminEmail;
  std::string RoomId;
};

const platform::http::Binder<UserInfo> kUserInfo{
    {"admin_name", &UserInfo::AdminName, kRequired},
    {"admin_password", &UserInfo::AdminPassword, kRequired},
    {"admin_email", &UserInfo::AdminEmail, kRequired},
    {"room_id", &UserInfo::RoomId, kRequired},
};

constexpr const char* kRootName = "nimbo";
constexpr int64_t kFirstAdminRoles = 15;  // user, administrator, site administrator, platform administrator

// The five rows of the root site, built before anything is written.
struct RootRows {
  model::RtcCompany company;
  model::RtcAccount account;
  model::RtcUser user;
  model::RtcRoom room;  // owner and host follow once the user has its id
  model::RtcDepart depart;
};

RootRows BuildRootRows(const UserInfo& in) {
  RootRows r;
  r.company.Name = kRootName;
  r.company.SiteID = model::kRootSite;
  r.company.ParentSiteID = model::kRootSite;
  r.company.SiteType = 0;
  r.company.RoomAccessKey = config::Conf.InitAccessKey;
  r.company.RoomSecretKey = config::Conf.InitSecretKey;

  r.account.Name = config::Conf.InitAccountName;
  r.account.Password = config::Conf.InitAccountPassword;
  r.account.AccessKey = config::Conf.InitAccessKey;
  r.account.SecretKey = config::Conf.InitSecretKey;
  r.account.SiteID = model::kRootSite;
  r.account.Status = 1;
  r.account.ClusterType = 0;

  r.user = NewAdministrator(in.AdminName, in.AdminEmail, HashPassword(common::GetMd5(in.AdminPassword)),
                            kFirstAdminRoles, in.RoomId, model::kRootSite);
  r.room = NewAdministratorRoom(in.AdminName, in.RoomId, model::kRootSite);
  r.room.RoomStatus = 1;
  // Its group id: the highest of all departments, the value itself.
  r.depart = NewRootDepart(kRootName, model::kRootSite, dao::UserDao{}.GetMaxGroupId());
  return r;
}

}  // namespace

void CheckInitValid(platform::http::Context& c) {
  if (dao::UserDao{}.CheckInit()) return RespondText(c, kelmo::kMapToStructFailed, "only once can admin be inited");
  Respond(c, Errcode, kSuccess);
}

void InitAdmin(platform::http::Context& c) {
  UserInfo in;
  if (Status st = kUserInfo.BindQuery(c, in); !st.ok()) {
    log::Error("err:", st);
    return Respond(c, Errcode, kelmo::kArgsRequired);
  }
  log::Debug("userInfo:%v", "{" + in.AdminName + " " + in.AdminEmail + " " + in.RoomId + "}");

  const dao::UserDao users;
  // Only a readable, empty list of administrators lets the setup run: a
  // failed look-up must not set the platform up a second time.
  auto admins = users.GetAdminUser();
  if (!admins.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  if (!admins->empty()) return Respond(c, Errcode, kelmo::kOnlyAdmin);

  RootRows rows = BuildRootRows(in);
  // Every row against its columns: a value too long for one of them is
  // refused before the first insert rather than leaving half a platform.
  if (!RowsFit(c, {platform::orm::FitsColumns(rows.company), platform::orm::FitsColumns(rows.account),
                   platform::orm::FitsColumns(rows.user), platform::orm::FitsColumns(rows.room),
                   platform::orm::FitsColumns(rows.depart)}))
    return;

  const dao::AppDao apps;
  if (!apps.CreateNewCompany(rows.company).ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  rows.account.CreateTime = dao::NowLocalText();
  if (!apps.CreateNewAccount(rows.account).ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  if (!users.CreateUser(rows.user).ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  auto user = users.GetUserByEmail(in.AdminEmail);
  if (!user.ok() || user->ID == 0) return Respond(c, Errcode, kelmo::kNoSuchUser);
  rows.room.OwnerID = std::to_string(user->ID);
  rows.room.HostID = rows.room.OwnerID;
  rows.room.CreateTime = dao::NowLocalText();
  if (!dao::RoomDao{}.CreateRoom(rows.room).ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  const model::RtcDepart& d = rows.depart;
  if (!users
           .CreateDepart(d.ID, d.Name, d.Priority, d.ParentID, d.Status, d.Created, d.Updated, d.SiteID, d.Version,
                         d.Height, d.GroupID)
           .ok()) {
    return Respond(c, Errcode, kelmo::kMysqlFailed);
  }
  Respond(c, Errcode, kSuccess);
}

}  // namespace kelmoadmin::controller::handler::adminapi
