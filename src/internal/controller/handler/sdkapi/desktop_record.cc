/*
 * Starts and stops desktop recordings by sending stream_exporter commands to the box a room is
 * pinned to. Both handlers check the parameters, then the caller's room, then the stored exporter
 * rows before any command goes out. A start creates the job and, for a chosen resource, sends a
 * second command that selects it. A stop takes the job's id from the stored rows. Neither handler
 * writes a row itself.
 */
#include "internal/controller/handler/sdkapi/desktop_record.h"

#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "api/mcu_server.h"
#include "common/util.h"
#include "internal/controller/handler/answer.h"
#include "internal/controller/handler/request_params.h"
#include "internal/controller/handler/room_rows.h"
#include "internal/controller/handler/sdkapi/request.h"
#include "internal/controller/handler/sdkapi/stream_exporter.h"
#include "internal/dao/record_dao.h"

namespace kelmoadmin::controller::handler::sdkapi {

namespace {

constexpr const char* kRpcType = "stream_exporter";

}  // namespace

void CreateDesktopRecord(platform::http::Context& c) {
  const std::string room_id = Param(c, "room_id");
  const std::string name = Param(c, "name");
  const std::string user_id = Param(c, "user_id");
  const std::string resource_id = Param(c, "resource_id");
  // Only the exact text "true" turns transcoding on; "1" or "TRUE" leaves it off.
  const bool transcode = Param(c, "enable_realtime_transcode") == "true";
  if (room_id.empty() || name.empty()) return Respond(c, Errcode, sdk::kParamsParseError);
  auto named = RequireCallerRoom(c, room_id);
  if (!named) return;

  // Without a resource_id the AUTO kind is created and no selection follows; with one, the plain
  // kind is created and the second command names the video.
  const std::int64_t type = ExporterTypeOf(resource_id.empty() ? "EXPORTER_TYPE_RECORD_ONLY_DESKTOP_AUTO"
                                                               : "EXPORTER_TYPE_RECORD_ONLY_DESKTOP");
  // Only a job the box has not reported running yet holds a new start back.
  Result<std::vector<model::RtcStreamExporter>> created =
      RowsOfRoomNow(room_id, dao::RecordDao{}.GetStreamExporterDesktopRecords(room_id));
  // A failed lookup does not hold the start back, only rows that were found do.
  if (created.ok() && !created->empty()) return Respond(c, Errcode, sdk::kDesktopRecordRunning);

  // Both ids are made here, so the selection can name the same job without reading anything from
  // the first reply.
  const std::string id = common::GetUUID();
  const std::string exporter_id = common::GetUUID();
  const boost::json::object cmd{
      {"rpc_type", kRpcType},
      {"cmd", "OUTGOING_CREATE_STREAMS_EXPORTER_REQ"},
      {"enable_realtime_transcode", trueMap(transcode)},
      {"exporter_name", name},
      {"id", id},
      {"exporter_id", exporter_id},
      {"room_id", room_id},
      {"exporter_type", type},
      {"file_name", ""},
      {"viewWidth", 1280},
      {"viewHeight", 720},
      {"outBitrate", 1500},
      {"outFps", 20},
      {"auto_close", true},
  };
  // The start goes to the pin's own site.
  Result<model::RtcClusterRoomBox> pin = CallerRoomPin(named->caller, room_id);
  // Must come before the pin is read below; a failed lookup and an empty box code get the same
  // answer.
  if (!pin.ok() || pin->BoxCode.empty()) return Respond(c, Errcode, sdk::kRoomNotOpen);
  const std::string site = std::to_string(pin->SiteID);
  const api::McuServer mcu;
  // A nonzero code becomes the answer, and returning here keeps the selection from being sent
  // after a failed create.
  if (std::int64_t code = ExporterReplyCode(mcu.CommonUseRequest(site, pin->BoxCode, cmd)); code != 0) {
    return Respond(c, Errcode, code);
  }
  if (!resource_id.empty()) {
    // The job runs either way; the selection's outcome is not reported.
    mcu.CommonUseRequest(site, pin->BoxCode,
                         boost::json::object{
                             {"rpc_type", kRpcType},
                             {"cmd", "OUTGOING_SELECT_STREAM_REQ"},
                             {"video_resource_id", resource_id},
                             {"video_user_id", user_id},
                             {"audio_user_id", *audioTypeMap.Find("ALL")},
                             {"id", id},
                             {"exporter_id", exporter_id},
                             {"room_id", room_id},
                         });
  }
  Respond(c, Errcode, kSuccess);
}

void StopDeskTopRecord(platform::http::Context& c) {
  const std::string room_id = Param(c, "room_id");
  if (room_id.empty()) return Respond(c, Errcode, sdk::kParamsRequired);
  auto named = RequireCallerRoom(c, room_id);
  if (!named) return;
  // Rows left by an earlier room of the same id do not count.
  Result<std::vector<model::RtcStreamExporter>> active =
      RowsOfRoomNow(named->room.RoomID, dao::RecordDao{}.GetDesktopRecordWithRoomId(named->room.RoomID));
  // Ensures front() below has a row to read.
  if (!active.ok() || active->empty()) return Respond(c, Errcode, sdk::kNoMix);
  // Only the first job is stopped.
  const boost::json::object cmd{
      {"rpc_type", kRpcType},
      {"cmd", "OUTGOING_DESTROY_EXPORTER_REQ"},
      {"room_id", room_id},
      {"exporter_id", active->front().ID},
      {"exporter_type", active->front().ExporterType},
  };
  // The code from the send is the answer, for success and failure alike.
  Respond(c, Errcode, SendToRoomBox(named->caller, named->room, cmd));
}

}  // namespace kelmoadmin::controller::handler::sdkapi
