/*
 * Takes reports from the boxes and answers their look-ups, keeping no state between requests. Each
 * handler reads its parameters, refuses with kArgsRequired when a needed one is missing, calls the
 * data layer and sends one answer. The invitation and service-record handlers read through
 * ReadParams, the two account look-ups through Param and the room event through a binder. Both
 * account look-ups end in AnswerPstnUser, which adds the server's details.
 */
#include "internal/controller/handler/kelmoapi/box_report.h"

#include <chrono>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "internal/controller/handler/answer.h"
#include "internal/controller/handler/kelmoapi/guards.h"
#include "internal/controller/handler/kelmoapi/kelmoapi.h"
#include "internal/controller/handler/request_params.h"
#include "internal/dao/app_dao.h"
#include "internal/dao/invite_dao.h"
#include "internal/dao/room_dao.h"
#include "platform/http/binding.h"
#include "platform/orm/clock.h"
#include "platform/orm/record_json.h"

namespace kelmoadmin::controller::handler::kelmoapi {

namespace {

constexpr std::int64_t kInviteActive = 1;

using Params = std::map<std::string, std::string>;

// An absent parameter and an empty one both give "", so the handlers need a single test for the
// two.
std::string Of(const Params& p, const char* name) {
  auto it = p.find(name);
  return it == p.end() ? std::string() : it->second;
}

// The request's parameters; nothing (10001 answered) when they cannot be read.
std::optional<Params> ReadParams(platform::http::Context& c) {
  Result<Params> p = ParseRequestParams(c, {});
  if (!p.ok()) {
    Respond(c, Errcode, kelmo::kArgsRequired);
    return std::nullopt;
  }
  return std::move(p.value());
}

// The SIP account with its server's address, when the server is active;
// 10101 for anything else, failed lookups included.
void AnswerPstnUser(platform::http::Context& c, const Result<model::RtcFreeswitchUser>& user) {
  // Callers pass the look-up's result unopened, so its failure is answered here once for both. The
  // server can be looked up only after this test, as its id comes from the account.
  if (!user.ok()) return Respond(c, Errcode, kelmo::kNoSuchUser);
  Result<model::RtcFreeswitchManager> server =
      dao::AppDao{}.GetRtcFreeswitchManagerByAddr("", std::to_string(user->FreeswitchID));
  // The account is withheld unless the server's Status is 1, so a box is not handed an account
  // whose server is inactive.
  if (!server.ok() || server->Status != 1) return Respond(c, Errcode, kelmo::kNoSuchUser);
  // The account as the boxes read it: its id included (the record's JSON
  // leaves it out), then where its server is.
  const model::RtcFreeswitchUser& u = *user;
  RespondData(c, Errcode, 0, [&](platform::json::Writer& w) {
    // These two helpers write the key and then its value, the order a JSON object needs, so a pair
    // cannot come apart.
    auto text = [&](std::string_view key, const std::string& v) {
      w.Key(key);
      w.String(v);
    };
    auto number = [&](std::string_view key, std::int64_t v) {
      w.Key(key);
      w.Int(v);
    };
    w.BeginObject();
    number("freeswitch_id", u.FreeswitchID);
    text("username", u.Username);
    text("password", u.Password);
    text("phone_name", u.PhoneName);
    text("phone_number", u.PhoneNumber);
    text("box_code", u.BoxCode);
    text("bind_kelmo_room_id", u.BindKelmoRoomID);
    text("recv_audio", u.RecvAudio);
    text("send_audio", u.SendAudio);
    number("site_id", u.SiteID);
    number("id", u.ID);
    text("recv_video", u.RecvVideo);
    text("send_video", u.SendVideo);
    number("online_status", u.OnlineStatus);
    number("is_default", u.IsDefault);
    text("addr", server->Addr);
    text("destination_number", server->DestinationNumber);
    w.EndObject();
  });
}

// The room event as a box reports it.
struct roomStatistic {
  std::string RoomId;
  std::string UserId;
  std::string UserName;
  std::int64_t NodeId = 0;
  std::int64_t Time = 0;
  std::string UserAgent;
  std::int64_t EventType = 0;
  std::string BoxCode;
  std::string Description;  // accepted, not stored
};

// Ties the query names to the fields. The room, the time and the event type are required; the
// other six may be left out.
const platform::http::Binder<roomStatistic> kRoomStatistic{
    {"room_id", &roomStatistic::RoomId, platform::http::kRequired},
    {"user_id", &roomStatistic::UserId},
    {"user_name", &roomStatistic::UserName},
    {"node_id", &roomStatistic::NodeId},
    {"time", &roomStatistic::Time, platform::http::kRequired},
    {"user_agent", &roomStatistic::UserAgent},
    {"event_type", &roomStatistic::EventType, platform::http::kRequired},
    {"box_code", &roomStatistic::BoxCode},
    {"description", &roomStatistic::Description},
};

}  // namespace

void AddNewInviteRecord(platform::http::Context& c) {
  std::optional<Params> p = ReadParams(c);
  // ReadParams has already answered when it gives nothing; a second answer here would be one too
  // many.
  if (!p) return;
  model::RtcInviteRecord r;
  r.CallID = Of(*p, "call_id");
  r.RoomID = Of(*p, "room_id");
  r.InviteAddr = Of(*p, "invite_addr");
  // Just these three are required. The fields read below may be stored empty, and nothing is
  // written when this test fails.
  if (r.CallID.empty() || r.RoomID.empty() || r.InviteAddr.empty()) return Respond(c, Errcode, kelmo::kArgsRequired);
  r.UserID = Of(*p, "user_id");
  r.UserName = Of(*p, "user_name");
  r.InviterName = Of(*p, "invite_name");
  r.InviterID = Of(*p, "invite_id");
  // The start time comes from this service's clock, not from the box, in whole seconds: 1000.9 s
  // is stored as 1000. The stop time in UpdateInviteRecord is instead the number the box sends.
  r.InviteTime = std::chrono::duration_cast<std::chrono::seconds>(platform::orm::Now().time_since_epoch()).count();
  r.InviteType = DecimalOrZero(Of(*p, "invite_type"));
  r.AssistAddr = Of(*p, "assist_addr");
  // A new invitation is active whatever the request says; a "status" parameter is not read here.
  // UpdateInviteRecord is what changes it later.
  r.Status = kInviteActive;
  // A call_id already stored is refused by the table's unique key.
  Status st = dao::InviteDao{}.AddNewInviteRecord(std::move(r));
  Respond(c, Errcode, st.ok() ? 0 : kelmo::kMysqlFailed);
}

void UpdateInviteRecord(platform::http::Context& c) {
  std::optional<Params> p = ReadParams(c);
  if (!p) return;
  model::RtcInviteRecord r;
  r.RoomID = Of(*p, "room_id");
  r.CallID = Of(*p, "call_id");
  // The user id must be present but does not go into the record, which carries the room and call
  // ids to the data layer along with the new values.
  if (r.RoomID.empty() || Of(*p, "user_id").empty() || r.CallID.empty())
    return Respond(c, Errcode, kelmo::kArgsRequired);
  // All three are written: what the box leaves out becomes 0 or empty.
  r.Status = DecimalOrZero(Of(*p, "status"));
  r.Description = Of(*p, "description");
  r.StopTime = DecimalOrZero(Of(*p, "stop_time"));
  Status st = dao::InviteDao{}.UpdateInviteRecord(std::move(r));
  Respond(c, Errcode, st.ok() ? 0 : kelmo::kMysqlFailed);
}

void GetServiceRecord(platform::http::Context& c) {
  std::optional<Params> p = ReadParams(c);
  if (!p) return;
  const std::string table = Of(*p, "table_name");
  if (table.empty()) return Respond(c, Errcode, kelmo::kArgsRequired);
  // An unknown table, an empty box code or a failed read lists nothing; the
  // box asks again on its next round.
  Result<dao::AppDao::ServiceRecords> records =
      dao::AppDao{}.GetServiceRecord(table, Of(*p, "invite_type"), Of(*p, "box_code"));
  // The rows come as a variant, so the visitor is generic and works for whichever row type the
  // table has. The ok() test must stay first, because a failed result has no value to visit.
  const bool any = records.ok() && std::visit([](const auto& rows) { return !rows.empty(); }, records.value());
  // An empty list is answered as a bare success without data, so a box has to accept an answer
  // that holds no rows.
  if (!any) return Respond(c, Errcode, kSuccess);
  RespondData(c, Errcode, 0, [&](platform::json::Writer& w) {
    std::visit([&](const auto& rows) { platform::orm::WriteRecords(w, rows); }, records.value());
  });
}

void UpdateServiceRecord(platform::http::Context& c) {
  std::optional<Params> p = ReadParams(c);
  if (!p) return;
  const std::string table = Of(*p, "table_name");
  if (table.empty()) return Respond(c, Errcode, kelmo::kArgsRequired);
  Status st = dao::AppDao{}.UpdateServiceRecordStatus(table, Of(*p, "id"));
  // An update that fails for whatever reason is answered with the database code.
  Respond(c, Errcode, st.ok() ? 0 : kelmo::kMysqlFailed);
}

// The box code alone finds the account, so a box needs to know neither its server nor its user
// name.
void GetPstnSelfUser(platform::http::Context& c) {
  const std::string box_code = Param(c, "box_code");
  if (box_code.empty()) return Respond(c, Errcode, kelmo::kArgsRequired);
  AnswerPstnUser(c, dao::AppDao{}.GetFreeswitchUserWithBoxCode(box_code));
}

// Here the caller names the account by server id and user name together, and both must be given.
void GetPstnOuterUser(platform::http::Context& c) {
  const std::string freeswitch_id = Param(c, "freeswitch_id"), username = Param(c, "username");
  if (freeswitch_id.empty() || username.empty()) return Respond(c, Errcode, kelmo::kArgsRequired);
  AnswerPstnUser(c, dao::AppDao{}.GetRtcFreeswitchUserWithInfo(freeswitch_id, username));
}

void SetRoomUserStatistic(platform::http::Context& c) {
  roomStatistic rs;
  // A missing required field and a value that does not bind get the same code, and no row is
  // stored.
  if (!kRoomStatistic.BindQuery(c, rs).ok()) return Respond(c, Errcode, kelmo::kArgsRequired);
  // An event of a room this system does not know counts for the root site.
  Result<model::RtcRoom> room = dao::RoomDao{}.GetRoomWithId(rs.RoomId);
  model::RtcClusterSiteRoomStatistic row;
  row.RoomID = rs.RoomId;
  row.UserID = rs.UserId;
  row.UserName = rs.UserName;
  row.NodeID = rs.NodeId;
  row.EventType = rs.EventType;
  row.Time = rs.Time;
  row.UserAgent = rs.UserAgent;
  row.BoxCode = rs.BoxCode;
  // The site is taken from the room's row, not from the box. A room of site 7 gives 7, while a
  // failed look-up or a row with ID 0 gives the root site, so the event is still stored. ok() is
  // tested first because a failed result has no row to read.
  row.SiteID = room.ok() && room->ID != 0 ? room->SiteID : model::kRootSite;
  Status st = dao::AppDao{}.AddNewRoomStatistic(row);
  Respond(c, Errcode, st.ok() ? 0 : kelmo::kMysqlFailed);
}

}  // namespace kelmoadmin::controller::handler::kelmoapi
