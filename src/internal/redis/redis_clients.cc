/*
 * Turns the "redis" settings into connection parameters and connects through redislib. Init must
 * run before Redis commands are used, since it calls Load and then opens the client that Close
 * drops.
 */
#include "internal/redis/redis_clients.h"

#include "config/config.h"
#include "log/log.h"
#include "redislib/redislib.h"

namespace kelmoadmin::redis {

redisclients RedisClient;

void redisclients::Load(const std::optional<std::map<std::string, std::string>>& settings) {
  // Absent settings and absent keys both read as empty, so with neither ip nor port given the
  // address becomes ":".
  auto get = [&](const char* key) -> std::string {
    if (!settings) return {};
    auto it = settings->find(key);
    return it == settings->end() ? std::string() : it->second;
  };
  types = get("type");
  if (types.empty()) {
    host = get("ip") + ":" + get("port");
    types = "alone";
  } else {
    host = get("host");
    if (host.empty()) host = get("ip") + ":" + get("port");
  }
  password = get("password");
}

Status redisclients::Init() {
  Load(config::Conf.Redis);
  log::Release("redis init, type:%s, host:%s", types, host);
  Status st = redislib::InitRedis(types, password, host);
  if (!st.ok()) {
    log::Error("redis init failed, err:%s", st);
    return st;
  }
  return Status::Ok();
}

void redisclients::Close() { redislib::CloseRedis(); }

}  // namespace kelmoadmin::redis
