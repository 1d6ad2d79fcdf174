/*
 * Serves the console's requests on boxes: their register, configuration rows and priorities, and
 * the master's address. A guarded handler first gets the console user, then settles parameters and
 * the right to the box or site before its main database call. The guards and parameter helpers
 * send their own refusals, so a handler returns at once when one fails. Nothing is kept between
 * requests, and work of several statements can stop halfway.
 */
#include "internal/controller/handler/adminapi/box.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>

#include "config/config.h"
#include "internal/controller/handler/adminapi/adminapi.h"
#include "internal/controller/handler/answer.h"
#include "internal/controller/handler/console_guard.h"
#include "internal/controller/handler/request_params.h"
#include "internal/controller/handler/session_user.h"
#include "internal/controller/handler/user_count.h"
#include "internal/dao/app_dao.h"
#include "internal/dao/helpers.h"
#include "log/log.h"
#include "platform/json/writer.h"

namespace kelmoadmin::controller::handler::adminapi {

namespace {

boost::json::object BoxItem(const model::RtcClusterBox& box) {
  boost::json::object e;
  e["code"] = box.Code;
  e["password"] = box.Password;
  e["status"] = box.Status;
  e["name"] = box.Name;
  e["tag"] = box.Tag;
  e["version"] = box.Version;
  e["site_id"] = box.SiteID;
  e["capability"] = box.Capability;
  e["priority"] = box.Priority;
  e["desc"] = box.Desc;
  e["online_status"] = box.OnlineStatus;
  // The count is fetched separately for each box, by site and code together, so listing 20 boxes
  // makes 20 of these calls.
  e["user_number"] = GetBoxUserNum(box.SiteID, box.Code);
  return e;
}

// The texts that add and update both write: box_code, password and name
// (required; otherwise 10001 is answered and nothing given), tag and desc.
std::optional<model::RtcClusterBox> BoxTexts(platform::http::Context& c) {
  // SiteID and OnlineStatus are not read here: adding fills in the first and updating the second,
  // each after this returns.
  model::RtcClusterBox box;
  box.Code = Param(c, "box_code");
  box.Password = Param(c, "password");
  box.Name = Param(c, "name");
  if (box.Code.empty() || box.Password.empty() || box.Name.empty()) {
    Respond(c, Errcode, kelmo::kArgsRequired);
    return std::nullopt;
  }
  box.Tag = Param(c, "tag");
  box.Desc = Param(c, "desc");
  return box;
}

struct PriorityChange {
  std::string code;
  std::int64_t priority = 0;
};

// One object of the "list" of box_info: a text "code" and a number
// "priority" whose whole part the int column can hold.
std::optional<PriorityChange> DecodePriorityChange(const boost::json::value& element) {
  // get_object does not check the kind, so the caller must have made sure that the element is an
  // object.
  const boost::json::object& o = element.get_object();
  const boost::json::value* code = o.if_contains("code");
  const boost::json::value* priority = o.if_contains("priority");
  if (code == nullptr || !code->is_string() || priority == nullptr) return std::nullopt;
  auto whole = JsonWholePart(*priority);
  // The comparison needs the 64-bit value: 2147483647 passes, while 2147483648 is refused here
  // instead of reaching the column out of range.
  if (!whole || *whole < std::numeric_limits<std::int32_t>::min() || *whole > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return PriorityChange{std::string(code->get_string()), *whole};
}

}  // namespace

void GetClusterBox(platform::http::Context& c) {
  auto admin = ConsoleGuard(c);
  if (!admin) return;
  auto site = RequiredText(c, "site_id");
  if (!site) return;
  // Text that is no decimal number becomes 0, and GuardSite then judges site 0. The guard and the
  // query share this one parsed value, so the site checked is the site read.
  const std::int64_t site_id = DecimalOrZero(*site);
  if (!GuardSite(c, *admin, site_id)) return;
  boost::json::array items;
  // A failed read answers like a site without boxes: success with an empty array.
  if (auto boxes = dao::AppDao{}.GetClusterBoxWithSiteId(site_id); boxes.ok())
    for (const model::RtcClusterBox& box : boxes.value()) items.push_back(BoxItem(box));
  RespondData(c, Errcode, kSuccess, boost::json::value(std::move(items)));
}

void AddClusterBox(platform::http::Context& c) {
  auto admin = ConsoleGuard(c);
  // The right is checked ahead of the texts, so a refused user gets the refusal even when
  // parameters are missing too.
  if (!admin || !GuardPlatformAdmin(c, *admin)) return;
  auto box = BoxTexts(c);
  if (!box) return;
  box->SiteID = DecimalOrZero(Param(c, "site_id"));
  Respond(c, Errcode, dao::AppDao{}.CreateClusterBox(*box).ok() ? kSuccess : kelmo::kMysqlFailed);
}

void UpdateClusterBox(platform::http::Context& c) {
  auto admin = ConsoleGuard(c);
  if (!admin) return;
  auto box = BoxTexts(c);
  // The texts come first because the guard needs the code. GuardBox judges by the site stored with
  // the box, not by anything the request says about a site.
  if (!box || !GuardBox(c, *admin, box->Code)) return;
  // Without a value the box counts as offline until the next online probe.
  box->OnlineStatus = DecimalOrZero(Param(c, "online_status"));
  Respond(c, Errcode, dao::AppDao{}.UpdateClusterBox(*box).ok() ? kSuccess : kelmo::kMysqlFailed);
}

void DeleteClusterBox(platform::http::Context& c) {
  auto admin = ConsoleGuard(c);
  // This guard does not look the box up, so a repeated deletion still gets through when the box
  // row is already gone.
  if (!admin || !GuardPlatformAdmin(c, *admin)) return;
  auto code = RequiredText(c, "box_code");
  if (!code) return;
  // Each its own statement: a failure leaves the earlier steps done, and the
  // deletion asked again finishes them. Everything keyed by the code goes
  // with the box (its room and site pins, the binding of its SIP users), so
  // a code added again, maybe for another site, starts with nothing of this
  // box's past.
  const dao::AppDao apps;
  // The && chain stops at the first failure. If the room pins cannot be deleted, for example, the
  // box and its configuration are gone while the site pins and SIP bindings are still there.
  const bool done = apps.DeleteClusterBox(*code).ok() && apps.DeleteClusterBoxConfig(*code).ok() &&
                    apps.DeleteClusterRoomBoxWithBoxCode(*code).ok() && apps.DeleteSiteBoxWithBoxCode(*code).ok() &&
                    apps.UnbindFreeswitchUserWithBoxCode(*code).ok();
  Respond(c, Errcode, done ? kSuccess : kelmo::kMysqlFailed);
}

void GetClusterBoxConfig(platform::http::Context& c) {
  auto admin = ConsoleGuard(c);
  if (!admin) return;
  auto code = RequiredText(c, "box_code");
  if (!code || !GuardBox(c, *admin, *code)) return;
  boost::json::object values;
  // Rows become members of one object, so if two rows share a key the later one wins. A failed
  // read gives an empty object with success.
  if (auto rows = dao::AppDao{}.GetBoxConfig(*code); rows.ok())
    for (const model::RtcClusterBoxConfig& row : rows.value()) values[row.Key] = row.Value;
  RespondData(c, Errcode, kSuccess, boost::json::value(std::move(values)));
}

void InitClusterBoxConfig(platform::http::Context& c) {
  auto admin = ConsoleGuard(c);
  if (!admin) return;
  auto code = RequiredText(c, "box_code");
  if (!code || !GuardBox(c, *admin, *code)) return;
  Respond(c, Errcode, dao::AppDao{}.DeleteClusterBoxConfig(*code).ok() ? kSuccess : kelmo::kMysqlFailed);
}

void UpdateClusterBoxPriority(platform::http::Context& c) {
  auto admin = ConsoleGuard(c);
  if (!admin) return;
  const std::string info = Param(c, "box_info");
  if (info.empty()) return Respond(c, Errcode, kelmo::kArgsRequired);

  boost::system::error_code ec;
  boost::json::value decoded = boost::json::parse(info, ec);
  // Valid JSON of another kind, such as [1], is turned into an error so that it gets logged; null
  // is let through without a log line. Neither yields a list, so both end in success with no
  // change.
  if (!ec && !decoded.is_object() && !decoded.is_null())
    ec = boost::json::make_error_code(boost::json::error::not_object);
  if (ec) log::Error("error unmarsha1:", ec.message());

  // Every element is checked, and every box guarded, before the first update.
  std::vector<PriorityChange> changes;
  // The kind is tested before get_object because null also arrives here without an error.
  const boost::json::value* list = !ec && decoded.is_object() ? decoded.get_object().if_contains("list") : nullptr;
  if (list != nullptr && list->is_array()) {
    for (const boost::json::value& element : list->get_array()) {
      if (!element.is_object()) continue;  // not a box's entry: skipped
      auto change = DecodePriorityChange(element);
      // Returning while still collecting keeps the request whole: with a valid entry for box a
      // followed by one for box b without a priority, a is not changed either.
      if (!change) return Respond(c, Errcode, kelmo::kArgsRequired);
      changes.push_back(std::move(*change));
    }
  }
  // A loop of its own, so that a refusal for the last box comes before the first has been written.
  for (const PriorityChange& change : changes)
    if (!GuardBox(c, *admin, change.code)) return;

  const dao::AppDao apps;
  // Updates run in list order, each on its own: a failure at the third leaves the first two
  // changed, and a code listed twice ends with its later priority.
  for (const PriorityChange& change : changes)
    if (!apps.UpdateClusterBoxPriority(change.code, change.priority).ok())
      return Respond(c, Errcode, kelmo::kMysqlFailed);
  Respond(c, Errcode, kSuccess);
}

void GetMasterPort(platform::http::Context& c) {
  std::string_view host = c.Host();
  log::Release("host:", host);
  host = host.substr(0, host.find(':'));
  const std::string& port = config::Conf.MasterPort;
  std::string body;
  // The fixed part of the answer takes 43 characters, so 48 plus host and port holds it without
  // regrowth unless a character needs escaping.
  body.reserve(48 + host.size() + port.size());
  platform::json::Writer w(body);
  w.BeginObject();
  w.Key("master_port");
  std::string master;
  master.reserve(host.size() + 1 + port.size());
  master.append(host).append(":").append(port);
  w.String(master);
  w.Key("msg");
  w.String("success");
  w.Key("ret");
  w.Int(0);
  w.EndObject();
  c.JSON(200, std::move(body));
}

}  // namespace kelmoadmin::controller::handler::adminapi
