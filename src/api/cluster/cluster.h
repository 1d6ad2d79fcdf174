// The cluster operations the system uses, each filling its request message
// and calling the one client of the process.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "api/cluster/cluster_mcu_service.h"

namespace kelmoadmin::api::cluster {

// The one client of the process: written once by start-up, before the
// service serves, and only read afterwards.
extern std::shared_ptr<ClusterMcuService> clusterServiceClient;

// Start-up: creates the client for the MCU cluster service over the given
// RPC client and stores it in clusterServiceClient.
void InitClusterServiceClient(std::shared_ptr<platform::micro::RpcClient> client);

// Time-out of the generic command call; the other calls keep the client's.
inline constexpr std::chrono::seconds kCommonUseRequestTimeout{15};

// Each operation calls `client`, or clusterServiceClient when none is given;
// without either the call fails.
Result<::proto::CommonResponse> CommonUseRequest(int32_t id, const std::string& siteId, const std::string& boxCode,
                                                 const std::string& req, const ClusterMcuService* client = nullptr);
Result<::proto::CommonResponse> GetRoomUserList(int32_t id, const std::string& siteId, const std::string& boxCode,
                                                const std::string& roomId, const ClusterMcuService* client = nullptr);
Result<::proto::CommonResponse> KickUser(int32_t id, const std::string& siteId, const std::string& boxCode,
                                         const std::string& roomId, const std::string& userId,
                                         const ClusterMcuService* client = nullptr);
Result<::proto::CommonResponse> CloseRoom(int32_t id, const std::string& siteId, const std::string& boxCode,
                                          const std::string& roomId, const ClusterMcuService* client = nullptr);
// Calls the operation GetRoomHaveHost.
Result<::proto::CommonResponse> RoomHaveHost(int32_t id, const std::string& siteId, const std::string& boxCode,
                                             const std::string& roomId, const ClusterMcuService* client = nullptr);

}  // namespace kelmoadmin::api::cluster
