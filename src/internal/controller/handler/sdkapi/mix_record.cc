/*
 * Starts, re-lays and stops mixed recordings and mixed live streams by turning each request into a
 * JSON command for the box that holds the room. A handler checks the caller and the room first,
 * then reads the room's exporter rows to decide whether a job may start, change or stop, and only
 * then sends. Recording start and stop go through SendToRoomBox and answer its code, while the
 * live and layout routes carry an Outcome from sendRpcMsg to the answer. A recording with windows
 * takes two commands in order, the create and then a layout naming the same exporter id. No
 * exporter row is inserted here; stopMix alone changes their status.
 */
#include "internal/controller/handler/sdkapi/mix_record.h"

#include <atomic>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>

#include "api/mcu_server.h"
#include "common/util.h"
#include "internal/controller/handler/answer.h"
#include "internal/controller/handler/request_params.h"
#include "internal/controller/handler/room_rows.h"
#include "internal/controller/handler/sdkapi/record_files.h"
#include "internal/controller/handler/sdkapi/request.h"
#include "internal/controller/handler/sdkapi/stream_exporter.h"
#include "internal/dao/record_dao.h"
#include "internal/dao/room_dao.h"
#include "internal/pkg/app/gin.h"
#include "log/log.h"
#include "platform/fiber/fiber.h"
#include "platform/json/field_lookup.h"
#include "platform/json/writer.h"

namespace kelmoadmin::controller::handler::sdkapi {

namespace {

namespace json = boost::json;
using Exporter = model::RtcStreamExporter;

constexpr const char* kRpcType = "stream_exporter";
constexpr const char* kCreateCmd = "OUTGOING_CREATE_STREAMS_EXPORTER_REQ";
constexpr const char* kMixCmd = "OUTGOING_MIX_STREAMS_REQ";
constexpr const char* kDestroyCmd = "OUTGOING_DESTROY_EXPORTER_REQ";
// Used only as the tail of the error texts in createMix and stopMix; it does not select the
// exporter type.
constexpr std::string_view kLive = "live";

// Atomic because one thread may set it while a stop on another reads it. DestroyStreamExporter
// loads it once and calls that same copy, so a reset to null between the test and the call does no
// harm.
std::atomic<StopWait> stop_wait{nullptr};

// The audio of every mixed stream: all users.
std::string_view AllUsersAudio() { return *audioTypeMap.Find("ALL"); }

// Cuts at each star and keeps empty pieces, so the result has at least one element: "1280*720"
// gives two, "640*" gives "640" and "", and empty text gives one empty piece. The pieces are views
// into the argument, whose characters must outlive them.
std::vector<std::string_view> SplitStar(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const auto star = text.find('*');
    // Without a further star the length is npos and substr takes the whole rest, so the last piece
    // is stored before the return below.
    pieces.push_back(text.substr(0, star));
    if (star == std::string_view::npos) return pieces;
    text.remove_prefix(star + 1);
  }
}

json::object Command(const char* cmd) { return json::object{{"rpc_type", kRpcType}, {"cmd", cmd}}; }

// The outcome of an operation: the answer's code and text, and the
// cluster's reply where there is one.
struct Outcome {
  std::int64_t code = 0;
  std::string msg = "success";
  // Empty with code 0 means the command was sent but no answer came back. Each caller decides what
  // that means: createMix and stopMix turn it into an error, the layout update answers null data.
  std::optional<json::object> reply;
};

Outcome Failed(std::int64_t code, std::string msg) {
  Outcome o;
  o.code = code;
  o.msg = std::move(msg);
  return o;
}

// Drops the reply: the mixed-live routes answer the code and the text only.
void RespondOutcome(platform::http::Context& c, const Outcome& o) { RespondText(c, o.code, o.msg); }

// Sends a command to the box its "room_id" is pinned to, addressed with the
// pin's site. 10609 when the room has no pin the caller may use; nothing is
// sent then.
Outcome sendRpcMsg(const Caller& caller, const json::object& cmd) {
  // The room is read from the command itself, so the box that is looked up and the room the box is
  // told about cannot differ. A command without a text room_id leaves the id empty.
  std::string room_id;
  if (const auto* v = cmd.if_contains("room_id"); v != nullptr && v->is_string()) room_id = v->get_string();
  Result<model::RtcClusterRoomBox> pin = CallerRoomPin(caller, room_id);
  // A failed lookup and a pin without a box code get the same answer.
  if (!pin.ok() || pin->BoxCode.empty()) return Failed(sdk::kNotDispatchedYet, "this room id is not dispatch yet");
  Outcome o;
  o.reply = api::McuServer{}.CommonUseRequest(std::to_string(pin->SiteID), pin->BoxCode, cmd);
  return o;
}

// A key of a start window: the element's value as it is, null when absent.
json::value Copied(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v == nullptr ? json::value(nullptr) : *v;
}

// Sends the first layout of a new mixed recording; every early end is
// logged and sends nothing.
void selectMedia(const Caller& caller, const std::string& exporter_id, const StreamExpoterParams& p) {
  // The start handler calls this for recordings without windows too, so those end here before any
  // lookup.
  if (p.Videos.empty()) return log::Error("selectMedia: videos error.");
  Result<model::RtcRoom> room = dao::RoomDao{}.GetRoomWithId(p.RoomId);
  if (!room.ok() || room->RoomID.empty()) return log::Error("selectMedia: no such roomId.");

  boost::system::error_code ec;
  json::value videos = json::parse(p.Videos, ec);
  bool objects = !ec && videos.is_array();
  if (objects) {
    // One wrong element rejects the whole list: [{}, null] passes, [{}, 3] sends no layout at all.
    for (const auto& e : videos.get_array()) objects = objects && (e.is_object() || e.is_null());
  }
  if (!objects) return log::Error("selectMedia: videos unmarshal error.");
  json::array windows;
  for (const auto& e : videos.get_array()) {
    // A null element becomes an empty object and so a window whose position, size and name are all
    // null; the number of windows stays that of the request.
    const json::object element = e.is_object() ? e.get_object() : json::object{};
    // video_data is JSON serialized into a string, not a nested object: a video_name of "cam"
    // travels as the text {"video_name":"cam"}. Owner and resource stay empty, as the create
    // command has set select_video_by_name to 1 for a recording with windows.
    windows.push_back(json::object{
        {"owner_user_id", ""},
        {"zorder", Copied(element, "zorder")},
        {"x", Copied(element, "x")},
        {"y", Copied(element, "y")},
        {"w", Copied(element, "w")},
        {"h", Copied(element, "h")},
        {"video_resource_id", ""},
        {"video_data", platform::json::Dump(json::object{{"video_name", Copied(element, "video_name")}})},
    });
  }
  // Stays an empty object when no osds are given. Text that is not a JSON object drops the whole
  // layout, good windows included, whereas updateMixLayout goes on with an empty object.
  json::object osds;
  if (!p.Osds.empty()) {
    json::value decoded = json::parse(p.Osds, ec);
    if (ec || !decoded.is_object()) return log::Error("selectMedia: osds unmarshal error.");
    osds = std::move(decoded.get_object());
  }
  json::object cmd = Command(kMixCmd);
  // Must be the id the create command carried, since this is what ties the layout to the new job.
  cmd["exporter_id"] = exporter_id;
  cmd["room_id"] = p.RoomId;
  cmd["layoutMode"] = 1;
  cmd["videos"] = std::move(windows);
  cmd["osds"] = std::move(osds);
  cmd["audio_user_id"] = AllUsersAudio();

  Result<model::RtcClusterRoomBox> pin = CallerRoomPin(caller, room->RoomID);
  if (!pin.ok() || pin->BoxCode.empty()) return log::Error("selectMedia: room not dispatch.");
  // The layout's reply changes nothing: the recording runs either way.
  api::McuServer{}.CommonUseRequest(std::to_string(room->SiteID), pin->BoxCode, cmd);
}

// A window of a layout update, read by its JSON names; a value that does not
// fit its field leaves the field at zero.
struct videoInfo {
  std::string OwnerUserId;
  std::int64_t Zoder = 0;
  std::int64_t X = 0, Y = 0, W = 0, H = 0;
  std::string VideoResourceId;
  // Passed on as whatever JSON value arrived, null when absent. It is not serialized to text as in
  // selectMedia.
  json::value VideoData;
  std::string VideoName;
};

// Leaves the target untouched when the key is missing or its value is not a string, so the
// caller's default stands.
void TextOf(const json::object& o, std::string_view key, std::string& out) {
  const json::value* v = platform::json::FindField(o, key);
  if (v != nullptr && v->is_string()) out.assign(v->get_string());
}

void IntegerOf(const json::object& o, std::string_view key, std::int64_t& out) {
  const json::value* v = platform::json::FindField(o, key);
  if (v == nullptr) return;
  // The bounds are the full 64-bit range, so the field's own type is the only limit asked for; a
  // value that is refused leaves the target as it was.
  if (auto n = platform::http::ParseJsonInt(*v, std::numeric_limits<std::int64_t>::min(),
                                            std::numeric_limits<std::int64_t>::max())) {
    out = *n;
  }
}

// Never fails: an element that is not an object gives a window of zeros and empty texts, so [5]
// still yields one window. Going through this struct and WindowValue also drops unknown keys and
// fills in missing ones.
videoInfo DecodeWindow(const json::value& v) {
  videoInfo w;
  if (!v.is_object()) return w;
  const json::object& o = v.get_object();
  TextOf(o, "owner_user_id", w.OwnerUserId);
  IntegerOf(o, "zoder", w.Zoder);
  IntegerOf(o, "x", w.X);
  IntegerOf(o, "y", w.Y);
  IntegerOf(o, "w", w.W);
  IntegerOf(o, "h", w.H);
  TextOf(o, "video_resource_id", w.VideoResourceId);
  if (const json::value* d = platform::json::FindField(o, "video_data")) w.VideoData = *d;
  TextOf(o, "video_name", w.VideoName);
  return w;
}

json::value WindowValue(const videoInfo& w) {
  return json::object{
      {"owner_user_id", w.OwnerUserId},
      {"zoder", w.Zoder},
      {"x", w.X},
      {"y", w.Y},
      {"w", w.W},
      {"h", w.H},
      {"video_resource_id", w.VideoResourceId},
      {"video_data", w.VideoData},
      {"video_name", w.VideoName},
  };
}

Outcome updateMixLayout(platform::http::Context& c, const Caller& caller) {
  const std::string room_id = Param(c, "room_id");
  const std::string videos = Param(c, "videos");
  const std::string osds = Param(c, "osds");
  Result<std::vector<Exporter>> running =
      RowsOfRoomNow(room_id, dao::RecordDao{}.GetLiveServerManagerWithRoomIdAndExporterType(
                                 room_id, model::EXPORTER_TYPE_RECORD, model::kExporterStatusRunning));
  // A failed read is answered like an empty one. This check precedes the one on the parameters, so
  // a room without a running recording gets kNoMix even when videos and osds are missing.
  if (!running.ok() || running->empty()) return Failed(sdk::kNoMix, "room hasn't start mix_record");
  if (videos.empty() || osds.empty()) return Failed(sdk::kVideosOrOsdsNeeded, "update videos or osds at least");

  boost::system::error_code ec;
  // Stays null when videos is not a JSON array, and the command is sent with that null; "[]" gives
  // an empty array instead.
  json::value windows = nullptr;
  if (json::value list = json::parse(videos, ec); !ec && list.is_array()) {
    json::array out;
    for (const auto& e : list.get_array()) out.push_back(WindowValue(DecodeWindow(e)));
    windows = std::move(out);
  }
  json::object overlay;
  if (json::value decoded = json::parse(osds, ec); !ec && decoded.is_object())
    overlay = std::move(decoded.get_object());

  // A reference into the rows read above, which live until the function returns. The same id fills
  // both exporter_id and id.
  const std::string& id = running->front().ID;
  json::object cmd = Command(kMixCmd);
  cmd["exporter_id"] = id;
  cmd["id"] = id;
  cmd["room_id"] = room_id;
  cmd["layoutMode"] = 1;
  cmd["videos"] = std::move(windows);
  cmd["osds"] = std::move(overlay);
  cmd["audio_user_id"] = AllUsersAudio();
  return sendRpcMsg(caller, cmd);
}

// The view size of a mixed live stream: 1280 x 720 unless "video_resolution"
// has at least a width and a height.
void SetLiveView(json::object& cmd, std::string_view resolution) {
  // Pieces after the second are ignored: "640*480*30" gives 640 x 480. "640x480" has no star,
  // hence one piece, and falls back to the default. "640*" counts as two pieces, so its empty
  // height goes to DecimalOrZero rather than to the default.
  std::vector<std::string_view> pieces = SplitStar(resolution);
  if (pieces.size() >= 2) {
    cmd["viewWidth"] = DecimalOrZero(pieces[0]);
    cmd["viewHeight"] = DecimalOrZero(pieces[1]);
  } else {
    cmd["viewWidth"] = 1280;
    cmd["viewHeight"] = 720;
  }
}

Outcome createMix(platform::http::Context& c, const Caller& caller, const std::string& room_id, std::string_view kind) {
  const std::string push_url = Param(c, "push_url");
  const std::string rtmp_url = Param(c, "rtmp_url");
  const std::string hls_url = Param(c, "hls_url");
  const std::string name = Param(c, "name");
  const std::string resolution = Param(c, "video_resolution");
  const std::string framerate = Param(c, "video_framerate");
  const std::string bitrate = Param(c, "video_bitrate");

  const std::int64_t type = ExporterTypeOf("EXPORTER_TYPE_LIVER_AUTO_VIEW");
  Result<std::vector<Exporter>> active =
      RowsOfRoomNow(room_id, dao::RecordDao{}.GetLiveServerWithRoomIdAndType(room_id, type));
  // Only a read that succeeds and finds rows holds the start back; a failed read lets it go on.
  if (active.ok() && !active->empty()) return Failed(sdk::kMixRunning, "room already has mix" + std::string(kind));
  log::Debug("exporterType:%d", type);

  json::object cmd = Command(kCreateCmd);
  // Neither generated id is answered to the client; stopMix finds the stream again through the
  // room's rows.
  cmd["id"] = common::GetUUID();
  cmd["exporter_id"] = common::GetUUID();
  cmd["room_id"] = room_id;
  cmd["creator_id"] = "";
  cmd["exporter_type"] = type;
  cmd["exporter_name"] = name.empty() ? "auto_record" : name;
  cmd["publish_url"] = push_url;
  cmd["rtmp_url"] = rtmp_url;
  cmd["hls_url"] = hls_url;
  for (const char* key :
       {"enable_realtime_transcode", "select_video_by_name", "force_transcode", "enable_osdts_record"})
    cmd[key] = 0;
  SetLiveView(cmd, resolution);
  cmd["auto_close"] = true;
  // The defaults of 15 and 1500 apply only to empty parameters. Text that is present goes to
  // DecimalOrZero and its result is sent even when it is zero, unlike in a recording start, where
  // zero selects the default.
  cmd["outFps"] = framerate.empty() ? 15 : DecimalOrZero(framerate);
  cmd["outBitrate"] = bitrate.empty() ? 1500 : DecimalOrZero(bitrate);

  Outcome o = sendRpcMsg(caller, cmd);
  // Tested before the reply, because a failed outcome has no reply either and would otherwise lose
  // its own code and text.
  if (o.code != 0) return o;
  // No reply: the live service never heard of the stream.
  if (!o.reply) return Failed(sdk::kLiveServiceShutDown, std::string(Errcode.GetErrorMsg(sdk::kLiveServiceShutDown)));
  return o;
}

Outcome stopMix(const Caller& caller, const std::string& room_id, std::string_view kind) {
  const std::int64_t type = model::EXPORTER_TYPE_LIVER_AUTO_VIEW;
  Result<std::vector<Exporter>> rows =
      RowsOfRoomNow(room_id, dao::RecordDao{}.GetLiveServerWithRoomIdAndTypeOrderCreateDate(room_id, type));
  // Unlike in createMix, a failed read ends the operation here, since without a row there is no
  // exporter id to send.
  if (!rows.ok() || rows->empty()) return Failed(sdk::kNoMix, "room hasn't start mix " + std::string(kind));

  json::object cmd = Command(kDestroyCmd);
  cmd["room_id"] = room_id;
  cmd["exporter_type"] = type;
  // One destroy command goes out, for the first row in the query's creation-date order, yet the
  // loop below marks all the rows that were read.
  cmd["id"] = rows->front().ID;
  cmd["exporter_id"] = rows->front().ID;
  Outcome o = sendRpcMsg(caller, cmd);
  if (o.code != 0) return o;
  // The rows say finished only once the box was told to stop: without a
  // reply they stay as they are, so a retry can still stop the stream.
  if (!o.reply) return Failed(sdk::kLiveServiceShutDown, std::string(Errcode.GetErrorMsg(sdk::kLiveServiceShutDown)));
  for (const Exporter& row : *rows) {
    // The first update that fails ends the loop with a database error. Rows before it stay
    // finished, rows after it are untouched, and the box has already been told to stop.
    if (!dao::RecordDao{}.UpdateRtcStreamExporter(row.ID, model::kExporterStatusFinished).ok()) {
      return Failed(sdk::kMysqlError, std::string(Errcode.GetErrorMsg(sdk::kMysqlError)));
    }
  }
  return o;
}

// "room_id" and the caller of the mixed-live and layout routes: 40002 without
// a room id, 40004 for another site's room. A room that does not exist goes
// on: it has no pin, so nothing is sent for it.
std::optional<Caller> LiveRoomCaller(platform::http::Context& c, const std::string& room_id) {
  // Checked before the caller is identified, so a missing room id gets its own answer whoever
  // asks.
  if (room_id.empty()) {
    Respond(c, Errcode, sdk::kParamsRequired);
    return std::nullopt;
  }
  // An empty result means the refusal has been answered already, so the handlers return without
  // writing anything more.
  auto caller = RequireCaller(c);
  if (!caller) return std::nullopt;
  Result<RoomSight> sight = SeeRoom(*caller, room_id);
  if (!sight.ok()) {
    Respond(c, Errcode, sdk::kMysqlError);
    return std::nullopt;
  }
  if (sight->foreign) {
    Respond(c, Errcode, sdk::kNoSuchRoomId);
    return std::nullopt;
  }
  return caller;
}

// The view size of a mixed recording: 720 x 1280 unless "video_resolution"
// is exactly a width and a height.
void SetRecordView(json::object& cmd, std::string_view resolution) {
  std::vector<std::string_view> pieces = SplitStar(resolution);
  // Stricter than SetLiveView: "640*480*30" has three pieces and gives the default 720 x 1280
  // here, while the live view takes 640 x 480 from it.
  if (pieces.size() == 2) {
    cmd["viewWidth"] = DecimalOrZero(pieces[0]);
    cmd["viewHeight"] = DecimalOrZero(pieces[1]);
  } else {
    cmd["viewWidth"] = 720;
    cmd["viewHeight"] = 1280;
  }
}

// The files of a stopped mixed recording: the mp4 entries of its options.
json::array StoppedFiles(const Exporter& row, const std::string& base) {
  json::array items;
  std::optional<RecordOptions> options = RecordOptions::Decode(row.Options);
  // Options that cannot be decoded count as no files, not as an error.
  if (!options) return items;
  for (const std::string& path : options->FilePaths()) {
    // "a.mp4" and "a.mp4.part" are listed, "a.b.mp4" is not.
    const auto first = path.find('.');
    if (first == std::string::npos) continue;
    // The dot is the first of the whole path, directories included: "rec.d/a.mp4" leaves
    // "d/a.mp4", whose part before the next dot is "d/a", so the file is skipped. "a.mp4.part"
    // leaves "mp4.part" and passes as "mp4".
    const std::string_view rest = std::string_view(path).substr(first + 1);
    if (rest.substr(0, rest.find('.')) != "mp4") continue;
    const std::string download = DownloadLink(base, path);
    json::object item{
        {"room_id", row.RoomID},
        {"record_id", row.ID},
        {"start_time", row.CreateDate},
        {"end_time", row.StopDate},
        {"download_url", download},
        {"down_url", download},
        {"play_url", PlayLink(base, download)},
        {"file_type", "mp4"},
    };
    // Built from the path up to its first dot, so the name has no extension. The size lookup below
    // uses this same form.
    const std::string name = FileNameOf(path.substr(0, first));
    item["file_name"] = name;
    // Three cases: options without file infos give "0M", infos that list the name give the listed
    // size, and infos that do not list it leave file_size out of the item.
    if (!options->HasFileInfos()) {
      item["file_size"] = "0M";
    } else if (std::optional<std::string> size = options->ListedSizeOf(name)) {
      item["file_size"] = *size;
    }
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

const platform::http::Binder<StreamExpoterParams>& StreamExpoterParamsBinder() {
  using P = StreamExpoterParams;
  // Built once, on the first call, and shared by later requests; the language makes that first
  // initialization safe across threads. An entry with two names takes the second from a JSON body.
  static const platform::http::Binder<P> binder{
      {"room_id", &P::RoomId, platform::http::kRequired},
      {"user_id", &P::UserId},
      {"name", &P::Name},
      {"video_resolution", &P::VideoResolution},
      {"video_bitrate", &P::VideoBitrate},
      {"video_framerate", &P::VideoFramerate},
      {"videos", &P::Videos},
      {"enable_realtime_transcode", &P::EnableRealtimeTranscode},
      {"force_transcode", &P::ForceTranscode},
      {"osds", &P::Osds},
      {"enable_osdts_record", &P::EnableOsdtsRecord},
      {"enable_audio_record", &P::EnableAudioRecord},
      {"file_name", &P::FileName},
      {"enable_individual_record", "enable_individuao_record", &P::EnableIndividualRecord},
      {"enable_save_mix", &P::EnableSaveMix},
      {"enable_backup", &P::EnableBackup},
  };
  return binder;
}

// Affects stops that reach their wait later; one that is already waiting keeps the function it
// loaded.
void SetMixRecordStopWait(StopWait wait) { stop_wait.store(wait); }

void CreateStreamExporter(platform::http::Context& c) {
  StreamExpoterParams p;
  // A binding failure has been answered by the time this returns, as has a refusal by
  // RequireCallerRoom below.
  if (!BindParams(c, StreamExpoterParamsBinder(), p)) return;
  auto named = RequireCallerRoom(c, p.RoomId);
  if (!named) return;
  // Only a job of this room holds a new start back, not one an earlier room
  // of the id left.
  Result<std::vector<Exporter>> active =
      RowsOfRoomNow(named->room.RoomID, dao::RecordDao{}.GetMixRecordWithRoomId(named->room.RoomID));
  // As in createMix, a failed read does not block the start.
  if (active.ok() && !active->empty()) return Respond(c, Errcode, sdk::kMixRunning);

  // Decides the exporter type, forced transcoding and selection by name together. It looks only at
  // whether the text is empty: videos that turn out not to be valid JSON still create a
  // layout-type job, and selectMedia then sends it no layout.
  const bool with_layout = !p.Videos.empty();
  const std::string user_id = p.UserId.empty() ? common::GetUUID() : p.UserId;
  // Chosen here rather than taken from a reply, so that selectMedia can address the job as soon as
  // the create command has been accepted.
  const std::string exporter_id = common::GetUUID();
  json::object cmd = Command(kCreateCmd);
  cmd["room_id"] = p.RoomId;
  cmd["user_id"] = user_id;
  cmd["creator_id"] = user_id;
  cmd["exporter_id"] = exporter_id;
  cmd["exporter_name"] = p.Name.empty() ? "mix_record" : p.Name;
  cmd["exporter_type"] = ExporterTypeOf(with_layout ? "EXPORTER_TYPE_RECORD" : "EXPORTER_TYPE_RECORD_AUTO_VIEW");
  cmd["enable_realtime_transcode"] = trueMap(p.EnableRealtimeTranscode);
  // Windows switch forced transcoding on even when the request says false.
  cmd["force_transcode"] = with_layout ? 1 : trueMap(p.ForceTranscode);
  cmd["enable_osdts_record"] = trueMap(p.EnableOsdtsRecord);
  cmd["split_file"] = trueMap(p.EnableIndividualRecord);
  cmd["select_video_by_name"] = with_layout ? 1 : 0;
  SetRecordView(cmd, p.VideoResolution);
  // Zero is also the field's initial value, so an absent rate and an explicit 0 both give 15; the
  // bitrate below treats 0 the same way.
  cmd["outFps"] = p.VideoFramerate == 0 ? 15 : p.VideoFramerate;
  cmd["outBitrate"] = p.VideoBitrate == 0 ? 1500 : p.VideoBitrate;
  cmd["auto_close"] = true;
  cmd["file_name"] = p.FileName;
  cmd["enable_audio_record"] = trueMap(p.EnableAudioRecord);
  cmd["enable_save_mix"] = trueMap(p.EnableSaveMix);
  cmd["enable_backup"] = trueMap(p.EnableBackup);

  // The create must succeed before the layout is sent: a failure returns here, and no layout goes
  // out for a job that was refused.
  if (std::int64_t code = SendToRoomBox(named->caller, named->room, cmd); code != 0) return Respond(c, Errcode, code);
  selectMedia(named->caller, exporter_id, p);
  // Says only that the create command was accepted. Problems with the layout are logged in
  // selectMedia and do not reach the client.
  Respond(c, Errcode, kSuccess);
}

void DestroyStreamExporter(platform::http::Context& c) {
  const std::string room_id = Param(c, "room_id");
  if (room_id.empty()) return Respond(c, Errcode, sdk::kParamsRequired);
  auto named = RequireCallerRoom(c, room_id);
  if (!named) return;
  Result<std::vector<Exporter>> active =
      RowsOfRoomNow(named->room.RoomID, dao::RecordDao{}.GetMixRecordWithRoomId(named->room.RoomID));
  // A failed read is answered like a room with no recording, and nothing is sent.
  if (!active.ok() || active->empty()) return Respond(c, Errcode, sdk::kNoMix);
  // Only the first job is stopped.
  const Exporter job = active->front();
  json::object cmd = Command(kDestroyCmd);
  cmd["room_id"] = room_id;
  cmd["exporter_id"] = job.ID;
  // Taken from the row because the job may be of either recording type, with windows or without.
  cmd["exporter_type"] = job.ExporterType;

  if (std::int64_t code = SendToRoomBox(named->caller, named->room, cmd); code != 0) return Respond(c, Errcode, code);

  // The box closes the files meanwhile and reports them in the job's row.
  if (StopWait wait = stop_wait.load()) {
    wait(kMixRecordStopWait);
  } else {
    platform::fiber::SleepFor(kMixRecordStopWait);
  }
  const std::string base = RequestBase(c);
  log::Debug("host:%s", base);
  // A recording without windows goes through the same wait but answers plain success, with no file
  // list.
  if (job.ExporterType != model::EXPORTER_TYPE_RECORD) return Respond(c, Errcode, kSuccess);

  json::array files;
  // Read again by id after the wait: the copy in job dates from before the stop and cannot hold
  // what the box has reported since.
  Result<std::vector<Exporter>> stopped = dao::RecordDao{}.GetRecordInfoById(job.ID);
  if (stopped.ok() && !stopped->empty()) files = StoppedFiles(stopped->front(), base);
  // With no files, or when the second read fails, data is an empty object rather than an empty
  // array, so clients must accept both shapes.
  if (files.empty()) return RespondData(c, Errcode, 0, json::object{});
  RespondData(c, Errcode, 0, files);
}

void UpdateMixRecordLayout(platform::http::Context& c) {
  const std::string room_id = Param(c, "room_id");
  auto caller = LiveRoomCaller(c, room_id);
  if (!caller) return;
  Outcome o = updateMixLayout(c, *caller);
  app::Result res = app::GetResult();
  // Failures travel in this code; the HTTP status is 200 in both answers below.
  res.Code = o.code;
  res.Msg = o.msg;
  // A command that went out but got no reply keeps code 0 and answers null data, where the
  // mixed-live routes would report the live service as down.
  if (o.code != 0 || !o.reply) return app::Gin{&c}.Response(200, res, json::value(nullptr));
  app::Gin{&c}.Response(200, res, json::value(std::move(*o.reply)));
}

void CreateMixLive(platform::http::Context& c) {
  const std::string room_id = Param(c, "room_id");
  auto caller = LiveRoomCaller(c, room_id);
  if (!caller) return;
  RespondOutcome(c, createMix(c, *caller, room_id, kLive));
}

void DestroyMixLive(platform::http::Context& c) {
  const std::string room_id = Param(c, "room_id");
  auto caller = LiveRoomCaller(c, room_id);
  if (!caller) return;
  // stopMix sends and then updates the rows before this answers, so a success means that each row
  // it read is marked finished.
  RespondOutcome(c, stopMix(*caller, room_id, kLive));
}

}  // namespace kelmoadmin::controller::handler::sdkapi
