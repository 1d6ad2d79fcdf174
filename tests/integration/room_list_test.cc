// Arranged rooms over HTTP: arranging, updating and deleting them with their
// invitees, the owner's list and the invited list with their orders, the
// site's users and the invitation types; every handler but the last acts
// only for its session's user.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/json.hpp>

#include "config/config.h"
#include "internal/dao/helpers.h"
#include "platform/json/writer.h"
#include "support/handler_fixture.h"

namespace kelmoadmin::controller::handler::kelmoapi {
namespace {

using testsupport::Params;
using testsupport::ParseJson;

// Ends in a slash so that Call can append a bare route name. The invitation types test joins it by
// hand, because that route is asked without a session.
constexpr const char* kApi = "/kelmoadmin/kelmo2api/v1/room/";

// Fixture with site 2 and two users in it. Only Ann is logged in here; a test that acts as Bob or
// anyone else has to call Login itself.
class RoomList : public testsupport::HandlerSuite {
 protected:
  // The order matters: the base set-up comes first, and a user has to be seeded before Login and
  // before its ID is read. The ids are kept as text too, since requests and the owner columns hold
  // them that way.
  void SetUp() override {
    HandlerSuite::SetUp();
    SeedSite(2);
    ann_ = SeedUser(2, "ann@example.com");
    bob_ = SeedUser(2, "bob@example.com");
    ann_session_ = Login(ann_);
    ann_id_ = std::to_string(ann_.ID);
    bob_id_ = std::to_string(bob_.ID);
  }

  // Takes the parameters by value, so the added session_id never reaches the caller's copy. An
  // empty session leaves the parameter out altogether, which is how the "no session" row is sent.
  static testsupport::Reply Call(const std::string& route, Params q, const std::string& session) {
    if (!session.empty()) q.emplace_back("session_id", session);
    return Get(std::string(kApi) + route, q);
  }
  testsupport::Reply Ann(const std::string& route, Params q) { return Call(route, std::move(q), ann_session_); }

  // Reads the table and not a reply, so a test sees what was really stored. If the read fails, the
  // failure is recorded and a default room comes back, and the test runs on to its other checks.
  static model::RtcRoom StoredRoom(const std::string& room_id) {
    auto r = Db().Table("rtc_room").Where("room_id = ?", room_id).First<model::RtcRoom>();
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : model::RtcRoom{};
  }
  // Gives each member row as "owner>user" in id order. A row with an empty user id shows up as
  // "7>" for owner 7, which keeps it apart from a room that has no rows at all.
  static std::vector<std::string> Invitees(const std::string& room_id) {
    auto rows = Db().Table("rtc_room_member").Where("room_id = ?", room_id).Order("id").Find<model::RtcRoomMember>();
    EXPECT_TRUE(rows.ok());
    std::vector<std::string> ids;
    if (rows.ok())
      for (const auto& m : *rows) ids.push_back(m.OwnerID + ">" + m.UserID);
    return ids;
  }
  // An arranged room of ann's, ending at `end`.
  void Arranged(const std::string& room_id, int64_t start, int64_t end, const std::string& invitees = "") {
    Params q = {{"room_id", room_id},
                {"start_time", std::to_string(start)},
                {"end_time", std::to_string(end)},
                {"user_id", ann_id_}};
    // No text means no parameter, which leaves the room without member rows. Passing "[]" is a
    // different case: that stores one row with an empty user id.
    if (!invitees.empty()) q.emplace_back("invite_user_id", invitees);
    auto r = Ann("arrange", q);
    // A failed ASSERT here leaves only this helper; the calling test goes on and will then fail at
    // its own checks.
    ASSERT_EQ(r.Ret(), 0) << r.body;
  }

  model::RtcUser ann_, bob_;
  std::string ann_session_, ann_id_, bob_id_;
};

TEST_F(RoomList, ArrangeStoresTheRoomAndItsInvitees) {
  auto r = Ann("arrange", {{"room_id", "5001"},
                           {"start_time", "1900000000"},
                           {"end_time", "1900003600"},
                           {"user_id", ann_id_},
                           {"topic", "plan"},
                           {"description", "weekly"},
                           {"attendee_max", "12"},
                           {"invite_user_id", "[" + bob_id_ + ",15]"}});
  ASSERT_EQ(r.Ret(), 0) << r.body;
  EXPECT_EQ(r.body, R"({"msg":"success","ret":0})");
  model::RtcRoom room = StoredRoom("5001");
  EXPECT_EQ(room.Topic, "plan");
  EXPECT_EQ(room.Description, "weekly");
  EXPECT_EQ(room.OwnerID, ann_id_);
  EXPECT_EQ(room.HostID, ann_id_);
  EXPECT_EQ(room.StartTime, 1900000000);
  EXPECT_EQ(room.EndTime, 1900003600);
  // The request carries no password, so this value can only be the configured one. The second half
  // of the test changes the setting and expects the new value.
  EXPECT_EQ(room.Password, "480917");
  EXPECT_EQ(room.HostPassword, "480917");
  EXPECT_EQ(room.RoomMode, 2);
  EXPECT_EQ(room.AttendeeMax, 12);
  // Both media limits follow attendee_max when a room is arranged. An update later changes the
  // attendee limit alone.
  EXPECT_EQ(room.MaxVideo, 12);
  EXPECT_EQ(room.MaxAudio, 12);
  EXPECT_EQ(room.IsCustomerRoom, 1);
  EXPECT_EQ(room.RoomExtendID, "5001");
  // Type 18 is what makes a room count as arranged: the update test gives Bob's room this type by
  // hand for that purpose, and rooms of other types are refused or left out of the lists.
  EXPECT_EQ(room.RoomType, 18);
  // The request names no site; 2 is the site Ann was seeded in.
  EXPECT_EQ(room.SiteID, 2);
  // The request has no is_have_host, so this is the default. The column is text, hence the quotes.
  EXPECT_EQ(room.IsHostRoom, "1");
  EXPECT_FALSE(room.CreateTime.empty());
  // The text "[bob,15]" loses its brackets and is split at the comma into one row per id, in the
  // order given. The test makes no user for 15, and the row is stored all the same.
  EXPECT_EQ(Invitees("5001"), (std::vector<std::string>{ann_id_ + ">" + bob_id_, ann_id_ + ">15"}));

  // The host flag as given; the password from the setting.
  conf_->DefaultRoomPassword = "112233";
  // An empty flag counts as not given and becomes "1", while "yes" is stored unchanged. Updating
  // is stricter and answers 10001 to "yes".
  const struct {
    const char* room;
    const char* host;
    const char* stored;
  } hosts[] = {{"5002", "0", "0"}, {"5003", "yes", "yes"}, {"5004", "", "1"}};
  for (const auto& h : hosts) {
    auto a = Ann("arrange", {{"room_id", h.room},
                             {"start_time", "1"},
                             {"end_time", "2"},
                             {"user_id", ann_id_},
                             {"is_have_host", h.host},
                             {"invite_user_id", "[]"}});
    ASSERT_EQ(a.Ret(), 0) << a.body;
    EXPECT_EQ(StoredRoom(h.room).IsHostRoom, h.stored);
    // The limit used when attendee_max is not sent.
    EXPECT_EQ(StoredRoom(h.room).AttendeeMax, 100);
    EXPECT_EQ(StoredRoom(h.room).Password, "112233");
    // "[]" is not an empty list here: its empty inside is taken as one empty id, so one row
    // without a user is stored.
    EXPECT_EQ(Invitees(h.room), std::vector<std::string>{ann_id_ + ">"});
  }
}

TEST_F(RoomList, ArrangeRefusals) {
  // Serves the "room exists" row and is the one room that may be left in the table at the end.
  SeedRoom(2, "5010");
  model::RtcUser ghost;  // a session of a user that is not in the table
  // The table sends this same id as user_id, so that the refusal cannot come from a mismatch
  // between the session and the request.
  ghost.ID = 987654;
  ghost.SiteID = 2;
  const std::string ghost_session = Login(ghost);
  const Params base = {{"room_id", "5011"}, {"start_time", "1"}, {"end_time", "2"}, {"user_id", ann_id_}};
  // Drops the key from the base request before adding it again, so no key is sent twice and each
  // row differs from a good request in one parameter. A key that the base lacks, such as
  // attendee_max, is simply added.
  auto with = [&](const std::string& key, const std::string& value) {
    Params q;
    for (const auto& [k, v] : base)
      if (k != key) q.emplace_back(k, v);
    q.emplace_back(key, value);
    return q;
  };
  // Each row breaks one thing, so its code belongs to that fault: 10001 for a bad or missing
  // value, 10302 for an id that is not the session's, 10004 for a session that does not stand and
  // 10510 for a room id already taken.
  const struct {
    const char* name;
    Params q;
    std::string session;
    int64_t ret;
  } rows[] = {
      {"room id missing", with("room_id", ""), ann_session_, 10001},
      {"start time missing", with("start_time", ""), ann_session_, 10001},
      {"end time no number", with("end_time", "soon"), ann_session_, 10001},
      {"attendee limit no number", with("attendee_max", "many"), ann_session_, 10001},
      {"invitee list without an inside", with("invite_user_id", "7"), ann_session_, 10001},
      {"invitee id too long for its row", with("invite_user_id", "[123456789012]"), ann_session_, 10001},
      {"another user's id", with("user_id", bob_id_), ann_session_, 10302},
      {"no session", base, "", 10004},
      // Sessions that name no user who stands: the access filter refuses them.
      {"a session without a numeric id", base, SessionWithText(R"({"id":"x"})"), 10004},
      {"room exists", with("room_id", "5010"), ann_session_, 10510},
      {"a session of a user not in the table", with("user_id", "987654"), ghost_session, 10004},
  };
  for (const auto& row : rows) {
    auto r = Call("arrange", row.q, row.session);
    EXPECT_EQ(r.Ret(), row.ret) << row.name << ": " << r.body;
  }
  // Only the seeded 5010 remains. This matters most for the overlong invitee id, whose refusal
  // must leave neither the room 5011 nor any member row behind.
  EXPECT_EQ(Count("rtc_room"), 1);
  EXPECT_EQ(Count("rtc_room_member"), 0);
}

TEST_F(RoomList, UpdateAndDeleteActOnlyOnTheOwnersArrangedRooms) {
  Arranged("5020", 100, 200, "[" + bob_id_ + ",15]");
  SeedRoom(2, "5021", ann_id_);  // ann's own room, not arranged
  model::RtcRoom bobs = SeedRoom(2, "5022", bob_id_);
  // With Bob's room arranged as well, its owner is the only reason left for refusing Ann.
  Exec("UPDATE rtc_room SET room_type = 18 WHERE room_id = '5022'");

  // The order counts, because entries are changed by position below: 0 is start_time, 6 is
  // is_have_host and 7 is invite_user_id. A new entry belongs at the end, or those positions must
  // move with it.
  const Params update = {{"start_time", "300"}, {"end_time", "400"},       {"user_id", ann_id_},
                         {"topic", ""},         {"description", "moved"},  {"attendee_max", "7"},
                         {"is_have_host", "0"}, {"invite_user_id", "[21]"}};
  // Appends room_id last, which keeps the positions of the shared entries as they are.
  auto for_room = [&](const std::string& room) {
    Params q = update;
    q.emplace_back("room_id", room);
    return q;
  };
  // Refusals change nothing.
  for (const char* room : {"5021", "5022", "9999"}) {
    // A room that is not arranged, one of another owner and one that does not exist all get the
    // same code, so the answer does not tell which it was.
    EXPECT_EQ(Ann("update_list", for_room(room)).Ret(), 10304) << room;
    EXPECT_EQ(Ann("del_arrange", {{"room_id", room}, {"user_id", ann_id_}}).Ret(), 10304) << room;
  }
  Params bad_host = for_room("5020");
  // Added before the valid flag is erased; as it goes to the end, position 6 still points at the
  // old one.
  bad_host.emplace_back("is_have_host", "yes");
  bad_host.erase(bad_host.begin() + 6);  // the valid "is_have_host"
  EXPECT_EQ(Ann("update_list", bad_host).Ret(), 10001);
  Params bad_time = for_room("5020");
  bad_time[0].second = "soon";
  EXPECT_EQ(Ann("update_list", bad_time).Ret(), 10001);
  // Bob's session with Ann's user_id fails on the id, before it matters whose room 5020 is.
  EXPECT_EQ(Call("update_list", for_room("5020"), Login(bob_)).Ret(), 10302);
  EXPECT_EQ(Call("del_arrange", {{"room_id", "5020"}, {"user_id", ann_id_}}, Login(bob_)).Ret(), 10302);
  EXPECT_EQ(StoredRoom("5020").StartTime, 100);
  EXPECT_EQ(Invitees("5020"), (std::vector<std::string>{ann_id_ + ">" + bob_id_, ann_id_ + ">15"}));
  // Also shows that the refused delete left the row in place, since StoredRoom records a failure
  // when it finds none.
  EXPECT_EQ(StoredRoom("5022").OwnerID, bob_id_);

  auto r = Ann("update_list", for_room("5020"));
  ASSERT_EQ(r.Ret(), 0) << r.body;
  model::RtcRoom room = StoredRoom("5020");
  EXPECT_EQ(room.StartTime, 300);
  EXPECT_EQ(room.EndTime, 400);
  EXPECT_EQ(room.Topic, "");
  EXPECT_EQ(room.Description, "moved");
  EXPECT_EQ(room.AttendeeMax, 7);
  EXPECT_EQ(room.MaxVideo, 100);  // not changed by an update
  EXPECT_EQ(room.IsHostRoom, "0");
  // An update replaces the whole list: Bob and 15 are gone and only 21 is left.
  EXPECT_EQ(Invitees("5020"), std::vector<std::string>{ann_id_ + ">21"});

  // Without an invitee list the room is left without invitees.
  Params none = for_room("5020");
  // Position 7 is invite_user_id, so this request is complete but for the invitees.
  none.erase(none.begin() + 7);
  ASSERT_EQ(Ann("update_list", none).Ret(), 0);
  EXPECT_TRUE(Invitees("5020").empty());

  Arranged("5023", 1, 2, "[31]");
  ASSERT_EQ(Ann("del_arrange", {{"room_id", "5023"}, {"user_id", ann_id_}}).Ret(), 0);
  EXPECT_EQ(Count("rtc_room", "room_id = '5023'"), 0);
  EXPECT_TRUE(Invitees("5023").empty());
  // The delete must take the named room only.
  EXPECT_EQ(Count("rtc_room", "room_id = '5020'"), 1);
}

TEST_F(RoomList, OwnersListHasArrangedRoomsByStartTimeWithTheirInvitees) {
  auto empty = Ann("list", {{"user_id", ann_id_}});
  // With no rooms the reply has no "data" at all, whereas the invited list answers with an empty
  // room_list.
  EXPECT_EQ(empty.body, R"({"msg":"success","ret":0})");

  // The three rooms tell the sort keys apart. By start time (100, 300, 500) the order is 5031,
  // 5032, 5030; by end time it would be 5032, 5030, 5031, and by id 5030, 5031, 5032.
  Arranged("5030", 500, 600, "[12,15]");
  Arranged("5031", 100, 900);
  Arranged("5032", 300, 400, "[" + bob_id_ + "]");
  SeedRoom(2, "5033", ann_id_);  // a user's own room (type 0)
  // The type alone keeps this room out, which is why three entries are expected and not four.
  Exec("UPDATE rtc_room SET room_type = 2 WHERE room_id = '5033'");
  auto r = Ann("list", {{"user_id", ann_id_}});
  ASSERT_EQ(r.Ret(), 0) << r.body;
  const auto& list = r.Data().as_array();
  ASSERT_EQ(list.size(), 3u) << r.body;
  EXPECT_EQ(list[0].at("room_id"), "5031");
  // A room without member rows carries null here, not an empty array.
  EXPECT_TRUE(list[0].at("user_id_list").is_null());
  EXPECT_EQ(list[1].at("room_id"), "5032");
  EXPECT_EQ(list[1].at("user_id_list"), boost::json::array({bob_id_}));
  EXPECT_EQ(list[2].at("room_id"), "5030");
  EXPECT_EQ(list[2].at("user_id_list"), boost::json::array({"12", "15"}));
  EXPECT_FALSE(list[0].as_object().contains("id"));
  EXPECT_EQ(list[0].at("password"), "480917");

  // Bob sees none of ann's rooms, nor can he ask for them.
  EXPECT_EQ(Call("list", {{"user_id", ann_id_}}, Login(bob_)).Ret(), 10302);
  EXPECT_EQ(Call("list", {{"user_id", bob_id_}}, Login(bob_)).body, R"({"msg":"success","ret":0})");
}

TEST_F(RoomList, InvitedListHasRunningArrangedRoomsOnceEachByEndTime) {
  // Read once so that all the end times share one base. The nearest future end is 100 seconds
  // away, which leaves the test time to finish before a room runs out.
  const int64_t now = dao::NowUnix();
  // Bob arranges three rooms that invite ann; they end at now+500, now+100, now+300.
  const std::string bob_session = Login(bob_);
  // Out of order on purpose: by end time the rooms come as 5041, 5042, 5040, which differs from
  // the order in which they were made.
  const int64_t ends[] = {500, 100, 300};
  for (int i = 0; i < 3; ++i) {
    auto r = Call("arrange",
                  {{"room_id", "504" + std::to_string(i)},
                   {"start_time", "1"},
                   {"end_time", std::to_string(now + ends[i])},
                   {"user_id", bob_id_},
                   {"invite_user_id", "[" + ann_id_ + ",77]"}},
                  bob_session);
    ASSERT_EQ(r.Ret(), 0) << r.body;
  }
  // Ann's own room with two invitees, one that ended, and one not arranged.
  Arranged("5050", 1, now + 200, "[12,15]");
  // Ended ten seconds ago. Ann owns it, so only the end time can keep it off her list.
  Arranged("5051", 1, now - 10, "[12]");
  SeedRoom(2, "5052", bob_id_);
  // The member row is written directly, so a missing invitation cannot be why 5052 stays off Ann's
  // list.
  model::RtcRoomMember m;
  m.RoomID = "5052";
  m.OwnerID = bob_id_;
  m.UserID = ann_id_;
  Insert(m);

  auto r = Ann("get_invited_list", {{"user_id", ann_id_}});
  ASSERT_EQ(r.Ret(), 0) << r.body;
  const auto& list = r.Data().at("room_list").as_array();
  std::vector<std::string> order;
  for (const auto& room : list) order.push_back(std::string(room.at("room_id").as_string()));
  // Ends at now+100, +200, +300 and +500. Room 5050 is there because Ann owns it, and its two
  // invitees must not make it appear twice.
  EXPECT_EQ(order, (std::vector<std::string>{"5041", "5050", "5042", "5040"})) << r.body;
  for (const auto& room : list) {
    EXPECT_TRUE(room.as_object().contains("id"));
    EXPECT_EQ(room.at("password"), "480917");
    // Only the owner's rows carry the host password.
    EXPECT_EQ(room.at("host_password"), room.at("owner_id").as_string() == ann_id_ ? "480917" : "") << r.body;
  }

  // Bob's three rooms have two invitees each, so a plain join with the members would give six.
  EXPECT_EQ(Call("get_invited_list", {{"user_id", bob_id_}}, Login(bob_)).Data().at("room_list").as_array().size(), 3u);
  model::RtcUser carl = SeedUser(2, "carl@example.com");
  auto none = Call("get_invited_list", {{"user_id", std::to_string(carl.ID)}}, Login(carl));
  EXPECT_EQ(none.body, R"({"data":{"room_list":[]},"msg":"success","ret":0})");
  EXPECT_EQ(Ann("get_invited_list", {{"user_id", bob_id_}}).Ret(), 10302);
  EXPECT_EQ(Ann("get_invited_list", {}).Ret(), 10001);
}

TEST_F(RoomList, SiteUsersWithoutTheirSecrets) {
  // Runs before the two other users are seeded, so it marks Ann and Bob, the users who are
  // expected in the reply.
  Exec("UPDATE rtc_user SET password = 'digest', salt = 'ab'");
  SeedUser(3, "other-site@example.com");
  model::RtcUser gone = SeedUser(2, "gone@example.com");
  Exec("UPDATE rtc_user SET status = 1 WHERE id = " + std::to_string(gone.ID));
  auto r = Ann("user_list", {{"user_id", ann_id_}});
  ASSERT_EQ(r.Ret(), 0) << r.body;
  const auto& users = r.Data().as_array();
  // Ann and Bob. The user of site 3 and the one with status 1 are left out.
  ASSERT_EQ(users.size(), 2u) << r.body;
  for (const auto& u : users) {
    EXPECT_EQ(u.at("site_id"), 2);
    EXPECT_FALSE(u.as_object().contains("password"));
    EXPECT_FALSE(u.as_object().contains("salt"));
    EXPECT_TRUE(u.as_object().contains("email"));
  }
  // Searches the raw body, which would also catch the value under some other key.
  EXPECT_EQ(r.body.find("digest"), std::string::npos);
  EXPECT_EQ(Ann("user_list", {{"user_id", bob_id_}}).Ret(), 10302);
}

TEST_F(RoomList, InviteTypesAndTheSipServer) {
  auto none = Get(std::string(kApi) + "get_invite_types");
  EXPECT_EQ(none.body, R"({"data":{},"msg":"success","ret":0,"sip_server":""})");
  // "sip" occurs twice so that the higher number, 3, has to win over 1, and the row of another
  // group must not show up.
  const struct {
    const char* key;
    int64_t seq;
    const char* group;
  } rows[] = {{"sip", 1, "invite_type"}, {"h323", 2, "invite_type"}, {"sip", 3, "invite_type"}, {"x", 9, "frame_rate"}};
  for (const auto& row : rows) {
    model::RtcEnumData e;
    e.Key = row.key;
    e.SeqNum = row.seq;
    e.Group = row.group;
    Insert(e);
  }
  model::RtcFreeswitchManager fs;
  fs.Addr = "sip.example.com:5060";
  // The request has no session and so names no site, yet the address of this row for site 1 is the
  // one returned.
  fs.SiteID = 1;
  Insert(fs);
  auto r = Get(std::string(kApi) + "get_invite_types");
  EXPECT_EQ(r.body, R"({"data":{"h323":2,"sip":3},"msg":"success","ret":0,"sip_server":"sip.example.com:5060"})");
}

}  // namespace
}  // namespace kelmoadmin::controller::handler::kelmoapi
