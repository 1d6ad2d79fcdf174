// Client of the MCU cluster service: one call per operation of its schema.
#pragma once

#include <memory>
#include <string>

#include "common/status.h"
#include "platform/micro/rpc_client.h"
#include "proto/cluster/rpc_server.pb.h"

namespace kelmoadmin::api::cluster {

// Registry name of the MCU cluster service.
inline constexpr const char* kClusterServiceName = "nimbo.kelmo.srv.kelmocluster";

// Every operation is reached at "ClusterMcuService." + its name and answers
// with a CommonResponse, or the RPC error (its JSON text as the message).
class ClusterMcuService {
 public:
  using Context = platform::micro::CallContext;
  using Options = platform::micro::CallOptions;
  using Response = Result<::proto::CommonResponse>;

  // Lets an owner destroy an implementation through a pointer to this interface.
  virtual ~ClusterMcuService() = default;

  // The default for opts belongs to this declaration: C++ picks default arguments by the static
  // type, and the implementing class declares none. Calls through the interface may therefore omit
  // opts, while calls on the concrete type could not.
  virtual Response ForceOfflineMcu(const Context& ctx, const ::proto::SiteRequest& in,
                                   const Options& opts = {}) const = 0;
  // Takes the same request type as GetRoomUserList, so the compiler will not notice if the two are
  // swapped. McuServer::GetRoomUsers reaches GetRoomUserList, not this one.
  virtual Response GetRoomUser(const Context& ctx, const ::proto::RoomRequest& in, const Options& opts = {}) const = 0;
  virtual Response GetRoomUserList(const Context& ctx, const ::proto::RoomRequest& in,
                                   const Options& opts = {}) const = 0;
  virtual Response GetRoomHaveHost(const Context& ctx, const ::proto::RoomRequest& in,
                                   const Options& opts = {}) const = 0;
  // An ok Result only says that the RPC went through. The outcome of the operation is in the JSON
  // text of result(): McuServer::CloseRoom treats a "ret" of 0 as success and a "ret" of 5, say,
  // as failure with the text of "msg".
  virtual Response CloseRoom(const Context& ctx, const ::proto::RoomRequest& in, const Options& opts = {}) const = 0;
  // Needs the user id as well as the room fields. The type does not enforce this, as RoomRequest
  // also serves calls that leave userid unset.
  virtual Response KickUser(const Context& ctx, const ::proto::RoomRequest& in, const Options& opts = {}) const = 0;
  // The device operations from here to SetAudioClose share DeviceRequest, so the method called,
  // not the message type, decides what is asked for.
  virtual Response CallDevice(const Context& ctx, const ::proto::DeviceRequest& in, const Options& opts = {}) const = 0;
  virtual Response KickDevice(const Context& ctx, const ::proto::DeviceRequest& in, const Options& opts = {}) const = 0;
  virtual Response SetVideoFocus(const Context& ctx, const ::proto::DeviceRequest& in,
                                 const Options& opts = {}) const = 0;
  virtual Response SetVideoOn(const Context& ctx, const ::proto::DeviceRequest& in, const Options& opts = {}) const = 0;
  virtual Response SetVideoClose(const Context& ctx, const ::proto::DeviceRequest& in,
                                 const Options& opts = {}) const = 0;
  virtual Response SetAudioOn(const Context& ctx, const ::proto::DeviceRequest& in, const Options& opts = {}) const = 0;
  virtual Response SetAudioClose(const Context& ctx, const ::proto::DeviceRequest& in,
                                 const Options& opts = {}) const = 0;
  // Creating and stopping an exporter use StreamExporterRequest, which is a different type from
  // the StreamRequest of the two stream operations after them; one cannot be passed for the other.
  virtual Response CreateStreamExporter(const Context& ctx, const ::proto::StreamExporterRequest& in,
                                        const Options& opts = {}) const = 0;
  virtual Response StopStreamExporter(const Context& ctx, const ::proto::StreamExporterRequest& in,
                                      const Options& opts = {}) const = 0;
  virtual Response UpdateStreamLayout(const Context& ctx, const ::proto::StreamRequest& in,
                                      const Options& opts = {}) const = 0;
  virtual Response SelectStream(const Context& ctx, const ::proto::StreamRequest& in,
                                const Options& opts = {}) const = 0;
  // The media operations down to SwitchMedia share MediaRequest, so a request built for one is
  // accepted by the compiler for the others.
  virtual Response CreateMediaPlayer(const Context& ctx, const ::proto::MediaRequest& in,
                                     const Options& opts = {}) const = 0;
  virtual Response PlayMedia(const Context& ctx, const ::proto::MediaRequest& in, const Options& opts = {}) const = 0;
  virtual Response StopMedia(const Context& ctx, const ::proto::MediaRequest& in, const Options& opts = {}) const = 0;
  virtual Response PauseMedia(const Context& ctx, const ::proto::MediaRequest& in, const Options& opts = {}) const = 0;
  virtual Response ResumeMedia(const Context& ctx, const ::proto::MediaRequest& in, const Options& opts = {}) const = 0;
  virtual Response ReplayMedia(const Context& ctx, const ::proto::MediaRequest& in, const Options& opts = {}) const = 0;
  virtual Response SwitchMedia(const Context& ctx, const ::proto::MediaRequest& in, const Options& opts = {}) const = 0;
  // The command travels as text in the req field; McuServer puts a serialised JSON object there.
  // The 15-second limit is added by cluster::CommonUseRequest, so a direct call with default opts
  // does not get it.
  virtual Response CommonUseRequest(const Context& ctx, const ::proto::CommonRequest& in,
                                    const Options& opts = {}) const = 0;
};

// An empty name becomes "proto"; an absent client becomes a client with the
// default options that finds its peers in the configured etcd registry.
std::shared_ptr<ClusterMcuService> NewClusterMcuService(std::string name,
                                                        std::shared_ptr<platform::micro::RpcClient> client);

}  // namespace kelmoadmin::api::cluster
