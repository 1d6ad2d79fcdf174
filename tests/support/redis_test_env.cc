#include "redis_test_env.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>

#include "redislib/redislib.h"

namespace kelmoadmin::testsupport {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') {
    ADD_FAILURE() << name << " is not set: start the test servers (scripts/servers.sh) first";
    return {};
  }
  return v;
}

}  // namespace

std::string RedisAloneAddr() { return Env("KELMO_REDIS_HOST") + ":" + Env("KELMO_REDIS_PORT"); }
std::string SentinelAddrList() { return Env("KELMO_SENTINEL_ADDRS"); }
std::string ClusterAddrList() { return Env("KELMO_CLUSTER_ADDRS"); }

std::string RedisKeyPrefix(const std::string& tag) {
  static std::atomic<int> seq{0};
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string test = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "none";
  auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return "t:" + tag + ":" + test + ":" + std::to_string(getpid()) + ":" + std::to_string(now) + ":" +
         std::to_string(++seq);
}

void InitSharedRedis(const std::string& mode, const std::string& password) {
  std::string addrs = mode == "alone" ? RedisAloneAddr() : mode == "sentinel" ? SentinelAddrList() : ClusterAddrList();
  Status st = redislib::InitRedis(mode, password, addrs);
  ASSERT_TRUE(st.ok()) << mode << ": " << st.message();
}

}  // namespace kelmoadmin::testsupport
