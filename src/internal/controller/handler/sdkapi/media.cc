#include "internal/controller/handler/sdkapi/media.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>

#include "api/mcu_server.h"
#include "common/util.h"
#include "internal/controller/handler/sdkapi/device_media.h"
#include "internal/controller/handler/sdkapi/request.h"
#include "internal/controller/handler/session_user.h"
#include "internal/dao/app_dao.h"
#include "internal/dao/helpers.h"
#include "internal/dao/media_dao.h"
#include "log/log.h"
#include "platform/json/field_lookup.h"
#include "platform/json/writer.h"

namespace kelmoadmin::controller::handler::sdkapi {

namespace {

// Media addresses stay out of the log lines of the cluster calls.
constexpr std::array<std::string_view, 1> kAddressKeys{"url"};

constexpr std::string_view kStreamImporter = "stream_importer";

// The box the room is pinned to; 40009 answered when there is none. The
// room was checked to be the caller's, and a pin carries its room's id.
std::optional<model::RtcClusterRoomBox> RoomBox(platform::http::Context& c, const std::string& room_id) {
  Result<model::RtcClusterRoomBox> pin = dao::AppDao{}.GetClusterRoomBox(room_id);
  if (!pin.ok() || pin->BoxCode.empty()) {
    Respond(c, Errcode, sdk::kRoomNotOpen);
    return std::nullopt;
  }
  return std::move(pin.value());
}

// Play and replay start a player that is not playing (status 0 or 2); the
// other controls take any player that has not ended (3, 4 and 5 have).
bool ListedFor(std::string_view command, std::int64_t status) {
  if (command == "play" || command == "replay") return status == 0 || status == 2;
  return status != 3 && status != 4 && status != 5;
}

// The player play_id of the room in a status the command takes; nothing when
// there is none (a player an earlier room of the id left is none) or the
// lookup failed.
std::optional<model::RtcMediaRecord> ListedPlayer(const std::string& room_id, const std::string& play_id,
                                                  std::string_view command) {
  auto players = RowsOfRoomNow(room_id, dao::MediaDao{}.GetMediaRecordByRoomId(room_id, play_id, ""));
  if (!players.ok()) return std::nullopt;
  for (model::RtcMediaRecord& p : *players) {
    if (ListedFor(command, p.Status)) return std::move(p);
  }
  return std::nullopt;
}

// Counts one more start of the url: the play row of (play_id, room_id, url)
// gains one, or a first one is inserted.
Status CountStart(const std::string& play_id, const std::string& room_id, const std::string& url) {
  const dao::MediaDao media;
  auto plays = RowsOfRoomNow(room_id, media.GetMediaPlayRecord(play_id, room_id, url));
  if (plays.ok() && !plays->empty()) return media.UpdateMediaPlayRecord(plays->front());
  model::RtcMediaPlayRecord play;
  play.ExporterID = play_id;
  play.RoomID = room_id;
  play.URL = url;
  play.PlayCount = 1;
  play.Created = play.Updated = dao::NowUnix();
  return media.InsertMediaPlayRecord(play);
}

// What the six controls share, after each checked its required parameters:
// command is "play", "replay", "switch", "stop", "pause" or "resume".
void controlMedia(platform::http::Context& c, const std::string& token, std::string_view command) {
  const std::string room_id = Param(c, "room_id");
  const std::string play_id = Param(c, "play_id");
  const std::string url = Param(c, "url");
  const std::string replay_times = Param(c, "replay_times");
  const std::string auto_close = Param(c, "enable_auto_close_stream");

  const Caller caller = FindCaller(c, token);
  if (!caller.ok()) return Respond(c, Errcode, caller.code);
  std::optional<model::RtcRoom> room = RequireRoom(c, caller, room_id);
  if (!room) return;
  std::optional<model::RtcMediaRecord> player = ListedPlayer(room_id, play_id, command);
  if (!player) return Respond(c, Errcode, sdk::kNoMediaPlayer);

  const std::optional<std::string_view> start_verb = cmdMap.Find(command);
  if (start_verb && !CountStart(play_id, room_id, url).ok()) return Respond(c, Errcode, sdk::kMysqlError);

  const std::string_view verb = start_verb ? *start_verb : otherCmdMap.Find(command).value_or(command);
  boost::json::object cmd{
      {"rpc_type", kStreamImporter},
      {"cmd", std::string(verb).append(kStreamImportSuffix)},
      {"token", token},
      {"room_id", room_id},
      {"exporter_id", play_id},
      {"url", url},
      {"id", player->ID},
      {"exporter_name", player->Name},
      {"enable_auto_close_stream", trueMap(auto_close != "false")},
  };
  if (start_verb) {
    if (replay_times.empty()) {
      cmd["replay_times"] = 0;
    } else {
      cmd["replay_times"] = replay_times;
    }
  }

  std::optional<model::RtcClusterRoomBox> pin = RoomBox(c, room_id);
  if (!pin) return;
  if (log::detail::min_level.load(std::memory_order_relaxed) <= log::kDebugLevel) {
    log::Debug("create stream importer req:%v", platform::json::Dump(api::CommandForLog(cmd, kAddressKeys)));
  }
  auto reply = api::McuServer{}.CommonUseRequest(std::to_string(pin->SiteID), pin->BoxCode, cmd, kAddressKeys);
  if (!reply) return Respond(c, Errcode, sdk::kConnectShutDown);
  if (!HasNumericRet(*reply)) return Respond(c, Errcode, sdk::kInternalOrSetError);

  // The file's description is emptied; a failure is logged by the data
  // layer and changes nothing of the answer.
  if (start_verb || command == "resume") (void)dao::MediaDao{}.UpdateMediaOptions("", play_id, url);
  if (!start_verb) return Respond(c, Errcode, kSuccess);
  boost::json::value data = boost::json::object{};
  if (const boost::json::value* info = reply->if_contains("info"); info != nullptr && info->is_object()) data = *info;
  RespondData(c, Errcode, 0, data);
}

// The six controls: room_id and play_id are required, and a url for the
// commands that start a file.
void Control(platform::http::Context& c, std::string_view command) {
  const bool starts = cmdMap.Find(command).has_value();
  if (Param(c, "room_id").empty() || Param(c, "play_id").empty() || (starts && Param(c, "url").empty())) {
    return Respond(c, Errcode, sdk::kParamsRequired);
  }
  controlMedia(c, Param(c, "token"), command);
}

// ---- the listing ----

struct FileInfo {
  std::int64_t play_count = 0;
  std::int64_t duration = 0;
  std::int64_t has_audio = 0;
  std::int64_t updated = 0;
  std::int64_t width = 0;
  std::string url;
  std::int64_t has_video = 0;
  std::int64_t height = 0;
  std::int64_t created = 0;
};

struct MediaInfo {
  std::int64_t created = 0;
  std::string room_id;
  std::string play_id;
  std::string user_id;
  std::string name;
  std::optional<std::vector<FileInfo>> play_files;  // nothing: null
  std::int64_t status = 0;
};

// The description of a played file: the members of a JSON object in its
// options; a member that is absent or not a number shows 0, a float its
// integer part.
void ReadOptions(const std::string& options, FileInfo& f) {
  if (options.empty()) return;
  boost::system::error_code ec;
  const boost::json::value v = boost::json::parse(options, ec);
  if (ec || !v.is_object() || v.get_object().empty()) return;
  const boost::json::object& o = v.get_object();
  auto whole = [&](std::string_view key) {
    const boost::json::value* m = platform::json::FindField(o, key);
    return m != nullptr ? JsonWholePart(*m).value_or(0) : 0;
  };
  f.width = whole("width");
  f.height = whole("height");
  f.has_audio = whole("has_audio");
  f.has_video = whole("has_video");
  f.duration = whole("duration");
}

MediaInfo DescribePlayer(const model::RtcMediaRecord& player, const std::string& url) {
  MediaInfo m;
  auto plays = dao::MediaDao{}.GetMediaPlayRecordByPlayId(player.ExporterID, url);
  if (!plays.ok() || plays->empty()) return m;
  m.created = player.Created;
  m.room_id = player.RoomID;
  m.play_id = player.ExporterID;
  m.user_id = player.UserID;
  m.name = player.Name;
  m.status = player.Status;
  m.play_files.emplace();
  for (const model::RtcMediaPlayRecord& play : *plays) {
    FileInfo& f = m.play_files->emplace_back();
    f.url = play.URL;
    f.play_count = play.PlayCount;
    f.created = play.Created;
    f.updated = play.Updated;
    ReadOptions(play.Options, f);
  }
  return m;
}

void WriteFile(platform::json::Writer& w, const FileInfo& f) {
  w.BeginObject();
  w.Key("play_count");
  w.Int(f.play_count);
  w.Key("duration");
  w.Int(f.duration);
  w.Key("has_audio");
  w.Int(f.has_audio);
  w.Key("updated");
  w.Int(f.updated);
  w.Key("width");
  w.Int(f.width);
  w.Key("url");
  w.String(f.url);
  w.Key("has_video");
  w.Int(f.has_video);
  w.Key("height");
  w.Int(f.height);
  w.Key("created");
  w.Int(f.created);
  w.EndObject();
}

void WriteMedia(platform::json::Writer& w, const MediaInfo& m) {
  w.BeginObject();
  w.Key("created");
  w.Int(m.created);
  w.Key("room_id");
  w.String(m.room_id);
  w.Key("play_id");
  w.String(m.play_id);
  w.Key("user_id");
  w.String(m.user_id);
  w.Key("name");
  w.String(m.name);
  w.Key("play_files");
  if (!m.play_files) {
    w.Null();
  } else {
    w.BeginArray();
    for (const FileInfo& f : *m.play_files) WriteFile(w, f);
    w.EndArray();
  }
  w.Key("status");
  w.Int(m.status);
  w.EndObject();
}

// A member of the box's playing information: a number, else 0.
double InfoNumber(const boost::json::object& info, std::string_view key) {
  const boost::json::value* v = platform::json::FindField(info, key);
  return v != nullptr && v->is_number() ? v->to_number<double>() : 0;
}

}  // namespace

void CreateMediaPlayer(platform::http::Context& c) {
  const std::string token = Param(c, "token");
  const std::string room_id = Param(c, "room_id");
  const std::string user_id = Param(c, "user_id");
  const std::string name = Param(c, "name");
  const bool mock_audio = Param(c, "auto_publish_mock_audio") == "true";
  if (room_id.empty() || name.empty()) return Respond(c, Errcode, sdk::kParamsRequired);
  const Caller caller = FindCaller(c, token);
  if (!caller.ok()) return Respond(c, Errcode, caller.code);
  std::optional<model::RtcRoom> room = RequireRoom(c, caller, room_id);
  if (!room) return;

  const std::string play_id = common::GetUUID();
  std::optional<model::RtcClusterRoomBox> pin = RoomBox(c, room_id);
  if (!pin) return;
  const boost::json::object cmd{
      {"room_id", room_id},
      {"name", name},
      {"user_id", user_id},
      {"token", token},
      {"cmd", "create_stream_import_req"},
      {"exporter_name", name},
      {"exporter_id", play_id},
      {"rpc_type", kStreamImporter},
      {"auto_publish_mock_audio", mock_audio},
  };
  // Whatever the box answers counts as done.
  if (!api::McuServer{}.CommonUseRequest(std::to_string(room->SiteID), pin->BoxCode, cmd, kAddressKeys)) {
    return Respond(c, Errcode, sdk::kConnectShutDown);
  }

  // Should the row not be written, the player stays on the box.
  model::RtcMediaRecord player;
  player.ExporterID = play_id;
  player.CreatorID = user_id;
  player.RoomID = room_id;
  player.UserID = user_id;
  player.Name = name;
  player.Created = player.Updated = dao::NowUnix();
  if (!dao::MediaDao{}.InsertMediaRecord(player).ok()) return Respond(c, Errcode, sdk::kInternalServerError);
  Flat().Code(Errcode, kSuccess).Set("play_id", boost::json::string(play_id)).Send(c);
}

void PlayMedia(platform::http::Context& c) { Control(c, "play"); }
void ReplayMedia(platform::http::Context& c) { Control(c, "replay"); }
void SwitchMedia(platform::http::Context& c) { Control(c, "switch"); }
void StopMedia(platform::http::Context& c) { Control(c, "stop"); }
void PauseMedia(platform::http::Context& c) { Control(c, "pause"); }
void ResumeMedia(platform::http::Context& c) { Control(c, "resume"); }

void GetPlayInfo(platform::http::Context& c) {
  const std::string room_id = Param(c, "room_id");
  const std::string play_id = Param(c, "play_id");
  auto caller = RequireCaller(c);
  if (!caller) return;
  // Only players in rooms the caller may see count.
  auto players = dao::MediaDao{}.GetMediaRecordByPlayId(play_id);
  bool found = false;
  if (players.ok()) {
    for (const model::RtcMediaPlayRecord& p : *players) {
      if ((found = SeesRow(*caller, p))) break;
    }
  }
  if (!found) return Respond(c, Errcode, sdk::kNoMediaPlayer);
  std::optional<model::RtcRoom> room = RequireRoom(c, *caller, room_id);
  if (!room) return;
  std::optional<model::RtcClusterRoomBox> pin = RoomBox(c, room_id);
  if (!pin) return;

  const boost::json::object cmd{
      {"cmd", "get_playing_info"}, {"rpc_type", kStreamImporter}, {"exporter_id", play_id}, {"room_id", room_id}};
  auto reply = api::McuServer{}.CommonUseRequest(std::to_string(room->SiteID), pin->BoxCode, cmd);
  if (!reply) return Respond(c, Errcode, sdk::kServiceShutDown);
  if (!HasNumericRet(*reply)) return Respond(c, Errcode, sdk::kInternalOrSetError);

  double duration = 0;
  double curpos = 0;
  if (const boost::json::value* info = reply->if_contains("info"); info != nullptr && info->is_object()) {
    duration = InfoNumber(info->get_object(), "duration");
    curpos = InfoNumber(info->get_object(), "curpos");
  }
  Flat().Code(Errcode, kSuccess).Set("duration", duration).Set("curpos", curpos).Send(c);
}

void GetMediaInfo(platform::http::Context& c) {
  const std::string room_id = Param(c, "room_id");
  const std::string play_id = Param(c, "play_id");
  const std::string url = Param(c, "url");
  const std::string name = Param(c, "name");
  if (room_id.empty()) return Respond(c, Errcode, sdk::kParamsRequired);
  auto caller = RequireCaller(c);
  if (!caller) return;
  // Another site's room lists as a room without players, and so does a room
  // whose players are all another site's.
  Result<RoomTenure> tenure = TenureOf(room_id);
  if (!tenure.ok() || (tenure->exists() && !caller->MayActOn(tenure->room.SiteID))) {
    return Respond(c, Errcode, sdk::kMysqlError);
  }
  auto players = dao::MediaDao{}.GetMediaRecordByRoomId(room_id, play_id, name);
  if (players.ok()) {
    players = RowsOwnedBy(*tenure, std::move(players.value()), [&](std::int64_t s) { return caller->Owns(s); });
  }
  if (!players.ok() || players->empty()) return Respond(c, Errcode, sdk::kMysqlError);

  std::vector<MediaInfo> list;
  list.reserve(players->size());
  for (const model::RtcMediaRecord& player : *players) list.push_back(DescribePlayer(player, url));
  Flat()
      .Code(Errcode, kSuccess)
      .SetWriter("data",
                 [&](platform::json::Writer& w) {
                   w.BeginArray();
                   for (const MediaInfo& m : list) WriteMedia(w, m);
                   w.EndArray();
                 })
      .Send(c);
}

}  // namespace kelmoadmin::controller::handler::sdkapi
