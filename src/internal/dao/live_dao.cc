/*
 * Looks up and changes rows of rtc_liver_server_manager and reads a room's stream from
 * rtc_stream_exporter. Statements run through Logged or LoggedWrite, so a failure is logged and
 * returned, while a write that matches no row counts as success. Switching the default server
 * takes two updates in a fixed order; the other methods run a single statement.
 */
#include "internal/dao/live_dao.h"

#include "internal/dao/dao.h"
#include "internal/dao/logged.h"

namespace kelmoadmin::dao {

using detail::Logged;
using detail::LoggedWrite;
using Server = LiveDao::Server;

namespace {
constexpr const char* kTable = "rtc_liver_server_manager";
}  // namespace

Result<Server> LiveDao::GetLiveServerWithName(const std::string& name) const {
  // The name is matched across all sites, yet a single record comes back.
  return Logged(db().Table(kTable).Where("name = ?", name).First<Server>(), "error GetLiveServerWithName:");
}

Result<Server> LiveDao::GetLiveServerWithId(const std::string& id) const {
  return Logged(db().Table(kTable).Where("id = ?", id).First<Server>(), "error GetLiveServerWithId:");
}

Result<std::vector<Server>> LiveDao::GetLiveServerManagerBySiteId(const std::string& siteId) const {
  return Logged(db().Table(kTable).Where("site_id = ?", siteId).Find<Server>(), "error GetLiveServerWithName:");
}

Result<Server> LiveDao::GetLiveServerByType(int64_t serviceType, int64_t isDefault, int64_t siteId) const {
  // UpdateRtcLiveServerManager clears the mark by writing 0, so an `isDefault` of 0 asks for a
  // server that is not the default.
  return Logged(db().Table(kTable)
                    .Where("service_type = ? and is_default = ? and site_id = ?", serviceType, isDefault, siteId)
                    .First<Server>(),
                "error GetLiveServerWithName:");
}

Result<model::RtcStreamExporter> LiveDao::GetStreamWithRoomId(const std::string& roomId) const {
  // The recordings that RecordDao lists sit in the same table under types 0, 1, 3 and 6; the type
  // condition keeps them out.
  return Logged(db().Table("rtc_stream_exporter")
                    .Where("room_id = ? and status in (0,1) AND exporter_type = 5", roomId)
                    .First<model::RtcStreamExporter>(),
                "error GetLiveWithRoomId:");
}

Status LiveDao::CreateRtcLiverServerManager(Server manager) const {
  return LoggedWrite(db().Create(manager), "error CreateRtcLiverServerManager:");
}

Status LiveDao::UpdateRtcLiverServerManagerInfo(const std::string& name, const std::string& liveType,
                                                const std::string& serverType, const std::string& liveStreamUrl,
                                                const std::string& hlsUrl, const std::string& rtmpUrl,
                                                const std::string& options, const std::string& id) const {
  // site_id and is_default are not in the list, so an edit neither moves the server to another
  // site nor touches its default mark.
  return LoggedWrite(db().Table(kTable)
                         .Where("id=?", id)
                         .Updates<Server>({{"name", name},
                                           {"type", liveType},
                                           {"service_type", serverType},
                                           {"liver_stream_url", liveStreamUrl},
                                           {"hls_url", hlsUrl},
                                           {"rtmp_url", rtmpUrl},
                                           {"options", options}}),
                     "error CreateRtcLiverServerManager:");
}

Status LiveDao::DeleteRtcLiveServerManager(const std::string& id) const {
  // No other row is touched: deleting a default server does not mark a successor.
  return LoggedWrite(db().Table(kTable).Where("id=?", id).Delete(), "error DeleteRtcLiveServerManager:");
}

Status LiveDao::UpdateRtcLiveServerManager(const std::string& isDefault, const std::string& id,
                                           const std::string& siteId, const std::string& serviceType) const {
  // Marking comes before clearing, so for a moment two servers may carry the mark; the reverse
  // order would leave a moment with none.
  Status st = LoggedWrite(
      db().Table(kTable).Where("id = ? AND site_id = ?", id, siteId).Updates<Server>({{"is_default", isDefault}}),
      "error UpdateRtcLiveServerManager:");
  // Stopping here keeps a failed mark from going on to clear the default the site has now.
  if (!st.ok()) return st;
  // With servers 4, 5 and 6 of one site and service type and `id` 5, this writes 0 to 4 and 6.
  // Defaults of the site's other service types stay as they are.
  return LoggedWrite(db().Table(kTable)
                         .Where("service_type = ? AND site_id = ? AND id not IN(?)", serviceType, siteId, id)
                         .Updates<Server>({{"is_default", 0}}),
                     "error UpdateRtcLiveServerManager:");
}

}  // namespace kelmoadmin::dao
