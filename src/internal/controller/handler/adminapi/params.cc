#include "internal/controller/handler/adminapi/params.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "internal/controller/handler/adminapi/adminapi.h"
#include "internal/controller/handler/answer.h"
#include "internal/controller/handler/bandwidth.h"
#include "internal/controller/handler/console_guard.h"
#include "internal/controller/handler/request_params.h"
#include "internal/dao/app_dao.h"
#include "internal/dao/helpers.h"
#include "internal/dao/live_dao.h"
#include "internal/dao/room_dao.h"
#include "platform/orm/column_fit.h"

namespace kelmoadmin::controller::handler::adminapi {

namespace {

using platform::http::Context;

// The site of the user-defined parameter template.
constexpr std::int64_t kTemplateSite = 0;

// The enumerations of the parameter dialogs, in the order they are read.
constexpr std::array<std::string_view, 7> kEnumGroups = {
    "video_codec", "audio_codec", "frame_rate", "proto_type", "resolution", "gallery_max_user_num", "invite_type"};

bool Given(const Params& p, const char* name) {
  auto it = p.find(name);
  return it != p.end() && !it->second.empty();
}

// The request's parameters (without "session_id") when each required one is
// present and not empty; otherwise 10001 is answered.
std::optional<Params> NonEmptyParams(Context& c, std::initializer_list<const char*> required) {
  auto p = RequiredParams(c, required);
  if (!p) return std::nullopt;
  for (const char* name : required) {
    if (!Given(*p, name)) {
      Respond(c, Errcode, kelmo::kArgsRequired);
      return std::nullopt;
    }
  }
  return p;
}

// The choice lists: one list of keys per enumeration that has rows, and
// "bandwidth" from the resolutions. A group that cannot be read is left out.
boost::json::object EnumData() {
  const dao::AppDao apps;
  boost::json::object out;
  for (std::string_view group : kEnumGroups) {
    auto rows = apps.GetEnumData(std::string(group));
    if (!rows.ok() || rows->empty()) continue;
    boost::json::array keys;
    boost::json::object bandwidth;
    for (const model::RtcEnumData& row : *rows) {
      keys.emplace_back(row.Key);
      if (group == "resolution") bandwidth[row.Key] = ResolutionBandwidth(row.Value);
    }
    out[group] = std::move(keys);
    if (group == "resolution") out["bandwidth"] = std::move(bandwidth);
  }
  return out;
}

template <class Row>
boost::json::object KeyValues(const std::vector<Row>& rows) {
  boost::json::object data;
  for (const Row& row : rows) data[row.Key] = row.Value;
  return data;
}

struct ParamSite {
  std::int64_t id = 0;
  std::string text;  // as the writer stores it
};

// The site of a site room parameter request: the company's when
// "company_id" is given (11401 when there is none), else "site_id" (0 when it
// is no integer); 10001 without either.
std::optional<ParamSite> SiteOf(Context& c, const Params& p) {
  if (Given(p, "company_id")) {
    auto company = dao::AppDao{}.GetCompanyWithId(p.at("company_id"));
    if (!company.ok() || company->ID == 0) {
      Respond(c, Errcode, kelmo::kNoSuchCompanyId);
      return std::nullopt;
    }
    return ParamSite{company->SiteID, std::to_string(company->SiteID)};
  }
  if (Given(p, "site_id")) return ParamSite{DecimalOrZero(p.at("site_id")), p.at("site_id")};
  Respond(c, Errcode, kelmo::kArgsRequired);
  return std::nullopt;
}

// Each stored value replaces its row after the old row is deleted: a value
// the column cannot hold would lose the old one, so every row is checked
// before the first write (10001).
template <class Row>
bool ParamRowsFit(Context& c, const dao::ParamMap& values) {
  for (const auto& [key, value] : values) {
    Row row;
    row.Key = key;
    row.Value = dao::ParamText(value);
    if (!RowsFit(c, {platform::orm::FitsColumns(row)})) return false;
  }
  return true;
}

dao::ParamMap ValuesWithout(const Params& p, std::string_view name) {
  dao::ParamMap values;
  for (const auto& [key, value] : p)
    if (key != name) values.emplace(key, boost::json::string(value));
  return values;
}

// The room named by "room_id" when the user may act on its site; 10304 for
// a room that is unknown or cannot be read.
std::optional<model::RtcRoom> RoomOf(Context& c, const ConsoleUser& admin, const std::string& room_id) {
  auto room = dao::RoomDao{}.GetRoomWithId(room_id);
  if (!room.ok() || room->ID == 0) {
    Respond(c, Errcode, kelmo::kNoSuchRoomId);
    return std::nullopt;
  }
  if (!GuardSite(c, admin, room->SiteID)) return std::nullopt;
  return std::move(room.value());
}

// A site room parameter request the user may make: its parameters and site.
struct SiteRequest {
  Params params;
  ParamSite site;
};
std::optional<SiteRequest> GuardedSiteRequest(Context& c) {
  auto admin = ConsoleGuard(c);
  if (!admin) return std::nullopt;
  auto p = RequiredParams(c, {});
  if (!p) return std::nullopt;
  auto site = SiteOf(c, *p);
  if (!site || !GuardSite(c, *admin, site->id)) return std::nullopt;
  return SiteRequest{std::move(*p), std::move(*site)};
}

// A room parameter request the user may make: its parameters and room.
struct RoomRequest {
  Params params;
  model::RtcRoom room;
};
std::optional<RoomRequest> GuardedRoomRequest(Context& c) {
  auto admin = ConsoleGuard(c);
  if (!admin) return std::nullopt;
  auto p = NonEmptyParams(c, {"room_id"});
  if (!p) return std::nullopt;
  auto room = RoomOf(c, *admin, p->at("room_id"));
  if (!room) return std::nullopt;
  return RoomRequest{std::move(*p), std::move(*room)};
}

// The template belongs to the whole platform.
bool GuardUserDefinedSite(Context& c, const ConsoleUser& admin, std::int64_t site) {
  if (site == kTemplateSite) return GuardPlatformAdmin(c, admin);
  return GuardSite(c, admin, site);
}

}  // namespace

void GetSiteRoomParams(Context& c) {
  auto r = GuardedSiteRequest(c);
  if (!r) return;
  auto rows = dao::RoomDao{}.GetSiteParams(r->site.id);
  Flat f;
  f.Set("data", rows.ok() ? KeyValues(*rows) : boost::json::object{});
  f.Set("enum_data", EnumData());
  f.Code(Errcode, kSuccess).Send(c);
}

void SetSiteRoomParams(Context& c) {
  auto r = GuardedSiteRequest(c);
  if (!r) return;
  const dao::ParamMap values = ValuesWithout(r->params, "site_id");
  if (!ParamRowsFit<model::RtcSiteRoomParams>(c, values)) return;
  if (!dao::RoomDao{}.SetSiteParams(r->site.text, values).ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  Respond(c, Errcode, kSuccess);
}

void GetSingleRoomParams(Context& c) {
  auto r = GuardedRoomRequest(c);
  if (!r) return;
  const model::RtcRoom& room = r->room;

  // The room's own rows replace its site's as a whole.
  const dao::RoomDao rooms;
  boost::json::object data;
  if (auto own = rooms.GetSingleRoomParams(room.RoomID); own.ok() && !own->empty()) {
    data = KeyValues(*own);
  } else if (auto site = rooms.GetSiteParams(room.SiteID); site.ok()) {
    data = KeyValues(*site);
  }
  data["is_host_room"] = room.IsHostRoom;

  auto servers = dao::LiveDao{}.GetLiveServerManagerBySiteId(std::to_string(room.SiteID));
  Flat f;
  f.Set("data", std::move(data));
  f.Set("enum_data", EnumData());
  SetRecords(f, "server_list", servers);
  f.Code(Errcode, kSuccess).Send(c);
}

void SetSingleRoomParams(Context& c) {
  auto r = GuardedRoomRequest(c);
  if (!r) return;
  const dao::ParamMap values = ValuesWithout(r->params, "room_id");
  if (!ParamRowsFit<model::RtcSingleRoomParams>(c, values)) return;
  if (!dao::RoomDao{}.SetSingleRoomParams(r->room.RoomID, std::to_string(r->room.SiteID), values).ok()) {
    return Respond(c, Errcode, kelmo::kMysqlFailed);
  }
  Respond(c, Errcode, kSuccess);
}

void GetRtcUserDefinedParams(Context& c) {
  auto admin = ConsoleGuard(c);
  if (!admin) return;
  auto p = NonEmptyParams(c, {"site_id"});
  if (!p) return;
  const std::string& site = p->at("site_id");
  if (!GuardUserDefinedSite(c, *admin, DecimalOrZero(site))) return;
  const dao::AppDao apps;
  auto rows = apps.GetUserDefinedParamsBySiteId(site);
  if (!rows.ok() || rows->empty()) {
    rows = apps.GetUserDefinedParamsBySiteId(std::to_string(kTemplateSite));
    // Neither the site's rows nor the template: nothing true to show.
    if (!rows.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  }
  boost::json::object data;
  for (const model::RtcUserDefinedParams& row : *rows)
    data[row.Key] = boost::json::object{{"name", row.Name}, {"value", row.Value}};
  Flat f;
  f.Set("data", std::move(data));
  f.Code(Errcode, kSuccess).Send(c);
}

void SetRtcUserDefinedParams(Context& c) {
  auto admin = ConsoleGuard(c);
  if (!admin) return;
  auto p = NonEmptyParams(c, {"site_id"});
  if (!p) return;
  const std::string site = p->at("site_id");
  if (!GuardUserDefinedSite(c, *admin, DecimalOrZero(site))) return;
  p->erase("site_id");
  if (!dao::AppDao{}.SetRtcUserDefinedParams(site, *p).ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  Respond(c, Errcode, kSuccess);
}

}  // namespace kelmoadmin::controller::handler::adminapi
