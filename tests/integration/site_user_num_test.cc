// The live user count of a site: its rooms from the database, their counts
// from the hash other services keep in Redis.
#include <gtest/gtest.h>

#include <string>

#include "dao_db.h"
#include "internal/controller/handler/user_count.h"
#include "internal/dao/room_dao.h"
#include "redislib/redislib.h"
#include "support/redis_test_env.h"
#include "support/test_env.h"

namespace kelmoadmin::dao {
namespace {

class SiteUserNum : public testing::DaoSuite {
 protected:
  void SetUp() override {
    Clear({"rtc_room"});
    testsupport::InitSharedRedis("alone");
    prefix_ = testsupport::UniqueName("site-room");
  }
  void TearDown() override {
    for (const auto& r : rooms_) EXPECT_TRUE(redislib::RedisHdel(controller::handler::kBoxRoomInfoMap, r).ok()) << r;
  }
  // A room of `site`, with a live entry when `entry` is not empty.
  void Room(const std::string& name, int64_t site, const std::string& entry) {
    model::RtcRoom r;
    r.RoomID = prefix_ + name;
    r.RoomExtendID = r.RoomID;
    r.SiteID = site;
    ASSERT_TRUE(RoomDao().CreateRoom(r).ok());
    if (entry.empty()) return;
    ASSERT_TRUE(redislib::RedisHset(controller::handler::kBoxRoomInfoMap, r.RoomID, entry).ok());
    rooms_.push_back(r.RoomID);
  }
  std::string prefix_;
  std::vector<std::string> rooms_;
};

TEST_F(SiteUserNum, SumsTheRoomsOfThatSiteOnly) {
  Room("a", 7, R"({"userCount":3})");
  Room("b", 7, R"({"userCount":4.9})");
  Room("c", 7, R"({"other":1})");
  Room("d", 7, "");
  Room("e", 8, R"({"userCount":100})");
  EXPECT_EQ(controller::handler::GetSiteUserNum(7), 7);
  EXPECT_EQ(controller::handler::GetSiteUserNum(9), 0);
}

}  // namespace
}  // namespace kelmoadmin::dao
