/*
 * Records what boxes report about their exporters, and lets SDK callers ask about a recording or
 * hand it to the transcoding pool. The reporting handlers take query parameters, resolve no caller
 * and write exporter rows through RecordDao. The SDK routes resolve the caller first, then load
 * the row and test whether its site is one the caller may act on, before they answer or send
 * anything. Commands reach a box through the pin of the room, and ExporterReplyCode turns the
 * box's reply into an SDK code. Nothing is held between requests: the database is the only shared
 * state.
 */
#include "internal/controller/handler/sdkapi/stream_exporter.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "api/mcu_server.h"
#include "internal/controller/handler/answer.h"
#include "internal/controller/handler/request_params.h"
#include "internal/controller/handler/room_rows.h"
#include "internal/dao/app_dao.h"
#include "internal/dao/record_dao.h"
#include "internal/dao/room_dao.h"
#include "log/log.h"
#include "platform/http/binding.h"

namespace kelmoadmin::controller::handler::sdkapi {

namespace {

constexpr std::string_view kInsertFailedText = "insert failed";

// Boxes send ids and room ids with escaping backslashes now and then.
std::string WithoutBackslashes(std::string text) {
  // std::remove only moves the kept characters forward and returns their new end; erase then cuts
  // off the leftover tail, so "r\1\2" becomes "r12".
  text.erase(std::remove(text.begin(), text.end(), '\\'), text.end());
  return text;
}

// A number a box reports for an integer column: the decimal integer in the
// column's range, as its canonical text; nothing for any other text.
std::optional<std::string> ColumnInteger(std::string_view text, std::int64_t min, std::int64_t max) {
  // The text is rebuilt from the parsed number, so the column receives the number's own spelling
  // and not the one the box sent.
  std::optional<std::int64_t> v = platform::http::ParseDecimalInt(text, min, max);
  if (!v) return std::nullopt;
  return std::to_string(*v);
}

// The 32-bit range guards status and is_convered, the 64-bit range guards stop_date.
constexpr std::int64_t kIntMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kIntMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kBigMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kBigMax = std::numeric_limits<std::int64_t>::max();

// The row of a record id when the caller may see it; an all-zero row (ID
// empty) when there is none or it is another site's. An error only when the
// database failed.
Result<model::RtcStreamExporter> CallerRecord(const Caller& caller, const std::string& record_id) {
  Result<std::vector<model::RtcStreamExporter>> rows = dao::RecordDao{}.GetRecordInfoById(record_id);
  if (!rows.ok()) return rows.status();
  if (rows->empty()) return model::RtcStreamExporter{};
  Result<bool> visible = MaySeeRecord(caller, rows->front());
  if (!visible.ok()) return visible.status();
  // Another site's row comes back as an empty one, so QueryTranscode and GetRecordStatus answer
  // kNoSuchRecordId for it and do not reveal that the id exists.
  if (!*visible) return model::RtcStreamExporter{};
  return std::move(rows->front());
}

}  // namespace

// Judges the form of the reply, not the value of "ret": {"ret":7,"msg":"busy"} gives 0 just as
// {"ret":0,"msg":"ok"} does. "ret" is tested first, so a reply lacking both members logs only
// "error1".
std::int64_t ExporterReplyCode(const std::optional<boost::json::object>& reply) {
  if (!reply) return sdk::kServiceShutDown;
  const boost::json::value* ret = reply->if_contains("ret");
  if (ret == nullptr || !ret->is_number()) {
    log::Error("error1");
    return sdk::kInternalOrSetError;
  }
  const boost::json::value* msg = reply->if_contains("msg");
  if (msg == nullptr || !msg->is_string()) {
    log::Error("error2");
    return sdk::kInternalOrSetError;
  }
  return 0;
}

// The caller is resolved before the room because ownership is judged against it. Each step answers
// the request itself on failure, so a handler that gets nothing back must return without
// responding again.
std::optional<CallerAndRoom> RequireCallerRoom(platform::http::Context& c, const std::string& room_id) {
  auto caller = RequireCaller(c);
  if (!caller) return std::nullopt;
  auto room = RequireRoom(c, *caller, room_id);
  if (!room) return std::nullopt;
  return CallerAndRoom{*caller, std::move(*room)};
}

std::int64_t SendToRoomBox(const Caller& caller, const model::RtcRoom& room, const boost::json::object& cmd) {
  Result<model::RtcClusterRoomBox> pin = CallerRoomPin(caller, room.RoomID);
  // A failed read of the pin gives the same code as a room without one, and either way no command
  // leaves.
  if (!pin.ok() || pin->BoxCode.empty()) return sdk::kRoomNotOpen;
  return ExporterReplyCode(api::McuServer{}.CommonUseRequest(std::to_string(room.SiteID), pin->BoxCode, cmd));
}

Result<RoomSight> SeeRoom(const Caller& caller, const std::string& room_id) {
  Result<model::RtcRoom> room = dao::RoomDao{}.GetRoomWithId(room_id);
  if (!room.ok()) return room.status();
  RoomSight sight;
  if (room->RoomID.empty()) return sight;
  // The foreign row is not copied into the result, so Exists() is false for it too. Whoever needs
  // to tell "another site's" from "no such room" has to look at `foreign`.
  if (!caller.MayActOn(room->SiteID)) {
    sight.foreign = true;
    return sight;
  }
  sight.room = std::move(room.value());
  return sight;
}

// A root caller is let through before the row's site is looked up, so a failure of that lookup can
// reach only the other callers. They get the error and not a false, which keeps a database failure
// apart from a refusal.
Result<bool> MaySeeRecord(const Caller& caller, const model::RtcStreamExporter& row) {
  if (caller.IsRoot()) return true;
  Result<std::int64_t> site = SiteOfRow(row);
  if (!site.ok()) return site.status();
  return caller.Owns(*site);
}

void AddNewStream(platform::http::Context& c) {
  const std::string id = WithoutBackslashes(c.Query("id"));
  const std::string room_id = WithoutBackslashes(c.Query("room_id"));
  const std::string box_code = c.Query("box_code");
  if (c.Query("id").empty() || c.Query("room_id").empty() || box_code.empty()) {
    return Respond(c, Errcode, sdk::kParamsRequired);
  }
  Result<model::RtcRoom> room = dao::RoomDao{}.GetRoomWithId(room_id);
  // The room must be readable and known before a row is made for it; a failed read is answered
  // like an unknown room.
  if (!room.ok() || room->RoomID.empty()) return RespondText(c, sdk::kBoxCodeNotExist, "box_code doesn't exist");

  model::RtcStreamExporter row;
  row.ID = id;
  row.RoomID = room_id;
  row.CreaterID = c.Query("creater_id");
  row.AudioType = c.Query("audio_type");
  row.Name = c.Query("name");
  row.Tags = c.Query("tags");
  row.URL = c.Query("url");
  row.Options = c.Query("options");
  row.Description = c.Query("description");
  row.BoxCode = box_code;
  row.ExporterType = DecimalOrZero(c.Query("exporter_type"));
  row.CreateDate = DecimalOrZero(c.Query("create_date"));
  row.StopDate = DecimalOrZero(c.Query("stop_date"));
  // This value stands only if the box lookup below fails or finds nothing: with site_id=5 and a
  // box registered under site 9, the stored row gets 9.
  row.SiteID = DecimalOrZero(c.Query("site_id"));
  // The row belongs to the site of the box that made it, when the box is known.
  Result<model::RtcClusterBox> box = dao::AppDao{}.GetClusterBoxByBoxCode(box_code);
  if (box.ok() && !box->Code.empty()) row.SiteID = box->SiteID;
  // The start report's own query is not asked for a status; later changes arrive through
  // UpdateStreamInfo.
  row.Status = model::kExporterStatusCreated;

  if (!dao::RecordDao{}.CreateStreamExporter(row).ok()) return RespondText(c, kelmo::kMysqlFailed, kInsertFailedText);
  Respond(c, Errcode, kSuccess);
}

void UpdateStreamInfo(platform::http::Context& c) {
  const std::string raw_id = c.Query("id");
  const std::string status_text = c.Query("status");
  if (raw_id.empty() || status_text.empty()) return Respond(c, Errcode, sdk::kParamsRequired);
  const std::string id = WithoutBackslashes(raw_id);
  const std::string stop_text = c.Query("stop_date");
  // The texts go into integer columns: anything but a decimal integer that
  // fits is refused before the write, as the database would refuse it.
  std::optional<std::string> status = ColumnInteger(status_text, kIntMin, kIntMax);
  // An empty stop_date becomes "0", whereas a text such as "12x" leaves the optional empty and is
  // refused below.
  std::optional<std::string> stop_date = stop_text.empty() ? "0" : ColumnInteger(stop_text, kBigMin, kBigMax);
  // Both numbers are checked before the single write, so a bad stop_date cannot leave the row with
  // a new status. The check also makes it valid to dereference the two optionals in the call.
  if (!status || !stop_date) return RespondText(c, kelmo::kMysqlFailed, kInsertFailedText);
  if (!dao::RecordDao{}
           .UpdateStreamExporterInfo(id, *status, c.Query("audio_type"), c.Query("description"), *stop_date)
           .ok()) {
    return RespondText(c, kelmo::kMysqlFailed, kInsertFailedText);
  }
  Respond(c, Errcode, kSuccess);
}

void UpdateConveredInfo(platform::http::Context& c) {
  const std::string id = c.Query("id");
  if (id.empty()) return Respond(c, Errcode, sdk::kParamsRequired);
  std::optional<std::string> is_convered = ColumnInteger(c.Query("is_convered"), kIntMin, kIntMax);
  // This must come before the write, which dereferences the optional.
  if (!is_convered) return Respond(c, Errcode, sdk::kMysqlError);
  if (!dao::RecordDao{}.UpdateStreamExporterOptions(id, *is_convered, c.Query("options")).ok()) {
    return Respond(c, Errcode, sdk::kMysqlError);
  }
  Respond(c, Errcode, kSuccess);
}

// Checks run from the request inwards: parameters, caller, finished row, current holder of the
// room id, site, pin. The command is sent only after all of them pass, since it goes to a box and
// this handler has no step that takes it back.
void RecordTransfter(platform::http::Context& c) {
  const std::string room_id = Param(c, "room_id");
  const std::string record_id = Param(c, "record_id");
  if (room_id.empty() || record_id.empty()) return Respond(c, Errcode, sdk::kParamsParseError);
  auto caller = RequireCaller(c);
  if (!caller) return;

  // Only a finished recording of the room named with it may be handed on.
  Result<model::RtcStreamExporter> row =
      dao::RecordDao{}.GetStreamExporterRecordsByStatus(record_id, model::kExporterStatusFinished);
  // Comparing the room ids stops a caller from pairing a valid record id with some other room. A
  // failed read ends here as an unknown record as well.
  if (!row.ok() || row->ID.empty() || row->RoomID != room_id) return Respond(c, Errcode, sdk::kNoSuchRecordId);
  Result<RoomTenure> tenure = TenureOf(room_id);
  if (!tenure.ok() || !tenure->exists()) return Respond(c, Errcode, sdk::kNoSuchRoomId);
  // The command goes to the room's box: only a recording made in the room
  // that holds the id now, and only for the room's own site, is handed on.
  const model::RtcRoom& room = tenure->room;
  Result<bool> holds = HoldsRow(*tenure, *row);
  // A database failure while matching the row to the room gets its own code, unlike the reads
  // above, whose failures are answered as unknown ids.
  if (!holds.ok()) return Respond(c, Errcode, sdk::kMysqlError);
  // A recording of an earlier room with this id and a recording on a site closed to the caller get
  // the same answer, so neither case can be told from a missing record.
  if (!*holds || !caller->MayActOn(room.SiteID)) return Respond(c, Errcode, sdk::kNoSuchRecordId);
  Result<model::RtcClusterRoomBox> pin = CallerRoomPin(*caller, room_id);
  if (!pin.ok() || pin->BoxCode.empty()) return Respond(c, Errcode, sdk::kRoomNotOpen);

  const boost::json::object cmd{
      {"cmd", "add_exporter_to_pool"}, {"rpc_type", "tms_transfer"}, {"id", record_id}, {"room_id", room_id}};
  // The command is addressed with the room's site and not the caller's, which matters when a
  // caller acts on a site other than its own.
  auto reply = api::McuServer{}.CommonUseRequest(std::to_string(room.SiteID), pin->BoxCode, cmd);
  Respond(c, Errcode, ExporterReplyCode(reply));
}

void QueryTranscode(platform::http::Context& c) {
  const std::string token = Param(c, "token");
  const std::string record_id = Param(c, "record_id");
  // The token is tested only for presence here; who is calling is decided by RequireCaller.
  if (token.empty() || record_id.empty()) return Respond(c, Errcode, sdk::kParamsParseError);
  auto caller = RequireCaller(c);
  if (!caller) return;
  Result<model::RtcStreamExporter> row = CallerRecord(*caller, record_id);
  if (!row.ok() || row->ID.empty()) return Respond(c, Errcode, sdk::kNoSuchRecordId);
  // "status" here carries IsConvered, the value written by UpdateConveredInfo. The row's Status is
  // what GetRecordStatus returns.
  Flat().Code(Errcode, kSuccess).Set("status", row->IsConvered).Send(c);
}

void GetRecordStatus(platform::http::Context& c) {
  auto caller = RequireCaller(c);
  if (!caller) return;
  // No emptiness check: an empty id finds no row.
  Result<model::RtcStreamExporter> row = CallerRecord(*caller, Param(c, "record_id"));
  if (!row.ok() || row->ID.empty()) return Respond(c, Errcode, sdk::kNoSuchRecordId);
  Flat().Code(Errcode, kSuccess).Set("record_status", row->Status).Send(c);
}

void RepairRecord(platform::http::Context&) {}

}  // namespace kelmoadmin::controller::handler::sdkapi
