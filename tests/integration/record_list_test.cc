// The client's recording lists and deletion over HTTP: filters and pages of
// the site list, box addresses (internal ones for callers inside the box's
// network) and user names, the user list and its refusals, deletion of rows
// and of files inside the recording roots only, and the site checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "config/config.h"
#include "support/handler_fixture.h"

namespace kelmoadmin::controller::handler::kelmoapi {
namespace {

namespace fs = std::filesystem;
using testsupport::Params;

// The list and delete calls below hang under this prefix. Call appends the route to it, so a test
// names just the last part, such as "delete_record".
constexpr const char* kApi = "/kelmoadmin/kelmo2api/v1/record/";

// Fixture with two sites and four users whose roles the permission tests rely on: ann is a plain
// user of site 1, admin_ administers site 1, other_ administers site 5, and root_, seeded in site
// 5 with role 8, may act in any site. RecordDeletion extends it.
class RecordList : public testsupport::HandlerSuite {
 protected:
  // The sites come before their users, and ann must be seeded before she can log in. Her session
  // is kept because most calls use it; tests log the other users in where they need them.
  void SetUp() override {
    HandlerSuite::SetUp();
    SeedSite(1, 0);
    SeedSite(5);
    ann_ = SeedUser(1, "ann@example.com");
    admin_ = SeedUser(1, "admin@example.com", 2);
    other_ = SeedUser(5, "other@example.com", 2);
    root_ = SeedUser(5, "root@example.com", 8);
    ann_session_ = Login(ann_);
  }

  // Inserts one exporter row directly, without the service. StopDate is derived as created + 60,
  // which matters for the end_time filter: a row created at 1010 stops at 1070. The site given
  // here is the row's own site_id and may differ on purpose from the site of the room.
  static void Recording(const std::string& id, int64_t site, int64_t type, int64_t created,
                        const std::string& room = "r1", const std::string& name = "rec",
                        const std::string& box = "boxA", const std::string& creator = "", const std::string& url = "") {
    model::RtcStreamExporter e;
    e.ID = id;
    e.RoomID = room;
    e.CreaterID = creator;
    e.Name = name;
    e.ExporterType = type;
    e.CreateDate = created;
    e.StopDate = created + 60;
    e.BoxCode = box;
    e.SiteID = site;
    e.URL = url;
    e.Status = 2;
    e.Options = R"({"files":[]})";
    Insert(e);
  }
  // Adds one key and value of a box's configuration. Values are stored as text, ports included, so
  // a test can also store a port that does not parse.
  static void BoxConfig(const std::string& box, const std::string& key, const std::string& value) {
    model::RtcClusterBoxConfig c;
    c.BoxCode = box;
    c.Key = key;
    c.Value = value;
    Insert(c);
  }
  // Takes the parameters by value, so adding session_id leaves the caller's table row as it was.
  // With a host given, the request is written out by hand, because the Host header must then
  // differ from the address that is really connected to.
  static testsupport::Reply Call(const std::string& route, Params q, const std::string& session,
                                 std::string_view host = "") {
    q.emplace_back("session_id", session);
    std::string headers;
    if (!host.empty()) {
      // A request sent to another Host than the fixture's address.
      std::string target = std::string(kApi) + route + "?" + testsupport::EncodeParams(q);
      return Send("GET " + target + " HTTP/1.1\r\nHost: " + std::string(host) + "\r\nConnection: close\r\n\r\n");
    }
    return Get(std::string(kApi) + route, q);
  }
  // A reply whose data is no array gives an empty list, so table rows that expect a refusal can
  // simply expect no ids. An empty result alone therefore does not show success; callers check
  // Ret() as well.
  static std::vector<std::string> Ids(const testsupport::Reply& r) {
    std::vector<std::string> ids;
    if (!r.Data().is_array()) return ids;
    for (const auto& item : r.Data().as_array()) ids.push_back(std::string(item.at("id").as_string()));
    return ids;
  }

  model::RtcUser ann_, admin_, other_, root_;
  std::string ann_session_;
};

TEST_F(RecordList, SiteListFiltersPagesAndAddresses) {
  // Twelve recordings of site 1 of the listed types, newest "s11"; rows of
  // other types and sites stay out.
  const int64_t types[] = {0, 1, 3, 6};
  // These rooms belong to site 1, which ties the recordings made in them to that site.
  for (const char* room : {"room-a0", "room-a1", "room-a2", "room-a3", "room-a4", "room-a5", "rb", "r1"})
    SeedRoom(1, room);
  SeedRoom(5, "r5");
  // Type, room and name follow from the index, so each filter has a known answer. Types cycle
  // through four values: 3, 7 and 11 get type 6. Rows 0 to 5 have rooms room-a0 to room-a5, the
  // rest share "rb", and creation times run from 1000 to 1011.
  for (int i = 0; i < 12; ++i)
    Recording("s" + std::to_string(i), 1, types[i % 4], 1000 + i, i < 6 ? "room-a" + std::to_string(i) : "rb",
              i == 3 ? "weekly sync" : "rec", "boxA", std::to_string(ann_.ID));
  // The three extra rows are newer than s11. If one slipped past the type or site rule, it would
  // head the first page and raise the total.
  Recording("live", 1, 5, 5000);
  Recording("desk", 1, 9, 5001);
  Recording("far", 1, 0, 5002, "r5");  // another site's room, on a root box
  BoxConfig("boxA", "/box/base/domain_name", "box.example.com");
  BoxConfig("boxA", "/box/base/http_port", "8080");
  // A port value that does not parse must be answered as 0 and must not fail the list.
  BoxConfig("boxA", "/box/base/https_port", "not a port");
  BoxConfig("boxA", "/box/base/internal_domain", "box.lan");

  auto r = Call("get_site_record_list", {}, ann_session_);
  ASSERT_EQ(r.Ret(), 0) << r.body;
  // The total counts all matching rows, not those on the page. Without page parameters the list
  // holds the newest ten, so s1 and s0 are counted but absent.
  EXPECT_EQ(r.At("total_number"), 12);
  EXPECT_EQ(Ids(r), (std::vector<std::string>{"s11", "s10", "s9", "s8", "s7", "s6", "s5", "s4", "s3", "s2"}));
  const boost::json::object& first = r.Data().as_array().at(0).as_object();
  EXPECT_EQ(first.at("domain_name"), "box.example.com");
  EXPECT_EQ(first.at("http_port"), 8080);
  EXPECT_EQ(first.at("https_port"), 0);
  EXPECT_EQ(first.at("internal_domain"), "box.lan");
  // The row stores the creator's id as text; the answer must look that id up and add the name.
  EXPECT_EQ(first.at("username"), "ann");
  EXPECT_FALSE(first.contains("is_migrate"));
  // The row's keys in column order, then the extras.
  std::vector<std::string> keys;
  for (const auto& kv : first) keys.push_back(std::string(kv.key()));
  EXPECT_EQ(keys.front(), "id");
  // The last five keys are the extras, so the sixth from the end is the row's last own column. The
  // checks pin the order of the keys, not just their presence.
  EXPECT_EQ(keys.at(keys.size() - 6), "is_pcm_convered");
  EXPECT_EQ(std::vector<std::string>(keys.end() - 5, keys.end()),
            (std::vector<std::string>{"domain_name", "http_port", "https_port", "username", "internal_domain"}));

  // Each row runs one filter against the twelve recordings. Page 2 of five skips s11 to s7 and
  // shows s6 to s2. The time bounds are inclusive and end_time applies to the stop date: from 1009
  // to 1070 keeps s9 and s10, while s11 stops at 1071 and falls out. A page size that is no number
  // removes the limit of ten.
  const struct {
    const char* name;
    Params q;
    std::vector<std::string> ids;
  } rows[] = {
      {"second page of five", {{"currpage", "2"}, {"pagesize", "5"}}, {"s6", "s5", "s4", "s3", "s2"}},
      {"room id prefix", {{"room_id", "room-a"}}, {"s5", "s4", "s3", "s2", "s1", "s0"}},
      {"name part", {{"name", "sync"}}, {"s3"}},
      {"exporter type", {{"exporter_type", "6"}}, {"s11", "s7", "s3"}},
      {"id", {{"id", "s4"}}, {"s4"}},
      {"time bounds", {{"start_time", "1009"}, {"end_time", "1070"}}, {"s10", "s9"}},
      {"a page that is no number lists all",
       {{"pagesize", "all"}},
       {"s11", "s10", "s9", "s8", "s7", "s6", "s5", "s4", "s3", "s2", "s1", "s0"}},
  };
  for (const auto& row : rows) {
    auto got = Call("get_site_record_list", row.q, ann_session_);
    EXPECT_EQ(got.Ret(), 0) << row.name << ": " << got.body;
    EXPECT_EQ(Ids(got), row.ids) << row.name;
  }

  // A caller that reaches the service by the box's internal name.
  auto inside = Call("get_site_record_list", {{"id", "s1"}}, ann_session_, "box.lan:9050");
  ASSERT_EQ(inside.Ret(), 0) << inside.body;
  // The Host header named the internal domain with a port, so domain_name now carries the internal
  // name where the earlier call got box.example.com.
  EXPECT_EQ(inside.Data().as_array().at(0).at("domain_name"), "box.lan");
}

// A recording made in a room belongs to the room's site (its own site_id
// names the site of the box that made it); one whose room is gone, or was
// made after it, to its own site_id.
TEST_F(RecordList, SiteListStaysInTheSessionsSiteAndTheRowsOwnerDecides) {
  SeedRoom(1, "room1");
  SeedRoom(5, "room5");
  // Puts both rooms' creation at second 1, in line with the small creation times below. Rows made
  // at 1 or later count as made in the room; "before5", made at 0, is older than its room and
  // falls back to its own site_id.
  Exec("UPDATE rtc_room SET create_time = FROM_UNIXTIME(1)");
  Recording("a1", 1, 0, 1, "room1");
  Recording("a2", 5, 0, 2, "room1");   // the root site's, on a tenant's box
  Recording("t1", 1, 0, 3, "room5");   // the tenant's, on a root box
  Recording("gone", 1, 0, 4, "gone");  // its room no longer exists: the root site's
  Recording("gone5", 5, 0, 5, "gone");
  Recording("before5", 1, 0, 0, "room5");  // made before site 5's room took the id
  const std::string tenant = Login(SeedUser(5, "member5@example.com"));
  const std::string root = Login(root_);
  // Site 1 owns gone (4), a2 (2), a1 (1) and before5 (0); site 5 owns gone5 (5) and t1 (3), each
  // listed newest first. Without site_id the call means site 1, not the caller's site, so the
  // administrator of site 5 is refused by default. "1 or 1=1" must be refused as a whole and not
  // read as 1. Filtering by a foreign room id gives an empty list, not an error.
  const struct {
    const char* name;
    std::string session;
    Params q;
    int64_t ret;
    std::vector<std::string> ids;
  } rows[] = {
      {"own site by default", ann_session_, {}, 0, {"gone", "a2", "a1", "before5"}},
      {"own site, as its administrator", Login(admin_), {{"site_id", "1"}}, 0, {"gone", "a2", "a1", "before5"}},
      {"another site", ann_session_, {{"site_id", "5"}}, 10302, {}},
      {"a site that is no number", ann_session_, {{"site_id", "1 or 1=1"}}, 10302, {}},
      {"an administrator of site 5 by default (site 1)", Login(other_), {}, 10302, {}},
      {"an administrator of site 5", Login(other_), {{"site_id", "5"}}, 0, {"gone5", "t1"}},
      {"a user of site 5", tenant, {{"site_id", "5"}}, 0, {"gone5", "t1"}},
      {"a user of site 5, a room id of the root site", tenant, {{"site_id", "5"}, {"room_id", "room1"}}, 0, {}},
      {"a platform administrator, the root site", root, {{"site_id", "1"}}, 0, {"gone", "a2", "a1", "before5"}},
      {"a platform administrator by default", root, {}, 0, {"gone", "a2", "a1", "before5"}},
      {"a platform administrator, another site", root, {{"site_id", "5"}}, 0, {"gone5", "t1"}},
      {"a session without a user", SessionWithText("[]"), {}, 10004, {}},
  };
  for (const auto& row : rows) {
    auto r = Call("get_site_record_list", row.q, row.session);
    EXPECT_EQ(r.Ret(), row.ret) << row.name << ": " << r.body;
    EXPECT_EQ(Ids(r), row.ids) << row.name;
    // A refusal carries no total to compare, so the count is checked for successful lists alone.
    if (row.ret == 0) {
      EXPECT_EQ(r.At("total_number"), static_cast<int64_t>(row.ids.size())) << row.name;
    }
  }
  // Listing must not change the table: the six recordings inserted above are still there.
  EXPECT_EQ(Count("rtc_stream_exporter"), 6);
}

// Unlike the site list, this list includes type 5 (u2), requires currpage, and fails as a whole if
// a box has no address. x1 shares its time and box with u3 but has another creator, so it must
// stay out.
TEST_F(RecordList, UserListNeedsEveryBoxAddressAndTheRightCaller) {
  const std::string ann = std::to_string(ann_.ID);
  Recording("u1", 1, 2, 100, "r", "rec", "boxA", ann);
  Recording("u2", 1, 5, 200, "r", "rec", "boxA", ann);
  Recording("u3", 1, 0, 300, "r", "rec", "boxA", ann);
  Recording("x1", 1, 0, 300, "r", "rec", "boxA", std::to_string(admin_.ID));
  BoxConfig("boxA", "/box/base/domain_name", "box.example.com");
  BoxConfig("boxA", "/box/base/https_port", "8443");
  BoxConfig("boxA", "/box/base/internal_domain", "box.lan");

  auto all = Call("get_record_list", {{"user_id", ann}, {"currpage", "1"}}, ann_session_);
  ASSERT_EQ(all.Ret(), 0) << all.body;
  EXPECT_EQ(Ids(all), (std::vector<std::string>{"u3", "u2", "u1"}));
  EXPECT_EQ(all.At("total_number"), 3);
  const auto& item = all.Data().as_array().at(0);
  EXPECT_EQ(item.at("domain_name"), "box.example.com");
  // boxA has no http_port row here. One address row is enough for the box to count as configured,
  // and the missing port becomes 0.
  EXPECT_EQ(item.at("http_port"), 0);
  EXPECT_EQ(item.at("https_port"), 8443);
  // The internal domain is configured for boxA, yet this list leaves it empty.
  EXPECT_EQ(item.at("internal_domain"), "");
  EXPECT_EQ(item.at("username"), "ann");

  // With two to a page, u3 and u2 fill the first, so page 2 holds u1. The start time is inclusive:
  // 200 keeps u2. A missing or unreadable page is a parameter error, 10001, while asking for a
  // user out of the caller's reach gives 10302.
  const struct {
    const char* name;
    Params q;
    std::string session;
    int64_t ret;
    std::vector<std::string> ids;
  } rows[] = {
      {"a page", {{"user_id", ann}, {"currpage", "2"}, {"pagesize", "2"}}, ann_session_, 0, {"u1"}},
      {"from a start time",
       {{"user_id", ann}, {"currpage", "1"}, {"start_time", "200"}},
       ann_session_,
       0,
       {"u3", "u2"}},
      {"no page", {{"user_id", ann}}, ann_session_, 10001, {}},
      {"a page that is no number", {{"user_id", ann}, {"currpage", "first"}}, ann_session_, 10001, {}},
      {"another user's, as a plain user",
       {{"user_id", std::to_string(admin_.ID)}, {"currpage", "1"}},
       ann_session_,
       10302,
       {}},
      {"a user of the site, as its administrator",
       {{"user_id", ann}, {"currpage", "1"}},
       Login(admin_),
       0,
       {"u3", "u2", "u1"}},
      {"a user of another site, as an administrator", {{"user_id", ann}, {"currpage", "1"}}, Login(other_), 10302, {}},
      {"any user, as a platform administrator",
       {{"user_id", ann}, {"currpage", "1"}},
       Login(root_),
       0,
       {"u3", "u2", "u1"}},
  };
  for (const auto& row : rows) {
    auto r = Call("get_record_list", row.q, row.session);
    EXPECT_EQ(r.Ret(), row.ret) << row.name << ": " << r.body;
    EXPECT_EQ(Ids(r), row.ids) << row.name;
  }

  // One recording on a box without address rows spoils the whole answer.
  Recording("u4", 1, 0, 50, "r", "rec", "boxB", ann);
  // boxB does have a configuration row, but an internal domain alone does not count as an address.
  // The three recordings on boxA are not answered either.
  BoxConfig("boxB", "/box/base/internal_domain", "only.lan");
  auto spoiled = Call("get_record_list", {{"user_id", ann}, {"currpage", "1"}}, ann_session_);
  EXPECT_EQ(spoiled.Ret(), 11005) << spoiled.body;
  EXPECT_EQ(spoiled.Msg(), "no config data");
}

// Adds real files to the fixture. records_ acts as a recording root of the configuration, while
// outside_ and "records2" lie beside it and must never lose a file.
class RecordDeletion : public RecordList {
 protected:
  void SetUp() override {
    RecordList::SetUp();
    records_ = TempDir() / "records";
    outside_ = TempDir() / "outside";
    // The suite's directories start empty for each test.
    for (const fs::path& d : {records_, outside_, TempDir() / "records2"}) {
      // The overload with an error code does not throw, so a directory that cannot be removed does
      // not end the set-up here.
      std::error_code ec;
      fs::remove_all(d, ec);
    }
    fs::create_directories(records_);
    fs::create_directories(outside_);
  }
  // Creates missing parent directories first. The stream is a temporary, closed at the end of its
  // statement, so the file is complete on disk when the path is returned.
  static fs::path File(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "media";
    return p;
  }
  // record_id is the text of a JSON object whose values are the recording ids. The member names
  // carry no meaning: the tests use "0" as well as "a".
  testsupport::Reply Delete(const std::string& record_id, const std::string& session) {
    return Call("delete_record", {{"record_id", record_id}}, session);
  }
  fs::path records_, outside_;
};

TEST_F(RecordDeletion, DeletesRowsAndTheirFilesInsideTheRootsOnly) {
  // The recordings of this test have an empty creator; ann's id is given to their room instead.
  SeedRoom(1, "r", std::to_string(ann_.ID));
  const fs::path a = File(records_ / "r1" / "a.mp4");
  const fs::path b = File(records_ / "b.mp4");
  const fs::path away = File(outside_ / "away.mp4");
  const fs::path sibling = File(TempDir() / "records2" / "s.mp4");  // shares the root's name as a prefix
  fs::create_symlink(away, records_ / "link.mp4");
  fs::create_directories(records_ / "dir.mp4");
  // The paths d1 to d7 each try one rule. d1 is a plain file in the root. d2 passes through ".."
  // but ends at records/b.mp4, so it is deleted. d3 climbs out to outside/away.mp4 and must be
  // left. d4 is a link inside the root to that same file, d5 a directory, d6 a file in "records2",
  // and d7 a file that does not exist. All seven rows go, whatever happens to the path.
  Recording("d1", 1, 0, 1, "r", "rec", "boxA", "", a.string());
  Recording("d2", 1, 0, 2, "r", "rec", "boxA", "", (records_ / "r1" / ".." / "b.mp4").string());
  Recording("d3", 1, 0, 3, "r", "rec", "boxA", "", (records_ / ".." / "outside" / "away.mp4").string());
  Recording("d4", 1, 0, 4, "r", "rec", "boxA", "", (records_ / "link.mp4").string());
  Recording("d5", 1, 0, 5, "r", "rec", "boxA", "", (records_ / "dir.mp4").string());
  Recording("d6", 1, 0, 6, "r", "rec", "boxA", "", sibling.string());
  Recording("d7", 1, 0, 7, "r", "rec", "boxA", "", (records_ / "never-there.mp4").string());
  Recording("keep", 1, 0, 8);

  // An id without a row is passed over and does not fail the request or hold back the others.
  auto r = Delete(R"({"0":"d1","1":"d2","2":"d3","3":"d4","4":"d5","5":"d6","6":"d7","7":"no-such-id"})", ann_session_);
  ASSERT_EQ(r.Ret(), 0) << r.body;
  EXPECT_EQ(r.body, R"({"msg":"success","ret":0})");
  EXPECT_EQ(Count("rtc_stream_exporter"), 1);
  EXPECT_EQ(Count("rtc_stream_exporter", "id = 'keep'"), 1);
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(b));
  EXPECT_TRUE(fs::exists(away));
  EXPECT_TRUE(fs::exists(sibling));
  // The link itself stays too, not just the file it points to.
  EXPECT_TRUE(fs::is_symlink(records_ / "link.mp4"));
  EXPECT_TRUE(fs::is_directory(records_ / "dir.mp4"));
}

TEST_F(RecordDeletion, WithoutRootsOnlyRowsGo) {
  SeedRoom(1, "r", std::to_string(ann_.ID));
  const fs::path a = File(records_ / "a.mp4");
  Recording("d1", 1, 0, 1, "r", "rec", "boxA", "", a.string());
  testsupport::Reply r;
  {
    // The override covers just this block, which is why the reply is declared outside it and
    // checked afterwards.
    testsupport::ConfigOverride conf;
    conf->RecordRoots.clear();
    r = Delete(R"({"0":"d1"})", ann_session_);
  }
  ASSERT_EQ(r.Ret(), 0) << r.body;
  EXPECT_EQ(Count("rtc_stream_exporter"), 0);
  // With no roots no path can lie inside one, so the file outlives its row.
  EXPECT_TRUE(fs::exists(a));
}

// A recording made in a room belongs to the room's site (its own site_id
// names the site of the box that made it, the root site's box for the first
// two); one whose room is gone to its own site_id.
TEST_F(RecordDeletion, RefusalsDeleteNothingAndTheRowsOwnerDecides) {
  const model::RtcUser member = SeedUser(5, "member5@example.com");
  SeedRoom(1, "room1", std::to_string(ann_.ID));
  SeedRoom(5, "room5", std::to_string(member.ID));
  // As in the list test, the rooms must not be younger than the recordings, or each recording
  // would fall to its own site_id.
  Exec("UPDATE rtc_room SET create_time = FROM_UNIXTIME(1)");
  const fs::path a = File(records_ / "a.mp4");
  const fs::path f = File(records_ / "f.mp4");
  const fs::path g = File(records_ / "g.mp4");
  Recording("mine", 1, 0, 1, "room1", "rec", "boxA", "", a.string());
  Recording("theirs", 1, 0, 2, "room5", "rec", "boxA", "", f.string());
  Recording("orphan", 5, 0, 3, "gone", "rec", "boxA", "", g.string());
  const std::string tenant = Login(member);
  // A request is all or nothing: "mine" is ann's to delete, but beside "theirs" or a member that
  // is no text it must stay. Input that is no JSON object, or an empty one, names no recording and
  // succeeds without deleting; only the empty string is a parameter error.
  const struct {
    const char* name;
    std::string record_id;
    std::string session;
    int64_t ret;
  } rows[] = {
      {"empty", "", ann_session_, 10001},
      {"a JSON list", R"(["mine"])", ann_session_, 0},
      {"no JSON", "mine", ann_session_, 0},
      {"an empty object", "{}", ann_session_, 0},
      {"a member that is no text", R"({"0":"mine","1":7})", ann_session_, 10001},
      {"another site's recording on a root box, beside one's own", R"({"0":"mine","1":"theirs"})", ann_session_, 10302},
      {"another site's, as an administrator of the root site", R"({"0":"theirs"})", Login(admin_), 10302},
      {"the root site's, as a user of the tenant", R"({"0":"mine"})", tenant, 10302},
      {"one whose room is gone, as a user of another site", R"({"0":"orphan"})", ann_session_, 10302},
      {"a session without a user", R"({"0":"mine"})", SessionWithText("{}"), 10004},
  };
  // The table must run before the deletions below, since every row expects all three recordings
  // and files to be in place.
  for (const auto& row : rows) {
    auto r = Delete(row.record_id, row.session);
    EXPECT_EQ(r.Ret(), row.ret) << row.name << ": " << r.body;
    EXPECT_EQ(Count("rtc_stream_exporter"), 3) << row.name;
    for (const fs::path& p : {a, f, g}) EXPECT_TRUE(fs::exists(p)) << row.name << " " << p;
  }
  // The tenant's own user deletes the tenant's recording, wherever it was made.
  auto own = Delete(R"({"0":"theirs"})", tenant);
  // "theirs" has site_id 1 but was made in room5, so a plain user of site 5 may delete it although
  // ann and the administrator of site 1 were refused.
  EXPECT_EQ(own.Ret(), 0) << own.body;
  EXPECT_EQ(Count("rtc_stream_exporter", "id = 'theirs'"), 0);
  EXPECT_FALSE(fs::exists(f));
  // A recording whose room is gone stays its site's to delete.
  auto r = Delete(R"({"a":"orphan"})", Login(other_));
  // With its room gone, "orphan" falls to its own site_id 5, which other_ administers.
  EXPECT_EQ(r.Ret(), 0) << r.body;
  EXPECT_EQ(Count("rtc_stream_exporter", "id = 'orphan'"), 0);
  EXPECT_FALSE(fs::exists(g));
  // A platform administrator deletes in any site.
  r = Delete(R"({"a":"mine"})", Login(root_));
  EXPECT_EQ(r.Ret(), 0) << r.body;
  EXPECT_FALSE(fs::exists(a));
}

}  // namespace
}  // namespace kelmoadmin::controller::handler::kelmoapi
