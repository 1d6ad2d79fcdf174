/*
 * Implements the cluster interface as a thin RPC stub. A method passes its operation name,
 * context, request and options to Invoke, which makes one call on the RPC client and turns the
 * outcome into either a CommonResponse or an error status. The factory at the end is the way in
 * from outside, and it settles the defaults for name and client before the object exists. After
 * construction the methods only read the two fields, so calls share no changing state in this
 * class.
 */
#include "api/cluster/cluster_mcu_service.h"

namespace kelmoadmin::api::cluster {

namespace {

class clusterMcuService final : public ClusterMcuService {
 public:
  // Takes both values as they are; the defaults for an empty name or a null client are applied in
  // NewClusterMcuService, not here.
  clusterMcuService(std::shared_ptr<platform::micro::RpcClient> c, std::string name)
      : c_(std::move(c)), name_(std::move(name)) {}

  // The quoted operation name is what goes over the wire, here and in the methods below. Renaming
  // a C++ method must leave it as it is, and a mistyped one compiles but addresses another
  // endpoint.
  Response ForceOfflineMcu(const Context& ctx, const ::proto::SiteRequest& in, const Options& opts) const override {
    return Invoke("ForceOfflineMcu", ctx, in, opts);
  }
  Response GetRoomUser(const Context& ctx, const ::proto::RoomRequest& in, const Options& opts) const override {
    return Invoke("GetRoomUser", ctx, in, opts);
  }
  Response GetRoomUserList(const Context& ctx, const ::proto::RoomRequest& in, const Options& opts) const override {
    return Invoke("GetRoomUserList", ctx, in, opts);
  }
  Response GetRoomHaveHost(const Context& ctx, const ::proto::RoomRequest& in, const Options& opts) const override {
    return Invoke("GetRoomHaveHost", ctx, in, opts);
  }
  Response CloseRoom(const Context& ctx, const ::proto::RoomRequest& in, const Options& opts) const override {
    return Invoke("CloseRoom", ctx, in, opts);
  }
  Response KickUser(const Context& ctx, const ::proto::RoomRequest& in, const Options& opts) const override {
    return Invoke("KickUser", ctx, in, opts);
  }
  Response CallDevice(const Context& ctx, const ::proto::DeviceRequest& in, const Options& opts) const override {
    return Invoke("CallDevice", ctx, in, opts);
  }
  Response KickDevice(const Context& ctx, const ::proto::DeviceRequest& in, const Options& opts) const override {
    return Invoke("KickDevice", ctx, in, opts);
  }
  Response SetVideoFocus(const Context& ctx, const ::proto::DeviceRequest& in, const Options& opts) const override {
    return Invoke("SetVideoFocus", ctx, in, opts);
  }
  Response SetVideoOn(const Context& ctx, const ::proto::DeviceRequest& in, const Options& opts) const override {
    return Invoke("SetVideoOn", ctx, in, opts);
  }
  Response SetVideoClose(const Context& ctx, const ::proto::DeviceRequest& in, const Options& opts) const override {
    return Invoke("SetVideoClose", ctx, in, opts);
  }
  Response SetAudioOn(const Context& ctx, const ::proto::DeviceRequest& in, const Options& opts) const override {
    return Invoke("SetAudioOn", ctx, in, opts);
  }
  Response SetAudioClose(const Context& ctx, const ::proto::DeviceRequest& in, const Options& opts) const override {
    return Invoke("SetAudioClose", ctx, in, opts);
  }
  Response CreateStreamExporter(const Context& ctx, const ::proto::StreamExporterRequest& in,
                                const Options& opts) const override {
    return Invoke("CreateStreamExporter", ctx, in, opts);
  }
  Response StopStreamExporter(const Context& ctx, const ::proto::StreamExporterRequest& in,
                              const Options& opts) const override {
    return Invoke("StopStreamExporter", ctx, in, opts);
  }
  Response UpdateStreamLayout(const Context& ctx, const ::proto::StreamRequest& in,
                              const Options& opts) const override {
    return Invoke("UpdateStreamLayout", ctx, in, opts);
  }
  Response SelectStream(const Context& ctx, const ::proto::StreamRequest& in, const Options& opts) const override {
    return Invoke("SelectStream", ctx, in, opts);
  }
  Response CreateMediaPlayer(const Context& ctx, const ::proto::MediaRequest& in, const Options& opts) const override {
    return Invoke("CreateMediaPlayer", ctx, in, opts);
  }
  Response PlayMedia(const Context& ctx, const ::proto::MediaRequest& in, const Options& opts) const override {
    return Invoke("PlayMedia", ctx, in, opts);
  }
  Response StopMedia(const Context& ctx, const ::proto::MediaRequest& in, const Options& opts) const override {
    return Invoke("StopMedia", ctx, in, opts);
  }
  Response PauseMedia(const Context& ctx, const ::proto::MediaRequest& in, const Options& opts) const override {
    return Invoke("PauseMedia", ctx, in, opts);
  }
  Response ResumeMedia(const Context& ctx, const ::proto::MediaRequest& in, const Options& opts) const override {
    return Invoke("ResumeMedia", ctx, in, opts);
  }
  Response ReplayMedia(const Context& ctx, const ::proto::MediaRequest& in, const Options& opts) const override {
    return Invoke("ReplayMedia", ctx, in, opts);
  }
  Response SwitchMedia(const Context& ctx, const ::proto::MediaRequest& in, const Options& opts) const override {
    return Invoke("SwitchMedia", ctx, in, opts);
  }
  // This carries a free-form command in the request, yet it travels the same path as the typed
  // operations. Its longer time-out comes from the caller's opts, not from here.
  Response CommonUseRequest(const Context& ctx, const ::proto::CommonRequest& in, const Options& opts) const override {
    return Invoke("CommonUseRequest", ctx, in, opts);
  }

 private:
  // Taking the request as MessageLite lets one ordinary function serve all request types; no
  // template is needed because the answer type is always CommonResponse. For example, KickUser
  // passes "KickUser" and the endpoint becomes "ClusterMcuService.KickUser" at the service name_.
  Response Invoke(const char* operation, const Context& ctx, const google::protobuf::MessageLite& in,
                  const Options& opts) const {
    ::proto::CommonResponse out;
    auto err = c_->Call(ctx, name_, std::string("ClusterMcuService.") + operation, in, &out, opts);
    // On an error, out is dropped even if it was partly filled, so callers get a message or a
    // response, not both.
    if (err) return Status::Error(err->ToString());
    return out;
  }

  // Shared ownership keeps the RPC client alive for as long as this object, even after start-up
  // lets go of its own pointer.
  std::shared_ptr<platform::micro::RpcClient> c_;
  std::string name_;
};

}  // namespace

// Both arguments are taken by value so that they can be replaced here and then moved into the
// object.
std::shared_ptr<ClusterMcuService> NewClusterMcuService(std::string name,
                                                        std::shared_ptr<platform::micro::RpcClient> client) {
  if (name.empty()) name = "proto";
  // Invoke dereferences the client without a check, so a null one has to be replaced before
  // construction.
  if (!client) client = platform::micro::NewDefaultRpcClient();
  return std::make_shared<clusterMcuService>(std::move(client), std::move(name));
}

}  // namespace kelmoadmin::api::cluster
