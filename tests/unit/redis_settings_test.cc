/*
 * Loads a fresh redisclients from each settings map, or from none, and compares the mode, address
 * and password it ends up with.
 */
#include <gtest/gtest.h>

#include "internal/redis/redis_clients.h"

namespace kelmoadmin::redis {
namespace {

using Settings = std::optional<std::map<std::string, std::string>>;

// Without a type the address is ip:port even when host is set; with one, a non-empty host wins and
// an empty one falls back to ip:port, here x:7. With no map both halves are empty, which leaves
// the bare colon.
TEST(RedisSettings, ModeAndAddressFollowTheSettingsTable) {
  struct Case {
    const char* name;
    Settings settings;
    std::string types, host, password;
  } cases[] = {
      {"no map", std::nullopt, "alone", ":", ""},
      {"empty type ignores host", Settings({{"host", "h:1"}, {"ip", "10.0.0.1"}, {"port", "6379"}}), "alone",
       "10.0.0.1:6379", ""},
      {"alone with host", Settings({{"type", "alone"}, {"host", "h:1"}, {"ip", "x"}, {"port", "2"}}), "alone", "h:1",
       ""},
      {"set type, empty host", Settings({{"type", "cluster"}, {"host", ""}, {"ip", "x"}, {"port", "7"}}), "cluster",
       "x:7", ""},
      {"list kept as written", Settings({{"type", "sentinel"}, {"host", "a:1, b:2"}, {"password", "pw"}}), "sentinel",
       "a:1, b:2", "pw"},
      {"case kept", Settings({{"type", "Cluster"}, {"host", "h:1"}}), "Cluster", "h:1", ""},
  };
  for (const auto& c : cases) {
    // A new object per case keeps one Load from colouring the next.
    redisclients r;
    r.Load(c.settings);
    EXPECT_EQ(r.types, c.types) << c.name;
    EXPECT_EQ(r.host, c.host) << c.name;
    EXPECT_EQ(r.password, c.password) << c.name;
  }
}

}  // namespace
}  // namespace kelmoadmin::redis
