// The live-streaming servers of a site over HTTP: the addresses rooms get,
// and the management routes with their role and site rules.
#include <gtest/gtest.h>

#include <string>

#include <boost/json.hpp>

#include "internal/dao/live_dao.h"
#include "support/handler_fixture.h"
#include "support/test_env.h"

namespace kelmoadmin::controller::handler {
namespace {

using model::RtcLiverServerManager;
using testsupport::Params;

// Call puts this prefix before the path it is given, so the tests name only the part of a route
// that follows it.
constexpr const char* kGroup = "/kelmoadmin/kelmo2api/v1";

// Fixture that seeds servers and room parameters with Insert, sends requests with Call or Read and
// looks at the result with Stored. Seeding and checking therefore don't depend on the management
// routes under test. Call adds no credentials, while Read logs in a new user of site 5 for each
// request.
class LiverServer : public testsupport::HandlerSuite {
 protected:
  // Builds every text from the name, so an answer shows which row it came from: "A" gives type
  // "kind-A" and options "opt-A". The tests pass the returned ID to Stored and to the routes, so
  // Insert has to fill it in before the return.
  static RtcLiverServerManager Server(const std::string& name, int8_t site, int64_t service_type,
                                      const std::string& is_default) {
    RtcLiverServerManager s;
    s.Name = name;
    s.Type = "kind-" + name;
    s.ServiceType = service_type;
    // The placeholder stands twice here, so a test can tell whether both places get the same name.
    s.LiverStreamURL = "rtmp://push/" + name + "/$livename?k=$livename";
    s.HlsURL = "http://play/" + name + "/$livename.m3u8";
    s.RtmpURL = "rtmp://play/" + name + "/$livename";
    s.SiteID = site;
    s.IsDefault = is_default;
    s.Options = "opt-" + name;
    Insert(s);
    return s;
  }
  // The site is always 5, so a parameter seeded here suits only rooms of that site.
  static void RoomParam(const std::string& room, const std::string& key, const std::string& value) {
    model::RtcSingleRoomParams p;
    p.RoomID = room;
    p.SiteID = 5;
    p.Key = key;
    p.Value = value;
    Insert(p);
  }
  // A row that does not exist comes back as a record with ID 0, which the delete test relies on.
  static RtcLiverServerManager Stored(int64_t id) { return *dao::LiveDao{}.GetLiveServerWithId(std::to_string(id)); }
  static testsupport::Reply Call(const std::string& path, Params q) { return Get(std::string(kGroup) + path, q); }
  // A read of a user of site 5, which may see its rooms' push addresses.
  static testsupport::Reply Read(const std::string& path, Params q) {
    // The unique name lets one test call Read many times without two users sharing an address. The
    // parameters are a copy, so the caller's list stays without a session.
    q.push_back({"session_id", Login(SeedUser(5, testsupport::UniqueName("reader") + "@example.com"))});
    return Call(path, q);
  }
};

// The room parameter "live_server" picks the server by name. Without it, the default of the room's
// site for service type 0 is used. So r1 gets B although its "liver_server" names A, r2 gets A
// although A is no default, and M is not taken for its mark.
TEST_F(LiverServer, DefaultPublishUrlReadsLiveServerRowOrTheSiteDefault) {
  SeedSite(5);  // the site of the readers
  SeedRoom(5, "r1");
  SeedRoom(5, "r2");
  SeedRoom(5, "r3");
  SeedRoom(6, "r6");
  Server("A", 5, 0, "0");
  Server("B", 5, 0, "1");
  Server("M", 5, 1, "1");                // a default of the other service type
  RoomParam("r1", "liver_server", "A");  // read by the live start, not here
  RoomParam("r2", "live_server", "A");
  RoomParam("r3", "live_server", "");

  auto r = Read("/liver/get_default_publish_url", {{"room_id", "r1"}});
  ASSERT_EQ(r.Ret(), 0) << r.body;
  const auto& d = r.Data().as_object();
  const std::string push(d.at("publishurl").as_string());
  // This has to stop the test on a mismatch, because the next step cuts at a fixed offset that is
  // right only after this prefix.
  ASSERT_EQ(push.rfind("rtmp://push/B/", 0), 0u) << r.body;
  const std::string name = push.substr(14, push.find('?') - 14);
  EXPECT_FALSE(name.empty());
  EXPECT_EQ(name.find_first_not_of("0123456789"), std::string::npos) << name;
  // The generated name is a decimal number that fits 32 unsigned bits, so 4294967295 is the
  // largest allowed.
  EXPECT_LT(std::stoull(name), 1ull << 32);
  EXPECT_EQ(push, "rtmp://push/B/" + name + "?k=" + name);
  // Both play addresses must carry the name from the push address, or a viewer would ask for a
  // stream nobody pushes.
  EXPECT_EQ(d.at("rtmpurl").as_string(), "rtmp://play/B/" + name);
  EXPECT_EQ(d.at("hlsurl").as_string(), "http://play/B/" + name + ".m3u8");

  r = Read("/liver/get_default_publish_url", {{"room_id", "r2"}});
  EXPECT_EQ(std::string(r.Data().at("rtmpurl").as_string()).rfind("rtmp://play/A/", 0), 0u) << r.body;

  // An empty and an unknown room id give the same code. In r3 the parameter is there but empty,
  // which is refused instead of falling back to the default. r6 is in site 6, which has no server,
  // and B of site 5 is not lent to it.
  const struct {
    const char* room;
    int64_t ret;
  } refused[] = {{"", 10304}, {"nope", 10304}, {"r3", 10508}, {"r6", 10806}};
  for (const auto& c : refused) {
    r = Read("/liver/get_default_publish_url", {{"room_id", c.room}});
    EXPECT_EQ(r.Ret(), c.ret) << c.room << " " << r.body;
    EXPECT_FALSE(r.Object().contains("data")) << r.body;
  }
}

// The service type decides which room parameter is read: "liver_server" for 0,
// "mini_program_liver_server" for 1. Without the parameter the site's default of that type is
// used, so r1 gets A for type 0 and M for type 1. A parameter naming a server that does not exist
// gives empty texts, not the default.
TEST_F(LiverServer, ServerAddrHandsTheTemplatesOutAsStored) {
  SeedSite(5);  // the site of the readers
  SeedRoom(5, "r1");
  SeedRoom(5, "r2");
  Server("A", 5, 0, "0");
  Server("B", 5, 0, "1");
  Server("M", 5, 1, "1");
  RoomParam("r1", "liver_server", "A");
  RoomParam("r2", "mini_program_liver_server", "gone");  // names no server

  // The last three rows show that the service type is matched strictly: an unknown number, no
  // value and "0" with a leading space all find nothing, yet still answer with ret 0.
  const struct {
    const char* room;
    const char* service_type;  // nullptr: absent
    const char* server;        // "": five empty texts
  } rows[] = {
      {"r1", "0", "A"}, {"r1", "1", "M"},    {"r2", "0", "B"}, {"r2", "1", ""},
      {"r1", "2", ""},  {"r1", nullptr, ""}, {"r1", " 0", ""},
  };
  for (const auto& row : rows) {
    Params q{{"room_id", row.room}};
    if (row.service_type) q.push_back({"service_type", row.service_type});
    auto r = Read("/liver/get_liver_server_addr", q);
    const std::string label = std::string(row.room) + "/" + (row.service_type ? row.service_type : "-");
    ASSERT_EQ(r.Ret(), 0) << label << " " << r.body;
    const std::string n = row.server;
    // The expected object is compared as a whole, so a missing, extra or renamed member fails too.
    // The placeholder must still be in the addresses, as this route fills in no name.
    boost::json::object want{{"server_type", n.empty() ? "" : "kind-" + n},
                             {"liver_stream_url", n.empty() ? "" : "rtmp://push/" + n + "/$livename?k=$livename"},
                             {"hls_url", n.empty() ? "" : "http://play/" + n + "/$livename.m3u8"},
                             {"rtmp_url", n.empty() ? "" : "rtmp://play/" + n + "/$livename"},
                             {"options", n.empty() ? "" : "opt-" + n}};
    EXPECT_EQ(r.Data(), boost::json::value(want)) << label << " " << r.body;
  }
  // For an unknown room this route answers 404 with a text, where the default publish route gives
  // 10304.
  EXPECT_EQ(Read("/liver/get_liver_server_addr", {{"room_id", "nope"}, {"service_type", "0"}}).body,
            R"({"msg":"room not found","ret":404})");
  EXPECT_EQ(Read("/liver/get_liver_server_addr", {{"service_type", "0"}}).Ret(), 10001);
}

// A push address carries the stream key: the open reads show it in full to
// callers with rights on the room's site (a user of the site, a platform
// administrator, a token that reaches the site), to anyone else reduced to
// its scheme and host. Play addresses are for viewers and stay whole.
TEST_F(LiverServer, PushAddressesInFullOnlyToCallersOfTheRoomsSite) {
  Site root = SeedSite(1, 0);
  Site site5 = SeedSite(5);
  Site other = SeedSite(6);
  SeedRoom(5, "r1");
  Server("B", 5, 0, "1");
  // A running live whose address has a port, a path and a query, so the check on getLiveByRoomId
  // shows which of these parts survive the reduction.
  model::RtcStreamExporter live;
  live.ID = "L1";
  live.RoomID = "r1";
  live.ExporterType = 5;
  live.Status = 1;
  live.URL = "rtmp://push.example:1935/live/streamkey?sign=abc";
  live.CreateDate = 100;  // made in the room
  Insert(live);

  // The platform administrator belongs to site 6, so the full address comes from the role and not
  // from the site. Scope matters as well: an account token of the root site reaches site 5, a
  // login token of the root site does not, and a room token gives no right even on its own site.
  const struct {
    const char* who;
    Params creds;
    bool full;
  } rows[] = {
      {"nobody", {}, false},
      {"a user of the site", {{"session_id", Login(SeedUser(5, "m5@example.com"))}}, true},
      {"a user of another site", {{"session_id", Login(SeedUser(6, "m6@example.com"))}}, false},
      {"a platform administrator",
       {{"session_id", Login(SeedUser(6, "p6@example.com", model::kRolePlatformAdmin))}},
       true},
      {"an account token of the site", {{"token", Token(site5.account)}}, true},
      {"an account token of the root site", {{"accessToken", Token(root.account)}}, true},
      {"a login token of the site", {{"token", Token(site5.account, TokenScope::kLogin)}}, true},
      {"a login token of the root site", {{"token", Token(root.account, TokenScope::kLogin)}}, false},
      {"a room token of the site", {{"token", Token(site5.account, TokenScope::kRoom)}}, false},
      {"a token of another site", {{"token", Token(other.account)}}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.who);
    Params q = row.creds;
    q.push_back({"room_id", "r1"});
    auto publish = Call("/liver/get_default_publish_url", q);
    ASSERT_EQ(publish.Ret(), 0) << publish.body;
    const std::string push(publish.Data().at("publishurl").as_string());
    // rfind with position 0 matches only at the start. In the reduced case the short prefix would
    // also match a full address, so the exact comparison below is needed as well.
    EXPECT_EQ(push.rfind(row.full ? "rtmp://push/B/" : "rtmp://push", 0), 0u) << push;
    if (!row.full) {
      EXPECT_EQ(push, "rtmp://push");
    }
    EXPECT_EQ(std::string(publish.Data().at("rtmpurl").as_string()).rfind("rtmp://play/B/", 0), 0u);

    q.push_back({"service_type", "0"});
    auto addr = Call("/liver/get_liver_server_addr", q);
    ASSERT_EQ(addr.Ret(), 0) << addr.body;
    EXPECT_EQ(addr.Data().at("liver_stream_url"), row.full ? "rtmp://push/B/$livename?k=$livename" : "rtmp://push");
    EXPECT_EQ(addr.Data().at("rtmp_url"), "rtmp://play/B/$livename");

    auto running = Call("/live/getLiveByRoomId", q);
    ASSERT_EQ(running.Ret(), 0) << running.body;
    // The port stays with the host, while the path with the stream key and the signed query are
    // gone.
    EXPECT_EQ(running.Data().as_array().at(0).at("url"),
              row.full ? "rtmp://push.example:1935/live/streamkey?sign=abc" : "rtmp://push.example:1935");
  }
}

// Sites 5 and 6 lie under 1, and 7 lies under 5. The member sees only site 5, the site
// administrator also sees 7 below it but not 6 beside it, and the platform user sees any site
// asked for here. An empty site id is refused as a bad parameter before any list is given.
TEST_F(LiverServer, ListShowsTheSitesOfTheUser) {
  SeedSite(1, 0);
  SeedSite(5, 1);
  SeedSite(7, 5);
  SeedSite(6, 1);
  Server("A", 5, 0, "1");
  Server("B", 5, 1, "0");
  Server("C", 7, 0, "1");
  const std::string member = Login(SeedUser(5, "member@example.com", 1));
  const std::string site_admin = Login(SeedUser(5, "admin@example.com", 4));
  const std::string platform = Login(SeedUser(1, "root@example.com", 8));

  const struct {
    const std::string* session;
    const char* site;
    int64_t ret;
    size_t rows;
  } cases[] = {
      {&member, "5", 0, 2},         {&member, "7", 10302, 0}, {&member, "6", 10302, 0}, {&site_admin, "7", 0, 1},
      {&site_admin, "6", 10302, 0}, {&platform, "6", 0, 0},   {&platform, "5", 0, 2},   {&member, "", 10001, 0},
  };
  for (const auto& c : cases) {
    auto r = Call("/liver/get_liver_server_list", {{"session_id", *c.session}, {"site_id", c.site}});
    ASSERT_EQ(r.Ret(), c.ret) << c.site << " " << r.body;
    if (c.ret != 0) continue;
    // Site 6 has no server, and its answer must still hold an empty array, not null or nothing.
    ASSERT_TRUE(r.Data().is_array()) << r.body;
    EXPECT_EQ(r.Data().as_array().size(), c.rows) << c.site << " " << r.body;
  }
  auto r = Call("/liver/get_liver_server_list", {{"session_id", member}, {"site_id", "5"}});
  const auto& first = r.Data().as_array()[0].as_object();
  EXPECT_EQ(first.at("name"), "A");
  // The list hands the push template out in full even to the plain member of the site.
  EXPECT_EQ(first.at("liver_stream_url"), "rtmp://push/A/$livename?k=$livename");
  EXPECT_EQ(first.at("is_default"), "1");
  EXPECT_EQ(first.at("site_id"), 5);
}

// A switch gives one server the mark and takes it from the others of the same site and service
// type. The four rows differ so that each limit is seen: A must lose its mark to B, while M (other
// type) and O (other site) keep theirs.
TEST_F(LiverServer, DefaultSwitchMarksOneServerOfItsSiteAndServiceType) {
  SeedSite(1, 0);
  SeedSite(5, 1);
  SeedSite(6, 1);
  const auto a = Server("A", 5, 0, "1");
  const auto b = Server("B", 5, 0, "0");
  const auto m = Server("M", 5, 1, "1");
  const auto other = Server("O", 6, 0, "1");
  const std::string admin = Login(SeedUser(5, "admin@example.com", 4));
  const std::string member = Login(SeedUser(5, "member@example.com", 1));
  auto set = [&](const std::string& session, const std::string& site, int64_t id, const std::string& is_default) {
    return Call("/liver/update_liver_server_default", {{"session_id", session},
                                                       {"site_id", site},
                                                       {"id", std::to_string(id)},
                                                       {"is_default", is_default},
                                                       {"service_type", "0"}});
  };
  // Clearing is no request: nothing changes.
  for (const char* v : {"0", "x"}) {
    // The request is aimed at A, the current default, so a route that did store the value would be
    // noticed by the check below.
    EXPECT_EQ(set(admin, "5", a.ID, v).body, R"({"msg":"success","ret":0})");
    EXPECT_EQ(Stored(a.ID).IsDefault, "1");
  }
  EXPECT_EQ(set(admin, "5", b.ID, "1").Ret(), 0);
  EXPECT_EQ(Stored(b.ID).IsDefault, "1");
  EXPECT_EQ(Stored(a.ID).IsDefault, "0");
  EXPECT_EQ(Stored(m.ID).IsDefault, "1") << "another service type keeps its default";
  EXPECT_EQ(Stored(other.ID).IsDefault, "1") << "another site keeps its default";

  EXPECT_EQ(set(member, "5", a.ID, "1").Ret(), 10302) << "no console role";
  EXPECT_EQ(set(admin, "6", other.ID, "1").Ret(), 10302) << "not the admin's site";
  // A is still unmarked after both refusals, so the member's request changed nothing before it was
  // turned down.
  EXPECT_EQ(Stored(a.ID).IsDefault, "0");
  EXPECT_EQ(Call("/liver/update_liver_server_default", {{"session_id", admin}, {"site_id", "5"}, {"id", "1"}}).Ret(),
            10001);
}

// The same route creates when no id is given and edits when there is one. The test follows one
// server from creation through an edit to its deletion, with O of site 6 as the row the
// administrator of site 5 must not touch.
TEST_F(LiverServer, CreateEditAndDeleteStayInsideTheUsersSites) {
  SeedSite(1, 0);
  SeedSite(5, 1);
  SeedSite(6, 1);
  const std::string admin = Login(SeedUser(5, "admin@example.com", 4));
  const auto other = Server("O", 6, 0, "1");
  Params create{{"session_id", admin},   {"site_id", "5"},         {"name", "N"},
                {"type", "wowza"},       {"service_type", "1"},    {"liver_stream_url", "rtmp://p/$livename"},
                {"hls_url", "http://h"}, {"rtmp_url", "rtmp://r"}, {"is_default", "1"},
                {"options", "o"}};
  ASSERT_EQ(Call("/liver/set_liver_server_params", create).body, R"({"msg":"success","ret":0})");
  // The create answer carries no id, so the new row is looked up by its site, which had no server
  // before.
  auto list = dao::LiveDao{}.GetLiveServerManagerBySiteId("5");
  ASSERT_EQ(list->size(), 1u);
  RtcLiverServerManager n = list->front();
  EXPECT_EQ(n.Name, "N");
  EXPECT_EQ(n.Type, "wowza");
  EXPECT_EQ(n.ServiceType, 1);
  EXPECT_EQ(n.LiverStreamURL, "rtmp://p/$livename");
  EXPECT_EQ(n.HlsURL, "http://h");
  EXPECT_EQ(n.RtmpURL, "rtmp://r");
  EXPECT_EQ(n.IsDefault, "1");
  EXPECT_EQ(n.Options, "o");
  // The new server came with the default mark, and the default of another site must not lose its
  // own.
  EXPECT_EQ(Stored(other.ID).IsDefault, "1");

  EXPECT_EQ(Call("/liver/set_liver_server_params", create).Ret(), 10807);
  // Index 2 is the name, so the order of the list above matters. "O" is taken in site 6, not in
  // site 5.
  create[2].second = "O";
  EXPECT_EQ(Call("/liver/set_liver_server_params", create).Ret(), 10807) << "names are unique across sites";

  // An edit sets what it names, empties what it leaves out, keeps site and mark.
  ASSERT_EQ(Call("/liver/set_liver_server_params", {{"session_id", admin},
                                                    {"site_id", "5"},
                                                    {"id", std::to_string(n.ID)},
                                                    {"name", "N"},
                                                    {"hls_url", "http://h2"},
                                                    {"service_type", "0"},
                                                    {"is_default", "0"}})
                .Ret(),
            0);
  // The edit sent the row's own name again and was not refused as a duplicate of itself.
  RtcLiverServerManager edited = Stored(n.ID);
  EXPECT_EQ(edited.HlsURL, "http://h2");
  EXPECT_EQ(edited.Type, "");
  EXPECT_EQ(edited.LiverStreamURL, "");
  EXPECT_EQ(edited.ServiceType, 0);
  // The edit asked for "0", but the mark is changed only by the default switch route.
  EXPECT_EQ(edited.IsDefault, "1");
  EXPECT_EQ(edited.SiteID, 5);

  // Another site's server, whatever site the request names.
  auto edit_other = Call("/liver/set_liver_server_params",
                         {{"session_id", admin}, {"site_id", "5"}, {"id", std::to_string(other.ID)}, {"name", "X"}});
  // The right is judged by the site stored in the row. The request names site 5, which this user
  // may manage, and that does not help.
  EXPECT_EQ(edit_other.Ret(), 10302);
  EXPECT_EQ(Stored(other.ID).Name, "O");
  EXPECT_EQ(Call("/liver/delete_liver_server", {{"session_id", admin}, {"id", std::to_string(other.ID)}}).Ret(), 10302);
  EXPECT_EQ(Stored(other.ID).ID, other.ID);

  EXPECT_EQ(Call("/liver/delete_liver_server", {{"session_id", admin}, {"id", std::to_string(n.ID)}}).Ret(), 0);
  EXPECT_EQ(Stored(n.ID).ID, 0);
  // Deleting an id that does not exist counts as success, so a repeated delete does no harm.
  EXPECT_EQ(Call("/liver/delete_liver_server", {{"session_id", admin}, {"id", "999"}}).Ret(), 0);
  EXPECT_EQ(Call("/liver/delete_liver_server", {{"session_id", admin}}).Ret(), 10001);
  EXPECT_EQ(Call("/liver/set_liver_server_params", {{"session_id", admin}, {"name", "Z"}}).Ret(), 10001);
  // A site beyond the 8-bit column is refused, not stored as another site.
  const std::string root = Login(SeedUser(1, "root@example.com", 8));
  // Cut to 8 bits, 300 would become 300 - 256 = 44, an unrelated site. A platform user sends it,
  // so the refusal does not come from missing rights on the site.
  EXPECT_EQ(Call("/liver/set_liver_server_params", {{"session_id", root}, {"site_id", "300"}, {"name", "W"}}).Ret(),
            10007);
  EXPECT_EQ(dao::LiveDao{}.GetLiveServerWithName("W")->ID, 0);
}

// The login and the room are made before the table goes away. Only the server table is missing, so
// the requests get past the session and the room and fail at the server query. The edit route is
// tried with and without an id, since creating and editing are different paths.
TEST_F(LiverServer, DatabaseFailuresAreNoSuccess) {
  SeedSite(1, 0);
  SeedSite(5, 1);
  SeedRoom(5, "r1");
  const std::string admin = Login(SeedUser(5, "admin@example.com", 4));
  Exec("RENAME TABLE rtc_liver_server_manager TO gone_liver_server_manager");
  const struct {
    const char* path;
    Params q;
  } rows[] = {
      {"/liver/get_default_publish_url", {{"room_id", "r1"}}},
      {"/liver/get_liver_server_addr", {{"room_id", "r1"}, {"service_type", "0"}}},
      {"/liver/get_liver_server_list", {{"session_id", admin}, {"site_id", "5"}}},
      {"/liver/update_liver_server_default",
       {{"session_id", admin}, {"site_id", "5"}, {"id", "1"}, {"is_default", "1"}}},
      {"/liver/set_liver_server_params", {{"session_id", admin}, {"site_id", "5"}, {"name", "N"}}},
      {"/liver/set_liver_server_params", {{"session_id", admin}, {"site_id", "5"}, {"id", "1"}}},
      {"/liver/delete_liver_server", {{"session_id", admin}, {"id", "1"}}},
      {"/live/createUserLive", {{"session_id", admin}, {"room_id", "r1"}, {"creator_id", "u"}}},
  };
  for (const auto& row : rows) {
    // One fixed body is expected everywhere, so the database's own error text reaches no caller.
    // The check does not stop the test, so the table is renamed back even after a mismatch.
    EXPECT_EQ(Call(row.path, row.q).body, R"({"msg":"mysql operation failed","ret":10007})") << row.path;
  }
  // Without this, later tests on the same database would find no server table.
  Exec("RENAME TABLE gone_liver_server_manager TO rtc_liver_server_manager");
}

}  // namespace
}  // namespace kelmoadmin::controller::handler
