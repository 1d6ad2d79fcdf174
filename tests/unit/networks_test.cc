// CIDR lists of the platform's own networks.
#include "common/networks.h"

#include <gtest/gtest.h>

namespace kelmoadmin::common {
namespace {

TEST(NetworkList, Membership) {
  std::vector<std::string> bad;
  // The first six entries are accepted. The other eight land in `bad`: one has no prefix length,
  // and the rest have a bad address, a prefix out of range or trailing text.
  const NetworkList nets = NetworkList::Parse(
      {"127.0.0.0/8", "10.0.0.0/8", "172.16.0.0/12", "192.168.1.77/24", "fc00::/7", "::1/128", "10.0.0.0",
       "300.1.1.1/8", "10.0.0.0/33", "fe80::/129", "", "abc/8", "10.0.0.0/-1", "10.0.0.0/8x"},
      &bad);
  EXPECT_EQ(nets.size(), 6u);
  EXPECT_EQ(bad.size(), 8u);

  struct Case {
    const char* ip;
    bool in;
  };
  const Case cases[] = {
      {"127.0.0.1", true},
      {"10.255.255.255", true},
      {"11.0.0.1", false},
      {"172.31.0.1", true},
      {"172.32.0.1", false},
      {"192.168.1.5", true},  // host bits of the entry ignored
      {"192.168.2.5", false},
      {"fd12::1", true},
      {"fe80::1", false},
      {"::1", true},
      {"::2", false},
      {"[::1]", true},
      {"fe80::1%eth0", false},
      {"::ffff:10.1.2.3", true},
      {"::ffff:8.8.8.8", false},
      {"8.8.8.8", false},
      {"", false},
      {"localhost", false},
      {"10.1.2.3:80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(nets.Contains(c.ip), c.in) << c.ip;

  EXPECT_FALSE(NetworkList().Contains("127.0.0.1"));
  EXPECT_TRUE(NetworkList::Parse({"0.0.0.0/0"}).Contains("203.0.113.9"));
  // Even a prefix of length 0 matches only addresses of its own family.
  EXPECT_FALSE(NetworkList::Parse({"0.0.0.0/0"}).Contains("2001:db8::1"));
}

}  // namespace
}  // namespace kelmoadmin::common
