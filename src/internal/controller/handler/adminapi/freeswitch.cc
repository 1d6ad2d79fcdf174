#include "internal/controller/handler/adminapi/freeswitch.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "internal/controller/handler/adminapi/adminapi.h"
#include "internal/controller/handler/answer.h"
#include "internal/controller/handler/console_guard.h"
#include "internal/controller/handler/request_params.h"
#include "internal/dao/app_dao.h"
#include "internal/dao/helpers.h"
#include "platform/http/binding.h"
#include "platform/orm/column_fit.h"

namespace kelmoadmin::controller::handler::adminapi {

namespace {

using platform::http::Context;
using platform::http::kRequired;

// A gateway as the console sends it; "username" names the default SIP user
// to make with it ("pwd" is read and not used: the SIP user takes the
// gateway's password).
struct FreeswitchManager {
  int64_t Id = 0;
  std::string Name;
  std::string Password;
  std::string Code;
  std::string DestinationNumber;
  std::string DestinationNumberBridge;
  std::string Addr;
  int64_t SiteId = 0;
  std::string Username;
  std::string Pwd;
};

const platform::http::Binder<FreeswitchManager> kFreeswitchManager{
    {"id", &FreeswitchManager::Id},
    {"name", &FreeswitchManager::Name, kRequired},
    {"password", &FreeswitchManager::Password},
    {"code", &FreeswitchManager::Code},
    {"destination_number", &FreeswitchManager::DestinationNumber},
    {"destination_number_bridge", &FreeswitchManager::DestinationNumberBridge},
    {"addr", &FreeswitchManager::Addr},
    {"site_id", &FreeswitchManager::SiteId},
    {"username", &FreeswitchManager::Username},
    {"pwd", &FreeswitchManager::Pwd},
};

struct FreeswitchUserInfo {
  std::string Username;
  std::string Password;
  std::string FreeswitchId;  // a decimal integer, 0 when it is none
  std::string PhoneName;
  std::string PhoneNumber;
  std::string BoxCode;
  std::string BindKelmoRoomId;
  std::string RecvAudio;
  std::string SendAudio;
};

const platform::http::Binder<FreeswitchUserInfo> kFreeswitchUserInfo{
    {"username", &FreeswitchUserInfo::Username, kRequired},
    {"password", &FreeswitchUserInfo::Password},
    {"freeswitch_id", &FreeswitchUserInfo::FreeswitchId},
    {"phone_name", &FreeswitchUserInfo::PhoneName},
    {"phone_number", &FreeswitchUserInfo::PhoneNumber},
    {"box_code", &FreeswitchUserInfo::BoxCode},
    {"bind_kelmo_room_id", &FreeswitchUserInfo::BindKelmoRoomId},
    {"recv_audio", &FreeswitchUserInfo::RecvAudio},
    {"send_audio", &FreeswitchUserInfo::SendAudio},
};

// The default SIP user made with a gateway.
model::RtcFreeswitchUser DefaultSipUser(const FreeswitchManager& in, int64_t gateway_id) {
  model::RtcFreeswitchUser u;
  u.FreeswitchID = gateway_id;
  u.Username = in.Username;
  u.Password = in.Password;
  u.PhoneName = "1001";
  u.PhoneNumber = "1001";
  u.BindKelmoRoomID = "10000000000";
  u.RecvAudio = "PCMA";
  u.SendAudio = "PCMA";
  u.RecvVideo = "h264";
  u.SendVideo = "h264";
  u.IsDefault = 1;
  u.SiteID = static_cast<int8_t>(in.SiteId);  // range checked by the caller
  return u;
}

// The SIP user's site column is a signed byte.
bool FitsSipUserSite(int64_t site) {
  return site >= std::numeric_limits<int8_t>::min() && site <= std::numeric_limits<int8_t>::max();
}

// The gateway `id` (an all-zero record when there is none) when the user may
// act on its site. A gateway that does not exist belongs to no site: only the
// platform administrator acts on it. 10007 when it cannot be read.
std::optional<model::RtcFreeswitchManager> GuardGateway(Context& c, const ConsoleUser& admin, const std::string& id) {
  auto gateway = dao::AppDao{}.GetRtcFreeswitchManagerByAddr("", id);
  if (!gateway.ok()) {
    Respond(c, Errcode, kelmo::kMysqlFailed);
    return std::nullopt;
  }
  const bool allowed = gateway->ID == 0 ? GuardPlatformAdmin(c, admin) : GuardSite(c, admin, gateway->SiteID);
  if (!allowed) return std::nullopt;
  return std::move(gateway.value());
}

// The SIP user's gateway, guarded as above.
bool GuardSipUser(Context& c, const ConsoleUser& admin, const model::RtcFreeswitchUser& user) {
  return GuardGateway(c, admin, std::to_string(user.FreeswitchID)).has_value();
}

void RespondStatus(Context& c, const Status& st) { Respond(c, Errcode, st.ok() ? kSuccess : kelmo::kMysqlFailed); }

boost::json::object SipUserEntry(const model::RtcFreeswitchUser& u, const std::string& gateway_name) {
  return {
      {"name", gateway_name},
      {"username", u.Username},
      {"password", u.Password},
      {"bind_kelmo_room_id", u.BindKelmoRoomID},
      {"phone_name", u.PhoneName},
      {"phone_number", u.PhoneNumber},
      {"box_code", u.BoxCode},
      {"recv_audio", u.RecvAudio},
      {"send_audio", u.SendAudio},
      {"recv_video", u.RecvVideo},
      {"send_video", u.SendVideo},
      {"site_id", static_cast<int64_t>(u.SiteID)},
      {"id", u.ID},
      {"online_status", u.OnlineStatus},
      {"is_default", u.IsDefault},
  };
}

}  // namespace

void GetRtcFreeswitchManagerList(Context& c) {
  auto admin = ConsoleGuard(c);
  if (!admin) return;
  auto site = RequiredText(c, "site_id");
  if (!site || !GuardSite(c, *admin, DecimalOrZero(*site))) return;
  auto rows = dao::AppDao{}.GetRtcFreeswitchManagerList(*site);
  Flat f;
  SetRecords(f, "list", rows);
  f.Code(Errcode, kSuccess).Send(c);
}

void SetRtcFreeswitchManager(Context& c) {
  auto admin = ConsoleGuard(c);
  if (!admin) return;
  FreeswitchManager in;
  if (!kFreeswitchManager.Bind(c, in).ok()) return Respond(c, Errcode, kelmo::kArgsRequired);
  // A change acts on the stored gateway's site, a new gateway on the site it names.
  if (in.Id != 0) {
    if (!GuardGateway(c, *admin, std::to_string(in.Id))) return;
  } else if (!GuardSite(c, *admin, in.SiteId)) {
    return;
  }

  model::RtcFreeswitchManager gateway;
  gateway.ID = in.Id;
  gateway.Name = in.Name;
  gateway.Code = in.Code;
  gateway.Password = in.Password;
  gateway.DestinationNumber = in.DestinationNumber;
  gateway.DestinationNumberBridge = in.DestinationNumberBridge;
  gateway.Addr = in.Addr;
  gateway.SiteID = in.SiteId;
  gateway.Status = 0;
  // The gateway is saved before its SIP user: a SIP user that cannot be
  // stored is refused before anything is written.
  const bool with_user = !in.Username.empty();
  if (with_user && !FitsSipUserSite(in.SiteId)) return Respond(c, Errcode, kelmo::kArgsRequired);
  if (!RowsFit(c, {platform::orm::FitsColumns(gateway),
                   with_user ? platform::orm::FitsColumns(DefaultSipUser(in, 0)) : Status::Ok()})) {
    return;
  }

  const dao::AppDao apps;
  if (!apps.SetRtcFreeswitchManager(gateway).ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  if (with_user) {
    auto saved = apps.GetRtcFreeswitchManagerByAddr(in.Addr, "");
    if (!saved.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
    if (saved->ID != 0 && !apps.AddNewRtcFreeswitchUser(DefaultSipUser(in, saved->ID)).ok()) {
      return Respond(c, Errcode, kelmo::kMysqlFailed);
    }
  }
  Respond(c, Errcode, kSuccess);
}

void UpdateRtcFreeswitchStatus(Context& c) {
  auto admin = ConsoleGuard(c);
  if (!admin) return;
  auto id = RequiredText(c, "freeswitch_id");
  if (!id || !GuardGateway(c, *admin, *id)) return;
  RespondStatus(c, dao::AppDao{}.UpdateRtcFreeswitchManagerStatus(*id, Param(c, "status")));
}

void DeleteRtcFreeswitchManager(Context& c) {
  auto admin = ConsoleGuard(c);
  if (!admin) return;
  auto id = RequiredText(c, "id");
  if (!id || !GuardGateway(c, *admin, *id)) return;
  const dao::AppDao apps;
  Status st = apps.DeleteFreeswitchManager(*id);
  if (st.ok()) st = apps.DeleteRtcFreeswitchUserWithFreeswitchId(*id);
  RespondStatus(c, st);
}

void GetRtcFreeswitchUserList(Context& c) {
  auto admin = ConsoleGuard(c);
  if (!admin) return;
  auto id = RequiredText(c, "freeswitch_id");
  if (!id) return;
  auto gateway = GuardGateway(c, *admin, *id);
  if (!gateway) return;
  // The boxes offered for binding carry their passwords: only of a site the
  // user may act on.
  const int64_t site = DecimalOrZero(Param(c, "site_id"));
  if (!GuardSite(c, *admin, site)) return;

  const dao::AppDao apps;
  boost::json::array users;
  if (auto rows = apps.GetRtcFreeswitchUserList(*id); rows.ok()) {
    for (const model::RtcFreeswitchUser& u : *rows) users.push_back(SipUserEntry(u, gateway->Name));
  }
  auto boxes = apps.GetClusterBoxBySiteId(site);
  Flat f;
  f.Set("data", std::move(users));
  SetRecords(f, "enum_data", boxes);
  f.Code(Errcode, kSuccess).Send(c);
}

void SetRtcFreeswitchUser(Context& c) {
  auto admin = ConsoleGuard(c);
  if (!admin) return;
  FreeswitchUserInfo in;
  if (!kFreeswitchUserInfo.Bind(c, in).ok()) return Respond(c, Errcode, kelmo::kArgsRequired);
  const dao::AppDao apps;
  auto existing = apps.GetRtcFreeswitchUserByName(in.Username);
  if (!existing.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);

  model::RtcFreeswitchUser u;
  u.Username = in.Username;
  u.Password = in.Password;
  u.PhoneName = in.PhoneName;
  u.BoxCode = in.BoxCode;
  u.BindKelmoRoomID = in.BindKelmoRoomId;
  u.RecvAudio = in.RecvAudio;
  u.SendAudio = in.SendAudio;
  u.IsDefault = 0;
  // The box a SIP user serves reads it as its telephone account: only a box
  // of a site the user may act on.
  if (!in.BoxCode.empty() && !GuardBox(c, *admin, in.BoxCode)) return;
  if (!existing->Username.empty()) {
    // Phone number, gateway and site stay; the default mark is cleared.
    if (!GuardSipUser(c, *admin, *existing)) return;
    return RespondStatus(c, apps.SetRtcFreeswitchUser(u));
  }
  u.FreeswitchID = DecimalOrZero(in.FreeswitchId);
  u.PhoneNumber = in.PhoneNumber;
  if (!GuardGateway(c, *admin, std::to_string(u.FreeswitchID))) return;
  RespondStatus(c, apps.AddNewRtcFreeswitchUser(u));
}

void DeleteRtcFreeswitchUser(Context& c) {
  auto admin = ConsoleGuard(c);
  if (!admin) return;
  auto name = RequiredText(c, "username");
  if (!name) return;
  const dao::AppDao apps;
  auto user = apps.GetRtcFreeswitchUserByName(*name);
  if (!user.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  // A name that does not exist is deleted already.
  if (!user->Username.empty() && !GuardSipUser(c, *admin, *user)) return;
  RespondStatus(c, apps.DeleteRtcFreeswitchUserByName(*name));
}

void SetDefaultRtcFreeswitchUser(Context& c) {
  auto admin = ConsoleGuard(c);
  if (!admin) return;
  auto id = RequiredText(c, "id");
  if (!id) return;
  const dao::AppDao apps;
  auto user = apps.GetRtcFreeswitchUserWithId(*id);
  if (!user.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  // Without such a user there is nothing of a site to act on.
  if (user->Username.empty()) {
    if (!GuardPlatformAdmin(c, *admin)) return;
    return RespondStatus(c, apps.UpdateRtcFreeswitchUserStatus(*id, Param(c, "is_default"), {}));
  }
  auto gateway = GuardGateway(c, *admin, std::to_string(user->FreeswitchID));
  if (!gateway) return;
  // The mark moves among the SIP users of the user's own site (its gateway's
  // site), never those of another site; a user whose gateway is gone shares
  // it with the users of the same gateway id only.
  std::vector<int64_t> scope{user->FreeswitchID};
  if (gateway->ID != 0) {
    auto gateways = apps.GetRtcFreeswitchManagerList(std::to_string(gateway->SiteID));
    if (!gateways.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
    for (const model::RtcFreeswitchManager& g : gateways.value())
      if (g.ID != user->FreeswitchID) scope.push_back(g.ID);
  }
  RespondStatus(c, apps.UpdateRtcFreeswitchUserStatus(*id, Param(c, "is_default"), scope));
}

void CheckFreeswitchRoom(Context& c) { (void)ConsoleGuard(c); }

}  // namespace kelmoadmin::controller::handler::adminapi
