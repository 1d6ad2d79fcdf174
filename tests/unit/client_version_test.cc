// Client versions compare by their numbers, part by part.
#include <gtest/gtest.h>

#include "internal/controller/handler/kelmoapi/company.h"

namespace kelmoadmin::controller::handler::kelmoapi {
namespace {

// A text without a v makes the answer false on either side, so false does not mean older or equal:
// v9.0.0 is not newer than 1.0.0. Missing parts count as zero, which leaves neither of v2.1 and
// v2.1.0 newer.
TEST(ClientVersion, NewerComparesNumbersPartByPart) {
  const struct {
    const char* a;
    const char* b;
    bool newer;
  } rows[] = {
      {"v2.10.0", "v2.9.9", true}, {"v2.9.9", "v2.10.0", false}, {"v2.1", "v2.1.0", false},
      {"v2.1.0", "v2.1", false},   {"v3.0.0", "v2.99.99", true}, {"v1.2.3", "v1.2.3", false},
      {"v1.x.5", "v1.0.4", true},  {"v1.0.1", "v1", true},       {"v2v9", "v1.9", true},
      {"xv2.0", "v1.9", true},     {"v", "v0.0.0", false},       {"v0.0.1", "v", true},
      {"2.1.7", "v1.0.0", false},  {"v9.0.0", "1.0.0", false},   {"v1.2.3.4", "v1.0.0", false},
  };
  for (const auto& r : rows) EXPECT_EQ(versionBiggerThan(r.a, r.b), r.newer) << r.a << " vs " << r.b;
}

TEST(ClientVersion, UnreadableTexts) {
  EXPECT_FALSE(ReadClientVersion("2.1.7").has_value());
  EXPECT_FALSE(ReadClientVersion("").has_value());
  EXPECT_FALSE(ReadClientVersion("v1.2.3.4").has_value());
  EXPECT_EQ(ReadClientVersion("v1.x").value(), (std::array<std::int64_t, 3>{1, 0, 0}));
  // Reading starts at the v and stops at the next one, so the word in front and the v7 behind add
  // nothing.
  EXPECT_EQ(ReadClientVersion("release v4.5.6v7").value(), (std::array<std::int64_t, 3>{4, 5, 6}));
}

}  // namespace
}  // namespace kelmoadmin::controller::handler::kelmoapi
