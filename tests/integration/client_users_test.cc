// The client's users and departments over HTTP: the organisation view, users
// made with their rooms, edited and deleted, departments added, renamed,
// deleted and filled, and who may do each of these on which site.
#include <gtest/gtest.h>

#include <string>

#include "common/util.h"
#include "internal/controller/handler/password.h"
#include "internal/dao/room_dao.h"
#include "internal/dao/user_dao.h"
#include "support/handler_fixture.h"

namespace kelmoadmin {
namespace {

using testsupport::Params;

// A pointer to characters, so it is turned into a std::string before a path is appended; adding
// two pointers would not compile.
constexpr const char* kApi = "/kelmoadmin/kelmo2api/v1";

class ClientUsers : public testsupport::HandlerSuite {
 protected:
  // Takes the parameters by value, because it appends the session to them. The tables below send
  // the same row under two sessions or to two routes, and a row changed in place would carry the
  // first session into the second call.
  static testsupport::Reply Call(const std::string& path, Params params, const std::string& session) {
    params.emplace_back("session_id", session);
    return Get(std::string(kApi) + path, params);
  }

  // Inserts a department and returns it with the id it was given, which callers use as the parent
  // of the next one. Height is 1 without a parent and 2 under any parent, so a grandchild made
  // here also has height 2.
  static model::RtcDepart SeedDepart(std::int64_t site, const std::string& name, std::int64_t parent,
                                     std::int64_t priority = 1) {
    model::RtcDepart d;
    d.Name = name;
    d.SiteID = site;
    d.ParentID = parent;
    d.Priority = priority;
    d.Height = parent == 0 ? 1 : 2;
    Insert(d);
    return d;
  }

  // Reads the row afresh, so a test sees what a request wrote and not its own seeded copy. The
  // result is dereferenced at once: call it for rows known to exist, and use Count to show that
  // one is gone.
  static model::RtcUser UserRow(std::int64_t id) { return *dao::UserDao{}.GetUserWithId(std::to_string(id)); }
  static model::RtcDepart DepartRow(std::int64_t id) { return *dao::UserDao{}.GetRtcDepartById(id); }
};

// Asks for the view twice. The first request finds no department and has to make the root; the
// second has to find that root, and by then there is a child department and a user in it to show.
TEST_F(ClientUsers, OrganisationMakesTheRootOnceAndNamesEachUsersDepartments) {
  SeedSite(3);
  // Named like site 3's root department, which must take this existing group's id. The next test
  // seeds a group of another name and expects a new one.
  model::RtcImGroup group;
  group.Name = "site 3";
  Insert(group);
  model::RtcUser admin = SeedUser(3, "boss@example.com", 2, "stored-secret");
  // Two users who must stay out of the list: one deleted, which is status 1 in this table, and one
  // of another site.
  model::RtcUser gone = SeedUser(3, "gone@example.com");
  Exec("UPDATE rtc_user SET status = 1 WHERE id = " + std::to_string(gone.ID));
  SeedUser(4, "other@example.com");
  const std::string session = Login(admin);

  auto first = Call("/company/get_organization_info", {{"site_id", "3"}}, session);
  ASSERT_EQ(first.Ret(), 0) << first.body;
  auto root = *dao::UserDao{}.GetRtcRootDepart("3");
  EXPECT_EQ(root.Name, "site 3");
  EXPECT_EQ(root.GroupID, group.ID);
  EXPECT_EQ(root.Height, 1);
  EXPECT_EQ(root.Priority, 1);
  EXPECT_EQ(root.Version, 1);
  ASSERT_EQ(first.Data().at("tree").as_array().size(), 1u) << first.body;

  // Made after the first request because it needs the root's id as its parent. The administrator
  // is then moved into it by SQL, behind the open session, so the view must take the department
  // from the table.
  model::RtcDepart team = SeedDepart(3, "team", root.ID);
  Exec("UPDATE rtc_user SET depart_id = " + std::to_string(team.ID) + " WHERE id = " + std::to_string(admin.ID));
  auto again = Call("/company/get_organization_info", {{"site_id", "3"}}, session);
  ASSERT_EQ(again.Ret(), 0) << again.body;
  // Still one department without a parent, so the second view did not make another root.
  EXPECT_EQ(Count("rtc_depart", "site_id = 3 AND parent_id = 0"), 1);
  const auto& tree = again.Data().at("tree").as_array();
  ASSERT_EQ(tree.size(), 2u);
  EXPECT_EQ(tree[0].at("name"), "site 3");  // shallowest first
  EXPECT_EQ(tree[1].at("group_id"), 0);
  const auto& list = again.Data().at("list").as_array();
  ASSERT_EQ(list.size(), 1u) << again.body;  // the active users of the site only
  const auto& u = list[0].as_object();
  EXPECT_EQ(u.at("email"), "boss@example.com");
  // The two names come from two steps: the user's department is "team", and that department's
  // parent is the root, "site 3".
  EXPECT_EQ(u.at("depart_name"), "team");
  EXPECT_EQ(u.at("parent_name"), "site 3");
  EXPECT_FALSE(u.contains("password"));
  EXPECT_FALSE(u.contains("salt"));
  EXPECT_TRUE(u.contains("push_shield_status"));
  // The key checks above would miss a password answered under another name, so the whole body is
  // searched for the stored value.
  EXPECT_EQ(again.body.find("stored-secret"), std::string::npos);
}

TEST_F(ClientUsers, OrganisationRootTakesANewChatGroupAndNeedsACompany) {
  SeedSite(3);
  model::RtcImGroup unrelated;
  unrelated.Name = "elsewhere";
  Insert(unrelated);
  const std::string session = Login(SeedUser(3, "a@example.com"));
  auto r = Call("/company/get_organization_info", {{"site_id", "3"}}, session);
  ASSERT_EQ(r.Ret(), 0) << r.body;
  // The next id after the seeded group's shows that a group was added and that the unrelated one
  // was not taken over.
  EXPECT_EQ(dao::UserDao{}.GetRtcRootDepart("3")->GroupID, unrelated.ID + 1);

  // A site without a company row, asked by a platform administrator (its
  // own users have no session: their site does not stand).
  SeedSite(1, 0);
  const std::string lone = Login(SeedUser(1, "b@example.com", 8));
  // The platform administrator may act on site 6, so the request gets as far as looking for its
  // company, and 10506 is about the missing row and not about rights.
  EXPECT_EQ(Call("/company/get_organization_info", {{"site_id", "6"}}, lone).Ret(), 10506);
  EXPECT_EQ(Call("/company/get_organization_info", {}, lone).Ret(), 10001);
  EXPECT_EQ(Count("rtc_depart", "site_id = 6"), 0);
}

// Each handler that acts on a site's users or departments refuses a user of
// another site and lets a platform administrator act on every site.
TEST_F(ClientUsers, SiteChecksRefuseOtherSitesAndAdmitPlatformAdministrators) {
  SeedSite(1, 0);
  SeedSite(3);
  SeedSite(5);
  // Seeded as an existing root, so the organisation view in the table below has one to find. With
  // the child it makes the two departments that must be left after the refusals.
  model::RtcDepart root = SeedDepart(5, "site 5", 0, 4);
  model::RtcDepart child = SeedDepart(5, "child", root.ID);
  model::RtcUser target = SeedUser(5, "t@example.com");
  // An administrator of its own site, so its refusals rest on the site alone and not on a lack of
  // role.
  const std::string outsider = Login(SeedUser(3, "out@example.com", 2));
  const std::string platform = Login(SeedUser(1, "root@example.com", 8));
  const std::string t = std::to_string(target.ID);
  const std::string d = std::to_string(child.ID);
  // The rows run in this order for both callers, and for the platform administrator they take
  // effect. The deletion comes last because moving the user and renaming both need the child to
  // exist.
  const struct {
    const char* path;
    Params params;
  } rows[] = {
      {"/company/get_organization_info", {{"site_id", "5"}}},
      {"/user/get", {{"user_id", t}}},
      {"/company/update_user_depart", {{"user_id_list", "[" + t + "]"}, {"depart_id", d}}},
      {"/company/add_new_depart", {{"site_id", "5"}, {"depart_name", "new"}, {"parent_id", "0"}, {"height", "1"}}},
      {"/company/update_depart_info", {{"depart_name", "renamed"}, {"depart_id", d}}},
      {"/company/delete_depart", {{"depart_id", d}, {"site_id", "5"}}},
  };
  for (const auto& r : rows) {
    auto refused = Call(r.path, r.params, outsider);
    EXPECT_EQ(refused.Ret(), 10302) << r.path << " " << refused.body;
  }
  // The refused requests would have added, renamed, deleted and filled a department; the count,
  // the name and the user's department show that none of this happened.
  EXPECT_EQ(Count("rtc_depart", "site_id = 5"), 2);
  EXPECT_EQ(DepartRow(child.ID).Name, "child");
  EXPECT_EQ(UserRow(target.ID).DepartID, 0);
  // A department of the site named beside another site's id is refused too.
  EXPECT_EQ(Call("/company/delete_depart", {{"depart_id", d}, {"site_id", "3"}}, outsider).Ret(), 10302);
  EXPECT_EQ(Count("rtc_depart", "site_id = 5"), 2);

  for (const auto& r : rows) {
    auto passed = Call(r.path, r.params, platform);
    EXPECT_EQ(passed.Ret(), 0) << r.path << " " << passed.body;
  }
  // The user was moved into the child before the child was deleted, and still has its id: deleting
  // a department leaves its own users as they are.
  EXPECT_EQ(UserRow(target.ID).DepartID, child.ID);
  EXPECT_EQ(Count("rtc_depart", "name = 'new' AND site_id = 5"), 1);
  EXPECT_EQ(Count("rtc_depart", "id = " + d), 0);
}

TEST_F(ClientUsers, UserGetAnswersFlatAndOnlyForActiveUsers) {
  SeedSite(3);
  model::RtcUser u = SeedUser(3, "ann@example.com", 2);
  Exec("UPDATE rtc_user SET room_id = '777' WHERE id = " + std::to_string(u.ID));
  model::RtcUser gone = SeedUser(3, "gone@example.com");
  Exec("UPDATE rtc_user SET status = 1 WHERE id = " + std::to_string(gone.ID));
  const std::string session = Login(u);
  auto r = Call("/user/get", {{"user_id", std::to_string(u.ID)}}, session);
  // The whole text is compared, so the answer may gain no key, such as the user's password. The
  // fields stand beside "ret" and not inside a data object.
  EXPECT_EQ(r.body, R"({"email":"ann@example.com","is_company_admin":2,"msg":"success","name":"ann","ret":0,)"
                    R"("room_id":"777"})");
  // Absent, empty, unknown, deleted and malformed ids get the same refusal. The last is a valid id
  // followed by "x": MySQL reads such a text as the leading number when it compares it with an
  // integer column, so the id must not reach the query in that form.
  for (const Params& p :
       {Params{}, Params{{"user_id", ""}}, Params{{"user_id", "999"}}, Params{{"user_id", std::to_string(gone.ID)}},
        Params{{"user_id", std::to_string(u.ID) + "x"}}})
    EXPECT_EQ(Call("/user/get", p, session).Ret(), 10101) << testsupport::EncodeParams(p);
}

TEST_F(ClientUsers, AddUserMakesASiteOneUserWhoCanLogInAndTheirRoom) {
  SeedSite(1, 0);
  const std::string admin = Login(SeedUser(1, "admin@example.com", 2));
  // The complete request, from which the refusals further down are made by changing one value. Its
  // password is plain text: the user's row must then accept the MD5 digest that a client sends at
  // log-in.
  const Params add = {{"name", "Bea"},    {"password", "pa55"}, {"email", "bea@example.com"}, {"room_id", "5550001"},
                      {"depart_id", "4"}, {"gender", "2"},      {"telephone", "0123"}};
  auto r = Call("/user/add", add, admin);
  ASSERT_EQ(r.body, R"({"msg":"success","ret":0})");

  auto user = *dao::UserDao{}.GetUserByEmail("bea@example.com");
  EXPECT_EQ(user.SiteID, 1);
  EXPECT_EQ(user.IsCompanyAdmin, 1);
  EXPECT_EQ(user.RoomID, "5550001");
  EXPECT_EQ(user.DepartID, 4);
  EXPECT_EQ(user.Gender, 2);
  EXPECT_EQ(user.Telephone, "0123");
  // Stored salted; the log-in's check of the sent digest accepts it.
  EXPECT_NE(user.Password, common::GetMd5("pa55"));
  EXPECT_TRUE(controller::handler::VerifyPassword(user.Password, common::GetMd5("pa55")).ok);
  EXPECT_FALSE(controller::handler::VerifyPassword(user.Password, common::GetMd5("other")).ok);

  auto room = *dao::RoomDao{}.GetRoomWithId("5550001");
  EXPECT_EQ(room.Topic, "room of Bea");
  // Owner and host are the new user's id as text, a number that exists only once the user's row
  // has been inserted.
  EXPECT_EQ(room.OwnerID, std::to_string(user.ID));
  EXPECT_EQ(room.HostID, std::to_string(user.ID));
  EXPECT_EQ(room.RoomType, 2);
  EXPECT_EQ(room.Password, "");
  EXPECT_EQ(room.HostPassword, "480917");
  EXPECT_EQ(room.SiteID, 1);
  EXPECT_EQ(room.IsHostRoom, "0");
  EXPECT_EQ(room.AttendeeMax, 100);
  EXPECT_EQ(room.StartTime, 3600);
  EXPECT_EQ(room.RoomExtendID, "5550001");

  // Copies the complete request and replaces one value, so a refusal can be put down to that
  // value. A key that is not in the list changes nothing and would send the original request
  // again.
  auto with = [&](const char* key, const char* value) {
    Params p = add;
    for (auto& [k, v] : p)
      if (k == key) v = value;
    return p;
  };
  // Both of these keep one old value and change the other. A new room with the old e-mail answers
  // 10409, a new e-mail with the old room 10403; sent unchanged, the request would meet both
  // conflicts at once.
  EXPECT_EQ(Call("/user/add", with("room_id", "5550002"), admin).Ret(), 10409);        // active e-mail
  EXPECT_EQ(Call("/user/add", with("email", "new@example.com"), admin).Ret(), 10403);  // room taken
  EXPECT_EQ(Call("/user/add", with("depart_id", ""), admin).Ret(), 10001);
  Exec("UPDATE rtc_user SET status = 1 WHERE email = 'bea@example.com'");
  // Room 5550003 has not been used, so the e-mail is the only thing in question. The deleted row
  // is kept, which is why two rows share the e-mail afterwards.
  EXPECT_EQ(Call("/user/add", with("room_id", "5550003"), admin).Ret(), 0);  // a deleted user's e-mail is free
  EXPECT_EQ(Count("rtc_user", "email = 'bea@example.com'"), 2);
}

// The admin check of the handlers that change users: the form of the stored
// session, then the roles and the site of the caller's row (site 1 for new
// users).
TEST_F(ClientUsers, AdminCheckRefusesWhoMayNotChangeUsers) {
  SeedSite(1, 0);
  SeedSite(3);
  SeedSite(4);
  model::RtcUser target = SeedUser(3, "t@example.com");
  const std::string t = std::to_string(target.ID);
  // The id of a real administrator of the target's site, for the hand-written sessions below.
  // Their user would be allowed to act, so a refusal can come only from the form of the record.
  const std::string admin3 = std::to_string(SeedUser(3, "admin3@example.com", 2).ID);
  int n = 0;
  // Seeds a caller with the given site and roles and logs it in. The counter keeps the e-mails
  // apart, since the table needs several such callers.
  auto as = [&](std::int64_t site, std::int64_t roles) {
    return Login(SeedUser(site, "caller" + std::to_string(++n) + "@example.com", roles));
  };
  // The expected codes follow the order of the checks: text that is no JSON is no session, 10004;
  // a role that is missing or sent as text is 11006; a well-formed session whose user lacks the
  // role or the site is 10302. The last row differs from the site checks above, where a platform
  // administrator is let through.
  const struct {
    std::string session;
    std::int64_t ret;
  } sessions[] = {
      {SessionWithText("not json"), 10004},
      {SessionWithText(R"({"id":)" + admin3 + R"(,"site_id":3,"is_company_admin":"1"})"), 11006},
      {SessionWithText(R"({"id":)" + admin3 + R"(,"site_id":3})"), 11006},
      {as(3, 0), 10302},
      {as(3, 1), 10302},  // a plain user, on another user
      {as(4, 2), 10302},  // another site
      {as(1, 8), 10302},  // here too only the caller's own site
  };
  // Editing and deleting must give the same refusal for a session. The target is used again for
  // each row, so a deletion let through by mistake would also upset the rows after it.
  for (const auto& s : sessions) {
    EXPECT_EQ(Call("/user/update_user", {{"user_id", t}, {"name", "x"}}, s.session).Ret(), s.ret) << s.ret;
    EXPECT_EQ(Call("/user/del", {{"user_id", t}}, s.session).Ret(), s.ret) << s.ret;
  }
  EXPECT_EQ(UserRow(target.ID).Name, "t");
  // New users are of site 1: a site 3 administrator may not make them.
  const Params add = {
      {"name", "n"}, {"password", "p"}, {"email", "n@example.com"}, {"room_id", "1"}, {"depart_id", "0"}};
  // Three ways to fail the check for new users: an administrator of site 3, then a user of site 1
  // without any role, then a plain user of site 1. The count after them shows that no row was
  // written.
  EXPECT_EQ(Call("/user/add", add, Login(SeedUser(3, "a3@example.com", 2))).Ret(), 10302);
  EXPECT_EQ(Call("/user/add", add, as(1, 0)).Ret(), 10302);
  EXPECT_EQ(Call("/user/add", add, Login(SeedUser(1, "plain1@example.com", 1))).Ret(), 10302);
  EXPECT_EQ(Count("rtc_user", "email = 'n@example.com'"), 0);
}

TEST_F(ClientUsers, UpdateUserSetsTheSessionUsersNameAndKeepsAnUnsentPassword) {
  SeedSite(3);
  // "kept" is no valid hash, which does not matter here: it is compared as text to show that a
  // request without a password leaves the column alone.
  model::RtcUser u = SeedUser(3, "me@example.com", 1, "kept");
  const std::string session = Login(u);
  auto renamed = Call("/user/update", {{"name", "Me"}}, session);
  // The body is compared as a whole, so the message must be spelled exactly as it stands here.
  EXPECT_EQ(renamed.body, R"({"msg":"successs","ret":0})");
  EXPECT_EQ(UserRow(u.ID).Name, "Me");
  EXPECT_EQ(UserRow(u.ID).Password, "kept");

  // The name is sent again because this route requires it, as the request with a password alone
  // shows below. The password goes in plain text, and the stored form must accept its MD5 digest.
  ASSERT_EQ(Call("/user/update", {{"name", "Me"}, {"password", "n3w"}}, session).Ret(), 0);
  EXPECT_TRUE(controller::handler::VerifyPassword(UserRow(u.ID).Password, common::GetMd5("n3w")).ok);

  EXPECT_EQ(Call("/user/update", {{"password", "x"}}, session).Ret(), 10001);
  // A record that names no user is no session: the access filter refuses it.
  EXPECT_EQ(Call("/user/update", {{"name", "x"}}, SessionWithText(R"({"name":"no id"})")).Ret(), 10004);
  EXPECT_EQ(Call("/user/update", {{"name", "x"}}, SessionWithText("[]")).Ret(), 10004);
}

TEST_F(ClientUsers, UpdateUserInfoChangesWhatIsSentAndKeepsTheRest) {
  SeedSite(3);
  model::RtcUser admin = SeedUser(3, "admin@example.com", 2);
  model::RtcUser u = SeedUser(3, "u@example.com", 1, "old-hash");
  // Values other than the empty ones, so that a field wiped by an update that did not mention it
  // would be noticed.
  Exec("UPDATE rtc_user SET gender = 1, telephone = '555' WHERE id = " + std::to_string(u.ID));
  const std::string session = Login(admin);
  const std::string id = std::to_string(u.ID);

  // Sends one field and checks the other three against their seeded values. The later request does
  // the reverse: it leaves out the telephone, which must still be 777.
  ASSERT_EQ(Call("/user/update_user", {{"user_id", id}, {"telephone", "777"}}, session).Ret(), 0);
  model::RtcUser row = UserRow(u.ID);
  EXPECT_EQ(row.Telephone, "777");
  EXPECT_EQ(row.Name, "u");
  EXPECT_EQ(row.Password, "old-hash");
  EXPECT_EQ(row.Gender, 1);

  // The client sends the log-in digest: it is stored as sent (salted).
  const std::string digest = common::GetMd5("s3cret");
  ASSERT_EQ(
      Call("/user/update_user", {{"user_id", id}, {"name", "Uma"}, {"gender", "2"}, {"password", digest}}, session)
          .Ret(),
      0);
  row = UserRow(u.ID);
  EXPECT_EQ(row.Name, "Uma");
  EXPECT_EQ(row.Gender, 2);
  EXPECT_EQ(row.Telephone, "777");
  EXPECT_NE(row.Password, digest);
  EXPECT_TRUE(controller::handler::VerifyPassword(row.Password, digest).ok);
  // Rules out a second MD5 step. This route takes the digest itself, unlike /user/add and
  // /user/update, which take the plain password; hashing it again would lock the user out, since
  // the log-in sends the single digest.
  EXPECT_FALSE(controller::handler::VerifyPassword(row.Password, common::GetMd5(digest)).ok);

  // A gender that is no number is an argument error and leaves the 2 from before, which the last
  // line checks. An unknown user is 10101, while leaving out user_id is 10001.
  EXPECT_EQ(Call("/user/update_user", {{"user_id", id}, {"gender", "male"}}, session).Ret(), 10001);
  EXPECT_EQ(Call("/user/update_user", {{"user_id", "999"}}, session).Ret(), 10101);
  EXPECT_EQ(Call("/user/update_user", {}, session).Ret(), 10001);
  EXPECT_EQ(UserRow(u.ID).Gender, 2);
}

// Writes on another user need an administrator role (bits 2, 4, 8, 16); a
// plain user (role 1) edits its own row only and deletes nobody. A refusal
// changes no row.
TEST_F(ClientUsers, PlainUsersEditOnlyTheirOwnRow) {
  SeedSite(3);
  // Makes a user who can really log in: a stored hash, a room id and the room itself. The password
  // is taken from the e-mail, so that each user has a different one. The returned copy keeps the
  // seeded hash for comparison later.
  auto user_with_room = [&](const std::string& email, std::int64_t roles, const std::string& room) {
    model::RtcUser u = SeedUser(3, email, roles, controller::handler::HashPassword(common::GetMd5("old-" + email)));
    Exec("UPDATE rtc_user SET room_id = '" + room + "' WHERE id = " + std::to_string(u.ID));
    SeedRoom(3, room, std::to_string(u.ID));
    u.RoomID = room;
    return u;
  };
  const model::RtcUser boss = user_with_room("boss@example.com", 2, "3001");
  const model::RtcUser plain = user_with_room("plain@example.com", 1, "3002");
  const model::RtcUser peer = user_with_room("peer@example.com", 1, "3003");
  const std::string plain_session = Login(plain);
  const std::string boss_id = std::to_string(boss.ID), peer_id = std::to_string(peer.ID);
  const std::string stolen = common::GetMd5("stolen");

  // An attempt on an administrator, two on another plain user, and one on the caller itself: a
  // plain user may edit its own row but not delete it.
  const struct {
    const char* path;
    Params params;
  } refused[] = {
      {"/user/update_user", {{"user_id", boss_id}, {"password", stolen}}},
      {"/user/update_user", {{"user_id", peer_id}, {"name", "renamed"}, {"telephone", "1"}}},
      {"/user/del", {{"user_id", peer_id}}},
      {"/user/del", {{"user_id", std::to_string(plain.ID)}}},
  };
  // Taken before the refused requests, since a deletion takes the user's room with it and so would
  // change both counts.
  const std::int64_t users = Count("rtc_user"), rooms = Count("rtc_room");
  for (const auto& r : refused) {
    auto reply = Call(r.path, r.params, plain_session);
    EXPECT_EQ(reply.body, R"({"msg":"no  access rights","ret":10302})") << r.path;
  }
  EXPECT_EQ(Count("rtc_user"), users);
  EXPECT_EQ(Count("rtc_room"), rooms);
  EXPECT_EQ(UserRow(boss.ID).Password, boss.Password);
  EXPECT_EQ(UserRow(peer.ID).Name, "peer");
  // Answers just the code of a log-in: 0 when the digest fits the stored password, 10101 when it
  // does not. It shows the effect of a password change from the user's side, which comparing
  // columns would not.
  auto login = [&](const std::string& email, const std::string& digest) {
    return Get(std::string(kApi) + "/auth/login", {{"email", email}, {"password", digest}}).Ret();
  };
  EXPECT_EQ(login("boss@example.com", stolen), 10101);
  EXPECT_EQ(login("boss@example.com", common::GetMd5("old-boss@example.com")), 0);

  // The plain user's own row; then the log-in takes the digest it sent.
  const std::string mine = common::GetMd5("mine");
  ASSERT_EQ(Call("/user/update_user", {{"user_id", std::to_string(plain.ID)}, {"name", "Pat"}, {"password", mine}},
                 plain_session)
                .Ret(),
            0);
  EXPECT_EQ(UserRow(plain.ID).Name, "Pat");
  EXPECT_EQ(login("plain@example.com", mine), 0);
  EXPECT_EQ(login("plain@example.com", common::GetMd5("old-plain@example.com")), 10101);

  // Each administrator role edits another user of its site.
  const std::string boss_session = Login(boss);
  // The role is changed in the table while the session from before stays in use, so the check must
  // take the role from the caller's row. The number goes into the telephone, "tel-2" and then
  // "tel-4", so a refused turn cannot pass on the value left by the one before.
  for (std::int64_t role : {2, 4, 8, 16}) {
    Exec("UPDATE rtc_user SET is_company_admin = " + std::to_string(role) + " WHERE id = " + boss_id);
    const std::string& session = boss_session;
    const std::string phone = "tel-" + std::to_string(role);
    EXPECT_EQ(Call("/user/update_user", {{"user_id", peer_id}, {"telephone", phone}}, session).Ret(), 0) << role;
    EXPECT_EQ(UserRow(peer.ID).Telephone, phone) << role;
  }
  ASSERT_EQ(Call("/user/update_user", {{"user_id", peer_id}, {"password", stolen}}, Login(boss)).Ret(), 0);
  EXPECT_EQ(login("peer@example.com", stolen), 0);
  // (A role value that is not the target's id: see DeleteUserRefusesTheIdThatEqualsTheCallersRoleValue.)
  Exec("UPDATE rtc_user SET is_company_admin = " + std::string(peer.ID == 2 ? "4" : "2") + " WHERE id = " + boss_id);
  const std::string& deleter = boss_session;
  ASSERT_EQ(Call("/user/del", {{"user_id", peer_id}}, deleter).Ret(), 0);
  EXPECT_EQ(Count("rtc_user", "id = " + peer_id), 0);
  // The room goes with the user: room 3003 was seeded as the peer's own.
  EXPECT_EQ(Count("rtc_room", "room_id = '3003'"), 0);
}

TEST_F(ClientUsers, DeleteUserTakesTheUserAndTheirRoom) {
  SeedSite(3);
  model::RtcUser u = SeedUser(3, "u@example.com");
  Exec("UPDATE rtc_user SET room_id = '4040' WHERE id = " + std::to_string(u.ID));
  SeedRoom(3, "4040", std::to_string(u.ID));
  // A second room of the same site without the user as its owner. It must survive, which shows
  // that the deletion picks the user's room and not the rooms of the site.
  SeedRoom(3, "4041");
  // A role value that is not the target's id (see the next test).
  model::RtcUser admin = SeedUser(3, "admin@example.com", u.ID == 2 ? 4 : 2);
  const std::string session = Login(admin);
  // Refusals first, while the user still exists: an unknown id is 10101, a missing one 10001.
  EXPECT_EQ(Call("/user/del", {{"user_id", "999"}}, session).Ret(), 10101);
  EXPECT_EQ(Call("/user/del", {}, session).Ret(), 10001);
  ASSERT_EQ(Call("/user/del", {{"user_id", std::to_string(u.ID)}}, session).Ret(), 0);
  EXPECT_EQ(Count("rtc_user", "id = " + std::to_string(u.ID)), 0);
  EXPECT_EQ(Count("rtc_room", "room_id = '4040'"), 0);
  EXPECT_EQ(Count("rtc_room", "room_id = '4041'"), 1);
}

TEST_F(ClientUsers, DeleteUserRefusesTheIdThatEqualsTheCallersRoleValue) {
  SeedSite(3);
  // The two ids must follow each other, because the role value given to the caller is the second
  // id. With ids 1 and 2 the caller gets role 2, an administrator, and may delete user 1 but not
  // user 2.
  model::RtcUser first = SeedUser(3, "first@example.com");
  model::RtcUser second = SeedUser(3, "second@example.com");
  ASSERT_EQ(second.ID, first.ID + 1);
  // The caller's row holds the role value that equals the second id.
  const std::string session = Login(SeedUser(3, "caller@example.com", second.ID));
  EXPECT_EQ(Call("/user/del", {{"user_id", std::to_string(second.ID)}}, session).Ret(), 10302);
  // The same caller deletes the other user, so its role and site are in order and the refusal
  // above came from the matching number. Of three users two are left.
  EXPECT_EQ(Call("/user/del", {{"user_id", std::to_string(first.ID)}}, session).Ret(), 0);
  EXPECT_EQ(Count("rtc_user"), 2);
}

TEST_F(ClientUsers, NewDepartmentsTakeTheNextPriorityAndUniqueNamesPerParent) {
  SeedSite(3);
  // The highest priority among these two is 4, so the next department of site 3 must get 5. The
  // department of site 4 has 9 to show that other sites do not count; with it the answer would be
  // 10.
  SeedDepart(3, "a", 0, 4);
  SeedDepart(3, "b", 0, 2);
  SeedDepart(4, "elsewhere", 0, 9);
  const std::string session = Login(SeedUser(3, "u@example.com", 2));
  // Answers just the code. Site and parent are passed as text so that a value that is no number,
  // like "x" below, can be sent as well.
  auto add = [&](const std::string& site, const std::string& name, const std::string& parent) {
    return Call("/company/add_new_depart",
                {{"site_id", site}, {"depart_name", name}, {"parent_id", parent}, {"height", "2"}}, session)
        .Ret();
  };
  ASSERT_EQ(add("3", "sales", "0"), 0);
  auto made = *dao::UserDao{}.GetRtcDepartByName("sales");
  EXPECT_EQ(made.Priority, 5);
  EXPECT_EQ(made.SiteID, 3);
  EXPECT_EQ(made.Height, 2);
  EXPECT_EQ(made.Status, 1);
  EXPECT_NE(made.Created, 0);
  // The same name under the same parent is refused with 10306. Under parent 7 it is accepted, so a
  // name has to be unique among its siblings and not in the whole site.
  EXPECT_EQ(add("3", "sales", "0"), 10306);
  EXPECT_EQ(add("3", "sales", "7"), 0);
  EXPECT_EQ(Count("rtc_depart", "name = 'sales'"), 2);
  EXPECT_EQ(add("3", "", "0"), 10001);
  EXPECT_EQ(add("x", "ops", "0"), 10001);

  // With the table emptied there is no highest priority to add to, and the first department starts
  // at 0, not at 1.
  Clear({"rtc_depart"});
  ASSERT_EQ(add("3", "first", "0"), 0);
  EXPECT_EQ(dao::UserDao{}.GetRtcDepartByName("first")->Priority, 0);
}

TEST_F(ClientUsers, DepartmentsAreRenamedDeletedWithTheirChildrenAndFilled) {
  SeedSite(3);
  // Three levels: top, with left and right below it, and deep below left. There is one user for
  // each, so that the deletion at the end can be followed on every level.
  model::RtcDepart top = SeedDepart(3, "top", 0);
  model::RtcDepart left = SeedDepart(3, "left", top.ID);
  model::RtcDepart right = SeedDepart(3, "right", top.ID);
  model::RtcDepart deep = SeedDepart(3, "deep", left.ID);
  model::RtcUser in_top = SeedUser(3, "top@example.com");
  model::RtcUser in_left = SeedUser(3, "left@example.com");
  model::RtcUser in_right = SeedUser(3, "right@example.com");
  model::RtcUser in_deep = SeedUser(3, "deep@example.com");
  const std::string session = Login(SeedUser(3, "u@example.com", 2));

  // The list is sent as the text of a JSON array of user ids, and the code comes back. Building it
  // from text lets the test send lists that are malformed.
  auto move = [&](const std::string& list, std::int64_t depart) {
    return Call("/company/update_user_depart", {{"user_id_list", list}, {"depart_id", std::to_string(depart)}}, session)
        .Ret();
  };
  ASSERT_EQ(move("[" + std::to_string(in_top.ID) + "]", top.ID), 0);
  // Puts two users into left with one request. The next line moves one of them on to right, so a
  // later move must replace the earlier one.
  ASSERT_EQ(move("[" + std::to_string(in_left.ID) + ", " + std::to_string(in_right.ID) + "]", left.ID), 0);
  ASSERT_EQ(move("[" + std::to_string(in_right.ID) + "]", right.ID), 0);
  ASSERT_EQ(move("[" + std::to_string(in_deep.ID) + "]", deep.ID), 0);
  // An empty list is valid and moves nobody. Text that is no array is refused, and so is a list
  // with one bad element, as a whole.
  EXPECT_EQ(move("[]", top.ID), 0);
  EXPECT_EQ(move("x", top.ID), 10001);
  EXPECT_EQ(move("[1,a]", top.ID), 10001);
  EXPECT_EQ(UserRow(in_left.ID).DepartID, left.ID);
  EXPECT_EQ(UserRow(in_right.ID).DepartID, right.ID);

  ASSERT_EQ(
      Call("/company/update_depart_info", {{"depart_name", "peak"}, {"depart_id", std::to_string(top.ID)}}, session)
          .Ret(),
      0);
  EXPECT_EQ(DepartRow(top.ID).Name, "peak");
  // The child keeps its name, so the rename reached the department named by the id and no other.
  EXPECT_EQ(DepartRow(left.ID).Name, "left");

  ASSERT_EQ(Call("/company/delete_depart", {{"depart_id", std::to_string(top.ID)}, {"site_id", "3"}}, session).Ret(),
            0);
  EXPECT_EQ(Count("rtc_depart"), 1);  // the grandchild stays
  EXPECT_EQ(DepartRow(deep.ID).Name, "deep");
  EXPECT_EQ(UserRow(in_top.ID).DepartID, top.ID);  // the deleted department's own users keep it
  // Left and right are deleted with their parent, and their users are set back to 0, no
  // department. Deep is two levels down and is not reached: the department and its user both stay
  // as they were.
  EXPECT_EQ(UserRow(in_left.ID).DepartID, 0);
  EXPECT_EQ(UserRow(in_right.ID).DepartID, 0);
  EXPECT_EQ(UserRow(in_deep.ID).DepartID, deep.ID);
}

}  // namespace
}  // namespace kelmoadmin
