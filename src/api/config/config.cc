/*
 * Stores the process-wide configuration client; even an empty namespace yields ".srv.config", so
 * the factory's default name never applies.
 */
#include "api/config/config.h"

namespace kelmoadmin::api::config {

std::shared_ptr<ConfigService> configServiceClient;

void InitConfigServiceClient(const std::string& service_namespace, std::shared_ptr<platform::micro::RpcClient> client) {
  configServiceClient = NewConfigService(service_namespace + ".srv.config", std::move(client));
}

}  // namespace kelmoadmin::api::config
