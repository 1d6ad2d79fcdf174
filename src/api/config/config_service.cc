/*
 * Implements the configuration interface over the RPC client. The unary methods name their
 * operation and answer type and leave the rest to the Invoke template, which makes one call and
 * returns either the decoded answer or the error text. Watch is the exception: it builds an error
 * locally and never touches the network. NewConfigService fills in a missing name or client first,
 * so the methods can rely on both fields, which they only read.
 */
#include "api/config/config_service.h"

namespace kelmoadmin::api::config {

namespace {

class configService final : public ConfigService {
 public:
  configService(std::shared_ptr<platform::micro::RpcClient> c, std::string name)
      : c_(std::move(c)), name_(std::move(name)) {}

  // The answer type is spelled out as a template argument because it cannot be deduced from the
  // parameters; the quoted name is the wire name and must stay when the C++ method is renamed.
  Result<::AppResponse> CreateApp(const Context& ctx, const ::AppRequest& in, const Options& opts) const override {
    return Invoke<::AppResponse>("CreateApp", ctx, in, opts);
  }
  Result<::Response> DeleteApp(const Context& ctx, const ::AppRequest& in, const Options& opts) const override {
    return Invoke<::Response>("DeleteApp", ctx, in, opts);
  }
  Result<::AppsResponse> ListApps(const Context& ctx, const ::Request& in, const Options& opts) const override {
    return Invoke<::AppsResponse>("ListApps", ctx, in, opts);
  }
  Result<::ClusterResponse> CreateCluster(const Context& ctx, const ::ClusterRequest& in,
                                          const Options& opts) const override {
    return Invoke<::ClusterResponse>("CreateCluster", ctx, in, opts);
  }
  Result<::Response> DeleteCluster(const Context& ctx, const ::ClusterRequest& in, const Options& opts) const override {
    return Invoke<::Response>("DeleteCluster", ctx, in, opts);
  }
  // Listing takes the request type of the enclosing level: an AppRequest lists clusters, and a
  // ClusterRequest lists namespaces.
  Result<::ClustersResponse> ListClusters(const Context& ctx, const ::AppRequest& in,
                                          const Options& opts) const override {
    return Invoke<::ClustersResponse>("ListClusters", ctx, in, opts);
  }
  Result<::NamespaceResponse> CreateNamespace(const Context& ctx, const ::NamespaceRequest& in,
                                              const Options& opts) const override {
    return Invoke<::NamespaceResponse>("CreateNamespace", ctx, in, opts);
  }
  Result<::Response> DeleteNamespace(const Context& ctx, const ::NamespaceRequest& in,
                                     const Options& opts) const override {
    return Invoke<::Response>("DeleteNamespace", ctx, in, opts);
  }
  Result<::NamespacesResponse> ListNamespaces(const Context& ctx, const ::ClusterRequest& in,
                                              const Options& opts) const override {
    return Invoke<::NamespacesResponse>("ListNamespaces", ctx, in, opts);
  }
  Result<::Response> UpdateConfig(const Context& ctx, const ::UpdateConfigRequest& in,
                                  const Options& opts) const override {
    return Invoke<::Response>("UpdateConfig", ctx, in, opts);
  }
  Result<::Response> ReleaseConfig(const Context& ctx, const ::ReleaseRequest& in, const Options& opts) const override {
    return Invoke<::Response>("ReleaseConfig", ctx, in, opts);
  }
  Result<::ReleaseHistoryResponse> ListReleaseHistory(const Context& ctx, const ::NamespaceRequest& in,
                                                      const Options& opts) const override {
    return Invoke<::ReleaseHistoryResponse>("ListReleaseHistory", ctx, in, opts);
  }
  // Shares ReleaseRequest with ReleaseConfig, so only the operation name tells a rollback from a
  // release.
  Result<::Response> Rollback(const Context& ctx, const ::ReleaseRequest& in, const Options& opts) const override {
    return Invoke<::Response>("Rollback", ctx, in, opts);
  }
  Result<::UserResponse> Login(const Context& ctx, const ::UserRequest& in, const Options& opts) const override {
    return Invoke<::UserResponse>("Login", ctx, in, opts);
  }
  Result<::ConfigResponse> Read(const Context& ctx, const ::QueryConfigRequest& in,
                                const Options& opts) const override {
    return Invoke<::ConfigResponse>("Read", ctx, in, opts);
  }

  // The parameters are unnamed because nothing in them affects the outcome. Callers must test the
  // Result before using the stream pointer.
  Result<std::shared_ptr<Config_WatchService>> Watch(const Context&, const ::Request&, const Options&) const override {
    // Built as an RpcError and turned to text so that callers see the same form as for a failed
    // call. With name_ "config" the detail reads "streaming is not supported: config
    // Config.Watch".
    return Status::Error(platform::micro::RpcError{"go.micro.client", 500,
                                                   "streaming is not supported: " + name_ + " Config.Watch",
                                                   platform::micro::StatusText(500)}
                             .ToString());
  }

 private:
  // A template, since the answer types differ between operations; requests need only the common
  // MessageLite base. Answer must be default-constructible and a type the RPC client can fill.
  template <class Answer>
  Result<Answer> Invoke(const char* operation, const Context& ctx, const google::protobuf::MessageLite& in,
                        const Options& opts) const {
    Answer out;
    auto err = c_->Call(ctx, name_, std::string("Config.") + operation, in, &out, opts);
    // Returning here keeps a partly filled answer from reaching the caller.
    if (err) return Status::Error(err->ToString());
    return out;
  }

  std::shared_ptr<platform::micro::RpcClient> c_;
  std::string name_;
};

}  // namespace

std::shared_ptr<ConfigService> NewConfigService(std::string name, std::shared_ptr<platform::micro::RpcClient> client) {
  if (name.empty()) name = "config";
  // This has to come before the move below, as Invoke uses the client without a null check.
  if (!client) client = platform::micro::NewDefaultRpcClient();
  return std::make_shared<configService>(std::move(client), std::move(name));
}

}  // namespace kelmoadmin::api::config
