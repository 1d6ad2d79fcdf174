// Data access of a site's live-streaming servers (rtc_liver_server_manager)
// and of the running live stream of a room.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/status.h"
#include "internal/dao/data_access.h"
#include "internal/model/model.h"

namespace kelmoadmin::dao {

// Stateless: every method runs on the handle the object was made with, by
// default the service's one (internal/dao/data_access.h).
class LiveDao : public DataAccess {
 public:
  using DataAccess::DataAccess;

  using Server = model::RtcLiverServerManager;

  Result<Server> GetLiveServerWithName(const std::string& name) const;
  // The server `id`, whatever its site (all zero when there is none): whose
  // site a change of it touches.
  Result<Server> GetLiveServerWithId(const std::string& id) const;
  Result<std::vector<Server>> GetLiveServerManagerBySiteId(const std::string& siteId) const;
  Result<Server> GetLiveServerByType(int64_t serviceType, int64_t isDefault, int64_t siteId) const;
  // The room's active live stream (an exporter of type 5 with status 0 or 1).
  Result<model::RtcStreamExporter> GetStreamWithRoomId(const std::string& roomId) const;

  Status CreateRtcLiverServerManager(Server manager) const;
  // Writes name, type, service type, the three addresses and the options of
  // the server `id`, empty texts included.
  Status UpdateRtcLiverServerManagerInfo(const std::string& name, const std::string& liveType,
                                         const std::string& serverType, const std::string& liveStreamUrl,
                                         const std::string& hlsUrl, const std::string& rtmpUrl,
                                         const std::string& options, const std::string& id) const;
  Status DeleteRtcLiveServerManager(const std::string& id) const;
  // Makes server `id` the default of its site and service type: marks it with
  // `isDefault`, then clears the mark of the site's other servers of that
  // service type. Not atomic: a failed second step leaves the first applied.
  Status UpdateRtcLiveServerManager(const std::string& isDefault, const std::string& id, const std::string& siteId,
                                    const std::string& serviceType) const;
};

}  // namespace kelmoadmin::dao
