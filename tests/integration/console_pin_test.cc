// The console's pins of rooms and sites to boxes: the lists with their box
// choices (the cascade proxy list included), setting and removing pins, the
// host-room flag, and who may pin what, over HTTP against real MariaDB and
// Redis.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <boost/json/serialize.hpp>

#include "support/console_suite.h"
#include "support/log_capture.h"
#include "support/proxy_list.h"

namespace kelmoadmin::controller::handler {
namespace {

using testsupport::Params;

// Every test gets its own proxy list directory on top of what ConsoleSuite provides. The static
// helpers read and write the tables directly, so a test can check what a request stored without
// trusting another route's answer.
class ConsolePins : public testsupport::ConsoleSuite {
 protected:
  // The suite's own set-up runs first, and the list is then placed in a directory below TempDir().
  void SetUp() override {
    ConsoleSuite::SetUp();
    list_.emplace(TempDir() / "pins");
  }
  // Reverse order of SetUp: the list goes while the suite it was built on still stands.
  void TearDown() override {
    list_.reset();
    ConsoleSuite::TearDown();
  }
  // The defaults make a box that the room list offers; passing 0 for status or online makes one it
  // leaves out. The name follows from the code, so "A" becomes "box A", the text the expected JSON
  // spells out.
  static void InsertBox(const std::string& code, std::int64_t site, std::int64_t status = 1, std::int64_t online = 1) {
    model::RtcClusterBox b;
    b.Code = code;
    b.Name = "box " + code;
    b.SiteID = site;
    b.Status = status;
    b.OnlineStatus = online;
    Insert(b);
  }
  // A user of the site whose own room is room_id.
  static model::RtcUser User(std::int64_t site, const std::string& email, const std::string& room_id,
                             std::int64_t status = 0) {
    // SeedUser takes neither room nor status, so both are written afterwards by id. The returned
    // object gets the new room but keeps the status SeedUser gave it; read the table if the status
    // matters.
    model::RtcUser u = SeedUser(site, email);
    Exec("UPDATE rtc_user SET room_id = '" + room_id + "', status = " + std::to_string(status) +
         " WHERE id = " + std::to_string(u.ID));
    u.RoomID = room_id;
    return u;
  }
  // Returns all rows of the room, not just the first, so that a test can tell one replaced pin
  // from two pins by the size. A failed query is recorded as a test failure and yields an empty
  // list.
  static std::vector<model::RtcClusterRoomBox> Pins(const std::string& room_id) {
    auto r = Db().Table("rtc_cluster_room_box").Where("room_id = ?", room_id).Find<model::RtcClusterRoomBox>();
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? r.value() : std::vector<model::RtcClusterRoomBox>{};
  }
  // A failed read gives "?", since the empty text is a legal stored flag that tests compare with.
  static std::string HostFlag(const std::string& room_id) {
    auto r = Db().Table("rtc_room").Where("room_id = ?", room_id).First<model::RtcRoom>();
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? r->IsHostRoom : "?";
  }

  // Holds a value only between SetUp and TearDown. A test changes the list through Write and
  // Remove.
  std::optional<testsupport::ProxyListDir> list_;
};

TEST_F(ConsolePins, RoomPinsReplaceEachOther) {
  const std::string root = Platform();
  model::RtcRoom room = SeedRoom(5, "r1");
  ASSERT_EQ(Call("/room_box/update", root, {{"room_id", "r1"}, {"box_code", "A"}, {"site_id", "5"}}).Ret(), 0);
  ASSERT_EQ(Call("/room_box/update", root, {{"room_id", "r1"}, {"box_code", "B"}, {"site_id", "5"}}).Ret(), 0);
  // Two updates for r1 must leave one row. The size is asserted, not merely expected, because the
  // lines below index into the vector.
  auto pins = Pins("r1");
  ASSERT_EQ(pins.size(), 1u);
  EXPECT_EQ(pins[0].BoxCode, "B");
  // The request named neither of these: the rid is the id of the rtc_room row found for "r1", and
  // the device address repeats the room_id.
  EXPECT_EQ(pins[0].Rid, room.ID);
  EXPECT_EQ(pins[0].DeviceAddr, "r1");
  EXPECT_EQ(pins[0].SiteID, 5);

  // No room row, no box and no site: a pin all the same, with rid and site 0.
  ASSERT_EQ(Call("/room_box/update", root, {{"room_id", "dev-1"}}).Ret(), 0);
  pins = Pins("dev-1");
  ASSERT_EQ(pins.size(), 1u);
  EXPECT_EQ(pins[0].BoxCode, "");
  EXPECT_EQ(pins[0].Rid, 0);
  EXPECT_EQ(pins[0].SiteID, 0);

  EXPECT_EQ(Call("/room_box/del", root, {{"room_id", "r1"}}).Ret(), 0);
  // Deleting takes r1's pin and leaves that of dev-1. The second delete finds nothing to remove
  // and still answers 0.
  EXPECT_TRUE(Pins("r1").empty());
  EXPECT_EQ(Call("/room_box/del", root, {{"room_id", "r1"}}).Ret(), 0);
  EXPECT_EQ(Pins("dev-1").size(), 1u);

  // The host flag is stored as given; without one, the empty text.
  EXPECT_EQ(Call("/room/set_host_room", root, {{"room_id", "r1"}, {"is_host_room", "1"}}).Ret(), 0);
  EXPECT_EQ(HostFlag("r1"), "1");
  EXPECT_EQ(Call("/room/set_host_room", root, {{"room_id", "r1"}}).Ret(), 0);
  EXPECT_EQ(HostFlag("r1"), "");
  // A room without a row is no error either: the answer is 0 although there is nothing to change.
  EXPECT_EQ(Call("/room/set_host_room", root, {{"room_id", "nope"}, {"is_host_room", "1"}}).Ret(), 0);

  // The other parameters are sent along, so the missing room_id is the one thing left that can
  // cause 10001.
  for (const char* path : {"/room_box/update", "/room_box/del", "/room/set_host_room"})
    EXPECT_EQ(Call(path, root, {{"box_code", "A"}, {"is_host_room", "1"}}).Ret(), 10001) << path;
}

TEST_F(ConsolePins, RoomListWithChoicesFromTheSiteAndTheCascadeList) {
  const std::string root = Platform();  // a user of site 1 without a room
  // Of these four boxes only A qualifies for site 5: two fail on a flag, and C belongs to site 6.
  InsertBox("A", 5);
  InsertBox("off", 5, 1, 0);  // offline: no choice
  InsertBox("dis", 5, 0, 1);  // disabled: no choice
  InsertBox("C", 6);
  model::RtcRoom host = SeedRoom(5, "r5");
  // The type is set to a value other than 0, so that ann's 3 must come from the room row, while
  // bob's room r6 has no row and shows 0.
  Exec("UPDATE rtc_room SET room_type = 3 WHERE room_id = 'r5'");
  User(5, "ann@a.example", "r5");
  User(6, "bob@b.example", "r6", 1);  // any site, any status; a room without a row
  SeedPin("r5", "A", 5);
  // The second entry has no status and is expected among the choices all the same.
  list_->Write(R"([{"name":"proxy one","boxCode":"p1","status":1},{"name":"proxy two","boxCode":"p2"}])");

  // The site's own boxes come first, then the proxies in the order of the list, with boxCode and
  // name turned into box_code and box_name. Both users below get this same set.
  const std::string choices = R"([{"box_code":"A","box_name":"box A"},{"box_code":"p1","box_name":"proxy one"},)"
                              R"({"box_code":"p2","box_name":"proxy two"}])";
  // The site_id picks the boxes on offer, not the users: the three are the Platform() user of site
  // 1, ann of site 5 and bob of site 6.
  auto all = Call("/room_box/get", root, {{"site_id", "5"}, {"pagesize", "1"}, {"currpage", "2"}});
  ASSERT_EQ(all.Ret(), 0) << all.body;
  EXPECT_EQ(all.At("total_number").as_int64(), 3);
  ASSERT_EQ(all.Data().as_array().size(), 3u);  // paging is not applied
  // Index 0 belongs to the Platform() user; ann and bob follow in the order they were seeded.
  // Ann's box_code comes from the pin on r5, and bob's is empty because r6 has none.
  EXPECT_EQ(boost::json::serialize(all.Data().as_array()[1]),
            R"({"box_code":"A","boxes":)" + choices +
                R"(,"email":"ann@a.example","name":"ann","room_id":"r5","room_type":3})");
  EXPECT_EQ(boost::json::serialize(all.Data().as_array()[2]),
            R"({"box_code":"","boxes":)" + choices +
                R"(,"email":"bob@b.example","name":"bob","room_id":"r6","room_type":0})");

  auto bob = Call("/room_box/get", root, {{"site_id", "5"}, {"email", "b.exam"}});
  EXPECT_EQ(bob.At("total_number").as_int64(), 1);
  ASSERT_EQ(bob.Data().as_array().size(), 1u);
  EXPECT_EQ(bob.Data().as_array()[0].at("email").as_string(), "bob@b.example");
  EXPECT_EQ(Call("/room_box/get", root, {{"site_id", "5"}, {"room_id", "r5"}}).At("total_number").as_int64(), 1);
  // No match gives null for "data", not an empty array.
  EXPECT_EQ(Call("/room_box/get", root, {{"site_id", "5"}, {"email", "nobody"}}).body,
            R"({"data":null,"msg":"success","ret":0,"total_number":0})");

  // Without the list: the site's usable boxes only, and an error line.
  list_->Remove();
  {
    // The capture lives in this block alone, so the single error line counted below belongs to
    // this one request.
    testsupport::LogCapture log;
    auto r = Call("/room_box/get", root, {{"site_id", "5"}, {"room_id", "r5"}});
    EXPECT_EQ(boost::json::serialize(r.Data().as_array()[0].at("boxes")), R"([{"box_code":"A","box_name":"box A"}])");
    EXPECT_EQ(log.LinesWith("err:").size(), 1u) << log.Text();
  }
  // A site with no usable box and no list offers nothing.
  auto none = Call("/room_box/get", root, {{"site_id", "9"}, {"room_id", "r5"}});
  // Ann is still found by her room although site 9 is not hers; just her choices are gone, as
  // null.
  EXPECT_TRUE(none.Data().as_array()[0].at("boxes").is_null()) << none.body;
  EXPECT_EQ(Call("/room_box/get", root, {}).Ret(), 10001);
  (void)host;
}

TEST_F(ConsolePins, SitePinsAndTheirLists) {
  const std::string root = Platform();
  // The arguments are the site, its parent and its type. Of the children of site 5, types 2 and 4
  // are listed, which makes sites 6 and 7 the expected rows.
  SeedSite(5, 1, 2);
  SeedSite(6, 5, 2);
  SeedSite(7, 5, 4);
  SeedSite(8, 5, 0);  // another type: not listed
  SeedSite(9, 1, 2);  // another parent
  InsertBox("A", 5);
  InsertBox("off", 5, 0, 0);  // every box of the parent is a choice
  InsertBox("N", 9);

  // The first update makes the pin, the second changes it; an empty code passes.
  ASSERT_EQ(Call("/site_box/update", root, {{"site_id", "6"}, {"box_code", "off"}}).Ret(), 0);
  ASSERT_EQ(Call("/site_box/update", root, {{"site_id", "6"}, {"box_code", "A"}}).Ret(), 0);
  // The first count would show a second row for the site, the next one a row that kept the old
  // code "off".
  EXPECT_EQ(Count("rtc_cluster_site_box", "site_id = 6"), 1);
  EXPECT_EQ(Count("rtc_cluster_site_box", "site_id = 6 AND box_code = 'A'"), 1);
  ASSERT_EQ(Call("/site_box/update", root, {{"site_id", "8"}, {"box_code", ""}}).Ret(), 0);
  EXPECT_EQ(Count("rtc_cluster_site_box", "site_id = 8 AND box_code = ''"), 1);
  // A box_code that is sent empty is a value; one that is left out is an error.
  EXPECT_EQ(Call("/site_box/update", root, {{"site_id", "8"}}).Ret(), 10001);
  // Site 0's pin, too, is one row changed in place.
  ASSERT_EQ(Call("/site_box/update", root, {{"site_id", "0"}, {"box_code", "A"}}).Ret(), 0);
  ASSERT_EQ(Call("/site_box/update", root, {{"site_id", "0"}, {"box_code", "off"}}).Ret(), 0);
  // Zero is a real key here, not a sign for "no site". Treating it as a new row on each update
  // would leave two rows.
  EXPECT_EQ(Count("rtc_cluster_site_box", "site_id = 0"), 1);
  EXPECT_EQ(Count("rtc_cluster_site_box", "site_id = 0 AND box_code = 'off'"), 1);
  EXPECT_EQ(Call("/site_box/update", root, {{"box_code", "A"}}).Ret(), 10001);

  const std::string boxes = R"([{"box_code":"A","box_name":"box A"},{"box_code":"off","box_name":"box off"}])";
  // Site 6 shows the code from its last update and site 7, which has no pin, an empty one. Both
  // offer the boxes of the parent, site 5, so N of site 9 is missing. Site 8 was pinned above, but
  // a pin does not bring a site into the list.
  EXPECT_EQ(Call("/site_box/get", root, {{"site_id", "5"}}).body,
            R"({"data":[{"box_code":"A","boxes":)" + boxes + R"(,"name":"site 6","site_id":6},)" +
                R"({"box_code":"","boxes":)" + boxes + R"(,"name":"site 7","site_id":7}],"msg":"success","ret":0})");
  // The name filter also matches in the middle: "e 7" is found in "site 7".
  auto named = Call("/site_box/get", root, {{"site_id", "5"}, {"name", "e 7"}});
  ASSERT_EQ(named.Data().as_array().size(), 1u);
  EXPECT_EQ(named.Data().as_array()[0].at("site_id").as_int64(), 7);
  // A parent without boxes: no "boxes" member.
  SeedSite(10, 9, 2);
  Exec("DELETE FROM rtc_cluster_box WHERE site_id = 9");
  // The member is left out here, whereas /room_box/get sends it as null.
  EXPECT_EQ(Call("/site_box/get", root, {{"site_id", "9"}}).body,
            R"({"data":[{"box_code":"","name":"site 10","site_id":10}],"msg":"success","ret":0})");
  // A site without children gives an empty array, not null.
  EXPECT_EQ(Call("/site_box/get", root, {{"site_id", "4"}}).body, R"({"data":[],"msg":"success","ret":0})");
  EXPECT_EQ(Call("/site_box/get", root, {{"site_id", ""}}).Ret(), 10001);
  EXPECT_EQ(Call("/site_box/get", root, {}).Ret(), 10001);

  EXPECT_EQ(Call("/site_box/del", root, {}).Ret(), 10001);
  ASSERT_EQ(Call("/site_box/del", root, {{"site_id", "6"}}).Ret(), 0);
  EXPECT_EQ(Count("rtc_cluster_site_box", "site_id = 6"), 0);
  // As with room pins, removing a pin that is already gone succeeds.
  EXPECT_EQ(Call("/site_box/del", root, {{"site_id", "6"}}).Ret(), 0);
}

TEST_F(ConsolePins, UsersOfANamedSiteWithTheirRoomPins) {
  const std::string root = Platform();
  SeedSite(5, 1, 2);
  SeedSite(6, 5, 4);
  // The box belongs to site 5 and the users to its child, site 6, so the choices must come from
  // the parent. Both flags are 0, and the box is offered all the same.
  InsertBox("A", 5, 0, 0);
  model::RtcUser ann = User(6, "ann@a.example", "ra");
  User(6, "old@a.example", "rb", 1);  // disabled: not listed
  model::RtcUser cid = User(6, "cid@a.example", "rc");
  SeedPin("ra", "A", 6);

  const std::string boxes = R"([{"box_code":"A","box_name":"box A"}])";
  // The ids are spliced in because they are known only once the users are stored. Ann's box_code
  // comes through her room ra; cid's room rc has no pin.
  EXPECT_EQ(Call("/site_box/get_site_user_box", root, {{"name", "site 6"}}).body,
            R"({"data":[{"box_code":"A","boxes":)" + boxes + R"(,"email":"ann@a.example","id":)" +
                std::to_string(ann.ID) + R"(,"name":"ann","room_id":"ra"},{"box_code":"","boxes":)" + boxes +
                R"(,"email":"cid@a.example","id":)" + std::to_string(cid.ID) +
                R"(,"name":"cid","room_id":"rc"}],"msg":"success","ret":0})");
  // An unknown name stands for site 0, which has no users.
  EXPECT_EQ(Call("/site_box/get_site_user_box", root, {{"name", "nosuch"}}).body,
            R"({"data":null,"msg":"success","ret":0})");
  EXPECT_EQ(Call("/site_box/get_site_user_box", root, {{"name", ""}}).Ret(), 10001);
  EXPECT_EQ(Call("/site_box/get_site_user_box", root, {}).Ret(), 10001);
}

// A site administrator pins and lists only inside its own site and its child
// sites.
TEST_F(ConsolePins, SiteAdministratorOnlyOnItsOwnRoomsAndSites) {
  // Two separate branches below site 1: site 5 with its child 6, which the administrator may
  // reach, and site 7, which it may not.
  SeedSite(1, 1);
  SeedSite(5, 1, 2);
  SeedSite(6, 5, 2);  // a child of site 5
  SeedSite(7, 1, 2);  // another tenant
  SeedRoom(5, "r5");
  SeedRoom(7, "r7");
  // The pin row is the one place that ties dev7 to site 7. A request that claims site 5 for it
  // must therefore be judged by the stored pin, not by its own site_id.
  SeedPin("dev7", "X", 7);  // a device address of site 7, without room row
  InsertBox("A", 5);
  InsertBox("X", 7);
  User(6, "child@example.com", "r6");
  User(7, "other@example.com", "r7");
  Exec("INSERT INTO rtc_cluster_site_box (box_code, site_id) VALUES ('X', 7)");
  const std::string admin = Console(5, 16);  // itself a user of site 5, without room
  // The rows run in order against one database. Most refused rows change one value of a permitted
  // one: r5 with box A passes, r7 with A fails on the room, r5 with X fails on the box.
  const struct {
    const char* path;
    Params query;
    std::int64_t ret;
  } rows[] = {
      {"/room_box/update", {{"room_id", "r5"}, {"box_code", "A"}, {"site_id", "5"}}, 0},
      {"/room_box/update", {{"room_id", "r7"}, {"box_code", "A"}, {"site_id", "5"}}, 10302},
      {"/room_box/update", {{"room_id", "r5"}, {"box_code", "X"}, {"site_id", "5"}}, 10302},
      {"/room_box/update", {{"room_id", "none"}, {"box_code", "A"}, {"site_id", "5"}}, 10302},
      {"/room_box/update", {{"room_id", "new"}, {"box_code", "A"}, {"site_id", "7"}}, 10302},
      {"/room_box/update", {{"room_id", "dev7"}, {"box_code", "A"}, {"site_id", "5"}}, 10302},
      {"/room_box/del", {{"room_id", "dev7"}}, 10302},
      {"/room_box/del", {{"room_id", "r7"}}, 10302},
      {"/room/set_host_room", {{"room_id", "r7"}, {"is_host_room", "1"}}, 10302},
      {"/room/set_host_room", {{"room_id", "r5"}, {"is_host_room", "1"}}, 0},
      {"/room_box/get", {{"site_id", "7"}}, 10302},
      {"/site_box/get", {{"site_id", "7"}}, 10302},
      {"/site_box/update", {{"site_id", "7"}, {"box_code", "A"}}, 10302},
      {"/site_box/update", {{"site_id", "6"}, {"box_code", "A"}}, 0},
      {"/site_box/update", {{"site_id", "6"}, {"box_code", "X"}}, 10302},
      {"/site_box/del", {{"site_id", "7"}}, 10302},
      {"/site_box/del", {{"site_id", ""}}, 10302},
      {"/site_box/get_site_user_box", {{"name", "site 7"}}, 10302},
      {"/site_box/get_site_user_box", {{"name", "site 6"}}, 0},
  };
  // The check does not stop the loop, so one wrong row still leaves the others tested; the path
  // and body tell which it was.
  for (const auto& row : rows) {
    auto r = Call(row.path, admin, row.query);
    EXPECT_EQ(r.Ret(), row.ret) << row.path << " " << r.body;
  }
  // The return code alone does not prove that a refused request changed nothing, so the tables are
  // read again here: site 7's pins and flag are as seeded, and the permitted changes are in place.
  EXPECT_EQ(Pins("dev7").size(), 1u);
  EXPECT_TRUE(Pins("r7").empty());
  EXPECT_TRUE(Pins("none").empty());
  ASSERT_EQ(Pins("r5").size(), 1u);
  EXPECT_EQ(Pins("r5")[0].BoxCode, "A");
  EXPECT_EQ(Count("rtc_cluster_site_box", "site_id = 6 AND box_code = 'A'"), 1);
  EXPECT_EQ(HostFlag("r7"), "");
  EXPECT_EQ(Count("rtc_cluster_site_box", "site_id = 7 AND box_code = 'X'"), 1);

  // The user list spans every site; the site administrator sees its own and
  // its child site's users only.
  auto mine = Call("/room_box/get", admin, {{"site_id", "5"}});
  ASSERT_EQ(mine.Ret(), 0) << mine.body;
  std::vector<std::string> emails;
  for (const auto& u : mine.Data().as_array()) emails.emplace_back(u.at("email").as_string());
  // The child's user was seeded before the administrator logged in and comes first. The user of
  // site 7 is missing from the total as well, which is 2 and not 3.
  EXPECT_EQ(emails, (std::vector<std::string>{"child@example.com", "u5r16@example.com"}));
  EXPECT_EQ(mine.At("total_number").as_int64(), 2);
}

}  // namespace
}  // namespace kelmoadmin::controller::handler
