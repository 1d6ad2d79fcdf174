// Device invitations on MariaDB: lookups, updates and the paged search.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dao_db.h"
#include "internal/dao/invite_dao.h"

namespace kelmoadmin::dao {
namespace {

using Invite = InviteDao::Invite;
using testing::DaoSuite;
using testing::LogCapture;
using testing::RecordingHandle;

// The tests write invitations through the DAO into a table emptied before each of them, then read
// them back by address, user, call id or search filters and compare the call ids in order. Updates
// are checked by reading the row again. The failure test stands apart from the fixture: it puts a
// recording handle in place of the database and looks at what is logged.
class InviteDaoTest : public DaoSuite {
 protected:
  void SetUp() override { Clear({"rtc_invite_record"}); }
  static void Add(const std::string& call, const std::string& room, const std::string& user, const std::string& name,
                  const std::string& addr, int64_t type, int64_t status, int64_t invite, int64_t stop) {
    // A failed ASSERT leaves only this helper, not the test that called it, so the test goes on
    // with a row missing.
    Invite i;
    i.CallID = call;
    i.RoomID = room;
    i.UserID = user;
    i.UserName = name;
    i.InviteAddr = addr;
    i.InviteType = type;
    i.Status = status;
    i.InviteTime = invite;
    i.StopTime = stop;
    ASSERT_TRUE(InviteDao().AddNewInviteRecord(i).ok()) << call;
  }
  // Keeps the order of the rows, so a comparison with the result checks the sorting as well as the
  // selection.
  static std::vector<std::string> Calls(const std::vector<Invite>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.CallID);
    return out;
  }
};

TEST_F(InviteDaoTest, LookupsAndUpdate) {
  // All three rows share user and address, so only status and room can tell them apart: in room r
  // the lookup by address must pass over c2, which has ended, and return c1 alone.
  Add("c1", "r", "u1", "Cam", "sip:1@h", 2, 1, 10, 0);
  Add("c2", "r", "u1", "Cam", "sip:1@h", 2, 3, 20, 30);  // ended
  Add("c3", "s", "u1", "Cam", "sip:1@h", 2, 1, 30, 0);   // another room
  InviteDao dao;
  EXPECT_EQ(Calls(dao.GetInviteRecordWithUri("sip:1@h", "r").value()), (std::vector<std::string>{"c1"}));
  EXPECT_EQ(Calls(dao.GetInviteRecordWithUserId("u1", "s").value()), (std::vector<std::string>{"c3"}));
  EXPECT_EQ(dao.GetInviteRecordWithCallId("c2")->Status, 3);
  // A call id without a row is a successful result holding an empty record, so callers tell it by
  // ID 0 and not by an error.
  EXPECT_EQ(dao.GetInviteRecordWithCallId("nope")->ID, 0);
  EXPECT_FALSE(dao.AddNewInviteRecord(dao.GetInviteRecordWithCallId("c1").value()).ok()) << "a call id is unique";

  // The update starts from the stored row and changes four fields. Status, stop time and
  // description must reach the table, while the user name must stay Cam.
  Invite end = dao.GetInviteRecordWithCallId("c1").value();
  end.Status = 4;
  end.StopTime = 99;
  end.Description = "hung up";
  end.UserName = "not written";
  ASSERT_TRUE(dao.UpdateInviteRecord(end).ok());
  Invite got = dao.GetInviteRecordWithCallId("c1").value();
  EXPECT_EQ(got.Status, 4);
  EXPECT_EQ(got.StopTime, 99);
  EXPECT_EQ(got.Description, "hung up");
  EXPECT_EQ(got.UserName, "Cam");
  // Call c1 exists in room r and room s exists with call c3, but no row has both c1 and s. The
  // update must match on the pair, so c1 keeps status 4 and does not take 9.
  end.RoomID = "s";
  end.Status = 9;
  ASSERT_TRUE(dao.UpdateInviteRecord(end).ok()) << "no row of that call in that room: no change, no error";
  EXPECT_EQ(dao.GetInviteRecordWithCallId("c1")->Status, 4);
}

TEST_F(InviteDaoTest, PagedSearch) {
  Add("a", "room-12", "u", "alice", "sip:alice@h", 2, 3, 100, 150);
  Add("b", "room-34", "u", "bob", "rtsp://cam", 1, 3, 200, 260);
  Add("c", "room-12", "u", "alicia", "sip:alicia@h", 2, 1, 300, 0);  // active: no stop time yet
  Add("d", "room-56", "u", "dan", "sip:dan@h", 3, 3, 400, 400);      // stopped at once
  struct Case {
    const char* name;
    const char* user;
    const char* from;
    const char* to;
    const char* addr;
    const char* type;
    const char* room;
    std::vector<std::string> want;  // newest first
  };
  // Filters arrive as text, and both the empty string and "0" switch off the time bounds and the
  // type. With an upper bound of 1000, c drops out because its stop time is 0, and d because its
  // stop time 400 is not later than its invitation at 400; b (200 to 260) and a (100 to 150)
  // remain.
  const std::vector<Case> cases = {
      {"no filter", "", "0", "0", "", "0", "", {"d", "c", "b", "a"}},
      {"user name contains", "ali", "", "", "", "", "", {"c", "a"}},
      {"invited from", "", "200", "", "", "", "", {"d", "c", "b"}},
      {"stopped by, and after the invitation", "", "", "1000", "", "", "", {"b", "a"}},
      {"address contains", "", "", "", "sip:", "", "", {"d", "c", "a"}},
      {"type", "", "", "", "", "2", "", {"c", "a"}},
      {"room contains", "", "", "", "", "", "12", {"c", "a"}},
  };
  for (const Case& c : cases) {
    // A page of 10 holds all four rows, so the list and the total must have the same size in each
    // case.
    auto r = InviteDao().GetInviteRecords(c.user, c.from, c.to, c.addr, c.type, c.room, 10, 1);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    EXPECT_EQ(Calls(r->list), c.want) << c.name;
    EXPECT_EQ(r->total, static_cast<int64_t>(c.want.size())) << c.name;
  }
}

TEST_F(InviteDaoTest, PagesOfFifteen) {
  // Invitation times rise with the number in the call id, so newest first runs from call40 down to
  // call1. Page 2 of 15 skips call40 to call26, begins at call25 and ends at call11, while the
  // total still counts all 40.
  for (int i = 1; i <= 40; ++i) Add("call" + std::to_string(i), "r", "u", "n", "sip:x", 2, 3, i, i + 1);
  auto second = InviteDao().GetInviteRecords("", "", "", "", "", "", 15, 2);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second->total, 40);
  ASSERT_EQ(second->list.size(), 15u);
  EXPECT_EQ(second->list.front().CallID, "call25");  // row 16 of the newest-first order
  EXPECT_EQ(second->list.back().CallID, "call11");   // row 30
  // Page 3 is asked for on purpose: with page size 0 the page number must not skip anything.
  auto all = InviteDao().GetInviteRecords("", "", "", "", "", "", 0, 3);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->list.size(), 40u) << "page size 0: every row";
}

TEST(InviteDaoFailures, TheErrorGoesIntoItsText) {
  RecordingHandle h(platform::orm::Dialect::Mysql());
  LogCapture log;
  // Set once, this failure has to meet both lookups below.
  h.Fail("gone");
  EXPECT_FALSE(InviteDao().GetInviteRecordWithUri("a", "r").ok());
  EXPECT_FALSE(InviteDao().GetInviteRecords("", "", "", "", "", "", 1, 1).ok());
  // The lookup by address logs under the shorter name GetInviteRecord, without the suffix of its
  // method, so a search of the logs has to use that name.
  EXPECT_NE(log.Text().find("error GetInviteRecord:gone"), std::string::npos) << log.Text();
  EXPECT_NE(log.Text().find("error GetInviteRecords:gone"), std::string::npos) << log.Text();
}

}  // namespace
}  // namespace kelmoadmin::dao
