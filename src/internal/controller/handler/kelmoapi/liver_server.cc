/*
 * Hands out the live streaming addresses of rooms and manages the server records behind them. A
 * read goes from the room to its parameter rows, then to a server by name or to a default of the
 * room's site; the push address is reduced unless the request's credentials may act on that site.
 * A write passes ConsoleGuard and a site guard before it reaches the database. The guards answer
 * their own refusals, so handlers just return after them.
 */
#include "internal/controller/handler/kelmoapi/liver_server.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

#include "api/mcu_server.h"
#include "common/util.h"
#include "internal/controller/handler/answer.h"
#include "internal/controller/handler/console_guard.h"
#include "internal/controller/handler/kelmoapi/guards.h"
#include "internal/controller/handler/kelmoapi/kelmoapi.h"
#include "internal/controller/handler/request_params.h"
#include "internal/controller/handler/session_user.h"
#include "internal/dao/live_dao.h"
#include "internal/dao/room_dao.h"
#include "platform/orm/record_json.h"

namespace kelmoadmin::controller::handler::kelmoapi {

namespace {

using Server = dao::LiveDao::Server;

// Whether the user may change the server `id` (its site is the user's to
// manage); true for an id no server has, whose change touches nothing.
// Answers the refusal itself.
bool GuardServerSite(platform::http::Context& c, const ConsoleUser& user, const std::string& id) {
  // The site to check comes from the stored row, not from the request, so naming one's own site
  // does not open another site's server.
  Result<Server> server = dao::LiveDao{}.GetLiveServerWithId(id);
  if (!server.ok()) {
    Respond(c, Errcode, kelmo::kMysqlFailed);
    return false;
  }
  if (server->ID == 0) return true;
  return GuardSite(c, user, server->SiteID);
}

// The publish address comes out whole; the caller must reduce it for a request that may not act on
// the room's site.
boost::json::object PublishUrls(const Server& s, std::string_view live_name) {
  boost::json::object urls;
  urls["publishurl"] = WithLiveName(s.LiverStreamURL, live_name);
  urls["rtmpurl"] = WithLiveName(s.RtmpURL, live_name);
  urls["hlsurl"] = WithLiveName(s.HlsURL, live_name);
  return urls;
}

}  // namespace

RoomCredentials LiveCredentials(platform::http::Context& c) { return RoomCredentialsOf(c, {"token", "accessToken"}); }

// Shares its form with api::PushAddressForLog, so a change there also changes what clients
// receive.
std::string ReducedPushAddress(const std::string& url) { return api::PushAddressForLog(url); }

// Replaces each "$livename" from left to right: "a/$livename?n=$livename" with "42" gives
// "a/42?n=42". The inserted name is not scanned again, so a name that itself holds the placeholder
// cannot cause an endless loop.
std::string WithLiveName(std::string_view url, std::string_view live_name) {
  static constexpr std::string_view kPlaceholder = "$livename";
  std::string out;
  out.reserve(url.size());
  size_t from = 0;
  for (size_t at = url.find(kPlaceholder); at != std::string_view::npos; at = url.find(kPlaceholder, from)) {
    out.append(url.substr(from, at - from)).append(live_name);
    from = at + kPlaceholder.size();
  }
  // Copies the text after the last placeholder, or the whole address when there is none.
  out.append(url.substr(from));
  return out;
}

RoomServer LiveServerOfRoom(const model::RtcRoom& room, std::string_view key) {
  RoomServer out;
  // Set before the first query, so each early return after a failed one reports a database error
  // without setting it again.
  out.outcome = RoomServer::kDatabaseError;
  Result<std::vector<model::RtcSingleRoomParams>> params = dao::RoomDao{}.GetSingleRoomParams(room.RoomID);
  if (!params.ok()) return out;
  const dao::LiveDao live;
  for (const auto& p : *params) {
    // Matching rows are tried in list order. An empty value ends the search at once, without the
    // site default, while a name no server has moves on to the next row and finally to the
    // default.
    if (p.Key != key) continue;
    if (p.Value.empty()) {
      out.outcome = RoomServer::kEmptyValue;
      return out;
    }
    Result<Server> named = live.GetLiveServerWithName(p.Value);
    if (!named.ok()) return out;
    if (named->ID != 0) {
      out.outcome = RoomServer::kFound;
      out.server = std::move(named.value());
      return out;
    }
  }
  // Reached when no row named an existing server; asks for service type 0 in the room's own site.
  Result<Server> site_default = live.GetLiveServerByType(0, 1, room.SiteID);
  if (!site_default.ok()) return out;
  // On kNone the server is still filled, with an all-zero record, so callers must test the outcome
  // before using it.
  out.outcome = site_default->ID != 0 ? RoomServer::kFound : RoomServer::kNone;
  out.server = std::move(site_default.value());
  return out;
}

void GetDefaultPublishUrl(platform::http::Context& c) {
  const std::string room_id = Param(c, "room_id");
  if (room_id.empty()) return Respond(c, Errcode, kelmo::kNoSuchRoomId);
  Result<model::RtcRoom> room = dao::RoomDao{}.GetRoomWithId(room_id);
  if (!room.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  if (room->ID == 0) return Respond(c, Errcode, kelmo::kNoSuchRoomId);

  // One name is drawn per request and put into all three addresses, so publishing and playing meet
  // on the same stream; a later request draws anew. The int64_t matters, since shifting a 32-bit
  // int by 32 is undefined.
  const std::string live_name = std::to_string(common::RandInt64(0, int64_t{1} << 32));
  // This route reads the room's "live_server" row, not the "liver_server"
  // row that the live start reads.
  RoomServer chosen = LiveServerOfRoom(*room, "live_server");
  switch (chosen.outcome) {
    case RoomServer::kFound: {
      boost::json::object urls = PublishUrls(chosen.server, live_name);
      // Reduction comes after the live name is filled in and touches only the publish address; the
      // two play addresses are left as they are.
      if (!LiveCredentials(c).MayActOn(room->SiteID)) {
        urls["publishurl"] = ReducedPushAddress(std::string(urls["publishurl"].get_string()));
      }
      return RespondData(c, Errcode, 0, urls);
    }
    case RoomServer::kEmptyValue:
      return Respond(c, Errcode, kelmo::kCompanyUserFull);
    case RoomServer::kNone:
      return Respond(c, Errcode, kelmo::kNoLiverServer);
    case RoomServer::kDatabaseError:
      return Respond(c, Errcode, kelmo::kMysqlFailed);
  }
}

void GetLiverServerList(platform::http::Context& c) {
  const std::string site_id = Param(c, "site_id");
  if (site_id.empty()) return Respond(c, Errcode, kelmo::kArgsRequired);
  // A site's servers are its own: a user reads those of its site; the
  // console's users also those of the sites they manage.
  SessionUser s = SessionUserOf(c);
  if (!s.ok()) return Respond(c, Errcode, SessionRefusal(s));
  const std::optional<std::int64_t> site = DecimalOf(site_id);
  // A user of site 3 asking for "3" passes here directly; asking for "4" needs a console role and
  // GuardSite. Site 0 and text that is no number also take the longer way, the latter as site 0.
  if (!(site && *site == s.user.SiteID && *site != 0)) {
    if (!HasConsoleRole(s.user.IsCompanyAdmin)) return Respond(c, Errcode, kelmo::kNoAccessRights);
    // Built from the session already loaded, so GuardSite can be used without running
    // ConsoleGuard, which would shut out plain users reading their own site.
    ConsoleUser user{s, s.user.IsCompanyAdmin, s.user.SiteID};
    if (!GuardSite(c, user, site.value_or(0))) return;
  }
  Result<std::vector<Server>> servers = dao::LiveDao{}.GetLiveServerManagerBySiteId(site_id);
  if (!servers.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  RespondData(c, Errcode, 0, [&](platform::json::Writer& w) { platform::orm::WriteRecords(w, *servers); });
}

void GetLiverServerAddr(platform::http::Context& c) {
  const std::string room_id = Param(c, "room_id");
  if (room_id.empty()) return Respond(c, Errcode, kelmo::kArgsRequired);
  Result<model::RtcRoom> room = dao::RoomDao{}.GetRoomWithId(room_id);
  if (!room.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  if (room->ID == 0) return Respond(c, Errcode, kelmo::kRoomNotFound);
  Result<std::vector<model::RtcSingleRoomParams>> params = dao::RoomDao{}.GetSingleRoomParams(room_id);
  if (!params.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  std::string liver_server, mini_program_liver_server;
  for (const auto& p : *params) {
    // When a key repeats, the last row wins, whereas LiveServerOfRoom takes the first row that
    // names an existing server.
    if (p.Key == "liver_server") liver_server = p.Value;
    if (p.Key == "mini_program_liver_server") mini_program_liver_server = p.Value;
  }

  const std::string service_type = Param(c, "service_type");
  // Stays all zero when "service_type" is neither "0" nor "1"; no lookup runs then, and the answer
  // is still a success.
  Result<Server> chosen = Server{};
  if (service_type == "0" || service_type == "1") {
    const std::string& name = service_type == "0" ? liver_server : mini_program_liver_server;
    // Type "0" reads the room's "liver_server" and "1" its "mini_program_liver_server". The site
    // default serves only an empty name; a name no server has is not replaced by it.
    chosen = name.empty() ? dao::LiveDao{}.GetLiveServerByType(service_type == "0" ? 0 : 1, 1, room->SiteID)
                          : dao::LiveDao{}.GetLiveServerWithName(name);
  }
  if (!chosen.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  // A missing server (all zero) hands out five empty texts.
  boost::json::object data;
  data["server_type"] = chosen->Type;
  data["liver_stream_url"] =
      LiveCredentials(c).MayActOn(room->SiteID) ? chosen->LiverStreamURL : ReducedPushAddress(chosen->LiverStreamURL);
  data["hls_url"] = chosen->HlsURL;
  data["rtmp_url"] = chosen->RtmpURL;
  data["options"] = chosen->Options;
  RespondData(c, Errcode, 0, data);
}

void UpdateLiverServerDefault(platform::http::Context& c) {
  auto admin = ConsoleGuard(c);
  if (!admin) return;
  const std::string site_id = Param(c, "site_id"), id = Param(c, "id"), is_default = Param(c, "is_default");
  if (site_id.empty() || id.empty() || is_default.empty()) return Respond(c, Errcode, kelmo::kArgsRequired);
  // Runs before the shortcut below, so even a request that would change nothing is refused for a
  // site the user may not manage.
  if (!GuardSite(c, *admin, DecimalOrZero(site_id))) return;
  // Clearing the mark is no request of its own: only a server made the
  // default changes anything.
  if (DecimalOrZero(is_default) == 0) return Respond(c, Errcode, kSuccess);
  Status st = dao::LiveDao{}.UpdateRtcLiveServerManager(is_default, id, site_id, Param(c, "service_type"));
  Respond(c, Errcode, st.ok() ? 0 : kelmo::kMysqlFailed);
}

// An empty "id" creates a server in the given site; any other edits that server. "site_id" is
// required and checked either way, but an edit does not pass it or "is_default" on, so it neither
// moves a server nor changes its default mark.
void SetLiverServerParams(platform::http::Context& c) {
  auto admin = ConsoleGuard(c);
  if (!admin) return;
  const std::string site_id = Param(c, "site_id");
  if (site_id.empty()) return Respond(c, Errcode, kelmo::kArgsRequired);
  if (!GuardSite(c, *admin, DecimalOrZero(site_id))) return;
  const std::string id = Param(c, "id");
  const dao::LiveDao live;
  if (id.empty()) {
    const std::string name = Param(c, "name");
    // The lookup takes no site, so a new name must be unused across sites; rooms refer to their
    // servers by this name.
    Result<Server> existing = live.GetLiveServerWithName(name);
    if (!existing.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
    if (existing->ID != 0) return Respond(c, Errcode, kelmo::kNameExists);
    Server s;
    s.Name = name;
    s.Type = Param(c, "type");
    s.ServiceType = DecimalOrZero(Param(c, "service_type"));
    s.LiverStreamURL = Param(c, "liver_stream_url");
    s.HlsURL = Param(c, "hls_url");
    s.RtmpURL = Param(c, "rtmp_url");
    const std::int64_t site = DecimalOrZero(site_id);
    // The column holds sites 0 to 127; a site beyond it would be stored as
    // another site's.
    if (site < INT8_MIN || site > INT8_MAX) return Respond(c, Errcode, kelmo::kMysqlFailed);
    // Lossless only because of the range test above: 300 would otherwise wrap to 44.
    s.SiteID = static_cast<int8_t>(site);
    s.IsDefault = Param(c, "is_default");
    s.Options = Param(c, "options");
    Status st = live.CreateRtcLiverServerManager(std::move(s));
    return Respond(c, Errcode, st.ok() ? 0 : kelmo::kMysqlFailed);
  }
  // An edit changes the server `id`, which must lie in a site of the user's too.
  if (!GuardServerSite(c, *admin, id)) return;
  Status st = live.UpdateRtcLiverServerManagerInfo(Param(c, "name"), Param(c, "type"), Param(c, "service_type"),
                                                   Param(c, "liver_stream_url"), Param(c, "hls_url"),
                                                   Param(c, "rtmp_url"), Param(c, "options"), id);
  Respond(c, Errcode, st.ok() ? 0 : kelmo::kMysqlFailed);
}

// Takes no "site_id"; the server's stored site decides who may delete it. An id no server has
// passes the guard, and the answer then depends only on whether the delete reports an error.
void DeleteLiverServer(platform::http::Context& c) {
  auto admin = ConsoleGuard(c);
  if (!admin) return;
  const std::string id = Param(c, "id");
  if (id.empty()) return Respond(c, Errcode, kelmo::kArgsRequired);
  if (!GuardServerSite(c, *admin, id)) return;
  Status st = dao::LiveDao{}.DeleteRtcLiveServerManager(id);
  Respond(c, Errcode, st.ok() ? 0 : kelmo::kMysqlFailed);
}

}  // namespace kelmoadmin::controller::handler::kelmoapi
