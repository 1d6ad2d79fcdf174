// Live user counts read from the hashes other services keep, whatever they put there.
#include "internal/controller/handler/user_count.h"

#include <gtest/gtest.h>

#include <random>

#include "redislib/redislib.h"
#include "support/log_capture.h"
#include "support/redis_test_env.h"
#include "support/test_env.h"

namespace kelmoadmin::controller::handler {
namespace {

// Plants entries in two Redis hashes, calls the counting functions and checks both the sum and the
// log lines. Room and Site hand out fresh ids and remember those they wrote, and TearDown deletes
// just these fields, because the hashes are shared with others. Unusable data is expected to count
// as 0 rather than fail the caller, so the log is where the causes differ.
class UserCount : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::InitSharedRedis("alone");
    prefix_ = testsupport::UniqueName("room");
  }
  void TearDown() override {
    for (const auto& r : rooms_) EXPECT_TRUE(redislib::RedisHdel(kBoxRoomInfoMap, r).ok()) << r;
    for (const auto& s : sites_) EXPECT_TRUE(redislib::RedisHdel(kBoxSiteInfoMap, std::to_string(s)).ok()) << s;
  }
  // A room id of this test, with an entry when `entry` is given.
  std::string Room(const std::string& name, std::optional<std::string> entry) {
    std::string id = prefix_ + ":" + name;
    // No value means no field at all, while an empty string is stored as a field with empty text;
    // the tests need both.
    if (entry) {
      EXPECT_TRUE(redislib::RedisHset(kBoxRoomInfoMap, id, *entry).ok());
      rooms_.push_back(id);
    }
    return id;
  }
  // A site id nobody else uses, with an entry when `entry` is given.
  int64_t Site(std::optional<std::string> entry) {
    static std::mt19937_64 rng(std::random_device{}());
    // Dropping two bits keeps the value below 2^62, so the cast cannot give a negative id.
    int64_t id = static_cast<int64_t>(rng() >> 2);
    if (entry) {
      EXPECT_TRUE(redislib::RedisHset(kBoxSiteInfoMap, std::to_string(id), *entry).ok());
      sites_.push_back(id);
    }
    return id;
  }
  std::string prefix_;
  std::vector<std::string> rooms_;
  std::vector<int64_t> sites_;
};

TEST_F(UserCount, SiteCountAddsTheWholePartOfEachRoomsNumericCount) {
  std::vector<std::string> rooms = {
      Room("three", R"({"userCount":3,"name":"a"})"),
      Room("four", R"({"userCount":4.9})"),
      Room("none", R"({"other":8})"),  // no count: adds nothing, not the previous room's
      Room("absent", std::nullopt),
      Room("empty", ""),
      Room("text", R"({"userCount":"5"})"),
      Room("huge", R"({"userCount":1e300})"),
      Room("broken", "not json"),
      Room("array", "[1]"),
  };
  testsupport::LogCapture log;
  // 3 from "three" and 4 from 4.9 make 7; the other seven rooms add 0, among them 1e300, which no
  // int64_t can hold.
  EXPECT_EQ(SumRoomUserCounts(rooms), 7);
  EXPECT_EQ(log.LinesWith("[error  ] error RedisHget('box_room_info_map', v.RoomID").size(), 2u) << log.Text();
  EXPECT_EQ(log.LinesWith("[debug  ] box_room_info_map:{\"userCount\":3,\"name\":\"a\"}").size(), 1u);
}

TEST_F(UserCount, SiteCountTakesTheRoomsOfTheSite) {
  std::string a = Room("a", R"({"userCount":2})");
  std::string b = Room("b", R"({"userCount":5})");
  // Starts at 0 so that 17 afterwards proves the site id reached the lister.
  int64_t asked = 0;
  auto lister = [&](int64_t site) -> std::optional<std::vector<std::string>> {
    asked = site;
    return std::vector<std::string>{a, b};
  };
  EXPECT_EQ(GetSiteUserNum(17, lister), 7);
  EXPECT_EQ(asked, 17);
  // No list and, on the next line, an empty list both give 0; std::in_place is what makes the
  // second optional hold a vector.
  EXPECT_EQ(GetSiteUserNum(17, [](int64_t) { return std::optional<std::vector<std::string>>(); }), 0);
  EXPECT_EQ(GetSiteUserNum(17, [](int64_t) { return std::optional<std::vector<std::string>>(std::in_place); }), 0);
}

// A site's entry maps box names to texts that are JSON themselves, so there are two levels to
// parse: 12.7 for B1 becomes 12. The further cases break one step each, from the missing entry to
// a count of the wrong type.
TEST_F(UserCount, BoxCountAndEachWayItCanBeMissing) {
  struct Case {
    const char* name;
    std::optional<std::string> entry;
    int64_t want;
    const char* line;  // the one error line, if any
  } cases[] = {
      {"count", R"({"B1":"{\"user_number\":12.7}","B2":"{\"user_number\":1}"})", 12, nullptr},
      {"no entry", std::nullopt, 0, "error unmarsha1 box_site_map:"},
      {"not json", "{", 0, "error unmarsha1 box_site_map:"},
      {"no such box", R"({"B2":"{\"user_number\":1}"})", 0, "error assert box_user_num:<nil> B1"},
      {"object, not text", R"({"B1":{"user_number":3}})", 0, "error assert box_user_num:map[string]interface {} B1"},
      {"text, not json", R"({"B1":"oops"})", 0, "error unmarsha1 boxInfo:"},
      {"count as text", R"({"B1":"{\"user_number\":\"3\"}"})", 0, "error assert type user_number:"},
      {"no count", R"({"B1":"{}"})", 0, "error assert type user_number:"},
  };
  for (const auto& c : cases) {
    int64_t site = Site(c.entry);
    testsupport::LogCapture log;
    EXPECT_EQ(GetBoxUserNum(site, "B1"), c.want) << c.name;
    auto errors = log.LinesWith("[error  ]");
    if (c.line == nullptr) {
      EXPECT_TRUE(errors.empty()) << c.name << ": " << log.Text();
    } else {
      // Must stop the test on a mismatch, since errors[0] is read next.
      ASSERT_EQ(errors.size(), 1u) << c.name << ": " << log.Text();
      EXPECT_NE(errors[0].find(c.line), std::string::npos) << c.name << ": " << errors[0];
    }
  }
}

}  // namespace
}  // namespace kelmoadmin::controller::handler
