// Mixed recording, its layout, and mixed live streams of a room. Every
// operation sends "stream_exporter" commands to the cluster service for the
// box the room is pinned to; the box reports the jobs back through the
// stream callbacks (stream_exporter.h), and the checks here read those rows.
// A room of another site is answered 40004 "no such room_id".
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/http/binding.h"
#include "platform/http/context.h"

namespace kelmoadmin::controller::handler::sdkapi {

// The parameters of a mixed-recording start (GET query, posted form, or a
// JSON body by the JSON names).
struct StreamExpoterParams {
  std::string RoomId;  // required
  std::string UserId;
  std::string Name;
  std::string VideoResolution;  // width "*" height
  std::int64_t VideoBitrate = 0;
  std::int64_t VideoFramerate = 0;
  std::string Videos;  // a JSON array of windows
  bool EnableRealtimeTranscode = false;
  bool ForceTranscode = false;
  std::string Osds;  // a JSON object
  bool EnableOsdtsRecord = false;
  bool EnableAudioRecord = false;
  std::string FileName;
  bool EnableIndividualRecord = false;  // JSON name "enable_individuao_record", as clients send it
  bool EnableSaveMix = false;
  bool EnableBackup = false;
};
const platform::http::Binder<StreamExpoterParams>& StreamExpoterParamsBinder();

// "/room/mix_record/start": creates the job, then sends its first layout
// when "videos" is given. {"msg":"success","ret":0}; the exporter id is not
// answered.
void CreateStreamExporter(platform::http::Context& c);
// "/room/mix_record/stop": stops the room's first active mixed recording,
// waits for the box to close its files, and answers them under "data" for a
// recording with a layout (type 0).
void DestroyStreamExporter(platform::http::Context& c);
// "/room/mix_record/update_layout": a new layout for the room's newest
// running mixed recording with a layout; the cluster's reply under "data".
void UpdateMixRecordLayout(platform::http::Context& c);
// "/room/mix_live/start": starts a mixed live stream of the room.
void CreateMixLive(platform::http::Context& c);
// "/room/mix_live/stop": stops the room's newest mixed live stream and marks
// every active one finished once the cluster service has answered.
void DestroyMixLive(platform::http::Context& c);

// How the mixed-recording stop waits before it reads the job's files (the
// box closes them meanwhile): kMixRecordStopWait, a sleep of the request's
// own thread of execution (its fiber is suspended; no I/O thread waits).
// Tests put another wait in; nullptr restores the sleep.
inline constexpr std::chrono::milliseconds kMixRecordStopWait{3000};
using StopWait = void (*)(std::chrono::milliseconds);
void SetMixRecordStopWait(StopWait wait);

}  // namespace kelmoadmin::controller::handler::sdkapi
