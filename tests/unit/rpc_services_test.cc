// The two service clients: names, endpoints and the unsupported stream.
#include <gtest/gtest.h>

#include "api/cluster/cluster_mcu_service.h"
#include "api/config/config.h"
#include "api/config/config_service.h"

namespace micro = kelmoadmin::platform::micro;

namespace {

// Plays both the discovery and the transport, so one object sees the service name at the lookup
// and the endpoint at the post, each in call order.
class Recorder : public micro::Transport, public micro::Discovery {
 public:
  std::vector<std::string> services, endpoints;
  kelmoadmin::Result<std::shared_ptr<const std::vector<micro::Node>>> Lookup(const std::string& s) override {
    services.push_back(s);
    return std::make_shared<const std::vector<micro::Node>>(1, micro::Node{"n", "127.0.0.1:1", {}});
  }
  micro::WireReply Post(const micro::WireRequest& r) override {
    for (const auto& [k, v] : r.headers) {
      // Taken from the header, so the test checks what is really sent.
      if (k == "Micro-Endpoint") endpoints.push_back(v);
    }
    micro::WireReply rep;
    rep.delivered = true;
    rep.status = 200;
    return rep;  // an empty body is a valid message of any type
  }
};

TEST(RpcServices, NamesAndEndpoints) {
  auto rec = std::make_shared<Recorder>();
  // The same object is passed for both roles.
  auto client = std::make_shared<micro::RpcClient>(micro::ClientOptions{}, rec, rec);

  auto cluster = kelmoadmin::api::cluster::NewClusterMcuService("", client);
  EXPECT_TRUE(cluster->ForceOfflineMcu({}, proto::SiteRequest()).ok());
  EXPECT_TRUE(cluster->SwitchMedia({}, proto::MediaRequest()).ok());

  // Sets the global client that the next lines use; the service name is built from the prefix,
  // giving "nimbo.kelmo.srv.config".
  kelmoadmin::api::config::InitConfigServiceClient("nimbo.kelmo", client);
  ASSERT_TRUE(kelmoadmin::api::config::configServiceClient);
  EXPECT_TRUE(kelmoadmin::api::config::configServiceClient->Login({}, UserRequest()).ok());
  auto config = kelmoadmin::api::config::NewConfigService("", client);
  auto read = config->Read({}, QueryConfigRequest());
  EXPECT_TRUE(read.ok());

  // Four calls, four lookups: each succeeds at the first attempt, so no repeat adds an entry.
  EXPECT_EQ(rec->services, (std::vector<std::string>{"proto", "proto", "nimbo.kelmo.srv.config", "config"}));
  EXPECT_EQ(rec->endpoints, (std::vector<std::string>{"ClusterMcuService.ForceOfflineMcu",
                                                      "ClusterMcuService.SwitchMedia", "Config.Login", "Config.Read"}));

  // The stream is never opened: Watch fails without touching the wire.
  auto watch = config->Watch({}, Request());
  EXPECT_FALSE(watch.ok());
  // Still the four posts from above.
  EXPECT_EQ(rec->endpoints.size(), 4u);
  // The global would otherwise keep the client, and the recorder with it, alive after this test
  // and visible to others in the same process.
  kelmoadmin::api::config::configServiceClient.reset();
}

}  // namespace
