/*
 * Turns exporter rows read through RecordDao into JSON listings with download and play links, and
 * deletes a room's rows. The two site-wide listings learn the caller from ListingCaller and hand
 * its site to the query through RecordFilter, so their site filtering happens in the database. The
 * one-room handlers start with OpenRoomListing, which may already have answered, and filter rows
 * after the read with RoomListing::Keep, which needs the room's tenure. RecordOptions gives the
 * produced files of a row, and the links stand on RequestBase or, in GetRecordList, on the address
 * of the row's box. Nothing is shared between requests.
 */
#include "internal/controller/handler/sdkapi/record.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "internal/controller/handler/answer.h"
#include "internal/controller/handler/box_address.h"
#include "internal/controller/handler/request_params.h"
#include "internal/controller/handler/room_rows.h"
#include "internal/controller/handler/sdkapi/record_files.h"
#include "internal/controller/handler/sdkapi/request.h"
#include "internal/controller/handler/sdkapi/stream_exporter.h"
#include "internal/dao/record_dao.h"
#include "log/log.h"
#include "platform/json/writer.h"

namespace kelmoadmin::controller::handler::sdkapi {

namespace {

namespace json = boost::json;
using Exporter = model::RtcStreamExporter;

// A row that names a file ("nil" and "" name none).
bool HasFile(const Exporter& row) { return !row.URL.empty() && row.URL != "nil"; }

// The caller of the site-wide listings. A record without a numeric site is
// logged with the value it holds.
std::optional<Caller> ListingCaller(platform::http::Context& c) {
  // CallerOf rather than RequireCaller: the refusal has to be looked at for logging before it is
  // answered.
  Caller caller = CallerOf(c);
  if (caller.ok()) return caller;
  // FindCaller fills site_value only together with this code, so a refused token is answered
  // without a log line.
  if (caller.code == sdk::kInternalServerError) log::Error("error assert siteId:", caller.site_value);
  Respond(c, Errcode, caller.code);
  return std::nullopt;
}

// The filters of the site-wide listings: room, time range, and the rooms of
// the caller's site (the root site's accounts see every site).
json::object RecordFilter(platform::http::Context& c, const Caller& caller) {
  // Kept as text because its emptiness, not a zero value, decides whether the end counts: start ""
  // with end "200" filters by 0 and 0, while start "0" with the same end keeps 200.
  const std::string start = Param(c, "record_start_time");
  // An end without a start filters nothing.
  const std::int64_t end = start.empty() ? 0 : DecimalOrZero(Param(c, "record_end_time"));
  // The site limit travels in roomSiteId alone; siteId stays 0 for everyone. IsRoot asks for an
  // account token, so a login token of the root site is still limited to its own site.
  return json::object{
      {"roomId", Param(c, "room_id")},
      {"startTime", DecimalOrZero(start)},
      {"endTime", end},
      {"siteId", 0},
      {"roomSiteId", caller.IsRoot() ? 0 : caller.site_id},
  };
}

// What the one-room listings open with: the room id, the caller and the
// room.
struct RoomListing {
  std::string room_id;
  Caller caller;
  // Must be tested before Keep is called. Handlers differ in what they make of its absence: some
  // answer a database error, others list nothing.
  std::optional<RoomTenure> tenure;  // nothing when the room could not be read

  // The caller's rows among those read by the room's id (room_rows.h): those
  // made in its room, and those of an earlier room of the id that are the
  // caller's site's by their own site_id; the read's error as it came. Only
  // with the room's tenure.
  Result<std::vector<Exporter>> Keep(Result<std::vector<Exporter>> found) const {
    // A failed read leaves before tenure is dereferenced; a successful one reaches the
    // dereference, so calling this without a tenure is undefined behaviour.
    if (!found.ok()) return found.status();
    // Owns is stricter than MayActOn: a row of site 0 belongs to no site and passes for the root
    // site's account tokens only.
    return RowsOwnedBy(*tenure, std::move(found.value()), [&](std::int64_t site) { return caller.Owns(site); });
  }
};

// "room_id" (an empty one is answered with `missing`), the caller and the
// room; nothing when answered (40004 for another site's room).
std::optional<RoomListing> OpenRoomListing(platform::http::Context& c, std::int64_t missing) {
  // The room id is checked before the token, so a request lacking both is answered with `missing`,
  // not with a token refusal.
  std::string room_id = Param(c, "room_id");
  if (room_id.empty()) {
    Respond(c, Errcode, missing);
    return std::nullopt;
  }
  auto caller = RequireCaller(c);
  if (!caller) return std::nullopt;
  Result<RoomTenure> found = TenureOf(room_id);
  // The failed read is not answered here. The listing goes back without a tenure and the handler
  // chooses the answer.
  if (!found.ok()) return RoomListing{std::move(room_id), std::move(*caller), std::nullopt};
  // A room that does not exist passes this check on purpose of the row filter: rows may outlive
  // their room, and Keep then decides on them one by one.
  if (found->exists() && !caller->MayActOn(found->room.SiteID)) {
    Respond(c, Errcode, sdk::kNoSuchRoomId);
    return std::nullopt;
  }
  return RoomListing{std::move(room_id), std::move(*caller), std::move(found.value())};
}

// What the site-wide listings share for a row.
json::object RecordItem(const Exporter& row, const std::string& base) {
  // The file type is the text after the last dot, so "/r/a.tms.mp4" gives "mp4" here, while
  // GetMixRecord takes the second part and gets "tms". The base comes from the handler, since the
  // two listings link to different hosts.
  return json::object{
      {"down_url", DownloadLink(base, row.URL)},
      {"room_id", row.RoomID},
      {"name", row.Name},
      {"record_type", "server"},
      {"record_id", row.ID},
      {"start_time", row.CreateDate},
      {"end_time", row.StopDate},
      {"file_type", LastPart(row.URL)},
      {"file_size", ""},
  };
}

// The base of a box's links: its domain and port, https when the request
// came over TLS.
std::string BoxBase(const BoxAddress& box, bool tls) {
  // The port is written out even when it is the scheme's default. No slash ends the base, because
  // DownloadLink and PlayLink begin their own part with one.
  return tls ? "https://" + box.domain + ":" + box.https_port : "http://" + box.domain + ":" + box.http_port;
}

}  // namespace

// Reads the filtered rows in one go, drops those without a file, and attaches to the rest one
// object for each transcoded file. The answer is sent only after the loop.
void GetRecord(platform::http::Context& c) {
  auto caller = ListingCaller(c);
  if (!caller) return;
  Result<std::vector<Exporter>> rows = dao::RecordDao{}.GetRecords(RecordFilter(c, *caller));
  if (!rows.ok()) {
    // The error's text stays in the log; the client gets the code alone.
    log::Debug("error mysql error:", rows.status());
    return Respond(c, Errcode, sdk::kMysqlError);
  }
  const std::string base = RequestBase(c);
  json::array items;
  for (const Exporter& row : *rows) {
    if (!HasFile(row)) continue;
    json::array transcoded;
    // Options that do not decode leave the row listed with an empty transcode_files. Options that
    // decode but hold no "files" list drop the whole row.
    if (std::optional<RecordOptions> options = RecordOptions::Decode(row.Options)) {
      if (!options->HasFileList()) {
        log::Debug("error assert files:", row.ID);
        continue;
      }
      for (const std::string& path : options->FilePaths()) {
        const std::string download = DownloadLink(base, path);
        // The play link wraps the complete download link, so that one has to be built first.
        json::object file{{"down_url", download}, {"play_url", PlayLink(base, download)}};
        // Sizes are listed by bare file name: "/r/a.mp4" is looked up as "a.mp4". Without a
        // numeric entry the file_size key is left out altogether.
        if (std::optional<std::string> size = options->ListedSizeOf(FileNameOf(path))) file["file_size"] = *size;
        transcoded.push_back(std::move(file));
      }
    }
    json::object item = RecordItem(row, base);
    item["transcode_files"] = std::move(transcoded);
    items.push_back(std::move(item));
  }
  Flat().Code(Errcode, kSuccess).Set("record_files", std::move(items)).Send(c);
}

// Works like GetRecord on one page of rows, but keeps rows without a file and links to the box
// holding each recording instead of to the requested host.
void GetRecordList(platform::http::Context& c) {
  auto caller = ListingCaller(c);
  if (!caller) return;
  json::object filter = RecordFilter(c, *caller);
  // Both page values go to the query as parsed; this handler puts no default in their place.
  filter["pageSize"] = DecimalOrZero(Param(c, "pagesize"));
  filter["currPage"] = DecimalOrZero(Param(c, "currpage"));
  Result<dao::Paged<Exporter>> page = dao::RecordDao{}.GetRecordList(filter);
  if (!page.ok()) {
    log::Debug("error mysql error:", page.status());
    return Respond(c, Errcode, sdk::kMysqlError);
  }
  // Lives for one request, so that a page of 20 rows from 2 boxes reads 2 addresses, not 20.
  std::map<std::string, std::string> bases;  // box code -> base
  json::array items;
  for (const Exporter& row : page->list) {
    auto known = bases.find(row.BoxCode);
    if (known == bases.end()) {
      std::optional<BoxAddress> box = ReadBoxAddress(row.BoxCode);
      // One box without a readable address fails the whole page. Nothing has been sent yet, so the
      // error is still the only answer.
      if (!box) return Respond(c, Errcode, sdk::kInternalServerError);
      known = bases.emplace(row.BoxCode, BoxBase(*box, c.TLS())).first;
    }
    // References into a std::map stay valid when later boxes are inserted, so no copy is needed.
    const std::string& base = known->second;
    // Two parallel lists instead of GetRecord's list of objects: entry i of down_url and entry i
    // of play_url are the same file. Without a "files" list the object stays empty.
    json::object transcoded;
    if (std::optional<RecordOptions> options = RecordOptions::Decode(row.Options); options && options->HasFileList()) {
      json::array downloads, plays;
      for (const std::string& path : options->FilePaths()) {
        downloads.push_back(json::value(DownloadLink(base, path)));
        // Reads back the link pushed just above, so the two pushes must keep this order.
        plays.push_back(json::value(PlayLink(base, downloads.back().as_string())));
      }
      // A "files" list without any text entry gives null under both keys, not an empty list.
      transcoded["down_url"] = downloads.empty() ? json::value(nullptr) : json::value(std::move(downloads));
      transcoded["play_url"] = plays.empty() ? json::value(nullptr) : json::value(std::move(plays));
    }
    json::object item = RecordItem(row, base);
    item["transcode_files"] = std::move(transcoded);
    items.push_back(std::move(item));
  }
  // The total is the query's own figure, not the number of items on this page.
  Flat().Code(Errcode, kSuccess).Set("record_files", std::move(items)).Set("total_count", page->total).Send(c);
}

// Gathers items by file, not by row: a recording with two mp3 files gives two items with the same
// record_id, and one with none gives no item.
void GetAudioRecord(platform::http::Context& c) {
  auto listing = OpenRoomListing(c, sdk::kParamsRequired);
  if (!listing) return;
  // Keep needs the tenure, so an unreadable room has to end here.
  if (!listing->tenure) return Respond(c, Errcode, sdk::kMysqlError);
  Result<std::vector<Exporter>> kept = listing->Keep(dao::RecordDao{}.GetAudioRecordInfo(listing->room_id));
  if (!kept.ok()) return Respond(c, Errcode, sdk::kMysqlError);
  const std::vector<Exporter> rows = std::move(kept.value());
  const std::string base = RequestBase(c);
  json::array items;
  for (const Exporter& row : rows) {
    std::optional<RecordOptions> options = RecordOptions::Decode(row.Options);
    if (!options) {
      log::Error("error Unmarshal options", row.Options);
      // Only this row is lost; GetMixRecord and GetDeskTopRecord refuse the whole request over
      // options that do not decode.
      continue;
    }
    for (const std::string& path : options->FilePaths()) {
      // The comparison is exact and uses the last part: "a.tms.mp3" is taken, "a.MP3" is not.
      if (LastPart(path) != "mp3") continue;
      const std::string download = DownloadLink(base, path);
      items.push_back(json::object{
          {"room_id", row.RoomID},
          {"name", row.Name},
          {"record_type", "server"},
          {"record_id", row.ID},
          {"start_time", row.CreateDate},
          {"end_time", row.StopDate},
          {"file_type", "mp3"},
          {"file_size", options->ListedSizeOf(FileNameOf(path)).value_or("0M")},
          {"down_url", download},
          {"download_url", download},
      });
    }
  }
  // Passes a list even when no file matched, where GetMixRecord answers with the bare code.
  RespondData(c, Errcode, 0, json::value(std::move(items)));
}

// Lists one item for each kept row with a file. The type found in the row's URL decides whether
// the row's own file or its transcoded files carry the play links.
void GetMixRecord(platform::http::Context& c) {
  auto listing = OpenRoomListing(c, sdk::kParamsRequired);
  if (!listing) return;
  std::vector<Exporter> rows;
  // Without a tenure the rows stay empty, so a room that could not be read ends in the same
  // success answer as a room without recordings.
  if (listing->tenure) {
    // A failed read lists nothing.
    Result<std::vector<Exporter>> kept =
        listing->Keep(dao::RecordDao{}.GetStreamExporterRecords(listing->room_id, model::kExporterStatusFinished));
    if (kept.ok()) rows = std::move(kept.value());
  }
  const std::string base = RequestBase(c);
  json::array items;
  for (const Exporter& row : rows) {
    if (!HasFile(row)) continue;
    const std::string download = DownloadLink(base, row.URL);
    // The type is the second part of the URL: "/r/a.tms.mp4" gives "tms" and "/r/a.mp4" gives
    // "mp4". The size is read from this server's disk, so a file that is not found here shows
    // "0M".
    json::object item{
        {"file_type", SecondPart(row.URL)},
        {"file_size", getFilesize(row.URL)},
        {"record_id", row.ID},
        {"start_time", row.CreateDate},
        {"end_time", row.StopDate},
        {"room_id", row.RoomID},
        {"name", row.Name},
        {"download_url", download},
    };
    // A transcoded recording ("tms") is played from its transcoded files.
    if (!row.Options.empty() && item["file_type"].as_string() == "tms") {
      std::optional<RecordOptions> options = RecordOptions::Decode(row.Options);
      if (!options) {
        log::Error("error Unmarshal options:", row.ID);
        // Drops the items gathered so far; the answer is still unsent, so the error can replace
        // it.
        return Respond(c, Errcode, sdk::kInternalServerError);
      }
      if (options->HasFileList()) {
        json::array files;
        for (const std::string& path : options->FilePaths()) {
          const std::string link = DownloadLink(base, path);
          files.push_back(json::object{
              {"download_url", link},
              {"play_url", PlayLink(base, link)},
              {"file_size", options->ListedSizeOf(FileNameOf(path)).value_or("0M")},
          });
        }
        // The key is missing when the options hold no "files" list, and null when the list holds
        // no texts.
        item["transcode_files"] = files.empty() ? json::value(nullptr) : json::value(std::move(files));
      }
      // The key stays, empty, so that an item has play_url whichever branch it took.
      item["play_url"] = "";
    } else {
      // A "tms" row with empty options also lands here and is played from its own file.
      item["play_url"] = PlayLink(base, download);
    }
    items.push_back(std::move(item));
  }
  // An empty result is the success code alone, without a list.
  if (items.empty()) return Respond(c, Errcode, kSuccess);
  RespondData(c, Errcode, 0, json::value(std::move(items)));
}

void GetDeskTopRecord(platform::http::Context& c) {
  // Without a name, as without a room id, the parameters do not parse.
  const std::string name = Param(c, "name");
  // Checked before the room id and the token, so a missing name wins over both. A missing room id
  // gets the same code through the argument of OpenRoomListing.
  if (name.empty()) return Respond(c, Errcode, sdk::kParamsParseError);
  auto listing = OpenRoomListing(c, sdk::kParamsParseError);
  if (!listing) return;
  std::vector<Exporter> rows;
  if (listing->tenure) {
    // A failed read lists nothing.
    Result<std::vector<Exporter>> kept =
        listing->Keep(dao::RecordDao{}.GetDesktopRecordWithName(listing->room_id, name));
    if (kept.ok()) rows = std::move(kept.value());
  }
  // Items are gathered here before any JSON is written, so that options that do not decode can
  // still turn the whole answer into an error.
  struct getDesktopRecordRes {
    std::string room_id;
    std::int64_t start_time = 0, end_time = 0;
    std::string download_url, play_url, name, file_type, file_size;
  };
  const std::string base = RequestBase(c);
  std::vector<getDesktopRecordRes> items;
  for (const Exporter& row : rows) {
    // Decode gives nothing for an empty text, so without this skip a row with no options would
    // fail the request.
    if (row.Options.empty()) continue;
    std::optional<RecordOptions> options = RecordOptions::Decode(row.Options);
    if (!options) return Respond(c, Errcode, sdk::kInternalServerError);
    for (const std::string& path : options->FilePaths()) {
      getDesktopRecordRes r;
      r.room_id = row.RoomID;
      r.start_time = row.CreateDate;
      r.end_time = row.StopDate;
      r.download_url = DownloadLink(base, path);
      r.play_url = PlayLink(base, r.download_url);
      r.name = row.Name;
      const std::string file_name = FileNameOf(path);
      // Taken from the file name, because a dot in a directory would count as the first one:
      // "/v1.2/a.mp4" gives "mp4" this way and "2/a" from the whole path.
      r.file_type = SecondPart(file_name);
      // The disk is asked only when "file_infos" is absent or null. Once it is there, a file it
      // does not list gets "" even if it lies on this server.
      r.file_size = options->HasFileInfos() ? options->ListedSizeOf(file_name).value_or("") : getFilesize(path);
      items.push_back(std::move(r));
    }
  }
  RespondData(c, Errcode, 0, [&](platform::json::Writer& w) {
    if (items.empty()) return;  // null
    w.BeginArray();
    for (const getDesktopRecordRes& r : items) {
      auto text = [&w](const char* key, const std::string& value) {
        w.Key(key);
        w.String(value);
      };
      w.BeginObject();
      text("room_id", r.room_id);
      w.Key("start_time");
      w.Int(r.start_time);
      w.Key("end_time");
      w.Int(r.end_time);
      text("download_url", r.download_url);
      text("play_url", r.play_url);
      text("name", r.name);
      text("file_type", r.file_type);
      text("file_size", r.file_size);
      w.EndObject();
    }
    w.EndArray();
  });
}

// Deletes in one of two ways: by room id for the root site's account tokens, by the ids of the
// rows Keep lets through for other callers.
void DeleteRecord(platform::http::Context& c) {
  auto listing = OpenRoomListing(c, sdk::kParamsRequired);
  if (!listing) return;
  // Stands before the root branch, so an unreadable room stops root deletions too.
  if (!listing->tenure) return Respond(c, Errcode, sdk::kMysqlError);
  const std::string& room_id = listing->room_id;
  const dao::RecordDao records;
  // The root site's accounts act on every site's rows.
  if (listing->caller.IsRoot()) {
    // No rows are read first, since no ownership has to be sorted out.
    if (!records.DeleteRecord(room_id).ok()) return Respond(c, Errcode, sdk::kMysqlError);
    return Respond(c, Errcode, kSuccess);
  }
  // Rows the caller cannot see are rows it cannot delete: a room whose rows
  // are all another site's reads as one without recordings.
  Result<std::vector<Exporter>> kept = listing->Keep(records.GetRecordsOfRoom(room_id));
  // A failed read ends here with nothing deleted.
  if (!kept.ok()) return Respond(c, Errcode, sdk::kMysqlError);
  // Deleting by id spares the other rows under the same room id: of 5 rows read with 3 kept, just
  // those 3 ids are passed on. A row added after the read is not among them.
  std::vector<std::string> ids;
  for (const Exporter& row : *kept) ids.push_back(row.ID);
  if (!records.DeleteRecordById(ids).ok()) return Respond(c, Errcode, sdk::kMysqlError);
  Respond(c, Errcode, kSuccess);
}

}  // namespace kelmoadmin::controller::handler::sdkapi
