// Desktop recording of a room: a recording job of the desktop-only kinds on
// the box the room is pinned to, started and stopped through the cluster
// service. The box reports the job through the stream callbacks
// (stream_exporter.h); the finished recordings are listed by name
// (record.h). A room of another site is answered 40004 "no such room_id".
#pragma once

#include "platform/http/context.h"

namespace kelmoadmin::controller::handler::sdkapi {

// "/room/desktop_record/start": room_id and name are required (31001);
// with resource_id the job records that video resource, selected by a second
// command. {"msg":"success","ret":0}, without the job's id.
void CreateDesktopRecord(platform::http::Context& c);
// "/room/desktop_record/stop": stops the room's first active desktop
// recording.
void StopDeskTopRecord(platform::http::Context& c);

}  // namespace kelmoadmin::controller::handler::sdkapi
