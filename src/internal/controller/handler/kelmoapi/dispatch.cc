#include "internal/controller/handler/kelmoapi/dispatch.h"

#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>
#include <utility>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>

#include "common/util.h"
#include "internal/controller/handler/answer.h"
#include "internal/controller/handler/kelmoapi/kelmoapi.h"
#include "internal/controller/handler/request_params.h"
#include "internal/controller/handler/session_user.h"
#include "internal/controller/handler/user_count.h"
#include "internal/dao/app_dao.h"
#include "internal/dao/helpers.h"
#include "internal/dao/room_dao.h"
#include "internal/redis/session_store.h"
#include "log/log.h"
#include "platform/http/url.h"
#include "platform/json/field_lookup.h"
#include "platform/json/writer.h"

namespace kelmoadmin::controller::handler::kelmoapi {

namespace {

using model::RtcClusterBox;
using platform::http::Context;

constexpr std::int64_t kMaxBoxUsers = 10000;

bool Usable(const RtcClusterBox& box) { return box.Status == 1 && box.OnlineStatus == 1; }

// Whether a pin to `box` may steer a meeting of the room's `site`: a box
// counts only for the site it belongs to now, and for that site's child
// sites that may be pinned to their parent's boxes (site types 2 and 4). A
// pin left by a box code deleted and added again for another site, or by a
// box moved to another site, steers nothing. A company row that cannot be
// read allows no parent's box.
bool BoxServesSite(const dao::AppDao& app, const RtcClusterBox& box, std::int64_t site) {
  if (box.SiteID == site) return true;
  Result<model::RtcCompany> company = app.GetRtcCompanyBySiteId(std::to_string(site));
  if (!company.ok() || company->SiteID != site) return false;
  constexpr std::int64_t kParentBoxes = 2, kOwnBoxes = 4;
  return (company->SiteType == kParentBoxes || company->SiteType == kOwnBoxes) && company->ParentSiteID == box.SiteID;
}

// Box codes for a log line, "[a b c]": box records also hold the boxes'
// passwords, so a line never carries the records themselves.
std::string Codes(const std::vector<RtcClusterBox>& boxes) {
  std::string out = "[";
  for (size_t i = 0; i < boxes.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += boxes[i].Code;
  }
  out.push_back(']');
  return out;
}

std::string AddrText(const ServerAddr& a) {
  return "map[addr:" + a.addr + " cluster_rest_addr:" + a.cluster_rest_addr + "]";
}

void AnswerAddresses(Context& c, const std::string& token, boost::json::value rest, boost::json::value addr) {
  Flat f;
  f.Set("access_token", boost::json::string(token));
  f.Set("cluster_rest_addr", std::move(rest));
  f.Set("addr", std::move(addr));
  f.Code(Errcode, kSuccess).Send(c);
}

// Sends the key to the box: the log row, the pin when the site rules chose
// the box, and the answer.
void DispatchTo(Context& c, const std::string& token, const std::string& key, std::int64_t site,
                const std::string& box_code, const ServerAddr& addr, bool pin) {
  dao::AppDao app;
  if (!app.SaveDispatchLog(box_code, key, site).ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  if (pin && !app.InsertClusterRoomBox(key, box_code, site).ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  AnswerAddresses(c, token, boost::json::string(addr.cluster_rest_addr), boost::json::string(addr.addr));
}

void DispatchTo(Context& c, const std::string& token, const std::string& key, std::int64_t site,
                const std::string& box_code, bool pin) {
  DispatchTo(c, token, key, site, box_code, getMcuServerAddr(c, box_code), pin);
}

// The answer from the first box of the cascade proxy list: no log row, no pin.
void AnswerFromCascade(Context& c, const std::string& token) {
  auto boxes = ReadProxyBoxes();
  if (!boxes.ok() || boxes->empty()) return Respond(c, Errcode, kelmo::kNoUsableBox);
  const ProxyBox& first = boxes->front();
  if (first.status != 1) return AnswerAddresses(c, token, nullptr, nullptr);
  std::string rest = first.nodeDomain + ":" + first.nodeHttpPort;
  std::string addr = rest + "/proxy/gate";
  if (c.Header("Originscheme") == "https") {
    rest = first.nodeDomain + ":" + first.nodeHttpsPort;
    addr = rest + "/proxy/gate";
  }
  if (c.Header("User-Agent") == "SDK") addr = first.cascadeServer;
  AnswerAddresses(c, token, boost::json::string(rest), boost::json::string(addr));
}

using platform::json::ReadTextField;

bool DecodeProxyBox(const boost::json::value& v, ProxyBox& box) {
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  const boost::json::object& o = v.get_object();
  if (!ReadTextField(o, "name", box.name) || !ReadTextField(o, "boxCode", box.boxCode) ||
      !ReadTextField(o, "cascadeServer", box.cascadeServer) || !ReadTextField(o, "nodeDomain", box.nodeDomain) ||
      !ReadTextField(o, "nodeHttpPort", box.nodeHttpPort) || !ReadTextField(o, "nodeHttpsPort", box.nodeHttpsPort)) {
    return false;
  }
  const boost::json::value* status = platform::json::FindField(o, "status");
  if (status == nullptr || status->is_null()) return true;
  // An integer member: a float, even 1.0, is no integer.
  if (!status->is_int64() && !status->is_uint64()) return false;
  auto n = JsonInteger(*status);
  if (!n) return false;
  box.status = *n;
  return true;
}

// The query pieces of the raw request target, taken as sent (not
// unescaped): the text between the first "?" and the next one, split at
// "&", each piece split at "=". Pieces without "=" are skipped.
std::map<std::string, std::string> RawQueryPieces(std::string_view target) {
  std::map<std::string, std::string> out;
  const size_t q = target.find('?');
  if (q == std::string_view::npos) return out;
  std::string_view query = target.substr(q + 1);
  query = query.substr(0, query.find('?'));
  while (true) {
    const size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    const size_t eq = piece.find('=');
    if (eq != std::string_view::npos) {
      std::string_view value = piece.substr(eq + 1);
      value = value.substr(0, value.find('='));
      out[std::string(piece.substr(0, eq))] = std::string(value);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

bool IsBase64Letter(char ch) {
  return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '+' || ch == '/';
}

// Standard Base64 as the clients' encoders write it: some wrap it in lines
// or end it with a line break, so white space is skipped. What decodes is
// kept: text broken off after whole groups of four gives those groups'
// bytes, and a group closed by padding counts as whole.
std::string DecodeClientInfo(std::string_view text) {
  std::string letters;
  letters.reserve(text.size());
  for (char ch : text)
    if (!std::isspace(static_cast<unsigned char>(ch))) letters.push_back(ch);
  size_t good = 0;
  while (good < letters.size() && IsBase64Letter(letters[good])) ++good;
  const size_t whole = good / 4 * 4;
  auto head = common::Base64Decode(std::string_view(letters).substr(0, whole));
  std::string out = head.ok() ? std::move(*head) : std::string();
  if (whole + 4 <= letters.size()) {
    if (auto last = common::Base64Decode(std::string_view(letters).substr(whole, 4)); last.ok()) out += *last;
  }
  return out;
}

// The text members of the client information: Base64 of a JSON object.
// Members of another type are skipped; text that does not decode gives none.
std::map<std::string, std::string> ClientInfo(const std::string& text) {
  std::map<std::string, std::string> out;
  if (text.empty()) return out;
  const std::string raw = DecodeClientInfo(text);
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(raw, ec);
  if (ec || !v.is_object()) return out;
  for (const auto& m : v.get_object())
    if (m.value().is_string()) out[std::string(m.key())] = std::string(m.value().get_string());
  return out;
}

}  // namespace

std::map<std::string, std::string> ClientInfoOf(std::string_view target) {
  std::map<std::string, std::string> params = RawQueryPieces(target);
  return ClientInfo(platform::http::QueryUnescape(params["client_info"]).value_or(""));
}

ServerAddr getMcuServerAddr(Context& c, const std::string& box_code) {
  const std::string_view origin = c.Header("Originscheme");
  const std::string_view agent = c.Header("User-Agent");
  std::map<std::string, std::string> values;
  if (auto rows = dao::AppDao{}.GetBoxConfig(box_code); rows.ok()) {
    for (const auto& row : *rows) values[row.Key] = row.Value;
  }
  auto value = [&](const char* key) -> const std::string& { return values[key]; };
  const std::string& domain = value("/box/base/domain_name");
  const std::string& http_port = value("/box/base/http_port");
  const std::string& http_outer = value("/box/base/http_outer_port");
  const std::string& https_port = value("/box/base/https_port");
  const std::string& https_outer = value("/box/base/https_outer_port");
  const std::string& binary_port = value("/box/mcu/binary_port");
  const std::string& binary_outer = value("/box/mcu/binary_outer_port");

  ServerAddr a;
  a.cluster_rest_addr = domain + ":" + (http_outer.empty() ? http_port : http_outer);
  a.addr = domain + ":" + http_port + "/gate";
  log::Debug("origin:%s, agent:%s", origin, agent);
  if (origin == "https") {
    a.cluster_rest_addr = domain + ":" + (https_outer.empty() ? https_port : https_outer);
    a.addr = domain + ":" + https_port + "/gate";
  }
  if (agent == "SDK") a.addr = domain + ":" + (binary_outer.empty() ? binary_port : binary_outer);
  return a;
}

std::vector<RtcClusterBox> getLeaseUserNumBox(const std::vector<RtcClusterBox>& boxes, const BoxUserCounter& count) {
  auto users = [&](const RtcClusterBox& b) {
    return count ? count(b.SiteID, b.Code) : GetBoxUserNum(b.SiteID, b.Code);
  };
  std::vector<RtcClusterBox> empty;
  for (const auto& b : boxes)
    if (users(b) == 0) empty.push_back(b);
  if (!empty.empty()) {
    log::Debug("userNum = 0, getLeaseUserNumBox:%v", Codes(empty));
    return empty;
  }
  std::int64_t bound = kMaxBoxUsers;
  std::vector<size_t> kept;
  for (size_t i = 0; i < boxes.size(); ++i) {
    const std::int64_t n = users(boxes[i]);
    if (n < bound) {
      kept.assign(1, i);
      bound = n;
    } else if (n == bound) {
      kept.push_back(i);
    }
  }
  std::vector<RtcClusterBox> out;
  for (size_t i : kept) out.push_back(boxes[i]);
  log::Debug("getLeaseUserNumBox:%v", Codes(out));
  return out;
}

std::vector<RtcClusterBox> getHighestPriorityBox(const std::vector<RtcClusterBox>& boxes) {
  for (const auto& b : boxes) {
    if (b.Priority == 0) {
      log::Debug("priority = 0,getHighestPriorityBox:%v", b.Code);
      return {b};
    }
  }
  if (boxes.empty()) return {};
  const RtcClusterBox* best = &boxes.front();
  for (const auto& b : boxes)
    if (b.Priority < best->Priority) best = &b;
  log::Debug("getHighestPriorityBox:%v", best->Code);
  return {*best};
}

Result<std::vector<ProxyBox>> ReadProxyBoxes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Status::Error("open " + path + ": cannot read the file");
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return Status::Error("read " + path + ": read error");
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(text.str(), ec);
  if (ec) return Status::Error("decode " + path + ": " + ec.message());
  std::vector<ProxyBox> out;
  if (v.is_null()) return out;
  if (!v.is_array()) return Status::Error("decode " + path + ": not a list of proxy boxes");
  for (const auto& e : v.get_array()) {
    ProxyBox box;
    if (!DecodeProxyBox(e, box)) return Status::Error("decode " + path + ": not a list of proxy boxes");
    out.push_back(std::move(box));
  }
  return out;
}

void GetMcu(Context& c) {
  const std::string device_addr = Param(c, "device_addr");
  const std::string key = device_addr.empty() ? Param(c, "room_id") : device_addr;
  std::string token = Param(c, "access_token");
  if (token.empty()) token = Param(c, "token");
  if (key.empty() || token.empty()) return Respond(c, Errcode, kelmo::kArgsRequired);

  auto room = dao::RoomDao{}.GetRoomWithId(key);
  if (!room.ok()) return Respond(c, Errcode, kelmo::kNoSuchRoomId);
  const std::int64_t site = room->SiteID;
  if (!redis::ValidToken(token)) return Respond(c, Errcode, kelmo::kTokenInvalid);
  if (Param(c, "is_use_cascade") == "true") return AnswerFromCascade(c, token);

  dao::AppDao app;
  // The key's pin, while its box is usable. A box record that cannot be read
  // does not stop the pinned box from being used.
  // A key without a room row (a device address) keeps its pin whatever the
  // box's site.
  const bool named_room = room->ID != 0 || !room->RoomID.empty();
  if (auto pin = app.GetClusterRoomBox(key); pin.ok() && !pin->BoxCode.empty()) {
    auto box = app.GetClusterBoxByBoxCode(pin->BoxCode);
    if (box.ok() && Usable(*box) && (!named_room || BoxServesSite(app, *box, site))) {
      log::Debug("Get room bind box.");
      return DispatchTo(c, token, key, site, pin->BoxCode, false);
    }
    if (!box.ok()) {
      ServerAddr addr = getMcuServerAddr(c, pin->BoxCode);
      log::Debug("getserverinfo:%v", AddrText(addr));
      return DispatchTo(c, token, key, site, pin->BoxCode, addr, false);
    }
  }

  if (auto site_pin = app.GetSiteBox(site); site_pin.ok() && !site_pin->BoxCode.empty()) {
    auto box = app.GetClusterBoxByBoxCode(site_pin->BoxCode);
    if (box.ok() && Usable(*box) && BoxServesSite(app, *box, site)) {
      log::Release("Get site bind box.");
      return DispatchTo(c, token, key, site, box->Code, true);
    }
  }

  if (auto own = app.GetClusterBoxBySiteId(site); own.ok() && own->size() == 1 && Usable(own->front())) {
    log::Release("Get self site box and only one can be used.");
    return DispatchTo(c, token, key, site, own->front().Code, true);
  }

  // A site of type 2 uses its parent's boxes, a site of type 4 its own.
  const auto parent = app.GetParentSiteInfo(site);
  const std::int64_t candidate_site = parent ? parent->SiteID : site;
  std::vector<RtcClusterBox> boxes;
  if (auto list = app.GetClusterBoxBySiteId(candidate_site); list.ok()) boxes = std::move(*list);
  log::Debug("successBox:%v", Codes(boxes));
  if (boxes.empty()) return Respond(c, Errcode, kelmo::kNoUsableBox);
  if (boxes.size() == 1) return DispatchTo(c, token, key, site, boxes.front().Code, true);

  std::vector<RtcClusterBox> least = getLeaseUserNumBox(boxes);
  // Every box is over the user limit: no box is chosen, nothing is written.
  if (least.empty()) return Respond(c, Errcode, kelmo::kBoxesFull);
  if (least.size() > 1) least = getHighestPriorityBox(least);
  DispatchTo(c, token, key, site, least.front().Code, true);
}

void GetServerInfo(Context& c) {
  std::map<std::string, std::string> info;
  if (c.Query("uri_encode") == "yes") info = ClientInfoOf(c.Target());
  const std::string token = info["access_tocken"];
  {
    boost::json::object logged;
    for (const auto& [k, v] : info)
      if (k != "access_tocken") logged[k] = v;
    log::Debug("client_info:%v", platform::json::Dump(logged));
  }
  if (token.empty()) return Respond(c, Errcode, kelmo::kNoClientInfo);
  if (!redis::ValidToken(token)) return Respond(c, Errcode, kelmo::kTokenInvalid);

  dao::AppDao app;
  auto is_box = app.GetValueWithKey("/box/base/is_box");
  const bool is_cluster = !(is_box.ok() && !is_box->Key.empty());
  const std::string trace_id = common::GetUUID();

  boost::json::object statistic_config, logger_config;
  std::int64_t open_statistic = 0, open_logger = 0;
  auto open = app.GetValueWithKey("open_statistic");
  if (open.ok() && !open->Key.empty() && open->Value == "1") {
    // Settings that cannot be read switch statistics off, not the answer.
    auto rows = app.GetStatisticConfig();
    if (!rows.ok()) rows = std::vector<model::RtcStatisticConfig>{};
    for (const auto& row : *rows) {
      if (row.Type == "media") {
        statistic_config[row.Key] = row.Value;
        open_statistic = 1;
      } else if (row.Type == "log") {
        logger_config[row.Key] = row.Value;
        open_logger = 1;
      }
    }
    if (open_statistic == 1) statistic_config["trace_id"] = trace_id;
    if (open_logger == 1) logger_config["trace_id"] = trace_id;
  }

  const std::string host(c.Host());
  Flat f;
  f.Set("ret", 0);
  f.Set("trace_id", boost::json::string(trace_id));
  f.Set("ice_servers", boost::json::object{});
  f.Set("room_server", boost::json::object{{"uri", host + "/gate"}, {"protocol", "websocket"}});
  f.Set("rest_uri", boost::json::string(host));
  f.Set("is_cluster", is_cluster);
  f.Set("open_statistic", open_statistic);
  f.Set("open_logger", open_logger);
  f.Set("statistic_config", std::move(statistic_config));
  f.Set("logger_config", std::move(logger_config));
  f.Send(c);
}

void GetMqttServerInfo(Context& c) {
  boost::json::object data;
  data["mqtt_ws_addr"] = std::string(c.Host()) + "/mqtt/ws";
  if (auto info = dao::AppDao{}.GetExtensionServiceInfo("mqtt"); info.ok()) {
    log::Debug("info:%v", dao::RecordText(*info));
    data["mqtt_tcp_addr"] = info->TCPServer;
  }
  RespondData(c, Errcode, 0, boost::json::value(std::move(data)));
}

void GetSiteId(Context& c) { c.JSON(200, R"({"site_id":1})"); }

}  // namespace kelmoadmin::controller::handler::kelmoapi
