// Client of the platform's configuration service.
#pragma once

#include <memory>
#include <string>

#include "common/status.h"
#include "platform/micro/rpc_client.h"
#include "proto/config/config.pb.h"

namespace kelmoadmin::api::config {

// The open stream of one Watch call.
class Config_WatchService {
 public:
  virtual ~Config_WatchService() = default;
  virtual Status Close() = 0;
  virtual const platform::micro::CallContext& Context() const = 0;
  virtual Result<::ConfigResponse> Recv() = 0;
  virtual Status RecvMsg(google::protobuf::MessageLite* msg) = 0;
  virtual Status SendMsg(const google::protobuf::MessageLite& msg) = 0;
};

// Every operation is reached at "Config." + its name and answers with its
// message, or the RPC error (its JSON text as the message).
class ConfigService {
 public:
  using Context = platform::micro::CallContext;
  using Options = platform::micro::CallOptions;

  virtual ~ConfigService() = default;

  virtual Result<::AppResponse> CreateApp(const Context& ctx, const ::AppRequest& in,
                                          const Options& opts = {}) const = 0;
  virtual Result<::Response> DeleteApp(const Context& ctx, const ::AppRequest& in, const Options& opts = {}) const = 0;
  virtual Result<::AppsResponse> ListApps(const Context& ctx, const ::Request& in, const Options& opts = {}) const = 0;
  virtual Result<::ClusterResponse> CreateCluster(const Context& ctx, const ::ClusterRequest& in,
                                                  const Options& opts = {}) const = 0;
  virtual Result<::Response> DeleteCluster(const Context& ctx, const ::ClusterRequest& in,
                                           const Options& opts = {}) const = 0;
  virtual Result<::ClustersResponse> ListClusters(const Context& ctx, const ::AppRequest& in,
                                                  const Options& opts = {}) const = 0;
  virtual Result<::NamespaceResponse> CreateNamespace(const Context& ctx, const ::NamespaceRequest& in,
                                                      const Options& opts = {}) const = 0;
  virtual Result<::Response> DeleteNamespace(const Context& ctx, const ::NamespaceRequest& in,
                                             const Options& opts = {}) const = 0;
  virtual Result<::NamespacesResponse> ListNamespaces(const Context& ctx, const ::ClusterRequest& in,
                                                      const Options& opts = {}) const = 0;
  virtual Result<::Response> UpdateConfig(const Context& ctx, const ::UpdateConfigRequest& in,
                                          const Options& opts = {}) const = 0;
  virtual Result<::Response> ReleaseConfig(const Context& ctx, const ::ReleaseRequest& in,
                                           const Options& opts = {}) const = 0;
  virtual Result<::ReleaseHistoryResponse> ListReleaseHistory(const Context& ctx, const ::NamespaceRequest& in,
                                                              const Options& opts = {}) const = 0;
  virtual Result<::Response> Rollback(const Context& ctx, const ::ReleaseRequest& in,
                                      const Options& opts = {}) const = 0;
  virtual Result<::UserResponse> Login(const Context& ctx, const ::UserRequest& in, const Options& opts = {}) const = 0;
  virtual Result<::ConfigResponse> Read(const Context& ctx, const ::QueryConfigRequest& in,
                                        const Options& opts = {}) const = 0;
  // Streams are not carried by this client: Watch always fails.
  virtual Result<std::shared_ptr<Config_WatchService>> Watch(const Context& ctx, const ::Request& in,
                                                             const Options& opts = {}) const = 0;
};

// An empty name becomes "config"; an absent client becomes a client with the
// default options that finds its peers in the configured etcd registry.
std::shared_ptr<ConfigService> NewConfigService(std::string name, std::shared_ptr<platform::micro::RpcClient> client);

}  // namespace kelmoadmin::api::config
