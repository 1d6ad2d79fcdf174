#include "redis_test_env.h"

#include <gtest/gtest.h>

#include "redislib/redislib.h"
#include "test_env.h"

namespace kelmoadmin::testsupport {
namespace {

std::string Join(const std::vector<std::string>& addrs) {
  std::string out;
  for (const auto& a : addrs) {
    if (!out.empty()) out += ',';
    out += a;
  }
  return out;
}

}  // namespace

std::string SentinelAddrList() {
  // The client always asks for "mymaster"; a group under another name would
  // make every sentinel test fail for the wrong reason.
  EXPECT_EQ(SentinelMaster(), "mymaster");
  return Join(SentinelAddrs());
}

std::string ClusterAddrList() { return Join(ClusterAddrs()); }

void InitSharedRedis(const std::string& mode, const std::string& password) {
  std::string addrs = mode == "alone" ? RedisAddr() : mode == "sentinel" ? SentinelAddrList() : ClusterAddrList();
  Status st = redislib::InitRedis(mode, password, addrs);
  ASSERT_TRUE(st.ok()) << mode << ": " << st.message();
}

}  // namespace kelmoadmin::testsupport
