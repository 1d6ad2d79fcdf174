// What the API handlers call to reach the MCU cluster service. Each method
// makes one RPC call and decodes the JSON text of the answer; failures reach
// the caller only as the outcome below and are logged, never thrown.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "common/status.h"

namespace kelmoadmin::api {

namespace cluster {
class ClusterMcuService;
}  // namespace cluster

class McuServer {
 public:
  // Calls the process's client (cluster::clusterServiceClient), looked up at
  // each call.
  McuServer() = default;
  // Calls `client` instead (a fake, say), which must outlive the object.
  explicit McuServer(const cluster::ClusterMcuService& client) : client_(&client) {}

  // The answer object whatever its "ret"; an empty object for an empty
  // answer; nothing when the call fails or the answer is not a JSON object.
  // Sends an empty site id.
  std::optional<boost::json::object> RoomHaveHost(const std::string& roomId, const std::string& boxCode) const;

  // The answer object when its "ret" is 0 or not a number; nothing when the
  // call fails, the answer is empty or not an object, or "ret" is another number.
  std::optional<boost::json::object> GetRoomUsers(const std::string& siteId, const std::string& boxCode,
                                                  const std::string& roomId) const;

  // An error "service connect shutdown." when the call fails or the answer is
  // empty; an error with the answer's "msg" when "ret" is a number other than
  // 0; otherwise none.
  Status CloseRoom(const std::string& roomId, const std::string& siteId, const std::string& boxCode) const;

  // As CloseRoom.
  Status KickRoomUser(const std::string& roomId, const std::string& siteId, const std::string& boxCode,
                      const std::string& userId) const;

  // Sends the command packet (keys "rpc_type", "cmd" and its parameters) as
  // compact JSON in byte order of its keys, with a 15 s time-out. The answer
  // object when its "ret" is 0 or not a number; {"res": list} for an answer
  // that is a JSON list of objects; otherwise nothing.
  // The debug lines of the call copy the packet and the answer as
  // CommandForLog does; the members named in `unlogged` stay out of both too.
  std::optional<boost::json::object> CommonUseRequest(const std::string& siteId, const std::string& boxCode,
                                                      const boost::json::object& cmd,
                                                      std::span<const std::string_view> unlogged = {}) const;

 private:
  const cluster::ClusterMcuService* client_ = nullptr;
};

// The copy of a command packet that goes to the log; every answer of the
// cluster service (of the room methods and of CommonUseRequest alike) is
// copied by the same rule. At every depth, and inside texts that hold a JSON
// document:
//  - left out: tokens (members whose name holds "token"), device and
//    invitation addresses (names ending in "addr", "address" or "uri"), stream
//    URLs (other names ending in "url" or "urls", and any text whose scheme
//    names a stream or a device: "rtmp:", "rtsp:", "srt:", "sip:", "h323:",
//    "pstn:", "tel:" ...), and the members named in `unlogged`;
//  - push addresses ("publish_url", "push_url", "rtmp_url", "hls_url",
//    "liver_stream_url") as PushAddressForLog gives them;
//  - every other text as UrlForLog gives it.
// Names are compared without regard to case, "_" or "-". A member whose name
// says nothing takes the rule of the member it sits in. The packet sent is
// unchanged.
boost::json::object CommandForLog(const boost::json::object& cmd, std::span<const std::string_view> unlogged = {});

// A URL text without user name, password, query and fragment; other texts unchanged.
std::string UrlForLog(const std::string& text);

// A push address as a log may show it: scheme and host (with its port) only,
// since the path carries the stream key; "" for a text that is no URL.
std::string PushAddressForLog(const std::string& text);

}  // namespace kelmoadmin::api
