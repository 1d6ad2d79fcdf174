/*
 * Turns plain arguments into protobuf requests and sends them through a ClusterMcuService, either
 * the one the caller passes or the process-wide one. InitClusterServiceClient has to run before
 * any call that passes none; until then such calls return the NoClient error without sending
 * anything. The room operations share one request builder, so they address a room in the same way,
 * while the generic command has its own message and time-out. What the service answers, error or
 * response, goes back to the caller unchanged.
 */
#include "api/cluster/cluster.h"

namespace kelmoadmin::api::cluster {

std::shared_ptr<ClusterMcuService> clusterServiceClient;

// Replaces the global pointer without a lock, so it must not overlap with operations that read it.
void InitClusterServiceClient(std::shared_ptr<platform::micro::RpcClient> client) {
  clusterServiceClient = NewClusterMcuService(kClusterServiceName, std::move(client));
}

namespace {

// The client given, else the process's. A call before start-up made the
// client is an error, not a crash.
const ClusterMcuService* Client(const ClusterMcuService* given) {
  // The result is a borrowed pointer that keeps nothing alive: its owner must hold the client
  // until the call returns.
  return given != nullptr ? given : clusterServiceClient.get();
}

Status NoClient() { return Status::Error("cluster service client not initialised"); }

::proto::RoomRequest RoomRequestOf(int32_t id, const std::string& siteId, const std::string& boxCode,
                                   const std::string& roomId) {
  ::proto::RoomRequest in;
  in.set_id(id);
  in.set_siteid(siteId);
  in.set_boxcode(boxCode);
  // The room id sits in the nested info message, which mutable_info() creates, so info is present
  // even when roomId is empty.
  in.mutable_info()->set_roomid(roomId);
  return in;
}

}  // namespace

Result<::proto::CommonResponse> CommonUseRequest(int32_t id, const std::string& siteId, const std::string& boxCode,
                                                 const std::string& req, const ClusterMcuService* client) {
  auto* c = Client(client);
  if (c == nullptr) return NoClient();
  ::proto::CommonRequest in;
  in.set_id(id);
  in.set_siteid(siteId);
  in.set_boxcode(boxCode);
  in.set_req(req);
  platform::micro::CallOptions opts;
  // The limit covers this call alone, since opts is local; its other fields keep their defaults.
  opts.request_timeout = kCommonUseRequestTimeout;
  return c->CommonUseRequest({}, in, opts);
}

Result<::proto::CommonResponse> GetRoomUserList(int32_t id, const std::string& siteId, const std::string& boxCode,
                                                const std::string& roomId, const ClusterMcuService* client) {
  auto* c = Client(client);
  if (c == nullptr) return NoClient();
  return c->GetRoomUserList({}, RoomRequestOf(id, siteId, boxCode, roomId));
}

Result<::proto::CommonResponse> KickUser(int32_t id, const std::string& siteId, const std::string& boxCode,
                                         const std::string& roomId, const std::string& userId,
                                         const ClusterMcuService* client) {
  auto* c = Client(client);
  if (c == nullptr) return NoClient();
  auto in = RoomRequestOf(id, siteId, boxCode, roomId);
  // The user id belongs to the outer message, beside info rather than inside it.
  in.set_userid(userId);
  return c->KickUser({}, in);
}

Result<::proto::CommonResponse> CloseRoom(int32_t id, const std::string& siteId, const std::string& boxCode,
                                          const std::string& roomId, const ClusterMcuService* client) {
  auto* c = Client(client);
  if (c == nullptr) return NoClient();
  return c->CloseRoom({}, RoomRequestOf(id, siteId, boxCode, roomId));
}

Result<::proto::CommonResponse> RoomHaveHost(int32_t id, const std::string& siteId, const std::string& boxCode,
                                             const std::string& roomId, const ClusterMcuService* client) {
  auto* c = Client(client);
  if (c == nullptr) return NoClient();
  return c->GetRoomHaveHost({}, RoomRequestOf(id, siteId, boxCode, roomId));
}

}  // namespace kelmoadmin::api::cluster
