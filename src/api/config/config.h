// The configuration-service client of the process.
#pragma once

#include <memory>
#include <string>

#include "api/config/config_service.h"

namespace kelmoadmin::api::config {

// Written once by start-up; nothing else reads it.
extern std::shared_ptr<ConfigService> configServiceClient;

// Start-up: the client for namespace + ".srv.config" over the given RPC client.
void InitConfigServiceClient(const std::string& service_namespace, std::shared_ptr<platform::micro::RpcClient> client);

}  // namespace kelmoadmin::api::config
