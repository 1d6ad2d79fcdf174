// Media-player jobs and their play records, on MariaDB.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dao_db.h"
#include "internal/dao/media_dao.h"

namespace kelmoadmin::dao {
namespace {

using model::RtcMediaPlayRecord;
using model::RtcMediaRecord;
using testing::DaoSuite;

// Checks which rows the media DAO's lookups return and what its updates change, with both tables
// cleared before each test. The first test fills the job table through Job and compares lookups as
// sorted play ids; the second does the same work on play records, which several URLs can share
// under one play id. Several later checks depend on rows and updates made earlier in the same
// test, so the order of steps matters.
class MediaDaoTest : public DaoSuite {
 protected:
  void SetUp() override { Clear({"rtc_media_record", "rtc_media_play_record"}); }
  static void Job(const std::string& playId, const std::string& room, const std::string& name, int64_t status) {
    RtcMediaRecord m;
    m.ExporterID = playId;
    m.RoomID = room;
    m.Name = name;
    m.Status = status;
    m.UserID = "u";
    m.Created = 11;
    m.Updated = 12;
    // A fatal assertion in a helper leaves only the helper, so after a failed insert the test is
    // marked failed but carries on.
    ASSERT_TRUE(MediaDao().InsertMediaRecord(m).ok());
  }
  // A failed result is recorded as a test failure and turned into an empty list, so a check for
  // emptiness cannot pass on an error unnoticed. Sorting makes the comparisons independent of row
  // order.
  static std::vector<std::string> PlayIds(const Result<std::vector<RtcMediaRecord>>& r) {
    EXPECT_TRUE(r.ok()) << r.error();
    std::vector<std::string> out;
    if (r.ok()) {
      for (const auto& m : r.value()) out.push_back(m.ExporterID);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(MediaDaoTest, JobsByStatusRoomAndPlayId) {
  // Gives p0 to p6 in room r, each with the status of its number; even ones are named n0 and odd
  // ones n1, hence p1, p3 and p5 for n1 below.
  for (int64_t status = 0; status <= 6; ++status)
    Job("p" + std::to_string(status), "r", "n" + std::to_string(status % 2), status);
  Job("q", "s", "n0", 0);
  EXPECT_FALSE(MediaDao().InsertMediaRecord(RtcMediaRecord{0, "q", "", "s", "u", "x", 0, "", 0, 0}).ok())
      << "a play id is unique";

  MediaDao dao;
  // Statuses 0 and 2 count here, and the next list adds 1 and 6; jobs with status 3, 4 or 5 are in
  // neither.
  EXPECT_EQ(PlayIds(dao.GetNotPlayMediaRecord()), (std::vector<std::string>{"p0", "p2", "q"}));
  EXPECT_EQ(PlayIds(dao.GetPlayMediaRecord()), (std::vector<std::string>{"p0", "p1", "p2", "p6", "q"}));
  // An empty play id or name means no filter on that column.
  EXPECT_EQ(PlayIds(dao.GetMediaRecordByRoomId("r", "", "")).size(), 7u);
  EXPECT_EQ(PlayIds(dao.GetMediaRecordByRoomId("r", "", "n1")), (std::vector<std::string>{"p1", "p3", "p5"}));
  EXPECT_EQ(PlayIds(dao.GetMediaRecordByRoomId("r", "p3", "n1")), (std::vector<std::string>{"p3"}));
  // Job q exists but in room s, so the room condition holds even when a play id is given.
  EXPECT_TRUE(PlayIds(dao.GetMediaRecordByRoomId("r", "q", "")).empty());

  // The job read as play records: the shared columns only.
  auto shaped = dao.GetMediaRecordByPlayId("q");
  ASSERT_TRUE(shaped.ok()) << shaped.error();
  ASSERT_EQ(shaped->size(), 1u);
  EXPECT_NE(shaped->front().ID, 0);
  EXPECT_EQ(shaped->front().ExporterID, "q");
  EXPECT_EQ(shaped->front().RoomID, "s");
  EXPECT_EQ(shaped->front().Created, 11);
  EXPECT_EQ(shaped->front().Updated, 12);
  EXPECT_EQ(shaped->front().URL, "");
  EXPECT_EQ(shaped->front().PlayCount, 0);

  // The row must survive the update and merely leave the list of statuses 0 and 2.
  ASSERT_TRUE(dao.UpdateMediaRecordStatus("p0", 7).ok());
  EXPECT_EQ(PlayIds(dao.GetMediaRecordByRoomId("r", "p0", "")).size(), 1u);
  EXPECT_EQ(PlayIds(dao.GetNotPlayMediaRecord()), (std::vector<std::string>{"p2", "q"}))
      << "status 3 whatever is passed";
}

TEST_F(MediaDaoTest, PlayRecords) {
  MediaDao dao;
  for (const char* url : {"http://a/1.mp4", "http://a/2.mp4"}) {
    RtcMediaPlayRecord p;
    p.ExporterID = "p";
    p.RoomID = "r";
    p.URL = url;
    p.PlayCount = 1;
    ASSERT_TRUE(dao.InsertMediaPlayRecord(p).ok());
  }
  auto one = dao.GetMediaPlayRecord("p", "r", "http://a/1.mp4");
  ASSERT_TRUE(one.ok()) << one.error();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_TRUE(dao.GetMediaPlayRecord("p", "other", "http://a/1.mp4")->empty());
  EXPECT_EQ(dao.GetMediaPlayRecordByPlayId("p", "")->size(), 2u);
  EXPECT_EQ(dao.GetMediaPlayRecordByPlayId("p", "http://a/2.mp4")->size(), 1u);

  // The copy still carries a count of 1, yet 2 is expected afterwards: the update adds one to the
  // stored count.
  RtcMediaPlayRecord copy = one->front();
  copy.URL = "changed";
  ASSERT_TRUE(dao.UpdateMediaPlayRecord(copy).ok());
  auto after = dao.GetMediaPlayRecord("p", "r", "http://a/1.mp4");
  ASSERT_EQ(after->size(), 1u) << "only the count changes";
  EXPECT_EQ(after->front().PlayCount, 2);

  struct Case {
    const char* info;
    const char* stored;
  };
  for (const Case& c : std::vector<Case>{
           {"", R"("")"}, {R"({"loop":1})", R"("{\"loop\":1}")"}, {"<a&b>", R"("\u003ca\u0026b\u003e")"}}) {
    ASSERT_TRUE(dao.UpdateMediaOptions(c.info, "p", "http://a/2.mp4").ok());
    EXPECT_EQ(dao.GetMediaPlayRecordByPlayId("p", "http://a/2.mp4")->front().Options, c.stored) << c.info;
  }
  // The other URL under the same play id keeps its empty options.
  EXPECT_EQ(dao.GetMediaPlayRecordByPlayId("p", "http://a/1.mp4")->front().Options, "");
}

}  // namespace
}  // namespace kelmoadmin::dao
