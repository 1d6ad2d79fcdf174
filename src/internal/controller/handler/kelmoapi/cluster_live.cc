/*
 * Starts, finds and stops the automatic live stream of a room. A start or a stop checks the
 * caller's rights on the room's site, builds a JSON command and hands it to sendMcumsg, which
 * addresses it to the box the room is pinned to; getReturnObj then turns the box's reply into the
 * client's answer. The lookup sends no command: it reads stored exporter rows and shortens the
 * push address for callers without rights. The handlers keep no state between requests.
 */
#include "internal/controller/handler/kelmoapi/cluster_live.h"

#include <utility>
#include <vector>

#include <boost/json/parse.hpp>

#include "api/mcu_server.h"
#include "common/util.h"
#include "internal/controller/handler/answer.h"
#include "internal/controller/handler/kelmoapi/guards.h"
#include "internal/controller/handler/kelmoapi/kelmoapi.h"
#include "internal/controller/handler/kelmoapi/liver_server.h"
#include "internal/controller/handler/request_params.h"
#include "internal/controller/handler/room_rows.h"
#include "internal/controller/handler/session_user.h"
#include "internal/dao/app_dao.h"
#include "internal/dao/live_dao.h"
#include "internal/dao/record_dao.h"
#include "internal/dao/room_dao.h"
#include "platform/orm/record_json.h"

namespace kelmoadmin::controller::handler::kelmoapi {

namespace {

// Start and stop share this type, and sendMcumsg also derives from it the capability the box must
// have.
constexpr const char* kRpcType = "stream_exporter";

// Leaves reply empty, so a failure shows both to a caller that tests code and to one that passes
// on only the reply.
McuResult Failed(std::int64_t code, std::string msg) {
  McuResult r;
  r.code = code;
  r.msg = std::move(msg);
  return r;
}

// The pointer leads into the object itself and is good only while that object lives unchanged.
const boost::json::value* Member(const boost::json::object& o, std::string_view key) { return o.if_contains(key); }

// A missing member becomes JSON null, so the answer keeps the key either way.
boost::json::value Copied(const boost::json::object& o, std::string_view key) {
  const boost::json::value* v = Member(o, key);
  return v == nullptr ? boost::json::value(nullptr) : *v;
}

void SetUrls(boost::json::object& packet, const model::RtcLiverServerManager& s) {
  packet["publish_url"] = s.LiverStreamURL;
  packet["rtmp_url"] = s.RtmpURL;
  packet["hls_url"] = s.HlsURL;
}

}  // namespace

// Finds the room, then its pinned box, then that box's capability; the first step that fails ends
// the call with its own code and nothing is sent. The packet is taken by value, so setting
// "rpc_type" does not touch the caller's object.
McuResult sendMcumsg(boost::json::object packet, const std::string& rpc_type) {
  packet["rpc_type"] = rpc_type;
  std::string room_id;
  if (const auto* v = packet.if_contains("room_id"); v != nullptr && v->is_string()) room_id = v->get_string();

  Result<model::RtcRoom> room = dao::RoomDao{}.GetRoomWithId(room_id);
  if (!room.ok()) return Failed(kelmo::kMysqlFailed, "mysql operation failed");
  // A lookup that finds no row succeeds with ID 0, which is why the failed read and the missing
  // row are tested apart.
  if (room->ID == 0) return Failed(kelmo::kRoomNotFound, "no such room id");
  Result<model::RtcClusterRoomBox> pin = dao::RoomDao{}.GetRtcClusterRoomBoxWithId(room_id);
  if (!pin.ok()) return Failed(kelmo::kMysqlFailed, "mysql operation failed");
  if (pin->ID == 0) return Failed(kelmo::kNotDispatchedYet, "this room id is not dispatch yet");
  Result<std::vector<model::RtcClusterBox>> boxes =
      dao::AppDao{}.GetBoxByCodeAndCapability(pin->BoxCode, CapabilityOf(rpc_type));
  if (!boxes.ok()) return Failed(kelmo::kMysqlFailed, "mysql operation failed");
  // The rows serve only as proof of the capability; the command itself is addressed with the
  // pinned box code.
  if (boxes->empty())
    return Failed(kelmo::kNoCapability, "this box code don't have the capability to support this device.");

  McuResult r;
  r.reply = api::McuServer{}.CommonUseRequest(std::to_string(room->SiteID), pin->BoxCode, packet);
  // Only a missing reply is a failure here. An error the box reports in its own "ret" goes back
  // with code 0, and getReturnObj reads it.
  if (!r.reply) return Failed(kelmo::kRpcNoResponse, "service rpc no response. make sure that service is started");
  return r;
}

// Gives one of three shapes: "result" 302 without a reply, the box's "ret" and "msg" at the top
// level when it refused, else "ret" 0 with the details under "data". A reply
// {"ret":0,"exporter_id":"e1"} becomes {"ret":0,"data":{"id":"e1","msg":null,"ret":0}}.
void getReturnObj(platform::http::Context& c, const std::optional<boost::json::object>& reply) {
  Flat answer;
  if (!reply) {
    answer.Set("result", 302).Set("err", "server no response, need to start service first");
    return answer.SendJSONP(c);
  }
  // These defaults stand when the reply has no numeric "ret", so such a reply counts as a success.
  boost::json::value ret = 0;
  bool succeeded = true;
  if (const auto* v = Member(*reply, "ret"); v != nullptr && v->is_number()) {
    ret = *v;
    succeeded = v->to_number<double>() == 0;
  }
  if (!succeeded) {
    answer.Set("ret", ret).Set("msg", Copied(*reply, "msg"));
    return answer.SendJSONP(c);
  }
  boost::json::object data;
  data["id"] = Copied(*reply, "exporter_id");
  data["msg"] = Copied(*reply, "msg");
  data["ret"] = 0;
  // The box may name the addresses it really streams to, as a JSON text.
  if (const auto* play = Member(*reply, "play_urls"); play != nullptr && play->is_string()) {
    // With an error code the parser reports bad text instead of throwing; the answer then simply
    // goes out without the addresses.
    boost::system::error_code ec;
    boost::json::value urls = boost::json::parse(play->get_string(), ec);
    if (!ec && urls.is_object()) {
      for (const char* key : {"publish_url", "rtmp_url", "hls_url"}) data[key] = Copied(urls.get_object(), key);
    }
  }
  answer.Set("ret", 0).Set("data", std::move(data));
  answer.SendJSONP(c);
}

void CreateUserLive(platform::http::Context& c) {
  const std::string room_id = Param(c, "room_id"), creator_id = Param(c, "creator_id");
  // Two SDK codes answer here: the client table has no text for them, so "msg" stays empty.
  if (room_id.empty() || creator_id.empty()) return Respond(c, Errcode, sdk::kParamsRequired);
  // A live streams the room to wherever its addresses say (the caller may
  // name them): only callers with rights on the room's site start one.
  const RoomCredentials who = LiveCredentials(c);
  // Refused before the room is read, so this answer does not depend on whether the room exists.
  if (!who.any()) return Respond(c, Errcode, kelmo::kSessionInvalid);
  Result<model::RtcRoom> room = dao::RoomDao{}.GetRoomWithId(room_id);
  if (!room.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  if (room->ID == 0) return Respond(c, Errcode, sdk::kNoSuchRoomId);
  if (!who.MayActOn(room->SiteID)) return Respond(c, Errcode, kelmo::kSessionInvalid);

  std::string liver_name = Param(c, "liver_name");
  if (liver_name.empty()) liver_name = "auto_liver";
  const std::string access_token = Param(c, "accessToken");
  boost::json::object packet;
  packet["cmd"] = "OUTGOING_CREATE_STREAMS_EXPORTER_REQ";
  packet["room_id"] = room_id;
  // A new id for each start. The "id" the client gets back is the reply's "exporter_id", and
  // DestroyLive sends its "liver_id" under that same key.
  packet["exporter_id"] = common::GetUUID();
  packet["exporter_type"] = ExporterTypeOf("EXPORTER_TYPE_LIVER_AUTO_VIEW");
  packet["liver_name"] = liver_name;
  packet["exporter_name"] = liver_name;
  packet["creator_id"] = creator_id;
  packet["app_data"] = Param(c, "app_data");
  packet["access_token"] = access_token;
  packet["viewWidth"] = 1280;
  packet["viewHeight"] = 720;
  packet["outBitrate"] = 1500;
  packet["outFps"] = 20;
  packet["auto_close"] = true;

  const std::string publish = Param(c, "publishurl"), rtmp = Param(c, "rtmpurl"), hls = Param(c, "hlsurl");
  // The caller's addresses count only as a full set. With two of the three given, all are ignored
  // and the site's server supplies them, so a packet does not mix two sources.
  if (!publish.empty() && !rtmp.empty() && !hls.empty()) {
    packet["publish_url"] = publish;
    packet["rtmp_url"] = rtmp;
    packet["hls_url"] = hls;
  } else {
    RoomServer chosen = LiveServerOfRoom(*room, "liver_server");
    if (chosen.outcome == RoomServer::kDatabaseError) return Respond(c, Errcode, kelmo::kMysqlFailed);
    if (chosen.outcome != RoomServer::kFound) return Respond(c, Errcode, kelmo::kNoLiverServer);
    SetUrls(packet, chosen.server);
  }
  // One live name for the push and the RTMP address; the HLS address goes as it is.
  const std::string push(packet["publish_url"].get_string());
  // The push address alone decides: without the placeholder in it no name is made and the RTMP
  // address stays as it is.
  if (push.find("$livename") != std::string::npos) {
    const std::string live_name = common::GetUUID();
    packet["publish_url"] = WithLiveName(push, live_name);
    packet["rtmp_url"] = WithLiveName(packet["rtmp_url"].get_string(), live_name);
  }

  McuResult r = sendMcumsg(std::move(packet), kRpcType);
  // A code of 0 guarantees a reply, so getReturnObj's no-reply answer is not reached from a start.
  if (r.code != 0) return RespondText(c, r.code, r.msg);
  getReturnObj(c, r.reply);
}

void GetLiveByRoomId(platform::http::Context& c) {
  const std::string room_id = Param(c, "room_id");
  if (room_id.empty()) return Respond(c, Errcode, kelmo::kArgsRequired);
  // The room's active live (type 5, status 0 or 1): while a room holds the
  // id, one made in that room; a live an earlier room of the id left is none.
  Result<std::vector<model::RtcStreamExporter>> lives =
      dao::RecordDao{}.GetLiveServerWithRoomIdAndType(room_id, model::EXPORTER_TYPE_LIVER_AUTO_VIEW);
  Result<RoomTenure> tenure = TenureOf(room_id);
  if (!lives.ok() || !tenure.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  // The filter can fail as well and its result replaces the list, hence the second check of lives
  // below.
  if (tenure->exists()) lives = RowsOfTenure(*tenure, std::move(lives.value()));
  if (!lives.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  if (lives->empty()) return Respond(c, Errcode, kelmo::kNoLive);
  model::RtcStreamExporter live = std::move(lives->front());
  // The push address of the live carries its stream key: in full only for
  // callers with rights on the live's site.
  Result<RoomRowStamp> stamp = NotedStampOf(live);
  if (!stamp.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  const std::int64_t site = tenure->SiteOfRow(*stamp);
  // A row whose site comes out as 0 gets the reduced address without the caller's credentials
  // being looked at.
  if (site == 0 || !LiveCredentials(c).MayActOn(site)) live.URL = ReducedPushAddress(live.URL);
  RespondData(c, Errcode, 0, [&](platform::json::Writer& w) {
    w.BeginArray();
    platform::orm::WriteRecord(w, live);
    w.EndArray();
  });
}

void DestroyLive(platform::http::Context& c) {
  const std::string liver_id = Param(c, "liver_id"), room_id = Param(c, "room_id");
  if (liver_id.empty() || room_id.empty()) {
    // A made-up reply with a nonzero "ret" takes the refusal branch of getReturnObj, so this
    // answer has the same form as a refusal by the box.
    return getReturnObj(c, boost::json::object{{"ret", 300}, {"msg", "args required"}});
  }
  // Ending a room's stream is for callers with rights on the room's site;
  // a room that does not exist gets the no-reply answer the sender gives.
  const RoomCredentials who = LiveCredentials(c);
  if (!who.any()) return Respond(c, Errcode, kelmo::kSessionInvalid);
  Result<model::RtcRoom> room = dao::RoomDao{}.GetRoomWithId(room_id);
  // A failed read and a missing room look the same to the caller: "result" 302.
  if (!room.ok() || room->ID == 0) return getReturnObj(c, std::nullopt);
  if (!who.MayActOn(room->SiteID)) return Respond(c, Errcode, kelmo::kSessionInvalid);
  boost::json::object packet;
  packet["cmd"] = "OUTGOING_DESTROY_EXPORTER_REQ";
  packet["room_id"] = room_id;
  packet["exporter_id"] = liver_id;
  packet["exporter_type"] = ExporterTypeOf("EXPORTER_TYPE_LIVER_AUTO_VIEW");
  packet["liver"] = liver_id;
  packet["req_id"] = common::GetUUID();
  // Why no command went out is not shown: every failure reads as no reply.
  getReturnObj(c, sendMcumsg(std::move(packet), kRpcType).reply);
}

}  // namespace kelmoadmin::controller::handler::kelmoapi
