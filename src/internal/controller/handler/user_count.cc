/*
 * Turns the JSON text held in two Redis hashes into live user counts per room, per site and per
 * box. For sites, database rows give room ids, RoomUserCounts reads and decodes the entries of
 * those rooms in chunks, and SumRoomUserCounts or GetCompaniesUserNum adds the results up. The box
 * count goes its own way, through two layers of JSON inside one site entry. No state is kept
 * between calls, and what cannot be read or decoded ends as 0 instead of an error to the caller.
 */
#include "internal/controller/handler/user_count.h"

#include <algorithm>
#include <utility>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "internal/controller/handler/session_user.h"
#include "internal/dao/room_dao.h"
#include "log/log.h"
#include "platform/json/writer.h"
#include "redislib/redislib.h"

namespace kelmoadmin::controller::handler {
namespace {

// The integer part of a member that is a JSON number.
std::optional<int64_t> WholePart(const boost::json::value* v) {
  // Lets callers pass the result of if_contains directly: an absent member arrives as null and
  // gives no value.
  if (v == nullptr) return std::nullopt;
  return JsonWholePart(*v);
}

// Decodes a JSON object the way the platform's free-form decoding does: null
// is an empty object, anything else that is not an object is an error.
bool DecodeObject(const std::string& text, boost::json::object* out, std::string* err) {
  // With an error_code, malformed text is reported through ec instead of an exception, so one bad
  // entry cannot end the loop over the rooms.
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(text, ec);
  if (ec) {
    *err = ec.message();
    return false;
  }
  // Must come before the object test, which would turn null into an error; clearing keeps earlier
  // members of `out` from showing through.
  if (v.is_null()) {
    out->clear();
    return true;
  }
  if (!v.is_object()) {
    *err = "json: cannot decode a non-object into a map";
    return false;
  }
  *out = std::move(v.get_object());
  return true;
}

// The type a member's value has, named as the platform names them in logs.
const char* TypeName(const boost::json::value* v) {
  if (v == nullptr || v->is_null()) return "<nil>";
  if (v->is_object()) return "map[string]interface {}";
  if (v->is_array()) return "[]interface {}";
  if (v->is_string()) return "string";
  if (v->is_bool()) return "bool";
  // What is left are the number kinds, signed, unsigned and double, which share one name here.
  return "float64";
}

}  // namespace

std::vector<int64_t> RoomUserCounts(const std::vector<std::string>& room_ids) {
  // Starting from zeros lets each `continue` below simply leave a room at 0 while its position
  // stays in step with room_ids.
  std::vector<int64_t> counts(room_ids.size(), 0);
  // One pipelined read per chunk of rooms rather than one round trip each.
  constexpr size_t kChunk = 1000;
  // With 2500 ids the ranges are 0-999, 1000-1999 and 2000-2499; with no ids nothing is read.
  for (size_t at = 0; at < room_ids.size(); at += kChunk) {
    const size_t end = std::min(room_ids.size(), at + kChunk);
    std::vector<std::pair<std::string, std::string>> fields;
    fields.reserve(end - at);
    for (size_t i = at; i < end; ++i) fields.emplace_back(kBoxRoomInfoMap, room_ids[i]);
    auto texts = redislib::RedisHgets(fields);
    // A failed read costs only this chunk: its rooms stay at 0, without a log line here, and the
    // next chunk is still tried.
    if (!texts.ok()) continue;
    for (size_t i = at; i < end; ++i) {
      // Relies on one result per requested field, in request order: room 1005 is result 5 of the
      // chunk that starts at 1000.
      const std::optional<std::string>& text = texts.value()[i - at];
      // Empty text is not valid JSON, so without this test it would be logged as an error rather
      // than counted quietly as 0.
      if (!text || text->empty()) continue;
      log::Debug("box_room_info_map:%s", *text);
      boost::json::object entry;
      std::string err;
      if (!DecodeObject(*text, &entry, &err)) {
        log::Error("error RedisHget('box_room_info_map', v.RoomID", err);
        continue;
      }
      if (auto count = WholePart(entry.if_contains("userCount"))) counts[i] = *count;
    }
  }
  return counts;
}

// An id listed twice is counted twice, since neither this nor RoomUserCounts removes duplicates.
int64_t SumRoomUserCounts(const std::vector<std::string>& room_ids) {
  int64_t sum = 0;
  // The sum saturates instead of wrapping: INT64_MAX - 1 plus a count of 5 becomes INT64_MAX.
  // Overflow needs both operands to have the same sign, so the sign of `count` alone tells which
  // limit was crossed.
  for (int64_t count : RoomUserCounts(room_ids))
    if (__builtin_add_overflow(sum, count, &sum)) sum = count > 0 ? INT64_MAX : INT64_MIN;
  return sum;
}

std::map<int64_t, int64_t> GetCompaniesUserNum(const std::vector<int64_t>& site_ids) {
  std::map<int64_t, int64_t> out;
  // The seeded keys give every requested site an answer, collapse repeated ids, and act as the
  // filter for the rooms read below.
  for (int64_t site : site_ids) out[site] = 0;
  auto rooms = dao::RoomDao().GetRoomsOfCompanies();
  if (!rooms.ok()) return out;
  std::vector<std::string> ids;
  ids.reserve(rooms->size());
  // `ids` keeps the order of the rows, so counts[i] belongs to (*rooms)[i] in the loop below;
  // skipping a row here would shift counts to the wrong sites.
  for (const auto& room : *rooms) ids.push_back(room.RoomID);
  const std::vector<int64_t> counts = RoomUserCounts(ids);
  for (size_t i = 0; i < counts.size(); ++i) {
    auto it = out.find((*rooms)[i].SiteID);
    // The read covers the rooms of every company, so rooms of sites that were not asked for are
    // dropped here.
    if (it == out.end()) continue;
    // A reference into the map, so the checked addition stores its result in place.
    int64_t& sum = it->second;
    if (__builtin_add_overflow(sum, counts[i], &sum)) sum = counts[i] > 0 ? INT64_MAX : INT64_MIN;
  }
  return out;
}

int64_t GetSiteUserNum(int64_t site_id, const RoomLister& list_rooms) {
  std::optional<std::vector<std::string>> rooms = list_rooms(site_id);
  if (!rooms || rooms->empty()) return 0;
  return SumRoomUserCounts(*rooms);
}

int64_t GetSiteUserNum(int64_t site_id) {
  // A failed database read becomes nullopt, which the overload above answers with 0 just as it
  // does an empty list.
  return GetSiteUserNum(site_id, [](int64_t site) -> std::optional<std::vector<std::string>> {
    auto rooms = dao::RoomDao().GetRoomsWithSiteId(site);
    if (!rooms.ok()) return std::nullopt;
    std::vector<std::string> ids;
    ids.reserve(rooms->size());
    for (const auto& room : *rooms) ids.push_back(room.RoomID);
    return ids;
  });
}

int64_t GetBoxUserNum(int64_t site_id, const std::string& box_code) {
  auto text = redislib::RedisHget(kBoxSiteInfoMap, std::to_string(site_id));
  // A failed read goes on as empty text, which the parser rejects, so it ends in the error line
  // and the 0 below.
  std::string site_text = text.ok() ? *text : std::string();

  boost::json::object box_map;
  std::string err;
  if (!DecodeObject(site_text, &box_map, &err)) {
    log::Error("error unmarsha1 box_site_map:", err);
    return 0;
  }
  log::Debug("boxMap:", platform::json::Dump(box_map));

  const boost::json::value* member = box_map.if_contains(box_code);
  // The box entry is JSON text inside a JSON string, as in {"b1":"{\"user_number\":3}"}, which
  // gives 3 for b1. An object placed directly under the box code is refused.
  if (member == nullptr || !member->is_string()) {
    log::Error("error assert box_user_num:", TypeName(member), box_code);
    return 0;
  }
  // A second object, because `member` points into box_map, which therefore has to stay unchanged
  // while the text is taken from it.
  boost::json::object box;
  if (!DecodeObject(std::string(member->get_string()), &box, &err)) {
    log::Error("error unmarsha1 boxInfo:", err);
    return 0;
  }
  log::Debug("box:", platform::json::Dump(box));

  const boost::json::value* number = box.if_contains("user_number");
  // A quoted "3" fails the number test, so it is logged as a string and counts 0. The test also
  // keeps WholePart from being asked about other kinds.
  auto count = number != nullptr && number->is_number() ? WholePart(number) : std::nullopt;
  if (!count) {
    log::Error("error assert type user_number:", TypeName(number));
    return 0;
  }
  // Logs the number as it was stored, before it is cut to its integer part.
  log::Debug("userNumber:", platform::json::Dump(*number));
  return *count;
}

}  // namespace kelmoadmin::controller::handler
