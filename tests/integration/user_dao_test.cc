// Users, departments and chat groups of UserDao on a real MariaDB, with the
// two transactions rolled back by refusing triggers.
#include "internal/dao/user_dao.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "dao_db.h"
#include "platform/orm/clock.h"

namespace kelmoadmin::dao {
namespace {

using model::RtcDepart;
using model::RtcUser;
using testing::DaoSuite;
using testing::LogCapture;
using testing::Pluck;
using testing::RecordingHandle;

// Runs the DAO against emptied tables: rows are planted through the ORM, the DAO is called, and
// the effect is read back through its lookups or a row count. Triggers make one statement of a
// transaction fail, to show that the earlier ones are undone, and must be dropped before the call
// is repeated. The tests outside the fixture use a recording handle instead, which answers or
// fails statements in the order queued, so their scripts depend on the order in which the DAO
// sends them.
class UserDaoTest : public DaoSuite {
 protected:
  void SetUp() override { Clear({"rtc_user", "rtc_depart", "rtc_im_group", "rtc_room"}); }

  // Adds a user and returns its id.
  int64_t AddUser(const std::string& email, int64_t roles = 1, int64_t site = 1, int8_t status = 0,
                  const std::string& roomId = "", int64_t depart = 0) {
    RtcUser u;
    u.Email = email;
    u.Name = "name of " + email;
    u.Password = "digest-" + email;
    u.Salt = "salt";
    u.IsCompanyAdmin = roles;
    u.SiteID = site;
    u.Status = status;
    u.RoomID = roomId;
    u.DepartID = depart;
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value. The id returned below is the one Create puts into u.
    EXPECT_TRUE(Db().Create(u).ok());
    return u.ID;
  }
  // Mind the order of the trailing numbers: AddDepart("Sales", 5, root, 3, 2, 9) means priority 3,
  // height 2 and group 9. A parent of 0 makes a root department.
  int64_t AddDepart(const std::string& name, int64_t site, int64_t parent, int64_t priority = 0, int64_t height = 1,
                    int64_t group = 0) {
    RtcDepart d;
    d.Name = name;
    d.SiteID = site;
    d.ParentID = parent;
    d.Priority = priority;
    d.Height = height;
    d.GroupID = group;
    EXPECT_TRUE(Db().Create(d).ok());
    return d.ID;
  }

  UserDao dao;
};

TEST_F(UserDaoTest, UserLookups) {
  const int64_t active = AddUser("a@x.org", 1, 1, 0);
  const int64_t gone = AddUser("b@x.org", 1, 1, 1);

  EXPECT_EQ(dao.GetUserWithInfo("a@x.org", "digest-a@x.org")->ID, active);
  // No match is a success with a blank record, so callers have to test the ID for 0; ok() tells
  // them just that the query ran.
  Result<RtcUser> wrong = dao.GetUserWithInfo("a@x.org", "other");
  ASSERT_TRUE(wrong.ok());
  EXPECT_EQ(wrong->ID, 0);
  EXPECT_EQ(dao.GetUserWithInfo("b@x.org", "digest-b@x.org")->ID, gone) << "no condition on status";

  // GetUserById filters on status while GetUserWithId, two lines below, does not; the similar
  // names are not interchangeable.
  EXPECT_EQ(dao.GetUserById(std::to_string(gone))->ID, 0) << "only active users";
  EXPECT_EQ(dao.GetUserById(std::to_string(gone))->Name, "");
  EXPECT_EQ(dao.GetUserWithId(std::to_string(gone))->ID, gone);
  EXPECT_EQ(dao.GetUserByEmail("b@x.org")->ID, 0);
  // Site 1 has two users, and the one with status 1 is left out.
  EXPECT_EQ(dao.GetUserBySiteId(1)->size(), 1u);
}

TEST_F(UserDaoTest, EmailLookupLogsNoSecrets) {
  AddUser("c@x.org");
  LogCapture log;
  Result<RtcUser> u = dao.GetUserByEmail("c@x.org");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->Password, "digest-c@x.org") << "the caller still gets the whole record";
  const std::string text = log.Text();
  EXPECT_NE(text.find("user:{"), std::string::npos) << text;
  EXPECT_NE(text.find("c@x.org"), std::string::npos) << text;
  // Searching for the prefix alone would also find a digest that was cut short.
  EXPECT_EQ(text.find("digest-"), std::string::npos) << text;
  EXPECT_EQ(text.find("salt"), std::string::npos) << text;
}

TEST_F(UserDaoTest, AdministratorsAndFirstRun) {
  EXPECT_FALSE(dao.CheckInit());
  AddUser("plain@x.org", 2, 3);
  const int64_t conference = AddUser("conf@x.org", 16, 3);
  AddUser("gone@x.org", 31, 3, 1);
  AddUser("other@x.org", 31, 4, 1);

  ASSERT_TRUE(dao.GetAdminUserBySiteId(3).has_value());
  EXPECT_EQ(dao.GetAdminUserBySiteId(3)->ID, conference) << "highest role among the active users";
  EXPECT_FALSE(dao.GetAdminUserBySiteId(4).has_value()) << "no active user";

  // Of the four users one remains: role 2 is not enough, and both users with role 31 have status
  // 1.
  Result<std::vector<RtcUser>> admins = dao.GetAdminUser();
  ASSERT_TRUE(admins.ok());
  ASSERT_EQ(admins->size(), 1u);
  EXPECT_EQ(admins->front().ID, conference);
}

TEST_F(UserDaoTest, FirstRunCheckIgnoresStatus) {
  AddUser("x@x.org", 2);
  EXPECT_FALSE(dao.CheckInit());
  // The active user with role 2 did not count as an administrator, but this inactive one with role
  // 15 does, unlike in GetAdminUser, which skips status 1.
  AddUser("admin@x.org", 15, 1, /*status=*/1);
  EXPECT_TRUE(dao.CheckInit());
}

TEST_F(UserDaoTest, SearchIgnoresPaging) {
  for (int i = 0; i < 12; ++i)
    AddUser("ab" + std::to_string(i) + "@x.org", 1, 1 + i % 2, 0, "room" + std::to_string(i));
  AddUser("zz@x.org", 1, 1, 1, "room99");

  // Values match as partial text across both sites: "ab1" finds ab1, ab10 and ab11, and "room9"
  // finds room9 and room99, whose user has status 1. Empty text sets no condition, which gives all
  // 13 rows. Page 2 of 10 would hold 2 rows, yet 12 are expected.
  const struct {
    std::map<std::string, std::string> params;
    int64_t want;
  } cases[] = {
      {{{"email", "ab"}, {"pagesize", "10"}, {"currpage", "2"}}, 12},
      {{{"email", "ab1"}}, 3},
      {{{"room_id", "room9"}}, 2},
      {{{"email", "ab"}, {"room_id", "room1"}}, 3},
      {{{"email", ""}}, 13},
      {{}, 13},
      {{{"email", "nobody"}}, 0},
  };
  for (const auto& c : cases) {
    Result<Paged<RtcUser>> got = dao.GetUserWithConditions(c.params);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->total, c.want);
    EXPECT_EQ(static_cast<int64_t>(got->list.size()), c.want);
  }
}

TEST_F(UserDaoTest, UserWrites) {
  platform::orm::SetClockForTest(
      [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)); });
  RtcUser u;
  u.Email = "w@x.org";
  u.Name = "w";
  ASSERT_TRUE(dao.CreateUser(u).ok());
  // CreateUser reports just a status, so the new id has to be looked up; 0 would mean the row was
  // not found.
  const int64_t id = dao.GetUserByEmail("w@x.org")->ID;
  ASSERT_NE(id, 0);

  ASSERT_TRUE(dao.UpdateUser("p1", "n1", id).ok());
  EXPECT_EQ(dao.GetUserWithId(std::to_string(id))->Password, "p1");
  // The empty name is written, not skipped: it replaces "n1". Gender and id are passed as text,
  // and "1" comes back as the number 1.
  ASSERT_TRUE(dao.UpdateUserInfo("p2", "", "1", "", std::to_string(id)).ok());
  Result<RtcUser> info = dao.GetUserWithId(std::to_string(id));
  EXPECT_EQ(info->Name, "");
  EXPECT_EQ(info->Password, "p2");
  EXPECT_EQ(info->Gender, 1);

  // Name comes before password here, the reverse of UpdateUser and UpdateUserInfo; both are
  // strings, so a swap would compile.
  ASSERT_TRUE(dao.UpdateUserWithEmail("w@x.org", "n3", "p3").ok());
  Result<RtcUser> byMail = dao.GetUserWithId(std::to_string(id));
  EXPECT_EQ(byMail->Name, "n3");
  EXPECT_EQ(byMail->Password, "p3");
  EXPECT_EQ(byMail->Updated, 1700000000);
  // The fixed clock is global and SetUp above does not reset it, so it has to end here.
  platform::orm::SetClockForTest(nullptr);

  const int64_t second = AddUser("v@x.org", 1, 9);
  const int64_t third = AddUser("t@x.org", 1, 9);
  ASSERT_TRUE(dao.UpdateUsersDepartId({std::to_string(id), std::to_string(second)}, "42").ok());
  ASSERT_TRUE(dao.UpdateUsersDepartId({}, "43").ok());
  EXPECT_EQ(Count("rtc_user", "depart_id = 42"), 2);
  EXPECT_EQ(Count("rtc_user", "depart_id = 43"), 0) << "an empty list changes nothing";

  // Turns off both users of site 9 by status; the first user was created without that site and
  // stays active.
  ASSERT_TRUE(dao.UpdateUserStatusBySiteId("9", 1).ok());
  EXPECT_EQ(dao.GetUserById(std::to_string(third))->ID, 0);
  EXPECT_EQ(dao.GetUserById(std::to_string(id))->ID, id);
}

TEST_F(UserDaoTest, DeleteUserIsOneTransaction) {
  model::RtcRoom room;
  room.RoomID = "555";
  room.RoomExtendID = "555";
  ASSERT_TRUE(Db().Create(room).ok());
  const int64_t id = AddUser("d@x.org", 1, 1, 0, "555");

  // DeleteUser removes the user before the room, so refusing the room delete fails the second
  // statement and leaves a user delete to undo.
  Refuse("no_room_delete", "BEFORE DELETE", "rtc_room");
  {
    LogCapture log;
    EXPECT_FALSE(dao.DeleteUser("555", std::to_string(id)).ok());
    EXPECT_NE(log.Text().find("error delete room:"), std::string::npos) << log.Text();
  }
  DropTrigger("no_room_delete");
  EXPECT_EQ(dao.GetUserWithId(std::to_string(id))->ID, id) << "a failed room delete leaves the user";

  ASSERT_TRUE(dao.DeleteUser("555", std::to_string(id)).ok());
  EXPECT_EQ(Count("rtc_user"), 0);
  EXPECT_EQ(Count("rtc_room"), 0);
}

TEST_F(UserDaoTest, DepartmentLookups) {
  EXPECT_EQ(dao.GetMaxGroupId(), 0);
  const int64_t root = AddDepart("Root", 5, 0, 1, 1, 7);
  AddDepart("Sales", 5, root, 3, 2, 9);
  AddDepart("Ops", 5, root, 2, 2, 8);
  AddDepart("Elsewhere", 6, 0, 5, 1, 3);

  EXPECT_EQ(dao.GetRtcRootDepart("5")->ID, root);
  EXPECT_EQ(dao.GetRtcRootDepart("77")->ID, 0);
  EXPECT_EQ(dao.GetRtcDepartById(root)->Name, "Root");
  EXPECT_EQ(dao.GetRtcDepartByName("Elsewhere")->SiteID, 6) << "names are looked up over all sites";
  // Highest priority first: 3, 2, 1. "Elsewhere" has 5 and would lead the list if the site were
  // not a condition.
  EXPECT_EQ(Pluck(*dao.GetPriorityFromRtcDepart("5"), &RtcDepart::Name),
            (std::vector<std::string>{"Sales", "Ops", "Root"}));
  Result<std::vector<RtcDepart>> tree = dao.GetRtcDepartTree(5);
  ASSERT_TRUE(tree.ok());
  ASSERT_EQ(tree->size(), 3u);
  EXPECT_EQ(tree->front().Name, "Root");
  EXPECT_EQ(dao.GetMaxGroupId(), 9);
}

TEST_F(UserDaoTest, DepartmentWrites) {
  // Of the eleven positional arguments the eighth is the site, the tenth the height and the last
  // the group; for "Child" they are 5, 2 and 5.
  ASSERT_TRUE(dao.CreateRtcDepart(0, "Root", 1, 0, 0, 10, 10, 5, 0, 1, 4).ok());
  ASSERT_TRUE(dao.CreateDepart(0, "Child", 2, 1, 1, 11, 11, 5, 0, 2, 5).ok());
  ASSERT_TRUE(dao.CreateRtcDepart(0, "Root 6", 1, 0, 0, 10, 10, 6, 0, 1, 6).ok());
  Result<RtcDepart> child = dao.GetRtcDepartByName("Child");
  EXPECT_EQ(child->Height, 2);
  EXPECT_EQ(child->GroupID, 5);
  EXPECT_EQ(child->Created, 11);

  // The text here is a site id, while UpdateDepartInfo further down takes a department id.
  ASSERT_TRUE(dao.UpdateDepart("Renamed", "5").ok());
  EXPECT_EQ(dao.GetRtcRootDepart("5")->Name, "Renamed");
  EXPECT_EQ(dao.GetRtcRootDepart("6")->Name, "Root 6");
  EXPECT_EQ(dao.GetRtcDepartById(child->ID)->Name, "Child") << "only the root is renamed";

  ASSERT_TRUE(dao.UpdateDepartInfo("Child 2", std::to_string(child->ID)).ok());
  EXPECT_EQ(dao.GetRtcDepartById(child->ID)->Name, "Child 2");
  EXPECT_EQ(Count("rtc_depart", "name = 'Child 2'"), 1);

  ASSERT_TRUE(dao.DeleteDepartBySiteId("5").ok());
  EXPECT_EQ(Count("rtc_depart"), 1);
}

TEST_F(UserDaoTest, DeleteDepartMovesTheChildrensUsers) {
  // The tree is dep, child, grandchild within site 5, plus a child of dep that belongs to site 6;
  // one user sits in dep and one in child.
  const int64_t dep = AddDepart("Dep", 5, 0);
  const int64_t child = AddDepart("Child", 5, dep);
  const int64_t grandchild = AddDepart("Grandchild", 5, child);
  const int64_t foreign = AddDepart("Foreign child", 6, dep);
  const int64_t own = AddUser("own@x.org", 1, 5, 0, "", dep);
  const int64_t childs = AddUser("child@x.org", 1, 5, 0, "", child);

  // When moving the users fails, none of the three changes remains.
  Refuse("no_user_update", "BEFORE UPDATE", "rtc_user");
  {
    LogCapture log;
    EXPECT_FALSE(dao.DeleteDepart("5", std::to_string(dep)).ok());
    EXPECT_NE(log.Text().find("error update depart:"), std::string::npos) << log.Text();
  }
  DropTrigger("no_user_update");
  // Four rows show that the delete of the department, which comes first, was undone.
  EXPECT_EQ(Count("rtc_depart"), 4);
  EXPECT_EQ(dao.GetUserWithId(std::to_string(childs))->DepartID, child);

  ASSERT_TRUE(dao.DeleteDepart("5", std::to_string(dep)).ok());
  EXPECT_EQ(dao.GetRtcDepartById(dep)->ID, 0);
  EXPECT_EQ(dao.GetRtcDepartById(child)->ID, 0);
  EXPECT_EQ(dao.GetRtcDepartById(grandchild)->ID, grandchild) << "only direct children go";
  EXPECT_EQ(dao.GetRtcDepartById(foreign)->ID, foreign) << "children of another site stay";
  EXPECT_EQ(dao.GetUserWithId(std::to_string(childs))->DepartID, 0);
  EXPECT_EQ(dao.GetUserWithId(std::to_string(own))->DepartID, dep) << "the department's own users keep theirs";
}

TEST_F(UserDaoTest, ChatGroups) {
  EXPECT_EQ(dao.GetRtcImGroupMax()->ID, 0);
  // The largest id is added in the middle, so neither the first nor the last row inserted can pass
  // for the maximum.
  for (auto [id, name] : {std::pair<int64_t, const char*>{3, "three"}, {9, "nine"}, {5, "five"}}) {
    model::RtcImGroup g;
    g.ID = id;
    g.Name = name;
    ASSERT_TRUE(Db().Create(g).ok());
  }
  EXPECT_EQ(dao.GetRtcImGroup("five")->ID, 5);
  EXPECT_EQ(dao.GetRtcImGroup("none")->ID, 0);
  EXPECT_EQ(dao.GetRtcImGroupMax()->Name, "nine");
}

// Statements of the two transactions, and a commit that fails.
TEST(UserDaoTransactions, FailedCommitIsReported) {
  RecordingHandle rec(platform::orm::Dialect::Mysql());
  UserDao dao;
  rec.Answer(platform::orm::Rows{});  // BEGIN
  rec.Answer(platform::orm::Rows{});  // delete user
  rec.Answer(platform::orm::Rows{});  // delete room
  // The three answers above are used up by BEGIN and the two deletes, so this failure meets the
  // COMMIT.
  rec.Fail("commit refused", 1);
  Status st = dao.DeleteUser("r", "7");
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(st.message(), "commit refused");
  // The full list also shows that no ROLLBACK is sent after a failed COMMIT.
  EXPECT_EQ(rec.Sql(), (std::vector<std::string>{"BEGIN", "DELETE FROM `rtc_user` WHERE id=?",
                                                 "DELETE FROM `rtc_room` WHERE room_id=?", "COMMIT"}));

  rec.Clear();
  rec.Answer(platform::orm::Rows{});  // BEGIN
  rec.Answer(platform::orm::Rows{});  // delete department
  // With no children there is nothing more to delete or move, and the next statement is the
  // COMMIT. Rows here would call for more answers in the script.
  rec.Answer(platform::orm::Rows{});  // no children
  rec.Fail("commit refused", 1);
  EXPECT_FALSE(dao.DeleteDepart("5", "3").ok());

  rec.Clear();
  rec.Answer(platform::orm::Rows{});  // BEGIN
  rec.Fail("forced failure", 1);      // delete user
  EXPECT_FALSE(dao.DeleteUser("r", "7").ok());
  EXPECT_EQ(rec.Sql().back(), "ROLLBACK");
}

TEST(UserDaoErrors, DatabaseErrorsComeBackWithTheirLogText) {
  RecordingHandle rec(platform::orm::Dialect::Mysql());
  const UserDao dao;
  // Cuts a lookup's Result down to its Status, so that lookups and writes fit the same column of
  // callables.
  auto st = [](const auto& r) { return r.status(); };
  // The log text is given as the DAO writes it and need not contain the method's name: GetUserById
  // logs under "GetUserWithInfo". The name in front tells such rows apart.
  testing::ExpectFailures(
      rec,
      {
          {"GetUserWithInfo", [&] { return st(dao.GetUserWithInfo("e", "p")); }, "error GetUserWithInfo:gone"},
          {"GetUserById", [&] { return st(dao.GetUserById("1")); }, "error GetUserWithInfo:gone"},
          {"GetUserWithId", [&] { return st(dao.GetUserWithId("1")); }, "error GetUserWithId:gone"},
          {"GetUserByEmail", [&] { return st(dao.GetUserByEmail("e")); }, "error GetUserWithInfo:gone"},
          {"GetUserBySiteId", [&] { return st(dao.GetUserBySiteId(1)); }, "error GetUserWithInfo:gone"},
          {"GetAdminUser", [&] { return st(dao.GetAdminUser()); }, "error GetAdminUser:gone"},
          {"GetUserWithConditions", [&] { return st(dao.GetUserWithConditions({})); }, "error GetUserWithInfo:gone"},
          {"CreateUser", [&] { return dao.CreateUser(RtcUser{}); }, "error CreateUser:gone"},
          {"UpdateUser", [&] { return dao.UpdateUser("p", "n", 1); }, "error UpdateUserInfo:gone"},
          {"UpdateUserInfo", [&] { return dao.UpdateUserInfo("p", "n", "1", "t", "1"); }, "error UpdateUserInfo:gone"},
          {"UpdateUserWithEmail", [&] { return dao.UpdateUserWithEmail("e", "n", "p"); },
           "error UpdateUserWithEmail:gone"},
          {"UpdateUserStatusBySiteId", [&] { return dao.UpdateUserStatusBySiteId("1", 1); },
           "error UpdateUserStatusBySiteId:gone"},
          {"UpdateUsersDepartId", [&] { return dao.UpdateUsersDepartId({"1"}, "2"); },
           "error UpdateUsersDepartId:gone"},
          {"DeleteUser", [&] { return dao.DeleteUser("r", "1"); }, "error delete user:gone"},
          {"GetRtcRootDepart", [&] { return st(dao.GetRtcRootDepart("1")); }, "error GetRtcRootDepart:gone"},
          {"GetRtcDepartById", [&] { return st(dao.GetRtcDepartById(1)); }, "error GetRtcDepartById:gone"},
          {"GetRtcDepartByName", [&] { return st(dao.GetRtcDepartByName("n")); }, "error GetRtcDepartById:gone"},
          {"GetRtcDepartTree", [&] { return st(dao.GetRtcDepartTree(1)); }, "error GetRtcDepartTree :gone"},
          {"GetPriorityFromRtcDepart", [&] { return st(dao.GetPriorityFromRtcDepart("1")); },
           "error GetPriorityFromRtcDepart:gone"},
          {"CreateRtcDepart", [&] { return dao.CreateRtcDepart(0, "n", 0, 0, 0, 0, 0, 1, 0, 1, 0); },
           "error CreateRtcDepart:gone"},
          {"CreateDepart", [&] { return dao.CreateDepart(0, "n", 0, 0, 0, 0, 0, 1, 0, 1, 0); },
           "error CreateDepart:gone"},
          {"UpdateDepart", [&] { return dao.UpdateDepart("n", "1"); }, "error UpdateUserInfo:gone"},
          {"UpdateDepartInfo", [&] { return dao.UpdateDepartInfo("n", "1"); }, "error UpdateUsersDepartId:gone"},
          {"DeleteDepart", [&] { return dao.DeleteDepart("1", "2"); }, "error DeleteDepart:gone"},
          {"DeleteDepartBySiteId", [&] { return dao.DeleteDepartBySiteId("1"); }, "error DeleteDepartBySiteId:gone"},
          {"GetRtcImGroup", [&] { return st(dao.GetRtcImGroup("n")); }, "error GetRtcRootDepart:gone"},
          {"GetRtcImGroupMax", [&] { return st(dao.GetRtcImGroupMax()); }, "error GetRtcRootDepart:gone"},
      });

  // Results that fold an error into a plain value.
  LogCapture log;
  // Without a count the failure lasts over the three calls below.
  rec.Fail("gone");
  // false, 0 and an empty optional are also the answers for empty tables, so a caller cannot see
  // the error from the value; for two of the calls the log checks below show it.
  EXPECT_FALSE(dao.CheckInit());
  EXPECT_EQ(dao.GetMaxGroupId(), 0);
  EXPECT_FALSE(dao.GetAdminUserBySiteId(1).has_value());
  EXPECT_NE(log.Text().find("error CheckInit:gone"), std::string::npos);
  EXPECT_NE(log.Text().find("error GetAdminUserBySiteId:gone"), std::string::npos);
}

}  // namespace
}  // namespace kelmoadmin::dao
