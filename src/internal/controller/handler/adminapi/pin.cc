#include "internal/controller/handler/adminapi/pin.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "internal/controller/handler/adminapi/adminapi.h"
#include "internal/controller/handler/answer.h"
#include "internal/controller/handler/console_guard.h"
#include "internal/controller/handler/kelmoapi/dispatch.h"
#include "internal/controller/handler/request_params.h"
#include "internal/dao/app_dao.h"
#include "internal/dao/helpers.h"
#include "internal/dao/room_dao.h"
#include "internal/dao/user_dao.h"
#include "log/log.h"

namespace kelmoadmin::controller::handler::adminapi {

namespace {

boost::json::object BoxChoice(const std::string& name, const std::string& code) {
  return boost::json::object{{"box_name", name}, {"box_code", code}};
}

boost::json::array BoxChoices(const std::vector<model::RtcClusterBox>& boxes) {
  boost::json::array list;
  for (const model::RtcClusterBox& b : boxes) list.push_back(BoxChoice(b.Name, b.Code));
  return list;
}

// What a room pin may name for a room of the site: the site's usable boxes,
// then the boxes of the cascade proxy list in file order.
boost::json::array RoomBoxChoices(std::int64_t site_id) {
  boost::json::array list;
  if (auto boxes = dao::AppDao{}.GetClusterBoxBySiteId(site_id); boxes.ok()) list = BoxChoices(boxes.value());
  auto proxies = kelmoapi::ReadProxyBoxes();
  if (!proxies.ok()) {
    log::Error("err:", proxies.status());
    return list;
  }
  for (const kelmoapi::ProxyBox& p : proxies.value()) list.push_back(BoxChoice(p.name, p.boxCode));
  return list;
}

// The parent site's boxes a site of the type may be pinned to; nothing when
// there are none or the read fails.
std::optional<boost::json::array> SiteBoxChoices(std::int64_t site_id, std::int64_t parent_site_id,
                                                 std::int64_t site_type) {
  auto boxes = dao::AppDao{}.GetParentSiteBoxList(site_id, parent_site_id, site_type);
  if (!boxes.ok() || boxes->empty()) return std::nullopt;
  return BoxChoices(boxes.value());
}

// Whether the user may act on a room id: the site of its room row decides;
// a room id without a row (a device address) is decided by the site of its
// pin; one with neither touches nothing of another site. Answers 10302 or
// 10007 itself.
bool GuardRoom(platform::http::Context& c, const ConsoleUser& user, const std::string& room_id) {
  if (user.platform_admin()) return true;
  auto room = dao::RoomDao{}.GetRoomWithId(room_id);
  if (!room.ok()) {
    Respond(c, Errcode, kelmo::kMysqlFailed);
    return false;
  }
  if (room->ID != 0) return GuardSite(c, user, room->SiteID);
  auto pin = dao::AppDao{}.GetClusterRoomBox(room_id);
  if (!pin.ok()) {
    Respond(c, Errcode, kelmo::kMysqlFailed);
    return false;
  }
  return pin->ID == 0 || GuardSite(c, user, pin->SiteID);
}

// Whether a user without bit 8 may pin a room or a site of `site_id` to the
// box: one of the site's own boxes or of its parent site's, or a box of the
// cascade proxy list, as the choice lists offer them. An empty code pins to
// nothing and passes. Answers 10302 or 10007 itself.
bool GuardPinBox(platform::http::Context& c, const ConsoleUser& user, std::int64_t site_id,
                 const std::string& box_code) {
  if (user.platform_admin() || box_code.empty()) return true;
  const dao::AppDao apps;
  auto box = apps.GetClusterBoxByBoxCode(box_code);
  if (!box.ok()) {
    Respond(c, Errcode, kelmo::kMysqlFailed);
    return false;
  }
  if (!box->Code.empty()) {
    if (box->SiteID == site_id) return true;
    auto site = apps.GetRtcCompanyBySiteId(std::to_string(site_id));
    if (!site.ok()) {
      Respond(c, Errcode, kelmo::kMysqlFailed);
      return false;
    }
    if (site->SiteID == site_id && site->ParentSiteID != 0 && site->ParentSiteID == box->SiteID) return true;
  }
  if (auto proxies = kelmoapi::ReadProxyBoxes(); proxies.ok()) {
    for (const kelmoapi::ProxyBox& p : proxies.value())
      if (p.boxCode == box_code) return true;
  }
  Respond(c, Errcode, kelmo::kNoAccessRights);
  return false;
}

}  // namespace

void GetRoomBox(platform::http::Context& c) {
  auto admin = ConsoleGuard(c);
  if (!admin) return;
  auto site = RequiredText(c, "site_id");
  if (!site) return;
  const std::int64_t site_id = DecimalOrZero(*site);
  if (!GuardSite(c, *admin, site_id)) return;

  const boost::json::array choices = RoomBoxChoices(site_id);
  const std::map<std::string, std::string> conditions = {{"email", Param(c, "email")},
                                                         {"room_id", Param(c, "room_id")},
                                                         {"pagesize", Param(c, "pagesize")},
                                                         {"currpage", Param(c, "currpage")}};
  // The platform administrator sees the users of every site; anyone else
  // those of the sites it may act on, which are the only ones read.
  Result<dao::Paged<model::RtcUser>> users = Result<dao::Paged<model::RtcUser>>::Error("");
  if (admin->platform_admin()) {
    users = dao::UserDao{}.GetUserWithConditions(conditions);
  } else {
    Result<std::optional<std::vector<std::int64_t>>> sites = ListedSites(*admin);
    if (!sites.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
    auto listed =
        dao::UserDao{}.GetUsersOfSitesWithConditions(conditions, sites->value_or(std::vector<std::int64_t>{}));
    if (listed.ok()) {
      users = dao::Paged<model::RtcUser>{static_cast<std::int64_t>(listed->size()), std::move(listed.value())};
    } else {
      users = listed.status();
    }
  }
  Flat f;
  if (!users.ok()) return f.Set("data", nullptr).Set("total_number", 0).Code(Errcode, kSuccess).Send(c);
  // The rooms and pins of the whole list in a few reads.
  const auto fold = dao::FoldKey;
  std::vector<std::string> room_ids;
  for (const model::RtcUser& u : users->list) room_ids.push_back(u.RoomID);
  std::sort(room_ids.begin(), room_ids.end());
  room_ids.erase(std::unique(room_ids.begin(), room_ids.end()), room_ids.end());
  auto rooms = dao::RoomDao{}.GetRoomsWithIds(room_ids);
  std::map<std::string, std::int64_t> room_type;
  if (rooms.ok())
    for (const model::RtcRoom& r : rooms.value()) room_type.emplace(fold(r.RoomID), r.RoomType);
  auto pins = dao::AppDao{}.GetClusterRoomBoxes(room_ids);
  boost::json::array items;
  for (const model::RtcUser& u : users->list) {
    boost::json::object item;
    item["email"] = u.Email;
    item["name"] = u.Name;
    item["room_id"] = u.RoomID;
    // A room id without a room reads as the zero record did.
    if (rooms.ok()) {
      auto type = room_type.find(fold(u.RoomID));
      item["room_type"] = type == room_type.end() ? 0 : type->second;
    }
    std::string box_code;
    if (pins.ok())
      if (auto pin = pins->find(u.RoomID); pin != pins->end()) box_code = pin->second.BoxCode;
    item["box_code"] = box_code;
    item["boxes"] = choices.empty() ? boost::json::value(nullptr) : boost::json::value(choices);
    items.push_back(std::move(item));
  }
  const std::int64_t total = admin->platform_admin() ? users->total : static_cast<std::int64_t>(items.size());
  f.Set("data", items.empty() ? boost::json::value(nullptr) : boost::json::value(std::move(items)));
  f.Set("total_number", total).Code(Errcode, kSuccess).Send(c);
}

void UpdateRoomBox(platform::http::Context& c) {
  auto admin = ConsoleGuard(c);
  if (!admin) return;
  auto room_id = RequiredText(c, "room_id");
  if (!room_id) return;
  const std::string box_code = Param(c, "box_code");
  if (!admin->platform_admin()) {
    // A pin placed before its room exists would steer whichever site's room
    // later takes the id: only an existing room of a site the user may act
    // on, and only to a box that room's site may use.
    auto room = dao::RoomDao{}.GetRoomWithId(*room_id);
    if (!room.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
    if (room->ID == 0) return Respond(c, Errcode, kelmo::kNoAccessRights);
    if (!GuardSite(c, *admin, room->SiteID) || !GuardPinBox(c, *admin, room->SiteID, box_code)) return;
  }
  const std::int64_t site_id = DecimalOrZero(Param(c, "site_id"));
  if (!GuardSite(c, *admin, site_id)) return;
  const dao::AppDao apps;
  // Not atomic: when the insert fails the room is left without a pin.
  if (!apps.DeleteClusterRoomBox(*room_id).ok() || !apps.InsertClusterRoomBox(*room_id, box_code, site_id).ok())
    return Respond(c, Errcode, kelmo::kMysqlFailed);
  Respond(c, Errcode, kSuccess);
}

void DeleteRoomBox(platform::http::Context& c) {
  auto admin = ConsoleGuard(c);
  if (!admin) return;
  auto room_id = RequiredText(c, "room_id");
  if (!room_id || !GuardRoom(c, *admin, *room_id)) return;
  Respond(c, Errcode, dao::AppDao{}.DeleteClusterRoomBox(*room_id).ok() ? kSuccess : kelmo::kMysqlFailed);
}

void SetHostRoom(platform::http::Context& c) {
  auto admin = ConsoleGuard(c);
  if (!admin) return;
  auto room_id = RequiredText(c, "room_id");
  if (!room_id || !GuardRoom(c, *admin, *room_id)) return;
  const bool done = dao::RoomDao{}.UpdateRoomHost(*room_id, Param(c, "is_host_room")).ok();
  Respond(c, Errcode, done ? kSuccess : kelmo::kMysqlFailed);
}

void GetSiteBox(platform::http::Context& c) {
  auto admin = ConsoleGuard(c);
  if (!admin) return;
  auto p = RequiredParams(c, {"site_id"});
  if (!p) return;
  const std::string& site = (*p)["site_id"];
  if (site.empty()) return Respond(c, Errcode, kelmo::kArgsRequired);
  const std::int64_t site_id = DecimalOrZero(site);
  if (!GuardSite(c, *admin, site_id)) return;

  const dao::AppDao apps;
  boost::json::array items;
  if (auto children = apps.GetClusterCompanyWithName((*p)["name"], site_id); children.ok()) {
    // The pins of every child in one read; the choices of the children that
    // choose among the parent's boxes (all but types 0 and 3) once.
    std::vector<std::int64_t> sites;
    for (const model::RtcCompany& child : children.value()) sites.push_back(child.SiteID);
    std::sort(sites.begin(), sites.end());
    sites.erase(std::unique(sites.begin(), sites.end()), sites.end());
    const auto pins = apps.GetSiteBoxes(sites);
    std::map<std::int64_t, std::string> pin_of;
    if (pins.ok())
      for (const model::RtcClusterSiteBox& pin : pins.value()) pin_of.emplace(pin.SiteID, pin.BoxCode);
    std::optional<std::optional<boost::json::array>> parent_choices;
    for (const model::RtcCompany& child : children.value()) {
      boost::json::object item;
      item["site_id"] = child.SiteID;
      item["name"] = child.Name;
      if (pins.ok()) {
        auto pin = pin_of.find(child.SiteID);
        item["box_code"] = pin == pin_of.end() ? std::string() : pin->second;
      }
      std::optional<boost::json::array> boxes;
      if (child.SiteType == 0 || child.SiteType == 3) {
        boxes = SiteBoxChoices(child.SiteID, site_id, child.SiteType);
      } else {
        if (!parent_choices) parent_choices = SiteBoxChoices(child.SiteID, site_id, child.SiteType);
        boxes = *parent_choices;
      }
      if (boxes) item["boxes"] = std::move(*boxes);
      items.push_back(std::move(item));
    }
  }
  RespondData(c, Errcode, kSuccess, boost::json::value(std::move(items)));
}

void UpdateSiteBox(platform::http::Context& c) {
  auto admin = ConsoleGuard(c);
  if (!admin) return;
  auto p = RequiredParams(c, {"site_id", "box_code"});
  if (!p) return;
  const std::string& site = (*p)["site_id"];
  const std::int64_t site_id = DecimalOrZero(site);
  if (!GuardSite(c, *admin, site_id) || !GuardPinBox(c, *admin, site_id, (*p)["box_code"])) return;
  Respond(c, Errcode, dao::AppDao{}.UpdateSiteBox(site, (*p)["box_code"]).ok() ? kSuccess : kelmo::kMysqlFailed);
}

void DeleteSiteBox(platform::http::Context& c) {
  auto admin = ConsoleGuard(c);
  if (!admin) return;
  auto p = RequiredParams(c, {"site_id"});
  if (!p) return;
  const std::string& site = (*p)["site_id"];
  if (!GuardSite(c, *admin, DecimalOrZero(site))) return;
  Respond(c, Errcode, dao::AppDao{}.DeleteSiteBox(site).ok() ? kSuccess : kelmo::kMysqlFailed);
}

void GetSiteUserBox(platform::http::Context& c) {
  auto admin = ConsoleGuard(c);
  if (!admin) return;
  auto p = RequiredParams(c, {"name"});
  if (!p) return;
  const std::string& name = (*p)["name"];
  if (name.empty()) return Respond(c, Errcode, kelmo::kArgsRequired);

  const dao::AppDao apps;
  // No company of that name: the all-zero company (site 0) stands for it.
  auto company = apps.GetCompanyWithName(name);
  if (!company.ok()) return RespondData(c, Errcode, kSuccess, boost::json::value(nullptr));
  if (!GuardSite(c, *admin, company->SiteID)) return;

  boost::json::array items;
  auto users = dao::UserDao{}.GetUserBySiteId(company->SiteID);
  if (users.ok() && !users->empty()) {
    // Users sit in a site of type 4 here: every box of the company's parent.
    const auto boxes = SiteBoxChoices(company->SiteID, company->ParentSiteID, 4);
    std::vector<std::string> room_ids;
    for (const model::RtcUser& u : users.value()) room_ids.push_back(u.RoomID);
    std::sort(room_ids.begin(), room_ids.end());
    room_ids.erase(std::unique(room_ids.begin(), room_ids.end()), room_ids.end());
    const auto pins = apps.GetClusterRoomBoxes(room_ids);
    for (const model::RtcUser& u : users.value()) {
      boost::json::object item;
      item["id"] = u.ID;
      item["name"] = u.Name;
      item["email"] = u.Email;
      item["room_id"] = u.RoomID;
      if (pins.ok()) {
        auto pin = pins->find(u.RoomID);
        item["box_code"] = pin == pins->end() ? std::string() : pin->second.BoxCode;
      }
      if (boxes) item["boxes"] = *boxes;
      items.push_back(std::move(item));
    }
  }
  RespondData(c, Errcode, kSuccess, items.empty() ? boost::json::value(nullptr) : boost::json::value(std::move(items)));
}

}  // namespace kelmoadmin::controller::handler::adminapi
