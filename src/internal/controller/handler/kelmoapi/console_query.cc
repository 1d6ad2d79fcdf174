/*
 * Answers the console's four read requests about meetings, from two sources. Past meetings are
 * pieced together from event rows, where the dao calls named by type one to four serve as the
 * opening, closing, joining and leaving of a room. Open rooms are asked live from the boxes of a
 * site and matched with their database rows. A handler starts with ConsoleGuard and ties the
 * request to sites the admin may act on before it reads meeting data; when a guard refuses, the
 * handler returns at once without answering itself.
 */
#include "internal/controller/handler/kelmoapi/console_query.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

#include "api/mcu_server.h"
#include "internal/controller/handler/answer.h"
#include "internal/controller/handler/console_guard.h"
#include "internal/controller/handler/kelmoapi/guards.h"
#include "internal/controller/handler/kelmoapi/kelmoapi.h"
#include "internal/controller/handler/open_rooms.h"
#include "internal/controller/handler/request_params.h"
#include "internal/dao/app_dao.h"
#include "internal/dao/invite_dao.h"
#include "internal/dao/room_dao.h"
#include "internal/dao/user_dao.h"
#include "platform/orm/record_json.h"

namespace kelmoadmin::controller::handler::kelmoapi {

namespace {

using Event = model::RtcClusterSiteRoomStatistic;

// One meeting of the list: its opening event, and its end, length and
// number of participants.
struct GetMeetingRecordData {
  Event opening;  // written without "id"; its "description" is always empty
  std::int64_t EndTime = 0;
  std::int64_t Duration = 0;
  std::int64_t UserNumber = 0;
};

GetMeetingRecordData RtcClusterSiteRoomStatisticTOData(const Event& e) {
  GetMeetingRecordData d;
  d.opening = e;
  d.opening.Description.clear();
  return d;
}

void WriteMeeting(platform::json::Writer& w, const GetMeetingRecordData& d) {
  w.BeginObject();
  platform::orm::WriteRecordMembers(w, d.opening, "id");
  w.Key("end_time");
  w.Int(d.EndTime);
  w.Key("duration");
  w.Int(d.Duration);
  w.Key("user_number");
  w.Int(d.UserNumber);
  w.EndObject();
}

// The end of a meeting and who took part. A meeting whose room has not
// closed, or one of whose participants has not left, is still running: its
// end and length read 0.
GetMeetingRecordData MeetingOf(const Event& opening) {
  GetMeetingRecordData d = RtcClusterSiteRoomStatisticTOData(opening);
  const dao::RoomDao rooms;
  const std::string site = std::to_string(opening.SiteID);
  Result<Event> end = rooms.GetSiteRoomStatisticByTypeTwo(site, opening.RoomID, opening.Time);
  // Without a closing event there is no upper bound for the join query below, so such a meeting
  // also reports 0 participants.
  if (!end.ok() || end->ID == 0) return d;
  d.EndTime = end->Time;
  // An opening at 1000 and a closing at 1600 give 600. When the difference does not fit 64 bits
  // the builtin stores it wrapped, so it is put back to 0.
  if (__builtin_sub_overflow(end->Time, opening.Time, &d.Duration)) d.Duration = 0;
  Result<std::vector<Event>> joins =
      rooms.CheckSiteRoomStatisticByTypeThree(opening.RoomID, site, opening.Time, end->Time);
  if (!joins.ok()) return d;
  for (const Event& join : *joins) {
    Result<std::vector<Event>> leaves = rooms.GetSiteRoomStatisticByTypeFour(opening.RoomID, site, join.NodeID);
    // A failed query counts as no leave event, so one unreadable participant is enough to show the
    // meeting as running.
    if (!leaves.ok() || leaves->empty()) {
      d.EndTime = 0;
      d.Duration = 0;
    }
  }
  // Set whatever the loop found: a meeting put back to running there still shows its participants,
  // unlike one without a closing event.
  d.UserNumber = static_cast<std::int64_t>(joins->size());
  return d;
}

// ---- open rooms ----

// An open room: its row (without "id", "start_time" the box's opening time)
// and who is in it.
struct roomExtend {
  model::RtcRoom room;
  // Unset when the decoded reply holds no user list, which is kept apart from a list with nobody
  // in it; UserCnt is 0 for both.
  std::optional<std::vector<Userinfo>> UserList;
  std::int64_t UserCnt = 0;
};

roomExtend extendRoom(const model::RtcRoom& room) { return roomExtend{room, std::nullopt, 0}; }

void WriteOpenRoom(platform::json::Writer& w, const roomExtend& e) {
  w.BeginObject();
  platform::orm::WriteRecordMembers(w, e.room, "id");
  w.Key("user_list");
  WriteUserList(w, e.UserList);
  w.Key("user_cnt");
  w.Int(e.UserCnt);
  w.EndObject();
}

// The room commands go to the boxes with the root site's id, whichever site
// they serve.
constexpr const char* kRoomCommandSite = "1";

}  // namespace

void GetMeetingRecord(platform::http::Context& c) {
  auto admin = ConsoleGuard(c);
  if (!admin) return;
  const std::string site_id = Param(c, "site_id");
  if (site_id.empty()) return Respond(c, Errcode, kelmo::kArgsRequired);
  if (!GuardSite(c, *admin, DecimalOrZero(site_id))) return;

  Result<dao::Paged<Event>> page = dao::RoomDao{}.GetSiteRoomStatisticList(
      site_id, Param(c, "start_time"), Param(c, "end_time"), Param(c, "room_id"), DecimalOrZero(Param(c, "currpage")),
      DecimalOrZero(Param(c, "pagesize")));
  std::vector<GetMeetingRecordData> meetings;
  std::int64_t total = 0;
  // A failed read is answered like a page without meetings: success, a total of 0 and null data.
  if (page.ok()) {
    total = page->total;
    // Each closed meeting costs one query for its end, one for its joins and one more per join: 30
    // joins take 32 queries, so the page size sets the load.
    for (const Event& opening : page->list) meetings.push_back(MeetingOf(opening));
  }
  Flat answer;
  answer.Code(Errcode, kSuccess).Set("total_number", total);
  // An empty page is null, as the console expects.
  answer.SetWriter("data", [&](platform::json::Writer& w) {
    if (meetings.empty()) return;
    w.BeginArray();
    for (const auto& m : meetings) WriteMeeting(w, m);
    w.EndArray();
  });
  answer.Send(c);
}

void GetMeetingInviteList(platform::http::Context& c) {
  auto admin = ConsoleGuard(c);
  if (!admin) return;
  // A size that reads as 0 becomes 15 and a page number that reads as 0 becomes 1, so a request
  // with neither asks for page 1 with 15 rows.
  std::int64_t pagesize = DecimalOrZero(Param(c, "pagesize"));
  if (pagesize == 0) pagesize = 15;
  std::int64_t pagenum = DecimalOrZero(Param(c, "pagenum"));
  if (pagenum == 0) pagenum = 1;
  // The invitations into the rooms of the sites the user may act on.
  Result<std::optional<std::vector<std::int64_t>>> sites = ListedSites(*admin);
  if (!sites.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  Result<dao::Paged<model::RtcInviteRecord>> page = dao::InviteDao{}.GetInviteRecords(
      Param(c, "user_name"), Param(c, "invite_time"), Param(c, "stop_time"), Param(c, "invite_addr"),
      Param(c, "invite_type"), Param(c, "room_id"), pagesize, pagenum, *sites);
  Flat answer;
  answer.Code(Errcode, kSuccess).Set("total", page.ok() ? page->total : 0);
  answer.SetWriter("data", [&](platform::json::Writer& w) {
    if (page.ok()) platform::orm::WriteRecords(w, page->list);
  });
  answer.Send(c);
}

void GetRoomStatisticInfo(platform::http::Context& c) {
  auto admin = ConsoleGuard(c);
  if (!admin) return;
  const std::string room_id = Param(c, "room_id");
  // A named room is looked up first, to learn its site. Without a room id this step is skipped,
  // and the site list given to both queries below is what ties the counts to the user.
  if (!room_id.empty()) {
    Result<model::RtcRoom> room = dao::RoomDao{}.GetRoomWithId(room_id);
    if (!room.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
    if (room->ID == 0) return Respond(c, Errcode, kelmo::kRoomIdNotExist);
    // A room of a site the user may not see is one it cannot name.
    switch (MayActOnSite(*admin, room->SiteID)) {
      case SiteAccess::kAllowed:
        break;
      case SiteAccess::kDatabaseError:
        return Respond(c, Errcode, kelmo::kMysqlFailed);
      case SiteAccess::kRefused:
        return Respond(c, Errcode, kelmo::kRoomIdNotExist);
    }
  }
  Result<std::optional<std::vector<std::int64_t>>> sites = ListedSites(*admin);
  if (!sites.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  const std::string start = Param(c, "start_time"), end = Param(c, "end_time");
  const dao::RoomDao rooms;
  Result<std::vector<Event>> meetings = rooms.GetSiteRoomStatisticByTypeOne(room_id, start, end, *sites);
  if (!meetings.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  // Grows with what is found: no meetings leave it an empty object, and meetings without joins
  // give only "meeting_total".
  boost::json::object data;
  if (!meetings->empty()) {
    data["meeting_total"] = meetings->size();
    Result<std::vector<Event>> joins = rooms.GetSiteRoomStatisticByTypeThree(room_id, start, end, *sites);
    if (!joins.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
    if (!joins->empty()) {
      // The counters must start as integers, because as_int64 below throws on the null that
      // data[...] makes for a new key.
      for (const char* k : {"pc_cnt", "android_cnt", "web_cnt", "ios_cnt", "other_cnt", "box_cnt", "user_cnt"})
        data[k] = 0;
      for (const Event& j : *joins) {
        const std::string& ua = j.UserAgent;
        // Joins from "win", "web" and "user_agent" end as pc_cnt 1 and web_cnt 2. The comparison
        // is exact, so "Win" or an empty agent falls to other_cnt.
        const char* counter = ua == "win"                         ? "pc_cnt"
                              : ua == "android"                   ? "android_cnt"
                              : ua == "web" || ua == "user_agent" ? "web_cnt"
                              : ua == "ios"                       ? "ios_cnt"
                              : ua == "box"                       ? "box_cnt"
                                                                  : "other_cnt";
        data[counter] = data[counter].as_int64() + 1;
      }
    }
  }
  RespondData(c, Errcode, 0, data);
}

void GetOpenRooms(platform::http::Context& c) {
  auto admin = ConsoleGuard(c);
  if (!admin) return;
  const std::string user_id = Param(c, "user_id");
  if (user_id.empty()) return Respond(c, Errcode, kelmo::kArgsRequired);
  Result<model::RtcUser> user = dao::UserDao{}.GetUserWithId(user_id);
  if (!user.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  if (user->ID == 0) return Respond(c, Errcode, kelmo::kNoSuchUser);
  if (!GuardSite(c, *admin, user->SiteID)) return;
  const dao::RoomDao rooms;
  Result<model::RtcClusterRoomBox> pin = rooms.GetRtcClusterRoomBoxWithId(user->RoomID);
  if (!pin.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);
  // The user's room must have a pin for the request to go on, but the pin's box is not used: the
  // boxes asked are those of the user's site.
  if (pin->ID == 0) return Respond(c, Errcode, kelmo::kArgsRequired);
  Result<std::vector<model::RtcClusterBox>> boxes = dao::AppDao{}.GetClusterBoxBySiteId(user->SiteID);
  if (!boxes.ok()) return Respond(c, Errcode, kelmo::kMysqlFailed);

  const api::McuServer mcu;
  std::vector<roomExtend> open;
  // Boxes are asked one after another. One whose reply is missing or has no "res" array is passed
  // over, so the rooms of the others can still show.
  for (const model::RtcClusterBox& box : *boxes) {
    std::optional<boost::json::object> list =
        mcu.CommonUseRequest(kRoomCommandSite, box.Code, RoomCommand("get_room_ids"));
    const boost::json::value* res = list ? list->if_contains("res") : nullptr;
    if (res == nullptr || !res->is_array()) continue;
    for (const boost::json::value& ids : res->get_array()) {
      if (!ids.is_object()) continue;
      // Every member's value is taken as a room id, whatever its key: {"a": "101", "b": "102"}
      // leads to two detail requests.
      for (const auto& id : ids.get_object()) {
        boost::json::object details = RoomCommand("get_room_info_and_user");
        details["room_id"] = id.value();
        std::optional<boost::json::object> reply = mcu.CommonUseRequest(kRoomCommandSite, box.Code, details);
        std::optional<std::vector<OpenRoomResp>> entries = DecodeOpenRooms(reply ? reply->if_contains("res") : nullptr);
        // Unlike a missing room list, details that cannot be decoded end the whole request, and
        // the rooms gathered so far are dropped.
        if (!entries) return Respond(c, Errcode, kelmo::kUnmarshalFailed);
        for (OpenRoomResp& e : *entries) {
          std::optional<model::RtcRoom> room = rooms.GetRoomByType(e.RoomId);
          if (!room) continue;
          roomExtend entry = extendRoom(*room);
          entry.room.StartTime = e.InitTime;
          // The count is taken before the list is moved: afterwards e.UserList would hold an empty
          // vector and the count would be 0.
          entry.UserCnt = e.UserList ? static_cast<std::int64_t>(e.UserList->size()) : 0;
          entry.UserList = std::move(e.UserList);
          open.push_back(std::move(entry));
        }
      }
    }
  }
  RespondData(c, Errcode, 0, [&](platform::json::Writer& w) {
    w.BeginArray();
    for (const roomExtend& e : open) WriteOpenRoom(w, e);
    w.EndArray();
  });
}

}  // namespace kelmoadmin::controller::handler::kelmoapi
