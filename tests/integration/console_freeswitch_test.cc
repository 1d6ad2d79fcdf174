// FreeSWITCH gateways and their SIP users over HTTP against real MariaDB and
// Redis: gateways with their default SIP user, SIP users created and
// updated, the default mark, deletion, and a site administrator kept to the
// gateways of its own sites.
#include <gtest/gtest.h>

#include <string>

#include <boost/json/serialize.hpp>

#include "support/console_suite.h"

namespace kelmoadmin::testsupport {
namespace {

// Sends requests for gateways and their SIP users over HTTP, then reads the tables to see what was
// stored and what was left alone. A test seeds gateways with SeedGateway and attaches SIP users
// with SeedSipUser, which needs the gateway's ID, so the gateway is inserted first. Requests go
// out through Root with the platform session or through Call with another one, while Gateway and
// SipUser read rows back by address and by user name. Sites 5 and 9 exist from the start, so an
// effect on one can be checked against the other. Steps inside a test build on the rows left by
// earlier steps.
class ConsoleFreeswitch : public ConsoleSuite {
 protected:
  // The base set-up runs first. Sites 5 and 9 must be there before a test hangs gateways on them,
  // and root_ must hold a session before the first call to Root.
  void SetUp() override {
    ConsoleSuite::SetUp();
    SeedSite(5);
    SeedSite(9);
    root_ = Platform();
  }
  // Takes query by value, so the session_id added here stays out of the caller's list and the same
  // parameters can be sent again under another session.
  static Reply Call(const char* route, const std::string& session, Params query) {
    query.emplace_back("session_id", session);
    return Get(std::string("/kelmoadmin/kelmo2api/v1/freeswitch/") + route, query);
  }
  Reply Root(const char* route, Params query) { return Call(route, root_, std::move(query)); }
  // A failed read is recorded as a test failure, yet the test goes on with an empty model. Where
  // many later checks depend on the row, the test asserts on its ID first.
  static model::RtcFreeswitchManager Gateway(const std::string& addr) {
    auto r = Db().Table("rtc_freeswitch_manager").Where("addr = ?", addr).First<model::RtcFreeswitchManager>();
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : model::RtcFreeswitchManager{};
  }
  static model::RtcFreeswitchUser SipUser(const std::string& name) {
    auto r = Db().Table("rtc_freeswitch_user").Where("username = ?", name).First<model::RtcFreeswitchUser>();
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : model::RtcFreeswitchUser{};
  }
  // Returns the model after Insert because the tests use its ID as the key of the stored row. The
  // name comes from the site, so two gateways of site 5 are both called gw5 and differ by address.
  static model::RtcFreeswitchManager SeedGateway(std::int64_t site, const std::string& addr) {
    model::RtcFreeswitchManager g;
    g.Name = "gw" + std::to_string(site);
    g.Password = "gwpass";
    g.Addr = addr;
    g.SiteID = site;
    Insert(g);
    return g;
  }
  // The caller picks the id, so tests can address users by number and predict the next free id.
  // SiteID is not set here; the link to a site runs through the gateway.
  static model::RtcFreeswitchUser SeedSipUser(std::int64_t gateway, const std::string& name, std::int64_t id,
                                              std::int64_t is_default = 0) {
    model::RtcFreeswitchUser u;
    u.FreeswitchID = gateway;
    u.Username = name;
    u.Password = "p" + name;
    u.PhoneNumber = "555";
    u.ID = id;
    u.IsDefault = is_default;
    Insert(u);
    return u;
  }
  // The name has to stay the first entry, since a test renames the gateway through again[0]. The
  // value of pwd must not reach the SIP user, whose password is taken from password.
  static Params NewGateway(const std::string& site, const std::string& addr, const std::string& username) {
    return {{"name", "main"},
            {"password", "secret1"},
            {"code", "c1"},
            {"destination_number", "100"},
            {"destination_number_bridge", "200"},
            {"addr", addr},
            {"site_id", site},
            {"username", username},
            {"pwd", "ignored"}};
  }

  std::string root_;
};

// One request can write two rows: the gateway and, when username is not empty, a SIP user tied to
// the gateway's ID. Row counts after each group of calls show whether a refused request left
// anything behind.
TEST_F(ConsoleFreeswitch, GatewayWithItsDefaultSipUser) {
  auto r = Root("set_rtc_freeswitch_manager", NewGateway("5", "10.0.0.1:5060", "7001"));
  EXPECT_EQ(r.body, R"({"msg":"success","ret":0})");
  const model::RtcFreeswitchManager g = Gateway("10.0.0.1:5060");
  // The SIP user and the list are compared with this ID, so the test stops here if the gateway was
  // not stored.
  ASSERT_NE(g.ID, 0);
  EXPECT_EQ(g.SiteID, 5);
  EXPECT_EQ(g.Status, 0);

  const model::RtcFreeswitchUser u = SipUser("7001");
  EXPECT_EQ(u.FreeswitchID, g.ID);
  // The SIP user takes over the gateway's password. Its phone name, phone number, room and codecs
  // were not sent and come from fixed defaults.
  EXPECT_EQ(u.Password, "secret1");
  EXPECT_EQ(u.PhoneName, "1001");
  EXPECT_EQ(u.PhoneNumber, "1001");
  EXPECT_EQ(u.BindKelmoRoomID, "10000000000");
  // Joining the four codecs checks them in one go: PCMA for both audio directions, h264 for both
  // video directions.
  EXPECT_EQ(u.RecvAudio + u.SendAudio + u.RecvVideo + u.SendVideo, "PCMAPCMAh264h264");
  EXPECT_EQ(u.IsDefault, 1);
  EXPECT_EQ(u.SiteID, 5);
  EXPECT_EQ(u.BoxCode, "");
  EXPECT_EQ(u.ID, 1);  // the first id

  // The list shows every column, the password included.
  auto list = Root("get_rtc_freeswitch_manager_list", {{"site_id", "5"}});
  EXPECT_EQ(list.body, R"({"list":[{"id":)" + std::to_string(g.ID) +
                           R"(,"name":"main","code":"c1","password":"secret1","destination_number":"100",)"
                           R"("destination_number_bridge":"200","addr":"10.0.0.1:5060","site_id":5,"status":0}],)"
                           R"("msg":"success","ret":0})");
  EXPECT_EQ(Root("get_rtc_freeswitch_manager_list", {{"site_id", "9"}}).body, R"({"list":[],"msg":"success","ret":0})");

  // Saving it again with the same SIP user: the gateway changes, the user exists already.
  Params again = NewGateway("5", "10.0.0.1:5060", "7001");
  // The id turns the same parameters into an update of the stored gateway, so its own address does
  // not count as taken.
  again.emplace_back("id", std::to_string(g.ID));
  again[0].second = "renamed";
  // The 10007 is about the SIP user, while the gateway's new name is stored all the same. A caller
  // that gets this code cannot conclude that nothing changed.
  EXPECT_EQ(Root("set_rtc_freeswitch_manager", again).Ret(), 10007);
  EXPECT_EQ(Gateway("10.0.0.1:5060").Name, "renamed");
  EXPECT_EQ(Count("rtc_freeswitch_user"), 1);

  // Without a user name no SIP user is made; an absent value is stored empty.
  Params plain = NewGateway("5", "10.0.0.2:5060", "");
  EXPECT_EQ(Root("set_rtc_freeswitch_manager", plain).Ret(), 0);
  EXPECT_EQ(Count("rtc_freeswitch_user"), 1);
  // The site is left out as well, but unlike code it is not blanked: the gateway stays in site 5.
  EXPECT_EQ(Root("set_rtc_freeswitch_manager",
                 {{"id", std::to_string(Gateway("10.0.0.2:5060").ID)}, {"name", "n2"}, {"addr", "10.0.0.2:5060"}})
                .Ret(),
            0);
  EXPECT_EQ(Gateway("10.0.0.2:5060").Code, "");
  EXPECT_EQ(Gateway("10.0.0.2:5060").SiteID, 5);

  // Integers must parse as a whole, so 5x is refused and not read as 5. Site 300 is refused
  // because the SIP user 7002 could not store it, and no gateway may stay behind in that case
  // either: the count after the loop is still 2.
  const struct {
    const char* why;
    Params query;
    std::int64_t ret;
  } refusals[] = {
      {"no name", {{"addr", "10.0.0.3"}, {"site_id", "5"}}, 10001},
      {"id no integer", {{"id", "x"}, {"name", "n"}, {"site_id", "5"}}, 10001},
      {"site no integer", {{"name", "n"}, {"site_id", "5x"}}, 10001},
      {"SIP user name too long", NewGateway("5", "10.0.0.3", "123456789012"), 10001},
      {"site beyond the SIP user's column", NewGateway("300", "10.0.0.3", "7002"), 10001},
      {"address of another gateway", NewGateway("5", "10.0.0.1:5060", ""), 10007},
  };
  for (const auto& row : refusals) EXPECT_EQ(Root("set_rtc_freeswitch_manager", row.query).Ret(), row.ret) << row.why;
  EXPECT_EQ(Count("rtc_freeswitch_manager"), 2);
  EXPECT_EQ(Count("rtc_freeswitch_user"), 1);
  EXPECT_EQ(Root("get_rtc_freeswitch_manager_list", {}).Ret(), 10001);
}

// The user name decides between creating and updating, and the two paths treat the fields
// differently. A new user takes gateway and phone number from the request; an existing one keeps
// those it has.
TEST_F(ConsoleFreeswitch, SipUsersCreatedUpdatedAndListedWithTheSitesBoxes) {
  const model::RtcFreeswitchManager g = SeedGateway(5, "10.0.0.1");
  // Gets no SIP users. It is the gateway an update names in vain, and later the one whose list is
  // empty.
  const model::RtcFreeswitchManager empty = SeedGateway(5, "10.0.0.2");
  SeedSipUser(g.ID, "old", 4, 1);
  model::RtcClusterBox usable;
  usable.Code = "box-5";
  usable.Password = "boxpw";
  usable.Status = 1;
  usable.OnlineStatus = 1;
  usable.SiteID = 5;
  Insert(usable);
  // Differs from the usable box in code and online status, so being offline is what keeps it out
  // of enum_data.
  model::RtcClusterBox offline = usable;
  offline.Code = "box-off";
  offline.OnlineStatus = 0;
  Insert(offline);

  const std::string gid = std::to_string(g.ID);
  Params created = {{"username", "8001"},         {"password", "pw"},       {"freeswitch_id", gid},
                    {"phone_name", "desk"},       {"phone_number", "8001"}, {"box_code", "box-5"},
                    {"bind_kelmo_room_id", "r1"}, {"recv_audio", "PCMU"},   {"send_audio", "G722"}};
  EXPECT_EQ(Root("set_rtc_freeswitch_user", created).body, R"({"msg":"success","ret":0})");
  // Just the user name changes, which shows that two SIP users may share a phone number and a box.
  Params second = created;
  second[0].second = "8002";
  EXPECT_EQ(Root("set_rtc_freeswitch_user", second).Ret(), 0);
  const model::RtcFreeswitchUser u = SipUser("8001");
  // The seeded user holds id 4, so numbering goes on with 5 and 6 and does not start at 1 as on an
  // empty table.
  EXPECT_EQ(u.ID, 5);  // the next free ids
  EXPECT_EQ(SipUser("8002").ID, 6);
  EXPECT_EQ(u.FreeswitchID, g.ID);
  EXPECT_EQ(u.PhoneNumber, "8001");
  // A SIP user made together with its gateway gets the gateway's site; one created by this route
  // is stored with site 0, although its gateway belongs to site 5.
  EXPECT_EQ(u.SiteID, 0);
  EXPECT_EQ(u.IsDefault, 0);
  EXPECT_EQ(u.RecvVideo + u.SendVideo, "");

  // An existing name is updated: phone number, gateway and site stay, the mark is cleared.
  Params update = {{"username", "old"}, {"password", "np"},      {"freeswitch_id", std::to_string(empty.ID)},
                   {"phone_name", "n"}, {"phone_number", "999"}, {"recv_audio", "OPUS"}};
  EXPECT_EQ(Root("set_rtc_freeswitch_user", update).Ret(), 0);
  const model::RtcFreeswitchUser old = SipUser("old");
  EXPECT_EQ(old.Password, "np");
  EXPECT_EQ(old.PhoneName, "n");
  EXPECT_EQ(old.PhoneNumber, "555");
  // The request named the empty gateway, yet the user stays where it was. The list below therefore
  // finds three users here and none there.
  EXPECT_EQ(old.FreeswitchID, g.ID);
  EXPECT_EQ(old.IsDefault, 0);
  EXPECT_EQ(old.RecvAudio, "OPUS");
  EXPECT_EQ(old.SendAudio, "");
  EXPECT_EQ(Count("rtc_freeswitch_user"), 3);

  auto r = Root("get_rtc_freeswitch_user_list", {{"freeswitch_id", gid}, {"site_id", "5"}});
  ASSERT_EQ(r.Ret(), 0) << r.body;
  ASSERT_EQ(r.Data().as_array().size(), 3u);
  const boost::json::value* entry = nullptr;
  // Finds the row by user name, so the test does not depend on the order of the list.
  for (const auto& e : r.Data().as_array())
    if (e.at("username") == "8001") entry = &e;
  ASSERT_NE(entry, nullptr);
  // The name gw5 is that of the gateway, added to the SIP user's own columns.
  EXPECT_EQ(boost::json::serialize(*entry),
            R"({"bind_kelmo_room_id":"r1","box_code":"box-5","id":5,"is_default":0,"name":"gw5","online_status":0,)"
            R"("password":"pw","phone_name":"desk","phone_number":"8001","recv_audio":"PCMU","recv_video":"",)"
            R"("send_audio":"G722","send_video":"","site_id":0,"username":"8001"})");
  // The boxes come with the list as choices: box-5 is offered, the offline box of the same site is
  // not.
  EXPECT_EQ(boost::json::serialize(r.At("enum_data")),
            R"([{"code":"box-5","password":"boxpw","status":1,"desc":"","name":"","tag":"","version":"",)"
            R"("site_id":5,"capability":0,"priority":0,"online_status":1}])");

  // The boxes follow site_id and not the gateway, so one is still offered when the gateway has no
  // users.
  auto none = Root("get_rtc_freeswitch_user_list", {{"freeswitch_id", std::to_string(empty.ID)}, {"site_id", "5"}});
  EXPECT_EQ(boost::json::serialize(none.Data()), "[]");
  EXPECT_EQ(none.At("enum_data").as_array().size(), 1u);

  EXPECT_EQ(Root("get_rtc_freeswitch_user_list", {{"site_id", "5"}}).Ret(), 10001);
  EXPECT_EQ(Root("set_rtc_freeswitch_user", {{"password", "x"}}).Ret(), 10001);
  EXPECT_EQ(Root("delete_freeswitch_user", {}).Ret(), 10001);
  // The same twelve-character name got 10001 from set_rtc_freeswitch_manager; this route answers
  // 10007.
  EXPECT_EQ(Root("set_rtc_freeswitch_user", {{"username", "123456789012"}, {"freeswitch_id", gid}}).Ret(), 10007);

  EXPECT_EQ(Root("delete_freeswitch_user", {{"username", "8002"}}).Ret(), 0);
  // Deleting an unknown name counts as success. With 8002 gone, 3 - 1 = 2 users remain.
  EXPECT_EQ(Root("delete_freeswitch_user", {{"username", "nobody"}}).Ret(), 0);
  EXPECT_EQ(Count("rtc_freeswitch_user"), 2);
}

// Three users start with the mark: a and d in site 5, c in site 9. The seeded rows carry no site,
// so it has to be found through their gateways.
TEST_F(ConsoleFreeswitch, DefaultMarkStatusAndDeletion) {
  const model::RtcFreeswitchManager five = SeedGateway(5, "10.0.0.1");
  const model::RtcFreeswitchManager five_b = SeedGateway(5, "10.0.0.2");
  const model::RtcFreeswitchManager nine = SeedGateway(9, "10.0.0.9");
  SeedSipUser(five.ID, "a", 1, 1);
  SeedSipUser(five.ID, "b", 2);
  SeedSipUser(nine.ID, "c", 3, 1);
  SeedSipUser(five_b.ID, "d", 4, 1);

  // The mark moves to one user of the site, whatever gateway of the site;
  // another site's default stays.
  EXPECT_EQ(Root("set_default_freeswitch_user", {{"id", "2"}, {"is_default", "1"}}).body,
            R"({"msg":"success","ret":0})");
  // Marking b clears a and also d, which sits on the other gateway of site 5. With c untouched,
  // three marks become two.
  EXPECT_EQ(Count("rtc_freeswitch_user", "is_default <> 0"), 2);
  EXPECT_EQ(SipUser("b").IsDefault, 1);
  EXPECT_EQ(SipUser("c").IsDefault, 1);
  // Taking the mark from b appoints nobody else: site 5 is left without a default and c holds the
  // one remaining mark.
  EXPECT_EQ(Root("set_default_freeswitch_user", {{"id", "2"}, {"is_default", "0"}}).Ret(), 0);
  EXPECT_EQ(Count("rtc_freeswitch_user", "is_default <> 0"), 1);
  // A SIP user whose gateway is gone shares the mark with its gateway id only.
  SeedSipUser(77, "e", 5);
  // Holds the mark under the same unknown gateway 77, so marking e has something to take away.
  SeedSipUser(77, "f", 6, 1);
  EXPECT_EQ(Root("set_default_freeswitch_user", {{"id", "5"}, {"is_default", "1"}}).Ret(), 0);
  EXPECT_EQ(SipUser("f").IsDefault, 0);
  EXPECT_EQ(SipUser("c").IsDefault, 1);
  EXPECT_EQ(Root("set_default_freeswitch_user", {{"is_default", "1"}}).Ret(), 10001);
  EXPECT_EQ(Root("set_default_freeswitch_user", {{"id", "2"}, {"is_default", "x"}}).Ret(), 10007);

  EXPECT_EQ(Root("update_freeswitch_status", {{"freeswitch_id", std::to_string(five.ID)}, {"status", "1"}}).Ret(), 0);
  EXPECT_EQ(Gateway("10.0.0.1").Status, 1);
  EXPECT_EQ(Gateway("10.0.0.9").Status, 0);
  EXPECT_EQ(Root("update_freeswitch_status", {{"status", "1"}}).Ret(), 10001);

  // The gateway's SIP users go with it: a and b are removed, and of six users c, d, e and f
  // remain.
  EXPECT_EQ(Root("delete_rtc_freeswitch_manager", {{"id", std::to_string(five.ID)}}).Ret(), 0);
  EXPECT_EQ(Count("rtc_freeswitch_manager"), 2);
  EXPECT_EQ(Count("rtc_freeswitch_user", "freeswitch_id = " + std::to_string(five.ID)), 0);
  EXPECT_EQ(Count("rtc_freeswitch_user"), 4);
  EXPECT_EQ(SipUser("c").FreeswitchID, nine.ID);
  EXPECT_EQ(Root("delete_rtc_freeswitch_manager", {}).Ret(), 10001);

  // The answer has no JSON body and so no ret to compare; status and text are checked directly.
  auto check = Root("check_freeswitch_room", {});
  EXPECT_EQ(check.status, 200);
  EXPECT_EQ(check.body, "");
}

// Site 7 is within reach because it is a child of site 5, while site 9 is not. The refused rows
// try site 9, or things that do not exist, through one parameter after another.
TEST_F(ConsoleFreeswitch, ASiteAdministratorIsRefusedOnAnotherTenantsGateway) {
  SeedSite(7, 5);  // a child of site 5
  const model::RtcFreeswitchManager own = SeedGateway(7, "10.0.0.7");
  const model::RtcFreeswitchManager other = SeedGateway(9, "10.0.0.9");
  SeedSipUser(own.ID, "mine", 1);
  SeedSipUser(other.ID, "theirs", 2, 1);
  // One box for each site, so that a SIP user can be given box-7 from within reach and box-9 from
  // outside it.
  for (std::int64_t site : {7, 9}) {
    model::RtcClusterBox box;
    box.Code = "box-" + std::to_string(site);
    box.SiteID = site;
    Insert(box);
  }
  const std::string admin5 = Console(5, 4);
  const std::string o = std::to_string(other.ID);
  const std::string m = std::to_string(own.ID);

  // The rows run in order on the same tables, refused ones first: the user new is turned down
  // twice before it is created on the own gateway. An unknown gateway, box or SIP user gets the
  // same 10302 as a foreign one, so the answer does not reveal which it was. If a gateway and a
  // site are both sent, an own gateway does not make up for a foreign site.
  const struct {
    const char* route;
    Params query;
    std::int64_t ret;
  } rows[] = {
      {"get_rtc_freeswitch_manager_list", {{"site_id", "9"}}, 10302},
      {"set_rtc_freeswitch_manager", {{"id", o}, {"name", "x"}, {"addr", "10.0.0.9"}}, 10302},
      {"set_rtc_freeswitch_manager", NewGateway("9", "10.0.1.9", "7009"), 10302},
      {"set_rtc_freeswitch_manager", {{"id", "999999"}, {"name", "x"}}, 10302},
      {"update_freeswitch_status", {{"freeswitch_id", o}, {"status", "1"}}, 10302},
      {"delete_rtc_freeswitch_manager", {{"id", o}}, 10302},
      {"get_rtc_freeswitch_user_list", {{"freeswitch_id", o}, {"site_id", "9"}}, 10302},
      {"get_rtc_freeswitch_user_list", {{"freeswitch_id", m}, {"site_id", "9"}}, 10302},
      {"set_rtc_freeswitch_user", {{"username", "theirs"}, {"password", "x"}}, 10302},
      {"set_rtc_freeswitch_user", {{"username", "new"}, {"freeswitch_id", o}}, 10302},
      {"set_rtc_freeswitch_user", {{"username", "new"}}, 10302},  // no gateway
      {"set_rtc_freeswitch_user", {{"username", "mine"}, {"box_code", "box-9"}}, 10302},
      {"set_rtc_freeswitch_user", {{"username", "mine"}, {"box_code", "no-box"}}, 10302},
      {"delete_freeswitch_user", {{"username", "theirs"}}, 10302},
      {"set_default_freeswitch_user", {{"id", "2"}, {"is_default", "0"}}, 10302},
      {"set_default_freeswitch_user", {{"id", "77"}, {"is_default", "1"}}, 10302},
      // Its own sites.
      {"get_rtc_freeswitch_manager_list", {{"site_id", "7"}}, 0},
      {"get_rtc_freeswitch_user_list", {{"freeswitch_id", m}, {"site_id", "7"}}, 0},
      {"update_freeswitch_status", {{"freeswitch_id", m}, {"status", "1"}}, 0},
      {"set_rtc_freeswitch_user", {{"username", "mine"}, {"password", "x"}, {"box_code", "box-7"}}, 0},
      {"set_rtc_freeswitch_user", {{"username", "new"}, {"freeswitch_id", m}}, 0},
      {"set_rtc_freeswitch_manager", NewGateway("5", "10.0.0.5", "7005"), 0},
  };
  for (const auto& row : rows) EXPECT_EQ(Call(row.route, admin5, row.query).Ret(), row.ret) << row.route;
  EXPECT_EQ(Call("check_freeswitch_room", admin5, {}).body, "");
  // The refused rows tried to change this name, status, password and mark, so the seeded values
  // must still be there.
  EXPECT_EQ(Gateway("10.0.0.9").Name, "gw9");
  EXPECT_EQ(Gateway("10.0.0.9").Status, 0);
  EXPECT_EQ(SipUser("theirs").Password, "ptheirs");
  EXPECT_EQ(SipUser("theirs").IsDefault, 1);
  EXPECT_EQ(SipUser("new").FreeswitchID, own.ID);
  EXPECT_EQ(SipUser("mine").BoxCode, "box-7");
  // Two seeded gateways and the one allowed for site 5 make three. The SIP users are mine, theirs,
  // new and 7005.
  EXPECT_EQ(Count("rtc_freeswitch_manager"), 3);
  EXPECT_EQ(Count("rtc_freeswitch_user"), 4);

  // A client user, or a session whose roles are no number, reaches none of them.
  const std::string plain = Console(5, 1);
  // The role is the text 4, not the number. It is not converted into the administrator's role; the
  // session is turned away with 11006.
  const std::string odd = SessionWithText(R"({"id":3,"site_id":5,"is_company_admin":"4"})");
  for (const char* route :
       {"get_rtc_freeswitch_manager_list", "get_rtc_freeswitch_user_list", "set_rtc_freeswitch_manager",
        "delete_rtc_freeswitch_manager", "update_freeswitch_status", "set_default_freeswitch_user",
        "set_rtc_freeswitch_user", "delete_freeswitch_user", "check_freeswitch_room"}) {
    // Names a site, gateway and user within site 5's reach, so the refusals come from the session
    // and not from a foreign target.
    const Params q = {{"site_id", "7"}, {"freeswitch_id", m}, {"id", m}, {"username", "mine"}, {"name", "x"}};
    EXPECT_EQ(Call(route, plain, q).Ret(), 10302) << route;
    EXPECT_EQ(Call(route, odd, q).Ret(), 11006) << route;
  }
  // The loop asked to delete the user mine and its gateway; either request getting through would
  // have lowered the count.
  EXPECT_EQ(Count("rtc_freeswitch_user"), 4);
}

}  // namespace
}  // namespace kelmoadmin::testsupport
