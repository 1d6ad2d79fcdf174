// The start-up step: settings from the configuration, the lines it logs.
#include <gtest/gtest.h>

#include "config/config.h"
#include "internal/redis/redis_clients.h"
#include "internal/redis/session_store.h"
#include "redislib/redislib.h"
#include "support/config_override.h"
#include "support/log_capture.h"
#include "support/redis_procs.h"
#include "support/redis_test_env.h"
#include "support/test_env.h"

namespace kelmoadmin::redis {
namespace {

// Runs RedisClient.Init on settings placed in the configuration and checks both its result and the
// lines it logs. Each test fills conf->Redis before it calls Init, because the settings are taken
// from there. The tests cover a start that connects, a start that fails, and a mode that starts
// without a usable client.
TEST(RedisStartUp, ConnectsWithTheConfiguredSettings) {
  std::string addr = testsupport::RedisAddr();
  auto colon = addr.rfind(':');
  testsupport::ConfigOverride conf;
  // No type is given, yet the client comes up as "alone". The address is joined from ip and port,
  // and host is passed over while those two are set.
  conf->Redis = std::map<std::string, std::string>{
      {"ip", addr.substr(0, colon)}, {"port", addr.substr(colon + 1)}, {"host", "ignored:1"}};
  testsupport::LogCapture log;
  ASSERT_TRUE(RedisClient.Init().ok());
  EXPECT_EQ(RedisClient.types, "alone");
  EXPECT_EQ(log.LinesWith("[release] redis init, type:alone, host:" + addr).size(), 1u) << log.Text();
  EXPECT_TRUE(redislib::RedisSet(testsupport::UniqueName("start"), {"x"}).ok());
}

TEST(RedisStartUp, AFailureIsLoggedWithoutThePassword) {
  std::string dead = "127.0.0.1:" + std::to_string(testsupport::FreePort());
  testsupport::ConfigOverride conf;
  conf->Redis = std::map<std::string, std::string>{{"type", "alone"}, {"host", dead}, {"password", "p4ssw0rd-xyz"}};
  testsupport::LogCapture log;
  Status st = RedisClient.Init();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(log.LinesWith("[error  ] redis init failed, err:" + st.message()).size(), 1u) << log.Text();
  EXPECT_EQ(log.Text().find("p4ssw0rd-xyz"), std::string::npos);
}

TEST(RedisStartUp, AnUnknownModeStartsAndNoTokenIsLive) {
  testsupport::ConfigOverride conf;
  conf->Redis = std::map<std::string, std::string>{{"type", "Cluster"}, {"host", "127.0.0.1:1"}};
  ASSERT_TRUE(RedisClient.Init().ok());
  // Capturing starts after Init, so the count of one below covers only what ValidToken logs.
  testsupport::LogCapture log;
  EXPECT_FALSE(ValidToken("some-token"));
  EXPECT_EQ(log.LinesWith("[error  ] error get key(token):redisClient Not initialized").size(), 1u) << log.Text();
}

}  // namespace
}  // namespace kelmoadmin::redis
