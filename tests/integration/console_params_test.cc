// The console's parameters over HTTP against real MariaDB and Redis: a
// site's room parameters (by site or by company), one room's parameters, the
// choice lists, the user-defined parameters with their template, and who may
// read and write which site's.
#include <gtest/gtest.h>

#include <string>

#include <boost/json/serialize.hpp>

#include "support/console_suite.h"

namespace kelmoadmin::testsupport {
namespace {

// Checks how parameters are found and written on three levels: a site's rows, a room's rows that
// stand in for the site's, and user-defined rows built from a template under site 0. Tests put
// rows straight into the tables with SiteRow, RoomRow, Enum and Defined, call the routes, and
// judge by the response or by reading back with Value and Count. The routes for site room
// parameters answer under both of these prefixes, so Call takes the prefix while Root fixes it to
// kClient. Later steps of a test rely on rows written by earlier ones.
constexpr char kClient[] = "/kelmoadmin/kelmo2api/v1/company/";
constexpr char kSite[] = "/kelmoadmin/cluster/site/";

// SetUp opens the platform session but seeds no site, so each test must create the sites and rooms
// it needs before calling a route.
class ConsoleParams : public ConsoleSuite {
 protected:
  void SetUp() override {
    ConsoleSuite::SetUp();
    root_ = Platform();
  }
  // Works on its own copy of query, so a row of a table of cases can be sent several times without
  // collecting session_id entries.
  static Reply Call(const std::string& prefix, const char* route, const std::string& session, Params query) {
    query.emplace_back("session_id", session);
    return Get(prefix + route, query);
  }
  Reply Root(const char* route, Params query) { return Call(kClient, route, root_, std::move(query)); }
  // Inserts directly, past the route's checks, which also allows a row under site 0.
  static void SiteRow(std::int64_t site, const std::string& key, const std::string& value) {
    model::RtcSiteRoomParams p;
    p.SiteID = site;
    p.Key = key;
    p.Value = value;
    Insert(p);
  }
  static void RoomRow(const std::string& room, std::int64_t site, const std::string& key, const std::string& value) {
    model::RtcSingleRoomParams p;
    p.RoomID = room;
    p.SiteID = site;
    p.Key = key;
    p.Value = value;
    Insert(p);
  }
  // In the resolution group the value holds bandwidth limits such as 1000,2000. The other groups
  // are listed by key, so it may stay empty.
  static void Enum(const std::string& group, const std::string& key, const std::string& value = "") {
    model::RtcEnumData e;
    e.Group = group;
    e.Key = key;
    e.Value = value;
    Insert(e);
  }
  // Rows of site 0 form the template. The type is web, which lets a test see that rows written by
  // the route have it too.
  static void Defined(std::int64_t site, const std::string& key, const std::string& value, const std::string& name) {
    model::RtcUserDefinedParams p;
    p.SiteID = site;
    p.Key = key;
    p.Value = value;
    p.Name = name;
    p.Type = "web";
    Insert(p);
  }
  // Serves all three parameter tables, because just the value column is read into the one model.
  // The condition goes into the SQL as it stands; key is a reserved word in MariaDB and needs its
  // backquotes. A failed read gives ?, so it cannot pass for an empty value.
  static std::string Value(const char* table, const std::string& where) {
    auto r = Db().Raw(std::string("SELECT value AS value FROM ") + table + " WHERE " + where)
                 .First<model::RtcSiteRoomParams>();
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? r->Value : std::string("?");
  }
  static std::string Json(const boost::json::value& v) { return boost::json::serialize(v); }

  std::string root_;
};

// The same requests run under both prefixes and must give the same answers. Sites 3, 5 and 0 hold
// different values, so the data tells which site was read.
TEST_F(ConsoleParams, SiteRoomParamsBySiteOrCompanyWithChoiceLists) {
  SeedSite(3);
  // Kept for the company's ID, which has to lead the route back to site 5.
  const Site five = SeedSite(5);
  const std::string company5 = std::to_string(five.company.ID);
  SiteRow(3, "frame_rate", "15");
  SiteRow(5, "frame_rate", "30");
  SiteRow(5, "resolution", "1280*720");
  SiteRow(0, "zero", "z");
  Enum("video_codec", "H264");
  Enum("video_codec", "VP8", "hide_in_pavrel");  // listed all the same
  Enum("resolution", "1280*720", "1000,2000");
  Enum("resolution", "640*360", "300");
  Enum("invite_type", "sip");
  Enum("other_group", "x");

  // The value 1000,2000 splits into a minimum of 1000 and a maximum of 2000; 300 has no second
  // number, so its maximum is 0. The rows of other_group are not handed out.
  const std::string want_enum = R"({"video_codec":["H264","VP8"],"resolution":["1280*720","640*360"],)"
                                R"("bandwidth":{"1280*720":{"min_bandwidth":1000,"max_bandwidth":2000},)"
                                R"("640*360":{"min_bandwidth":300,"max_bandwidth":0}},"invite_type":["sip"]})";
  for (const char* prefix : {kClient, kSite}) {
    SCOPED_TRACE(prefix);
    // The company decides the site over "site_id".
    auto r = Call(prefix, "get_site_room_params", root_, {{"site_id", "3"}, {"company_id", company5}});
    ASSERT_EQ(r.Ret(), 0) << r.body;
    EXPECT_EQ(r.Msg(), "success");
    EXPECT_EQ(Json(r.At("data")), R"({"frame_rate":"30","resolution":"1280*720"})");
    // Both sides are parsed before comparing, so the order of the keys does not matter here.
    EXPECT_EQ(ParseJson(Json(r.At("enum_data"))), ParseJson(want_enum));

    EXPECT_EQ(Json(Call(prefix, "get_site_room_params", root_, {{"site_id", "3"}}).At("data")),
              R"({"frame_rate":"15"})");
    // A site id that is no integer reads site 0.
    EXPECT_EQ(Json(Call(prefix, "get_site_room_params", root_, {{"site_id", "x"}}).At("data")), R"({"zero":"z"})");
    // Site 4 was never seeded. For the platform session that is no error, just an empty set.
    EXPECT_EQ(Json(Call(prefix, "get_site_room_params", root_, {{"site_id", "4"}}).At("data")), "{}");

    // Empty strings count as not sent. An unknown company is refused with 11401 and does not fall
    // back on the valid site 3 sent with it.
    const struct {
      Params query;
      std::int64_t ret;
    } refusals[] = {
        {{}, 10001},
        {{{"site_id", ""}, {"company_id", ""}}, 10001},
        {{{"site_id", "3"}, {"company_id", "999999"}}, 11401},
    };
    for (const auto& row : refusals) {
      // Reading and writing must find the site in the same way, so their refusals are compared as
      // whole bodies.
      EXPECT_EQ(Call(prefix, "get_site_room_params", root_, row.query).body,
                Call(prefix, "set_site_room_params", root_, row.query).body);
      EXPECT_EQ(Call(prefix, "get_site_room_params", root_, row.query).Ret(), row.ret);
    }
  }
  // No choice rows: an empty object.
  Exec("DELETE FROM rtc_enum_data");
  EXPECT_EQ(Json(Root("get_site_room_params", {{"site_id", "3"}}).At("enum_data")), "{}");
}

// Writing works key by key: a key that is sent gets its new value, and the site's other keys stay
// as they are.
TEST_F(ConsoleParams, SettingSiteRoomParamsReplacesOnlyThatSitesRows) {
  SeedSite(3);
  const Site five = SeedSite(5);
  SiteRow(3, "frame_rate", "15");
  SiteRow(5, "frame_rate", "30");
  SiteRow(5, "audio_codec", "opus");

  // The site has no row for new_key yet and its value is empty; it is stored as an empty value and
  // not skipped.
  auto r = Call(kSite, "set_site_room_params", root_, {{"site_id", "3"}, {"frame_rate", "25"}, {"new_key", ""}});
  EXPECT_EQ(r.body, R"({"msg":"success","ret":0})");
  EXPECT_EQ(Value("rtc_site_room_params", "site_id = 3 AND `key` = 'frame_rate'"), "25");
  EXPECT_EQ(Value("rtc_site_room_params", "site_id = 3 AND `key` = 'new_key'"), "");
  EXPECT_EQ(Value("rtc_site_room_params", "site_id = 5 AND `key` = 'frame_rate'"), "30");
  // These two serve the request itself and must not end up as room parameters.
  EXPECT_EQ(Count("rtc_site_room_params", "`key` = 'site_id' OR `key` = 'session_id'"), 0);

  // By company: the company id is stored beside the values.
  const std::string company5 = std::to_string(five.company.ID);
  EXPECT_EQ(Root("set_site_room_params", {{"company_id", company5}, {"frame_rate", "60"}}).Ret(), 0);
  EXPECT_EQ(Value("rtc_site_room_params", "site_id = 5 AND `key` = 'frame_rate'"), "60");
  EXPECT_EQ(Value("rtc_site_room_params", "site_id = 5 AND `key` = 'company_id'"), company5);
  // This key was not sent, so the write by company leaves it alone.
  EXPECT_EQ(Value("rtc_site_room_params", "site_id = 5 AND `key` = 'audio_codec'"), "opus");
  // The old frame_rate row was replaced, not joined by a second one: with new_key that makes two.
  EXPECT_EQ(Count("rtc_site_room_params", "site_id = 3"), 2);

  // A value the column cannot hold is refused before any row is replaced.
  EXPECT_EQ(
      Root("set_site_room_params", {{"site_id", "5"}, {"audio_codec", "g722"}, {"frame_rate", std::string(501, '9')}})
          .Ret(),
      10001);
  EXPECT_EQ(Value("rtc_site_room_params", "site_id = 5 AND `key` = 'frame_rate'"), "60");
  // The codec was valid and sent before the 501-character value, yet it is not stored either: one
  // bad value refuses the whole request.
  EXPECT_EQ(Value("rtc_site_room_params", "site_id = 5 AND `key` = 'audio_codec'"), "opus");
}

// Once a room has rows of its own, the site's rows no longer show through, not even for keys the
// room lacks. The is_host_room value comes from the room's record and overrides a row of that name
// in either table.
TEST_F(ConsoleParams, SingleRoomParamsOwnRowsReplaceTheSitesAsAWhole) {
  SeedSite(3);
  SeedRoom(3, "r-own");
  SeedRoom(3, "r-site");
  SeedRoom(3, "r-other");
  // The record says 1, the room's row says row and the site's row says site, so the answer shows
  // which source won.
  Exec("UPDATE rtc_room SET is_host_room = '1' WHERE room_id = 'r-own'");
  // These twenty keys and is_host_room make 21 site rows. None of the k keys may appear for r-own.
  for (int i = 0; i < 20; ++i) SiteRow(3, "k" + std::to_string(i), "s");
  SiteRow(3, "is_host_room", "site");
  RoomRow("r-own", 3, "frame_rate", "15");
  RoomRow("r-own", 3, "is_host_room", "row");
  // Another room of the same site with the same key, to show that a write stays within its room.
  RoomRow("r-other", 3, "frame_rate", "5");
  Enum("audio_codec", "opus");
  model::RtcLiverServerManager server;
  server.Name = "live3";
  server.Type = "t";
  server.SiteID = 3;
  server.IsDefault = "1";
  Insert(server);
  model::RtcLiverServerManager foreign = server;
  // The copy carries the ID of the server just inserted; setting it to 0 lets this one be stored
  // as a row of its own.
  foreign.ID = 0;
  foreign.Name = "live4";
  foreign.SiteID = 4;
  Insert(foreign);

  auto r = Root("get_single_room_params", {{"room_id", "r-own"}});
  ASSERT_EQ(r.Ret(), 0) << r.body;
  EXPECT_EQ(Json(r.At("data")), R"({"frame_rate":"15","is_host_room":"1"})");
  EXPECT_EQ(Json(r.At("enum_data")), R"({"audio_codec":["opus"]})");
  // Just the server of the room's site is listed; live4 belongs to site 4.
  EXPECT_EQ(Json(r.At("server_list")),
            R"([{"id":)" + std::to_string(server.ID) +
                R"(,"name":"live3","type":"t","service_type":0,"liver_stream_url":"","hls_url":"","rtmp_url":"",)"
                R"("site_id":3,"is_default":"1","options":""}])");

  auto site = Root("get_single_room_params", {{"room_id", "r-site"}});
  ASSERT_EQ(site.Ret(), 0) << site.body;
  // This room has no rows, so it gets all 21 site keys. Its own is_host_room takes the place of
  // the site's value and adds no key.
  EXPECT_EQ(site.At("data").as_object().size(), 21u);
  EXPECT_EQ(site.At("data").at("k7").as_string(), "s");
  EXPECT_EQ(site.At("data").at("is_host_room").as_string(), "");  // the room's, over the row

  EXPECT_EQ(Root("set_single_room_params", {{"room_id", "r-own"}, {"frame_rate", "30"}, {"codec", "h264"}}).body,
            R"({"msg":"success","ret":0})");
  EXPECT_EQ(Value("rtc_single_room_params", "room_id = 'r-own' AND `key` = 'frame_rate'"), "30");
  EXPECT_EQ(Value("rtc_single_room_params", "room_id = 'r-own' AND `key` = 'codec'"), "h264");
  EXPECT_EQ(Value("rtc_single_room_params", "room_id = 'r-other' AND `key` = 'frame_rate'"), "5");
  EXPECT_EQ(Count("rtc_single_room_params", "`key` = 'room_id' OR `key` = 'session_id'"), 0);
  // The frame_rate row was replaced, codec was added and is_host_room was left alone, which makes
  // three. The site was not sent; the new row gets it from the room.
  EXPECT_EQ(Count("rtc_single_room_params", "room_id = 'r-own' AND site_id = 3"), 3);
  // Writing for one room must not touch the 21 rows its site shares with the other rooms.
  EXPECT_EQ(Count("rtc_site_room_params"), 21);

  for (const char* route : {"get_single_room_params", "set_single_room_params"}) {
    EXPECT_EQ(Root(route, {}).Ret(), 10001) << route;
    EXPECT_EQ(Root(route, {{"room_id", ""}}).Ret(), 10001) << route;
    EXPECT_EQ(Root(route, {{"room_id", "r-none"}}).body, R"({"msg":"no such room_id","ret":10304})") << route;
  }
  // A key of 101 characters is refused like an oversized value, and the room keeps its three rows.
  EXPECT_EQ(Root("set_single_room_params", {{"room_id", "r-own"}, {std::string(101, 'k'), "v"}}).Ret(), 10001);
  EXPECT_EQ(Count("rtc_single_room_params", "room_id = 'r-own'"), 3);
}

// The template decides which keys exist. A write goes through the template's keys, takes the sent
// value or else the template's, and stores the full set for the site.
TEST_F(ConsoleParams, UserDefinedParamsRewriteTheSitesSetFromTheTemplate) {
  SeedSite(5);
  Defined(0, "logo", "default.png", "Logo");
  Defined(0, "title", "Meetings", "Title");

  const std::string template_data =
      R"({"logo":{"name":"Logo","value":"default.png"},"title":{"name":"Title","value":"Meetings"}})";
  // Site 5 has no rows yet, so reading it gives the template.
  EXPECT_EQ(Json(Root("get_rtc_user_defined_params", {{"site_id", "5"}}).At("data")), template_data);

  EXPECT_EQ(Root("set_rtc_user_defined_params", {{"site_id", "5"}, {"logo", "five.png"}, {"junk", "x"}}).body,
            R"({"msg":"success","ret":0})");
  EXPECT_EQ(Json(Root("get_rtc_user_defined_params", {{"site_id", "5"}}).At("data")),
            R"({"logo":{"name":"Logo","value":"five.png"},"title":{"name":"Title","value":"Meetings"}})");
  // Two template keys give two rows: title was not sent but is stored with its template value, and
  // junk is dropped.
  EXPECT_EQ(Count("rtc_user_defined_params", "site_id = 5"), 2);
  EXPECT_EQ(Count("rtc_user_defined_params", "site_id = 5 AND type = 'web'"), 2);

  // A key not sent goes back to the template's value.
  EXPECT_EQ(Root("set_rtc_user_defined_params", {{"site_id", "5"}, {"title", "Five"}}).Ret(), 0);
  EXPECT_EQ(Json(Root("get_rtc_user_defined_params", {{"site_id", "5"}}).At("data")),
            R"({"logo":{"name":"Logo","value":"default.png"},"title":{"name":"Title","value":"Five"}})");
  // With no known key in the request, the write resets the whole set: title goes from Five back to
  // Meetings.
  EXPECT_EQ(Root("set_rtc_user_defined_params", {{"site_id", "5"}, {"junk", "x"}}).Ret(), 0);
  EXPECT_EQ(Json(Root("get_rtc_user_defined_params", {{"site_id", "5"}}).At("data")), template_data);
  EXPECT_EQ(Count("rtc_user_defined_params", "`key` = 'junk'"), 0);

  // The template changes only by a write for site 0 itself.
  EXPECT_EQ(Root("set_rtc_user_defined_params", {{"site_id", "0"}, {"logo", "new.png"}}).Ret(), 0);
  EXPECT_EQ(Value("rtc_user_defined_params", "site_id = 0 AND `key` = 'logo'"), "new.png");
  // Site 5 has held its own copy since its first write, so a later change of the template does not
  // reach it.
  EXPECT_EQ(Value("rtc_user_defined_params", "site_id = 5 AND `key` = 'logo'"), "default.png");

  for (const char* route : {"get_rtc_user_defined_params", "set_rtc_user_defined_params"}) {
    EXPECT_EQ(Root(route, {}).Ret(), 10001) << route;
    EXPECT_EQ(Root(route, {{"site_id", ""}}).Ret(), 10001) << route;
  }
  // Without a template nothing is written.
  Exec("DELETE FROM rtc_user_defined_params");
  // This still counts as success: with no template key to match, logo is not stored.
  EXPECT_EQ(Root("set_rtc_user_defined_params", {{"site_id", "5"}, {"logo", "x"}}).Ret(), 0);
  EXPECT_EQ(Count("rtc_user_defined_params"), 0);
  EXPECT_EQ(Root("get_rtc_user_defined_params", {{"site_id", "5"}}).body, R"({"data":{},"msg":"success","ret":0})");
}

// Site 7 is in reach as a child of site 5. Rooms are judged by the site they belong to, so r7 is
// open to the administrator and r9 is not.
TEST_F(ConsoleParams, ASiteAdministratorReachesOnlyItsOwnSites) {
  SeedSite(5);
  SeedSite(7, 5);  // a child of site 5
  const Site nine = SeedSite(9);
  SeedRoom(7, "r7");
  SeedRoom(9, "r9");
  SiteRow(9, "frame_rate", "9");
  RoomRow("r9", 9, "frame_rate", "9");
  Defined(0, "logo", "default.png", "Logo");
  const std::string admin5 = Console(5, 4);
  const std::string company9 = std::to_string(nine.company.ID);

  // Site 5 sent with the company of site 9 is refused, because the company decides. A site id of x
  // is turned down just like site 0. No row here writes site room parameters successfully, which
  // the last check of the test relies on.
  const struct {
    const char* route;
    Params query;
    std::int64_t ret;
  } rows[] = {
      {"get_site_room_params", {{"site_id", "5"}}, 0},
      {"get_site_room_params", {{"site_id", "7"}}, 0},
      {"get_site_room_params", {{"site_id", "9"}}, 10302},
      {"get_site_room_params", {{"site_id", "5"}, {"company_id", company9}}, 10302},
      {"set_site_room_params", {{"site_id", "9"}, {"frame_rate", "1"}}, 10302},
      {"set_site_room_params", {{"site_id", "5"}, {"company_id", company9}, {"frame_rate", "1"}}, 10302},
      {"get_single_room_params", {{"room_id", "r7"}}, 0},
      {"get_single_room_params", {{"room_id", "r9"}}, 10302},
      {"set_single_room_params", {{"room_id", "r9"}, {"frame_rate", "1"}}, 10302},
      {"set_single_room_params", {{"room_id", "r7"}, {"frame_rate", "7"}}, 0},
      {"get_rtc_user_defined_params", {{"site_id", "5"}}, 0},
      {"get_rtc_user_defined_params", {{"site_id", "9"}}, 10302},
      {"set_rtc_user_defined_params", {{"site_id", "9"}, {"logo", "x"}}, 10302},
      // The template is the platform's.
      {"get_rtc_user_defined_params", {{"site_id", "0"}}, 10302},
      {"set_rtc_user_defined_params", {{"site_id", "0"}, {"logo", "x"}}, 10302},
      {"set_rtc_user_defined_params", {{"site_id", "x"}, {"logo", "x"}}, 10302},
  };
  for (const auto& row : rows) {
    // Several rows share a route, so the first parameter's value goes into the message to tell
    // them apart.
    EXPECT_EQ(Call(kClient, row.route, admin5, row.query).Ret(), row.ret) << row.route << " " << row.query[0].second;
  }
  // The other prefix must apply the same limit and not open a second way to site 9.
  EXPECT_EQ(Call(kSite, "set_site_room_params", admin5, {{"site_id", "9"}, {"frame_rate", "1"}}).Ret(), 10302);
  // The rows of site 9 were seeded with 9 and the refused writes sent 1, so any write that got
  // through would show here.
  EXPECT_EQ(Value("rtc_site_room_params", "site_id = 9 AND `key` = 'frame_rate'"), "9");
  EXPECT_EQ(Value("rtc_single_room_params", "room_id = 'r9' AND `key` = 'frame_rate'"), "9");
  EXPECT_EQ(Value("rtc_user_defined_params", "site_id = 0 AND `key` = 'logo'"), "default.png");
  EXPECT_EQ(Count("rtc_user_defined_params", "site_id = 9"), 0);

  // A client user, or a session whose roles are no number, reaches none of them.
  const std::string plain = Console(5, 1);
  // The role is stored as text, which is answered with 11006 and not read as the number 4.
  const std::string odd = SessionWithText(R"({"id":3,"site_id":5,"is_company_admin":"4"})");
  for (const char* route : {"get_site_room_params", "set_site_room_params", "get_single_room_params",
                            "set_single_room_params", "get_rtc_user_defined_params", "set_rtc_user_defined_params"}) {
    // Site 5 and room r7 are both within the site's reach, so the refusals come from the session's
    // role and not from the target.
    EXPECT_EQ(Call(kClient, route, plain, {{"site_id", "5"}, {"room_id", "r7"}}).Ret(), 10302) << route;
    EXPECT_EQ(Call(kClient, route, odd, {{"site_id", "5"}, {"room_id", "r7"}}).Ret(), 11006) << route;
  }
  // A write that got through would have stored room_id as a parameter of site 5, since new keys
  // are accepted too.
  EXPECT_EQ(Count("rtc_site_room_params", "site_id = 5"), 0);
}

}  // namespace
}  // namespace kelmoadmin::testsupport
