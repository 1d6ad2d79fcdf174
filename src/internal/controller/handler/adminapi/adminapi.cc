/*
 * Runs the checks console handlers make before they act, and fills the first rows of a new site. A
 * failed check has already sent its error answer when it returns nothing or false, so the caller
 * must return without answering again. The row builders only fill records in memory; storing them
 * is left to the caller.
 */
#include "internal/controller/handler/adminapi/adminapi.h"

#include "internal/controller/handler/answer.h"
#include "internal/controller/handler/request_params.h"
#include "internal/dao/app_dao.h"
#include "internal/dao/helpers.h"
#include "log/log.h"

namespace kelmoadmin::controller::handler::adminapi {

const ecode::Ecode Errcode = ecode::NewEcode(ecode::kApiKelmo);

std::optional<Params> RequiredParams(platform::http::Context& c, std::initializer_list<const char*> required) {
  auto params = ParseRequestParams(c, {"session_id"});
  bool complete = params.ok();
  for (const char* name : required) {
    // Stopping here also keeps params from being dereferenced when the parse failed and there is
    // no map to look in.
    if (!complete) break;
    complete = params->count(name) != 0;
  }
  if (!complete) {
    Respond(c, Errcode, kelmo::kArgsRequired);
    return std::nullopt;
  }
  return std::move(params.value());
}

// Unlike RequiredParams, this treats a value sent empty the same as one not sent.
std::optional<std::string> RequiredText(platform::http::Context& c, std::string_view name) {
  std::string value = Param(c, name);
  if (value.empty()) {
    Respond(c, Errcode, kelmo::kArgsRequired);
    return std::nullopt;
  }
  return value;
}

bool GuardBox(platform::http::Context& c, const ConsoleUser& user, const std::string& box_code) {
  // This returns before the lookup, so for a platform administrator a code that no box has passes
  // too.
  if (user.platform_admin()) return true;
  auto box = dao::AppDao{}.GetClusterBoxByBoxCode(box_code);
  if (!box.ok()) {
    Respond(c, Errcode, kelmo::kMysqlFailed);
    return false;
  }
  // A code no box has belongs to no site of the user's.
  if (box->Code.empty()) {
    Respond(c, Errcode, kelmo::kNoAccessRights);
    return false;
  }
  return GuardSite(c, user, box->SiteID);
}

// The statuses are computed before the call, and the first failure in list order decides, so only
// one answer is sent. A check that does not apply can be passed as Status::Ok().
bool RowsFit(platform::http::Context& c, std::initializer_list<Status> checks) {
  for (const Status& st : checks) {
    if (!st.ok()) {
      log::Error("err:", st);
      Respond(c, Errcode, kelmo::kArgsRequired);
      return false;
    }
  }
  return true;
}

model::RtcDepart NewRootDepart(const std::string& name, std::int64_t site, std::int64_t group) {
  model::RtcDepart d;
  d.Name = name;
  d.Priority = 0;
  d.ParentID = 0;
  d.Status = 0;
  d.Created = dao::NowUnix();
  // Copied rather than read from the clock again, so a new row has equal times even across a
  // second's change.
  d.Updated = d.Created;
  d.SiteID = site;
  d.Version = 1;
  d.Height = 1;
  d.GroupID = group;
  return d;
}

model::RtcUser NewAdministrator(const std::string& name, const std::string& email, const std::string& stored_password,
                                std::int64_t roles, const std::string& room_id, std::int64_t site) {
  model::RtcUser u;
  u.Name = name;
  u.Email = email;
  u.Password = stored_password;
  u.IsCompanyAdmin = roles;
  u.RoomID = room_id;
  u.SiteID = site;
  u.Created = dao::NowUnix();
  u.Updated = u.Created;
  u.Status = 0;
  return u;
}

// Pass the same room_id as to NewAdministrator, since the user's RoomID is what points to this
// room.
model::RtcRoom NewAdministratorRoom(const std::string& admin_name, const std::string& room_id, std::int64_t site) {
  model::RtcRoom r;
  r.Topic = "room of " + admin_name;
  r.RoomID = room_id;
  r.StartTime = 3600;
  r.EndTime = 7200;
  r.RoomMode = 2;
  r.AttendeeMax = 1000;
  r.MaxVideo = 1000;
  r.MaxAudio = 1000;
  r.RoomType = model::kRoomTypeUserRoom;
  r.SiteID = site;
  return r;
}

}  // namespace kelmoadmin::controller::handler::adminapi
