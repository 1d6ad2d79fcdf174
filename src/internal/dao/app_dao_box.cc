// AppDao: installation values, box configuration, boxes, site and room pins,
// the dispatch log, the parent-site lookup of dispatch and room statistics.
#include "internal/dao/app_dao.h"
#include "internal/dao/dao.h"
#include "internal/dao/helpers.h"
#include "internal/dao/logged.h"
#include "common/decimal.h"
#include "log/log.h"

namespace kelmoadmin::dao {

namespace orm = platform::orm;
using detail::Logged;
using detail::LoggedWrite;
using model::RtcClusterBox;
using model::RtcClusterBoxConfig;
using model::RtcClusterDispatchLog;
using model::RtcClusterRoomBox;
using model::RtcClusterSiteBox;
using model::RtcClusterSiteRoomStatistic;
using model::RtcCompany;
using model::RtcRoom;
using model::RtcSystemInfo;

namespace {

// The site types whose boxes are their own (dispatch) and whose parent's
// boxes serve them.
constexpr int64_t kSiteTypeOwnBoxes = 4;
constexpr int64_t kSiteTypeParentBoxes = 2;

}  // namespace

// The column name goes through QuotedColumn because "key" is a reserved word in some databases,
// MySQL among them; the value is bound apart from the text.
Result<RtcSystemInfo> AppDao::GetValueWithKey(const std::string& key) const {
  return Logged(db().Table("rtc_system_info").Where(QuotedColumn("key") + " = ?", key).First<RtcSystemInfo>(),
                "error GetValueWithKey:");
}

// Returns the rows of one box in whatever order the database gives them, since no Order is set. A
// caller that needs a fixed order has to sort them.
Result<std::vector<RtcClusterBoxConfig>> AppDao::GetBoxConfig(const std::string& boxCode) const {
  return Logged(db().Table("rtc_cluster_box_config").Where("box_code = ?", boxCode).Find<RtcClusterBoxConfig>(),
                "error GetBoxConfig:");
}

// The two Where calls both narrow the query, so a row must belong to the box and have one of the
// listed keys. The log text is the same as in GetBoxConfig and GetBoxConfigByKey, so a log line
// alone does not tell which of the three ran.
Result<std::vector<RtcClusterBoxConfig>> AppDao::GetBoxConfigWithKey(const std::string& boxCode,
                                                                     const std::vector<std::string>& key) const {
  return Logged(db().Table("rtc_cluster_box_config")
                    .Where("box_code = ?", boxCode)
                    .Where(QuotedColumn("key") + " in (?)", key)
                    .Find<RtcClusterBoxConfig>(),
                "error GetBoxConfig:");
}

Result<RtcClusterBoxConfig> AppDao::GetBoxConfigByKey(const std::string& boxCode, const std::string& key) const {
  return Logged(db().Table("rtc_cluster_box_config")
                    .Where("box_code = ?", boxCode)
                    .Where(QuotedColumn("key") + " = ?", key)
                    .First<RtcClusterBoxConfig>(),
                "error GetBoxConfig:");
}

// Removes every setting of the box but leaves the box row itself, which DeleteClusterBox handles.
Status AppDao::DeleteClusterBoxConfig(const std::string& boxCode) const {
  return LoggedWrite(db().Table("rtc_cluster_box_config").Where("box_code = ?", boxCode).Delete(),
                     "error DeleteClusterBoxConfig:");
}

Status AppDao::CreateClusterBox(const RtcClusterBox& clusterBox) const {
  // Create works on a local copy, so anything it writes into the row stays here. The caller gets a
  // status only and must read the box again to see stored values.
  RtcClusterBox row = clusterBox;
  return LoggedWrite(db().Table("rtc_cluster_box").Create(row), "error CreateClusterBox:");
}

// The row is found by Code, so the code itself cannot be changed here. All five columns are passed
// whatever they hold, so the caller must fill each of them, for instance by loading the box first.
// Columns not listed, such as priority, are not part of the update.
Status AppDao::UpdateClusterBox(const RtcClusterBox& clusterBox) const {
  // "desc" is a quoted column: the layer spells it for the database in use.
  return LoggedWrite(db().Table("rtc_cluster_box")
                         .Where("code = ?", clusterBox.Code)
                         .Updates<RtcClusterBox>({{"password", clusterBox.Password},
                                                  {"name", clusterBox.Name},
                                                  {"tag", clusterBox.Tag},
                                                  {"desc", clusterBox.Desc},
                                                  {"online_status", clusterBox.OnlineStatus}}),
                     "error UpdateClusterBox:");
}

Status AppDao::UpdateClusterBoxPriority(const std::string& boxCode, int64_t priority) const {
  return LoggedWrite(
      db().Table("rtc_cluster_box").Where("code = ?", boxCode).Updates<RtcClusterBox>({{"priority", priority}}),
      "error UpdateClusterBoxPriority:");
}

// Changes the one column and leaves the rest of the box alone. The value 1 means online to
// CheckBoxOnlineStatus and GetClusterBoxBySiteId; only the status of the write is handed back, not
// the number it yields.
Status AppDao::UpdateCluseterBoxOnlineStatus(const std::string& code, int64_t status) const {
  Result<int64_t> r =
      db().Table("rtc_cluster_box").Where("code = ?", code).Updates<RtcClusterBox>({{"online_status", status}});
  if (!r.ok()) log::Error("error UpdateCluseterBoxOnlineStatus:%v", r.status());
  return r.status();
}

// The statement names the box table only. Settings, site pins and room pins that carry the same
// code have their own calls: DeleteClusterBoxConfig, DeleteSiteBoxWithBoxCode and
// DeleteClusterRoomBoxWithBoxCode.
Status AppDao::DeleteClusterBox(const std::string& boxCode) const {
  return LoggedWrite(db().Table("rtc_cluster_box").Where("code = ?", boxCode).Delete(), "error DeleteClusterBox:");
}

Result<RtcClusterBox> AppDao::GetClusterBoxByBoxCode(const std::string& boxCode) const {
  return Logged(db().Table("rtc_cluster_box").Where("code = ?", boxCode).First<RtcClusterBox>(),
                "error GetClusterBoxByBoxCode:");
}

// Gives only boxes that can serve now: both status and online_status must be 1.
// GetClusterBoxWithSiteId is the variant without that filter and logs under the same text.
Result<std::vector<RtcClusterBox>> AppDao::GetClusterBoxBySiteId(int64_t siteId) const {
  return Logged(db().Table("rtc_cluster_box")
                    .Where("site_id = ? AND status = 1 AND online_status = 1", siteId)
                    .Find<RtcClusterBox>(),
                "error GetClusterBoxBySiteId:");
}

Result<std::vector<RtcClusterBox>> AppDao::GetClusterBoxWithSiteId(int64_t siteId) const {
  return Logged(db().Table("rtc_cluster_box").Where("site_id = ?", siteId).Find<RtcClusterBox>(),
                "error GetClusterBoxBySiteId:");
}

// The site type picks both the site and the filter. With thisSiteId 7 and parentSiteId 2, type 3
// reads the boxes of site 7 that are enabled and online, while type 4 reads all boxes of site 2,
// offline ones included.
Result<std::vector<RtcClusterBox>> AppDao::GetParentSiteBoxList(int64_t thisSiteId, int64_t parentSiteId,
                                                                int64_t siteType) const {
  // Where adds its condition to q itself, which is why the branches below can ignore what it
  // returns.
  orm::Query q = db().Table("rtc_cluster_box");
  if (siteType == 0 || siteType == 3) {
    q.Where("site_id = ? AND status = 1 AND online_status = 1", thisSiteId);
  } else {
    q.Where("site_id = ?", parentSiteId);
  }
  return Logged(q.Find<RtcClusterBox>(), "error GetParentSiteBoxList:");
}

// Reads the box by code and then tests the capability bits here rather than in SQL. A box that
// lacks the capability gives an empty list with success, not an error.
Result<std::vector<RtcClusterBox>> AppDao::GetBoxByCodeAndCapability(const std::string& boxCode,
                                                                     int64_t capability) const {
  Result<std::vector<RtcClusterBox>> r = db().Table("rtc_cluster_box").Where("code = ?", boxCode).Find<RtcClusterBox>();
  if (!r.ok()) {
    log::Error("error GetBoxByCodeAndCapability:", r.status());
    return r;
  }
  std::vector<RtcClusterBox> able;
  for (RtcClusterBox& b : r.value()) {
    // One shared bit is enough. Asking for 6 (binary 110) keeps a box with 4 (100) and drops one
    // with 1 (001); asking for 0 keeps none. The rows are moved out, so r must not be read after
    // the loop.
    if ((b.Capability & capability) > 0) able.push_back(std::move(b));
  }
  return able;
}

// A failed lookup and a box that is not online both come back as false; only the log tells them
// apart. The status column is not looked at.
bool AppDao::CheckBoxOnlineStatus(const std::string& boxCode) const {
  Result<RtcClusterBox> r = db().Table("rtc_cluster_box").Where("code = ?", boxCode).First<RtcClusterBox>();
  if (!r.ok()) {
    log::Error("Get CheckBoxOnlineStatus:", r.status());
    return false;
  }
  return r->OnlineStatus == 1;
}

Result<RtcClusterSiteBox> AppDao::GetSiteBox(int64_t siteId) const {
  return Logged(db().Table("rtc_cluster_site_box").Where("site_id = ?", siteId).First<RtcClusterSiteBox>(),
                "error GetSiteBox:");
}

Result<std::vector<RtcClusterSiteBox>> AppDao::GetSiteBoxes(const std::vector<int64_t>& siteIds) const {
  // The callback runs for one chunk of ids at a time, so the sort holds within a chunk. Where a
  // site has several pins, the one with the lowest id comes first among them.
  return FindInChunks<RtcClusterSiteBox>(siteIds, [this](const std::vector<int64_t>& chunk) {
    return Logged(db().Table("rtc_cluster_site_box")
                      .Where("site_id IN (?)", chunk)
                      .Order("site_id, id")
                      .Find<RtcClusterSiteBox>(),
                  "error GetSiteBox:");
  });
}

// Looks the pin up first and lets its id choose the write: a non-zero id leads to an update, id 0
// to an insert. A failed lookup returns its status and writes nothing.
Status AppDao::UpdateSiteBox(const std::string& siteId, const std::string& boxCode) const {
  Result<RtcClusterSiteBox> pin =
      db().Table("rtc_cluster_site_box").Where("site_id = ?", siteId).First<RtcClusterSiteBox>();
  if (!pin.ok()) {
    log::Error("no set site box.");
    return pin.status();
  }
  // A pin row of site 0 reads like no row at all but for its id.
  if (pin->ID != 0) {
    // The update goes by site_id and not by the id just read, so several pins of one site would
    // all get the new box code.
    return LoggedWrite(db().Table("rtc_cluster_site_box")
                           .Where("site_id = ?", siteId)
                           .Updates<RtcClusterSiteBox>({{"box_code", boxCode}}),
                       "error UpdateSiteBox:");
  }
  RtcClusterSiteBox row;
  row.BoxCode = boxCode;
  // The queries above bind the site id as the text it arrived in; only a new row needs it as a
  // number.
  row.SiteID = common::DecimalOrZero(siteId);
  Result<int64_t> made = db().Table("rtc_cluster_site_box").Create(row);
  if (!made.ok()) log::Error("error create site box.");
  return made.status();
}

Status AppDao::DeleteSiteBox(const std::string& siteId) const {
  return LoggedWrite(db().Table("rtc_cluster_site_box").Where("site_id = ?", siteId).Delete(), "error DeleteSiteBox:");
}

// Goes by box instead of site, so every site pinned to this box loses that pin.
Status AppDao::DeleteSiteBoxWithBoxCode(const std::string& boxCode) const {
  return LoggedWrite(db().Table("rtc_cluster_site_box").Where("box_code = ?", boxCode).Delete(),
                     "error DeleteSiteBox:");
}

// The id may match either column, as a pin can be known by its room or by its device address. The
// second Where leaves out pins of another site when the id now belongs to a room elsewhere.
Result<RtcClusterRoomBox> AppDao::GetClusterRoomBox(const std::string& roomId) const {
  return Logged(db().Table("rtc_cluster_room_box")
                    .Where("room_id = ? or device_addr = ?", roomId, roomId)
                    .Where(kPinOfTheRoomsSite, roomId)
                    .First<RtcClusterRoomBox>(),
                "error GetClusterRoomBox:");
}

// Batch form of GetClusterRoomBox. It runs one query per column and merges the results in memory
// so that each id gets the pin its single lookup would give.
Result<std::map<std::string, RtcClusterRoomBox>> AppDao::GetClusterRoomBoxes(
    const std::vector<std::string>& roomIds) const {
  // The rule of kPinOfTheRoomsSite, with the room id taken from the pin's
  // own key column instead of a bound value.
  constexpr const char* kByRoomId =
      "room_id IN (?) AND NOT EXISTS (SELECT 1 FROM rtc_room WHERE rtc_room.room_id = rtc_cluster_room_box.room_id "
      "AND rtc_room.site_id <> rtc_cluster_room_box.site_id)";
  // Here the device address stands in as the room id. If room R1 is now in site 5, a pin for R1
  // with site 3 is dropped, because the subquery finds a room whose site differs; a pin with site
  // 5 stays. With no room R1 at all, the pin also stays.
  constexpr const char* kByDeviceAddr =
      "device_addr IN (?) AND NOT EXISTS (SELECT 1 FROM rtc_room WHERE rtc_room.room_id = "
      "rtc_cluster_room_box.device_addr AND rtc_room.site_id <> rtc_cluster_room_box.site_id)";
  // Builds the chunk callback for one condition. Keeping the bare pointer is fine because both
  // conditions are string literals, which live as long as the program.
  auto find = [this](const char* condition) {
    return [this, condition](const std::vector<std::string>& chunk) {
      return Logged(db().Table("rtc_cluster_room_box").Where(condition, chunk).Find<RtcClusterRoomBox>(),
                    "error GetClusterRoomBox:");
    };
  };
  Result<std::vector<RtcClusterRoomBox>> by_room = FindInChunks<RtcClusterRoomBox>(roomIds, find(kByRoomId));
  // Either query failing fails the whole call, so a caller never takes a partial map for a full
  // one.
  if (!by_room.ok()) return by_room.status();
  Result<std::vector<RtcClusterRoomBox>> by_device = FindInChunks<RtcClusterRoomBox>(roomIds, find(kByDeviceAddr));
  if (!by_device.ok()) return by_device.status();
  // The pin a key's own lookup finds first: the lowest id among those that
  // name it in either column.
  std::map<std::string, const RtcClusterRoomBox*> first;
  // The map points into by_room and by_device, so both must stay alive and unchanged until out is
  // filled. If pin 9 names a key by room and pin 4 names it by device address, 4 wins. A pin found
  // by both queries is offered twice, and the second offer changes nothing.
  auto offer = [&first](const std::string& key, const RtcClusterRoomBox& pin) {
    auto [it, fresh] = first.emplace(FoldKey(key), &pin);
    if (!fresh && pin.ID < it->second->ID) it->second = &pin;
  };
  for (const RtcClusterRoomBox& pin : by_room.value()) offer(pin.RoomID, pin);
  for (const RtcClusterRoomBox& pin : by_device.value()) offer(pin.DeviceAddr, pin);
  std::map<std::string, RtcClusterRoomBox> out;
  // The result is keyed by the id as the caller spelled it, while the search uses the folded form,
  // as offer did. Ids without a pin are absent, and a repeated id adds nothing.
  for (const std::string& id : roomIds) {
    auto it = first.find(FoldKey(id));
    if (it != first.end()) out.emplace(id, *it->second);
  }
  return out;
}

// Replaces the pin of a room. siteId should be the room's own site: a pin that names a different
// one is stored but skipped by the lookups above.
Status AppDao::InsertClusterRoomBox(const std::string& roomId, const std::string& boxCode, int64_t siteId) const {
  // The room is read before anything is deleted, both because the pin needs its row id and so that
  // a failed lookup leaves the old pin in place.
  Result<RtcRoom> room = db().Table("rtc_room").Where("room_id = ?", roomId).First<RtcRoom>();
  if (!room.ok()) {
    log::Error("error InsertClusterRoomBox:", room.status());
    return room.status();
  }
  // The pins an earlier room of the id left (another site's) are not this
  // room's to replace; they steer nothing (kPinOfTheRoomsSite).
  Result<int64_t> del =
      db().Table("rtc_cluster_room_box").Where("room_id = ?", roomId).Where(kPinOfTheRoomsSite, roomId).Delete();
  // Stops here so that a new pin is not added beside an old one that could not be removed.
  if (!del.ok()) {
    log::Error("error DeleteClusterRoomBox:%v", del.status());
    return del.status();
  }
  RtcClusterRoomBox pin;
  // Rid is the id of the rtc_room row, not the room id the caller passed.
  pin.Rid = room->ID;
  pin.RoomID = roomId;
  pin.BoxCode = boxCode;
  pin.SiteID = siteId;
  // The room id fills both columns, so the pin is found whichever of the two a lookup matches.
  pin.DeviceAddr = roomId;
  return LoggedWrite(db().Table("rtc_cluster_room_box").Create(pin), "InsertClusterRoomBox:");
}

// Uses the same condition as the delete in InsertClusterRoomBox. It goes by room_id alone, so a
// pin that matches only by device_addr stays.
Status AppDao::DeleteClusterRoomBox(const std::string& roomId) const {
  Result<int64_t> r =
      db().Table("rtc_cluster_room_box").Where("room_id = ?", roomId).Where(kPinOfTheRoomsSite, roomId).Delete();
  if (!r.ok()) log::Error("error DeleteClusterRoomBox:%v", r.status());
  return r.status();
}

// Has no site condition: all pins to the box go, whichever room or site they name.
Status AppDao::DeleteClusterRoomBoxWithBoxCode(const std::string& boxCode) const {
  Result<int64_t> r = db().Table("rtc_cluster_room_box").Where("box_code = ?", boxCode).Delete();
  if (!r.ok()) log::Error("error DeleteClusterRoomBox:%v", r.status());
  return r.status();
}

Status AppDao::SaveDispatchLog(const std::string& boxCode, const std::string& roomId, int64_t siteId) const {
  RtcClusterDispatchLog row;
  // GetDispatchLog compares start_time and stop_time with this column, so those bounds must be in
  // the unit NowUnix gives.
  row.Time = NowUnix();
  row.RoomID = roomId;
  row.BoxCode = boxCode;
  row.SiteID = siteId;
  return LoggedWrite(db().Table("rtc_cluster_dispatch_log").Create(row), "error SaveDispatchLog:");
}

// Builds one query from the optional filters, then uses it for both the count and the rows, so the
// total and the list follow the same conditions.
Result<Paged<RtcClusterDispatchLog>> AppDao::GetDispatchLog(const std::map<std::string, std::string>& params) const {
  // Treats a missing key like an empty value, so both leave the filter out.
  auto value = [&](const char* key) -> std::string {
    auto it = params.find(key);
    return it == params.end() ? std::string() : it->second;
  };
  // A key with an empty value adds no condition: on Oracle an empty text is
  // NULL and would match no row at all.
  orm::Query q = db().Table("rtc_cluster_dispatch_log");
  // Matches anywhere in the text: "12" finds room "4123". The time bounds below include their end
  // points.
  if (std::string v = value("room_id"); !v.empty()) q.Where("room_id like ?", "%" + v + "%");
  if (std::string v = value("box_code"); !v.empty()) q.Where("box_code like ?", "%" + v + "%");
  if (std::string v = value("start_time"); !v.empty()) q.Where("time >= ?", v);
  if (std::string v = value("stop_time"); !v.empty()) q.Where("time <= ?", v);

  Result<int64_t> total = Logged(q.Count(), "error GetDispatchLog:");
  if (!total.ok()) return total.status();
  int64_t currpage = 1;
  int64_t pagesize = 10;
  auto page = params.find("currpage");
  auto size = params.find("pagesize");
  // Both keys must be present and pagesize filled; otherwise the values stay at 1 and 10.
  if (page != params.end() && size != params.end() && !size->second.empty()) {
    currpage = common::DecimalOrZero(page->second);
    pagesize = common::DecimalOrZero(size->second);
  }
  // Read and logged only: the list is never cut to a page.
  log::Debug("currpage:%d, pagesize:%d", currpage, pagesize);
  // The sort is added after Count, which has no use for it, and puts the newest entries first.
  Result<std::vector<RtcClusterDispatchLog>> rows =
      Logged(q.Order("time desc").Find<RtcClusterDispatchLog>(), "error GetDispatchLog:");
  if (!rows.ok()) return rows.status();
  return Paged<RtcClusterDispatchLog>{total.value(), std::move(rows.value())};
}

// Picks the site whose boxes serve the given one. Both rows are loaded before the type is looked
// at, so an empty result can mean that the site or its parent could not be read, or that the type
// is neither 2 nor 4. Only the failed reads are logged.
std::optional<RtcCompany> AppDao::GetParentSiteInfo(int64_t siteId) const {
  Result<RtcCompany> site = db().Table("rtc_company").Where("site_id = ?", siteId).First<RtcCompany>();
  if (!site.ok()) {
    log::Error("error GetParentSiteInfo:", site.status());
    return std::nullopt;
  }
  Result<RtcCompany> parent = db().Table("rtc_company").Where("site_id = ?", site->ParentSiteID).First<RtcCompany>();
  if (!parent.ok()) {
    log::Error("error GetParentSiteInfo:", parent.status());
    return std::nullopt;
  }
  // Type 4 answers with the site itself and type 2 with its parent: site 7 of type 2 with parent 3
  // gives the row of site 3.
  if (site->SiteType == kSiteTypeOwnBoxes) return std::move(site.value());
  if (site->SiteType == kSiteTypeParentBoxes) return std::move(parent.value());
  return std::nullopt;
}

// A plain insert with no lookup of an earlier row first; the copy is there for the same reason as
// in CreateClusterBox.
Status AppDao::AddNewRoomStatistic(const RtcClusterSiteRoomStatistic& rs) const {
  RtcClusterSiteRoomStatistic row = rs;
  return LoggedWrite(db().Table("rtc_cluster_site_room_statistic").Create(row), "error AddNewRoomStatistic:");
}

}  // namespace kelmoadmin::dao
