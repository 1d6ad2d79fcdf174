// The Redis settings of the service and the start-up step that connects.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "common/status.h"

namespace kelmoadmin::redis {

struct redisclients {
  int db = 0;  // kept for the record; the service always uses database 0
  std::string password;
  std::string host;
  std::string types;

  // Fills the fields from the "redis" settings map (none: every key empty).
  // An empty "type" means "alone" at ip:port; otherwise "host", or ip:port
  // when "host" is empty.
  void Load(const std::optional<std::map<std::string, std::string>>& settings);

  // Reads the "redis" settings of the configuration and connects. Logs the
  // mode and the address (never the password); on failure logs
  // "redis init failed, err:..." and returns the error.
  Status Init();
  // Drops the client at the stop: its pooled connections close, and every
  // later command fails as before Init.
  void Close();
};

// The one Redis client of the service, set up once at start.
extern redisclients RedisClient;

}  // namespace kelmoadmin::redis
