// Stream exporters: the rows of rtc_stream_exporter that the boxes keep for
// the recordings and live streams they run, and the routes that act on one
// row by its id.
//
// This service never inserts such a row itself. A starting handler picks the
// exporter id and sends it to the cluster service; the box then reports the
// job through the callbacks below (internal group, answered only for sources
// in "internalNetworks"). Their parameters come from the query string.
//
// A row's own site_id is the site of the box that made it; whose row it is,
// is told by the rule of room_rows.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/json/object.hpp>

#include "common/status.h"
#include "internal/controller/handler/sdkapi/request.h"
#include "internal/model/model.h"
#include "platform/http/context.h"

namespace kelmoadmin::controller::handler::sdkapi {

// "/stream/add_new_stream": a box started an exporter. id, room_id and
// box_code are required (40002); backslashes are removed from id and
// room_id; an unknown room answers 11303 "box_code doesn't exist". The row
// takes the site of the box when the box is known, else "site_id"; numbers
// that are no decimal integers are stored as 0. A failed insert (a repeated
// id included) answers 10007 "insert failed".
void AddNewStream(platform::http::Context& c);
// "/stream/update_stream_info": status, stop_date ("0" when empty),
// audio_type and description of the row (backslashes removed from id). id
// and status are required (40002); a status or stop_date that is no decimal
// integer of its column is refused like a failed write (10007 "insert
// failed"), writing nothing.
void UpdateStreamInfo(platform::http::Context& c);
// "/stream/update_convered_info": is_convered and options of the row. id is
// required (40002); an is_convered that is no decimal integer is refused like
// a failed write (41002), writing nothing.
void UpdateConveredInfo(platform::http::Context& c);

// "/room/record/transfer": hands a finished recording (status 2) of the
// caller's room to the transcoding pool at the room's box.
void RecordTransfter(platform::http::Context& c);
// "/transcode/query": {"status": is_convered} of a recording.
void QueryTranscode(platform::http::Context& c);
// "/room/record/status": {"record_status": status} of a recording.
void GetRecordStatus(platform::http::Context& c);
// "/room/record/repair": does nothing (HTTP 200, empty body).
void RepairRecord(platform::http::Context& c);

// ---- shared by the handlers that start and stop exporters ----

// The outcome of a stream-exporter command as the SDK answers it: 0 when the
// cluster service answered with a numeric "ret" and a text "msg"; 40035 when
// it did not answer (a refusal arrives so too); 40082 when "ret" is no number
// (logged "error1") or "msg" no text (logged "error2").
std::int64_t ExporterReplyCode(const std::optional<boost::json::object>& reply);

// The caller and the room the job handlers name: the caller must be known
// (40003 or 41005) and the room its own (40004 "no such room_id" for none,
// another site's, or a failed read). Nothing when answered.
struct CallerAndRoom {
  Caller caller;
  model::RtcRoom room;
};
std::optional<CallerAndRoom> RequireCallerRoom(platform::http::Context& c, const std::string& room_id);

// Sends an exporter command to the box the room is pinned to, addressed with
// the room's site, and gives the outcome as ExporterReplyCode does; 40009
// "room not open or exist" when the room has no pin, sending nothing.
std::int64_t SendToRoomBox(const Caller& caller, const model::RtcRoom& room, const boost::json::object& cmd);

// A room named by a request, as its caller sees it: the row when it is the
// caller's, `foreign` when it is another site's, an all-zero row (RoomID
// empty) when there is none. An error only when the database failed.
struct RoomSight {
  model::RtcRoom room;
  bool foreign = false;
  bool Exists() const { return !room.RoomID.empty(); }
};
Result<RoomSight> SeeRoom(const Caller& caller, const std::string& room_id);

// Whether the row is the caller's to see: it belongs (room_rows.h) to a site
// the caller may act on.
Result<bool> MaySeeRecord(const Caller& caller, const model::RtcStreamExporter& row);

}  // namespace kelmoadmin::controller::handler::sdkapi
