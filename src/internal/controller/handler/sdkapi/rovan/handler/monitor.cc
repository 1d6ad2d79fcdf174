/*
 * Answers an application's questions about room usage by asking the boxes themselves over HTTP and
 * rewriting their replies. A request is checked, its box or boxes are found in the database, and
 * for a box that is online the path runs through BoxBase for the address, AskBox for the exchange
 * and a decoder that turns the body into plain structs. The JSON answer is written only once all
 * replies are decoded, so a late failure cannot follow a half-sent answer. Decoding collects its
 * first error instead of stopping, which is why the decoders test it before handing a reply on.
 */
#include "internal/controller/handler/sdkapi/rovan/handler/monitor.h"

#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/parse.hpp>

#include "internal/controller/handler/box_address.h"
#include "internal/controller/handler/request_params.h"
#include "internal/controller/handler/sdkapi/request.h"
#include "internal/controller/handler/sdkapi/rovan/handler/rovan.h"
#include "internal/dao/app_dao.h"
#include "internal/dao/room_dao.h"
#include "platform/http/binding.h"
#include "platform/httpclient/client.h"
#include "platform/json/field_lookup.h"
#include "platform/json/writer.h"

namespace kelmoadmin::controller::handler::sdkapi::rovan::handler {

namespace bj = boost::json;
namespace httpclient = platform::httpclient;
using platform::json::Writer;

namespace {

// A box that does not connect within kConnectLimit, or has not answered in
// full within kExchangeLimit, fails the request like an unreachable one.
constexpr std::chrono::milliseconds kConnectLimit{3000};
// The limit holds for one exchange. GetCurrentMonitor asks its boxes one after another, so three
// slow boxes that each just make it can take about 30 seconds together.
constexpr std::chrono::milliseconds kExchangeLimit{10000};

// Yields nothing for text that is not a decimal number, so that callers can tell an unreadable
// time from the value 0. Negative numbers pass.
std::optional<std::int64_t> Decimal(std::string_view text) {
  return platform::http::ParseDecimalInt(text, std::numeric_limits<std::int64_t>::min(),
                                         std::numeric_limits<std::int64_t>::max());
}

bool EqualsFold(std::string_view a, std::string_view b) { return platform::json::EqualFoldAscii(a, b); }

// "scheme://host:port" of a box, from the caller's "Originscheme" and the
// box's configuration. Only http and https are spoken; the exact text "http"
// picks the plain port, any other spelling the https port.
Result<std::string> BoxBase(std::string_view scheme, const std::string& box_code) {
  // Tested before the database is asked. A request without the header arrives here with an empty
  // scheme and is refused as well.
  if (!EqualsFold(scheme, "http") && !EqualsFold(scheme, "https"))
    return Result<std::string>::Error("unsupported protocol scheme \"" + std::string(scheme) + "\"");
  const dao::AppDao apps;
  // Host and port are separate configuration entries of the box. The first lookup that fails ends
  // the work, and its error is what the client gets to see.
  auto host = apps.GetBoxConfigByKey(box_code, std::string(kBoxDomainKey));
  if (!host.ok()) return host.status();
  auto port = apps.GetBoxConfigByKey(box_code, std::string(scheme == "http" ? kBoxHttpPortKey : kBoxHttpsPortKey));
  if (!port.ok()) return port.status();
  return std::string(scheme) + "://" + host->Value + ":" + port->Value;
}

// For values placed in a query string: a password holding "&" or "=" would otherwise be cut short
// and its rest read as another parameter.
std::string Escaped(std::string_view v) { return httpclient::EscapeQueryValue(v); }

// One GET to a box. The error's text never holds the URL: its query carries
// the box's password.
Result<httpclient::Response> AskBox(const std::string& url) {
  httpclient::Request req;
  req.url = url;
  req.timeout = kExchangeLimit;
  req.connect_timeout = kConnectLimit;
  auto res = httpclient::Do(req);
  if (res.ok()) return res;
  std::string detail = res.error();
  const std::string prefix = req.method + " " + url.substr(0, url.find('?')) + ": ";
  if (detail.starts_with(prefix)) detail.erase(0, prefix.size());
  return Result<httpclient::Response>::Error(std::move(detail));
}

// ---- decoding of the boxes' replies: keys matched as record fields are,
// absent and null members left at zero, a member of another type an error ----

struct Decoding {
  std::string error;  // the first failure; empty while all fits

  // Keeps the first failure only, since later ones are often its consequence. The path is built by
  // the readers: at ".data.users[]" with key "userId" the message names ".data.users[].userId".
  // List items carry no index.
  bool Fail(const std::string& path, const char* want) {
    if (error.empty()) error = "json: cannot decode \"" + path + "\" as " + want;
    return false;
  }

  // Folds a missing member and an explicit null into one case, so the readers below need a single
  // test for both.
  const bj::value* Member(const bj::object& o, std::string_view key) {
    const bj::value* v = platform::json::FindField(o, key);
    return v == nullptr || v->is_null() ? nullptr : v;
  }

  // Accepts the three number forms the JSON parser can produce. Whole numbers above 2 to the power
  // of 53 may be rounded: 9007199254740993 becomes 9007199254740992. Use Integer where the exact
  // value counts.
  double Number(const bj::object& o, std::string_view key, const std::string& path) {
    const bj::value* v = Member(o, key);
    if (v == nullptr) return 0;
    if (v->is_double()) return v->get_double();
    if (v->is_int64()) return static_cast<double>(v->get_int64());
    if (v->is_uint64()) return static_cast<double>(v->get_uint64());
    Fail(path + "." + std::string(key), "a number");
    return 0;
  }

  // Returns 0 both for an absent member and for one that is no integer. Only the recorded error
  // tells them apart, so a result must not be used before the error has been checked.
  std::int64_t Integer(const bj::object& o, std::string_view key, const std::string& path) {
    const bj::value* v = Member(o, key);
    if (v == nullptr) return 0;
    auto i = platform::http::ParseJsonInt(*v, std::numeric_limits<std::int64_t>::min(),
                                          std::numeric_limits<std::int64_t>::max());
    if (!i) Fail(path + "." + std::string(key), "an integer");
    return i.value_or(0);
  }

  // Returns a copy, so the text outlives the parsed reply it came from.
  std::string Text(const bj::object& o, std::string_view key, const std::string& path) {
    const bj::value* v = Member(o, key);
    if (v == nullptr) return {};
    if (!v->is_string()) {
      Fail(path + "." + std::string(key), "a text");
      return {};
    }
    return std::string(v->get_string());
  }

  // The member as an object; null when absent (or on a failure).
  const bj::object* Object(const bj::object& o, std::string_view key, const std::string& path) {
    // The result points into the parsed reply and is valid only as long as that value lives. The
    // decoders keep it in a local variable until they return.
    const bj::value* v = Member(o, key);
    if (v == nullptr) return nullptr;
    if (!v->is_object()) {
      Fail(path + "." + std::string(key), "an object");
      return nullptr;
    }
    return &v->get_object();
  }

  // The objects of a list member; nothing when absent (or on a failure).
  std::optional<std::vector<const bj::object*>> List(const bj::object& o, std::string_view key,
                                                     const std::string& path) {
    // No list and an empty list are different results: the first gives nothing, the second an
    // empty vector. DecodeOneRoom relies on this to write null or [].
    const bj::value* v = Member(o, key);
    if (v == nullptr) return std::nullopt;
    if (!v->is_array()) {
      Fail(path + "." + std::string(key), "a list");
      return std::nullopt;
    }
    std::vector<const bj::object*> items;
    // Stands in for null items, which then read as objects with all members absent. It is static
    // because its address is handed out and must stay valid after the return.
    static const bj::object kEmpty;
    for (const bj::value& item : v->get_array()) {
      if (item.is_null()) {
        items.push_back(&kEmpty);
      } else if (item.is_object()) {
        items.push_back(&item.get_object());
      } else {
        // One item of a wrong type spoils the whole list: [{}, 5] gives a failure, not a list of
        // one.
        Fail(path + "." + std::string(key) + "[]", "an object");
        return std::nullopt;
      }
    }
    return items;
  }
};

// The reply as a JSON object.
Result<bj::value> ParseReply(const std::string& body) {
  // With the error code passed in, malformed text is reported through it and not by an exception,
  // so it can become an ordinary error result.
  boost::system::error_code ec;
  bj::value v = bj::parse(body, ec);
  if (ec) return Result<bj::value>::Error("json: " + ec.message());
  if (!v.is_object()) return Result<bj::value>::Error("json: the reply is no object");
  return v;
}

// One room in the reply covering all rooms. Its numbers stay doubles from decoding to WriteRooms,
// while the reply for a single room uses integers throughout.
struct RoomStats {
  std::string room_id;
  double max_user_count = 0;
  double start_time = 0;
  double end_time = 0;
  double status = 0;
};

struct AllRoomsReply {
  // The box's own result code, separate from the HTTP status. The handlers take anything but 0 as
  // a failure, and an absent "ret" counts as 0.
  double ret = 0;
  std::vector<RoomStats> rooms;
};

Result<AllRoomsReply> DecodeAllRooms(const std::string& body) {
  auto parsed = ParseReply(body);
  if (!parsed.ok()) return parsed.status();
  const bj::object& top = parsed->get_object();
  Decoding d;
  AllRoomsReply reply;
  // The "msg" read next is for its type alone: the text is dropped, but a number in its place
  // makes the whole reply an error.
  reply.ret = d.Number(top, "ret", "");
  (void)d.Text(top, "msg", "");
  // A reply without "data" or without "rooms" is no failure; it simply has no rooms.
  if (const bj::object* data = d.Object(top, "data", "")) {
    if (auto rooms = d.List(*data, "rooms", ".data")) {
      for (const bj::object* room : *rooms) {
        const std::string path = ".data.rooms[]";
        // The values fill RoomStats by position, so their order must follow its fields. Braces
        // evaluate from left to right, so with several bad members the leftmost is the one
        // reported.
        reply.rooms.push_back(RoomStats{d.Text(*room, "roomId", path), d.Number(*room, "maxUserCount", path),
                                        d.Number(*room, "startTime", path), d.Number(*room, "endTime", path),
                                        d.Number(*room, "status", path)});
      }
    }
  }
  // The readers go on after a failure and put zeros in place of bad members. This test keeps such
  // a half-filled reply from reaching the caller.
  if (!d.error.empty()) return Result<AllRoomsReply>::Error(d.error);
  return reply;
}

struct UserStats {
  std::string user_id;
  std::int64_t join_time = 0;
  std::int64_t leave_time = 0;
};

struct DurationStats {
  std::int64_t type = 0;
  std::int64_t audio = 0;
  std::int64_t v360 = 0;
  std::int64_t v720 = 0;
  std::int64_t v1080 = 0;
};

// What is kept of the reply for a single room. The two lists are optional so that the difference
// between missing and empty survives until the answer is written.
struct OneRoomReply {
  double ret = 0;
  std::int64_t max_user_count = 0;
  std::int64_t max_publish_user_count = 0;
  std::int64_t max_subscribe_count = 0;
  std::int64_t start_time = 0;
  std::int64_t end_time = 0;
  std::int64_t status = 0;
  std::optional<std::vector<UserStats>> users;              // absent: written null
  std::optional<std::vector<DurationStats>> duration_data;  // absent: written null
};

Result<OneRoomReply> DecodeOneRoom(const std::string& body) {
  auto parsed = ParseReply(body);
  if (!parsed.ok()) return parsed.status();
  const bj::object& top = parsed->get_object();
  Decoding d;
  OneRoomReply reply;
  reply.ret = d.Number(top, "ret", "");
  (void)d.Text(top, "msg", "");
  if (const bj::object* data = d.Object(top, "data", "")) {
    const std::string path = ".data";
    (void)d.Text(*data, "boxCode", path);
    (void)d.Text(*data, "roomId", path);
    reply.max_user_count = d.Integer(*data, "maxUserCount", path);
    reply.max_publish_user_count = d.Integer(*data, "maxPublishUserCount", path);
    // The box spells this key "maxSubscribeCount"; WriteOneRoom sends it on as
    // "maxSubscriberCount". The two names have to stay different.
    reply.max_subscribe_count = d.Integer(*data, "maxSubscribeCount", path);
    reply.start_time = d.Integer(*data, "startTime", path);
    reply.end_time = d.Integer(*data, "endTime", path);
    reply.status = d.Integer(*data, "status", path);
    if (auto users = d.List(*data, "users", path)) {
      // Creates the list before the loop, so that "users": [] is written as [] and not as null.
      reply.users.emplace();
      for (const bj::object* u : *users) {
        const std::string at = path + ".users[]";
        reply.users->push_back(
            UserStats{d.Text(*u, "userId", at), d.Integer(*u, "joinTime", at), d.Integer(*u, "leaveTime", at)});
      }
    }
    if (auto durations = d.List(*data, "durationData", path)) {
      reply.duration_data.emplace();
      for (const bj::object* x : *durations) {
        const std::string at = path + ".durationData[]";
        reply.duration_data->push_back(DurationStats{
            d.Integer(*x, "type", at), d.Integer(*x, "audioDuration", at), d.Integer(*x, "v360Duration", at),
            d.Integer(*x, "v720Duration", at), d.Integer(*x, "v1080Duration", at)});
      }
    }
  }
  if (!d.error.empty()) return Result<OneRoomReply>::Error(d.error);
  return reply;
}

// The detail reaches the client, so whatever is passed here must be free of box passwords. AskBox
// takes care of that for its errors.
void RespondInternal(platform::http::Context& c, std::string_view detail) {
  RespondDetail(c, sdk::kInternalServerError, ": ", detail);
}

void WriteRooms(Writer& w, const std::vector<RoomStats>& rooms) {
  w.BeginArray();
  for (const RoomStats& r : rooms) {
    w.BeginObject();
    w.Key("roomId");
    w.String(r.room_id);
    w.Key("maxUserCount");
    w.Double(r.max_user_count);
    w.Key("startTime");
    w.Double(r.start_time);
    w.Key("endTime");
    w.Double(r.end_time);
    w.Key("status");
    w.Double(r.status);
    w.EndObject();
  }
  w.EndArray();
}

// The two ids are those of the request. The box's own "roomId" is checked for its type during
// decoding and then ignored.
void WriteOneRoom(Writer& w, const std::string& app_id, const std::string& room_id, const OneRoomReply& r) {
  w.BeginObject();
  w.Key("appId");
  w.String(app_id);
  w.Key("roomId");
  w.String(room_id);
  // An array and not a map, so the members are written in exactly this order.
  const std::pair<const char*, std::int64_t> counts[] = {{"maxUserCount", r.max_user_count},
                                                         {"maxPublishUserCount", r.max_publish_user_count},
                                                         {"maxSubscriberCount", r.max_subscribe_count},
                                                         {"startTime", r.start_time},
                                                         {"endTime", r.end_time},
                                                         {"status", r.status}};
  for (const auto& [key, value] : counts) {
    w.Key(key);
    w.Int(value);
  }
  // The list is read from "users" but written under "user".
  w.Key("user");
  if (!r.users) {
    w.Null();
  } else {
    w.BeginArray();
    for (const UserStats& u : *r.users) {
      w.BeginObject();
      w.Key("userId");
      w.String(u.user_id);
      w.Key("joinTime");
      w.Int(u.join_time);
      w.Key("leaveTime");
      w.Int(u.leave_time);
      w.EndObject();
    }
    w.EndArray();
  }
  w.Key("durationData");
  if (!r.duration_data) {
    w.Null();
  } else {
    w.BeginArray();
    for (const DurationStats& x : *r.duration_data) {
      w.BeginObject();
      const std::pair<const char*, std::int64_t> members[] = {{"type", x.type},
                                                              {"audioDuration", x.audio},
                                                              {"v360Duration", x.v360},
                                                              {"v720Duration", x.v720},
                                                              {"v1080Duration", x.v1080}};
      for (const auto& [key, value] : members) {
        w.Key(key);
        w.Int(value);
      }
      w.EndObject();
    }
    w.EndArray();
  }
  w.EndObject();
}

}  // namespace

// Asks all online boxes of the app and merges their rooms into one list. An offline box is left
// out, but an online one that fails ends the request with an error, so rooms already collected are
// not presented as the full picture.
void GetCurrentMonitor(platform::http::Context& c) {
  if (!RequireAppCaller(c)) return;
  const std::string app_id = Param(c, "appId");
  const std::string from_text = Param(c, "fromTime");
  const std::string to_text = Param(c, "toTime");
  if (app_id.empty()) return Respond(c, Errcode, sdk::kParamsRequired);
  // Both times are optional here. An absent one is not sent to the box, a readable one is, even 0,
  // and an unreadable one such as "abc" refuses the request before a box is asked.
  const std::optional<std::int64_t> from = from_text.empty() ? std::nullopt : Decimal(from_text);
  const std::optional<std::int64_t> to = to_text.empty() ? std::nullopt : Decimal(to_text);
  if ((!from_text.empty() && !from) || (!to_text.empty() && !to)) return Respond(c, Errcode, sdk::kParamsRequired);
  const std::string scheme(c.Header("Originscheme"));

  const dao::AppDao apps;
  // An id without a company row would otherwise read as an app of the root site.
  auto app = apps.GetCompanyWithId(app_id);
  if (!app.ok() || app->ID == 0) return Respond(c, Errcode, sdk::kNoSuchCompanyId);
  auto boxes = apps.GetBoxCodeByAppId(app_id);
  if (!boxes.ok() || boxes->empty()) return Respond(c, Errcode, sdk::kNoSuchCompanyId);

  const dao::RoomDao rooms;
  std::vector<RoomStats> kept;
  for (const model::RtcClusterBox& box : *boxes) {
    // Skipped boxes leave no trace in the answer: if none is online, the client gets an empty
    // "rooms" list with status 200.
    if (!apps.CheckBoxOnlineStatus(box.Code)) continue;
    auto base = BoxBase(scheme, box.Code);
    if (!base.ok()) return RespondInternal(c, base.error());
    std::string url =
        *base + "/sdkapi/v2/statistic/all?box_code=" + Escaped(box.Code) + "&&password=" + Escaped(box.Password);
    if (from) url += "&&fromTime=" + std::to_string(*from);
    if (to) url += "&&toTime=" + std::to_string(*to);

    auto res = AskBox(url);
    if (!res.ok()) return RespondInternal(c, res.error());
    if (res->status != 200) return RespondText(c, sdk::kInternalServerError, "statusCode error");
    auto reply = DecodeAllRooms(res->body);
    if (!reply.ok()) return RespondInternal(c, reply.error());
    if (reply->ret != 0) return RespondText(c, sdk::kInternalServerError, "res Retcode error");
    // A box can report rooms of other sites, so a room is kept only if its own row carries the
    // app's site id. Rooms without a row, or whose lookup fails, are left out silently. This costs
    // one lookup per reported room.
    for (RoomStats& room : reply->rooms) {
      auto row = rooms.GetRoomWithId(room.room_id);
      if (row.ok() && !row->RoomID.empty() && row->SiteID == app->SiteID) kept.push_back(std::move(room));
    }
  }

  std::string out;
  Writer w(out);
  w.BeginObject();
  w.Key("appId");
  w.String(app_id);
  w.Key("rooms");
  WriteRooms(w, kept);
  w.EndObject();
  c.JSON(200, out);
}

// Asks the one box that belongs to the room. Unlike in GetCurrentMonitor, fromTime is required and
// there is no toTime.
void GetCurrentRoomMonitor(platform::http::Context& c) {
  if (!RequireAppCaller(c)) return;
  const std::string app_id = Param(c, "appId");
  const std::string room_id = Param(c, "roomId");
  const std::string from_text = Param(c, "fromTime");
  if (app_id.empty() || room_id.empty() || from_text.empty()) return Respond(c, Errcode, sdk::kParamsRequired);
  const std::optional<std::int64_t> from = Decimal(from_text);
  // An unreadable time is answered as an internal error with the text quoted, whereas
  // GetCurrentMonitor answers it like a missing parameter.
  if (!from) return RespondInternal(c, "parsing \"" + from_text + "\": invalid syntax");
  const std::string scheme(c.Header("Originscheme"));

  const dao::AppDao apps;
  // The lookup gets the app id along with the room id. Without a box for this pair the answer is
  // that there is no such room.
  auto box = apps.GetBoxCodeByRoomId(room_id, app_id);
  if (!box.ok() || box->Code.empty()) return Respond(c, Errcode, sdk::kNoSuchRoomId);
  // With a single box there is nothing else to ask, so the request ends here with code 0 and a
  // text. Clients get no room object in this case.
  if (!apps.CheckBoxOnlineStatus(box->Code)) return RespondText(c, 0, "box is not online");

  auto base = BoxBase(scheme, box->Code);
  if (!base.ok()) return RespondInternal(c, base.error());
  const std::string url = *base + "/sdkapi/v2/statistic/room?box_code=" + Escaped(box->Code) +
                          "&password=" + Escaped(box->Password) + "&room_id=" + Escaped(room_id) +
                          "&fromTime=" + std::to_string(*from);
  auto res = AskBox(url);
  if (!res.ok()) return RespondInternal(c, res.error());
  if (res->status != 200) return RespondText(c, sdk::kInternalServerError, "resp StatusCode error");
  auto reply = DecodeOneRoom(res->body);
  if (!reply.ok()) return RespondInternal(c, reply.error());
  // Tested after decoding, so a reply that has both a malformed member and a nonzero code is
  // reported as a decoding error.
  if (reply->ret != 0) return RespondText(c, sdk::kInternalServerError, "Retcode error");

  std::string out;
  Writer w(out);
  WriteOneRoom(w, app_id, room_id, *reply);
  c.JSON(200, out);
}

}  // namespace kelmoadmin::controller::handler::sdkapi::rovan::handler
