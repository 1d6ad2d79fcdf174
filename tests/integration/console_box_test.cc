// The console's register of boxes: listing with live user counts, adding,
// changing, deleting with configuration and pins, the configuration rows,
// dispatch priorities, and who may touch which box, over HTTP against real
// MariaDB and Redis.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "config/config.h"
#include "support/console_suite.h"
#include "support/log_capture.h"

namespace kelmoadmin::controller::handler {
namespace {

using testsupport::Params;

class ConsoleBoxes : public testsupport::ConsoleSuite {
 protected:
  // Reads the row afresh at each call, so that a check sees what the last request stored. A
  // missing row fails the test and gives a default record instead of stopping it.
  static model::RtcClusterBox Box(const std::string& code) {
    auto r = Db().Table("rtc_cluster_box").Where("code = ?", code).First<model::RtcClusterBox>();
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? r.value() : model::RtcClusterBox{};
  }
  // Puts a box straight into the table, past the console and its access checks. Password and name
  // derive from the code, "pw-b2" and "box b2" for b2, and later checks spell those values out.
  static model::RtcClusterBox InsertBox(const std::string& code, std::int64_t site, std::int64_t status = 1,
                                        std::int64_t online = 1) {
    model::RtcClusterBox b;
    b.Code = code;
    b.Password = "pw-" + code;
    b.Name = "box " + code;
    b.SiteID = site;
    b.Status = status;
    b.OnlineStatus = online;
    Insert(b);
    return b;
  }
  // Writes the row directly; the tests here use the console only to read and remove configuration.
  static void Config(const std::string& box, const std::string& key, const std::string& value) {
    model::RtcClusterBoxConfig c;
    c.BoxCode = box;
    c.Key = key;
    c.Value = value;
    Insert(c);
  }
};

TEST_F(ConsoleBoxes, AddListAndUpdate) {
  const std::string root = Platform();
  // Opened before the first request that carries a password, so the checks at the end cover all of
  // the adds and updates in between.
  testsupport::LogCapture log;
  const Params full = {{"box_code", "b1"}, {"password", "box-secret"}, {"name", "first"}, {"tag", "t"}, {"desc", "d"},
                       {"site_id", "5"}};
  ASSERT_EQ(Call("/box/add", root, full).body, R"({"msg":"success","ret":0})");
  // The code is already taken. The repeat is refused with the database error code, and the row
  // count further down shows it added nothing.
  EXPECT_EQ(Call("/box/add", root, full).body, R"({"msg":"mysql operation failed","ret":10007})");
  EXPECT_EQ(Call("/box/add", root, {{"box_code", "b0"}, {"password", "p"}, {"name", "n"}}).Ret(), 0);
  EXPECT_EQ(Box("b0").SiteID, 0);  // without a site: site 0
  // Add and update require the same three parameters; tag, desc and site_id may be left out.
  for (const char* missing : {"box_code", "password", "name"}) {
    Params p;
    for (const auto& kv : full)
      if (kv.first != missing) p.push_back(kv);
    EXPECT_EQ(Call("/box/add", root, p).Ret(), 10001) << missing;
    EXPECT_EQ(Call("/box/update", root, p).Ret(), 10001) << missing;
  }

  // An offline box of the site with live users counted from the site's entry.
  InsertBox("b2", 5, 1, 0);
  // The hash has one field per site. Its value is a JSON object from box code to another JSON
  // text, hence the escaped quotes: each box's entry has to be parsed a second time.
  Redis({"HSET", "box_site_info_map", "5", R"({"b1":"{\"user_number\":4}","b2":"{\"user_number\":2.5}"})"});
  // The count does not depend on the box being online: both are offline and still show users. The
  // fraction of 2.5 is dropped, giving 2.
  auto list = Call("/box/get", root, {{"site_id", "5"}});
  EXPECT_EQ(list.body,
            R"({"data":[{"capability":0,"code":"b1","desc":"d","name":"first","online_status":0,)"
            R"("password":"box-secret","priority":0,"site_id":5,"status":0,"tag":"t","user_number":4,"version":""},)"
            R"({"capability":0,"code":"b2","desc":"","name":"box b2","online_status":0,"password":"pw-b2",)"
            R"("priority":0,"site_id":5,"status":1,"tag":"","user_number":2,"version":""}],"msg":"success","ret":0})");
  // A site without boxes gets an empty array and success, not an error.
  EXPECT_EQ(Call("/box/get", root, {{"site_id", "9"}}).body, R"({"data":[],"msg":"success","ret":0})");
  EXPECT_EQ(Call("/box/get", root, {}).Ret(), 10001);

  // Update rewrites five columns; absent texts are empty and the box is offline.
  Exec(
      "UPDATE rtc_cluster_box SET status = 1, capability = 9, priority = 3, version = 'v2', online_status = 1 "
      "WHERE code = 'b1'");
  ASSERT_EQ(Call("/box/update", root, {{"box_code", "b1"}, {"password", "new-secret"}, {"name", "renamed"}}).Ret(), 0);
  // The request named neither a site nor the other untouched columns. The values set just before
  // differ from the defaults, so a column reset by the update would show here.
  model::RtcClusterBox b1 = Box("b1");
  EXPECT_EQ(b1.Password, "new-secret");
  EXPECT_EQ(b1.Name, "renamed");
  EXPECT_EQ(b1.Tag, "");
  EXPECT_EQ(b1.Desc, "");
  EXPECT_EQ(b1.OnlineStatus, 0);
  EXPECT_EQ(b1.Status, 1);
  EXPECT_EQ(b1.Capability, 9);
  EXPECT_EQ(b1.Priority, 3);
  EXPECT_EQ(b1.Version, "v2");
  EXPECT_EQ(b1.SiteID, 5);
  EXPECT_EQ(Call("/box/update", root,
                 {{"box_code", "b1"}, {"password", "p"}, {"name", "n"}, {"tag", "x"}, {"online_status", "1"}})
                .Ret(),
            0);
  // The flag is offline unless the request says otherwise, so a caller that wants the box to stay
  // online has to send it each time.
  EXPECT_EQ(Box("b1").OnlineStatus, 1);
  EXPECT_EQ(Box("b1").Tag, "x");
  // An unknown code changes nothing and succeeds.
  EXPECT_EQ(Call("/box/update", root, {{"box_code", "nobox"}, {"password", "p"}, {"name", "n"}}).Ret(), 0);
  // The three are b0, b1 and b2. Neither the refused adds nor the update of an unknown code has
  // created a row.
  EXPECT_EQ(Count("rtc_cluster_box"), 3);

  // Covers both the password given when adding and the one given when updating.
  EXPECT_EQ(log.Text().find("box-secret"), std::string::npos) << log.Text();
  EXPECT_EQ(log.Text().find("new-secret"), std::string::npos) << log.Text();
}

// Two boxes are filled alike so that each request can be checked from both sides: what goes for
// the named box and what stays for the other.
TEST_F(ConsoleBoxes, ConfigurationAndDeletion) {
  const std::string root = Platform();
  InsertBox("a", 5);
  InsertBox("b", 5);
  Config("a", "/box/base/domain_name", "a.example");
  Config("a", "/box/base/http_port", "8080");
  Config("b", "/box/base/domain_name", "b.example");
  SeedPin("r1", "a", 5);
  SeedPin("r2", "a", 5);
  SeedPin("r3", "b", 5);
  Exec("INSERT INTO rtc_cluster_site_box (box_code, site_id) VALUES ('a', 5)");

  EXPECT_EQ(Call("/box/get_config", root, {{"box_code", "a"}}).body,
            R"({"data":{"/box/base/domain_name":"a.example","/box/base/http_port":"8080"},"msg":"success","ret":0})");
  // For the platform administrator an unknown box reads as one without configuration, an empty
  // object with success.
  EXPECT_EQ(Call("/box/get_config", root, {{"box_code", "none"}}).body, R"({"data":{},"msg":"success","ret":0})");

  // Empties the box's configuration and keeps the box itself. It runs on b, so that a still has
  // its two rows for the deletion below.
  ASSERT_EQ(Call("/box/init_config", root, {{"box_code", "b"}}).Ret(), 0);
  EXPECT_EQ(Count("rtc_cluster_box_config", "box_code = 'b'"), 0);
  EXPECT_EQ(Count("rtc_cluster_box", "code = 'b'"), 1);
  EXPECT_EQ(Count("rtc_cluster_box_config", "box_code = 'a'"), 2);

  // Besides the box this must clear three more tables keyed by its code: configuration, room pins
  // and site pins.
  ASSERT_EQ(Call("/box/del", root, {{"box_code", "a"}}).Ret(), 0);
  EXPECT_EQ(Count("rtc_cluster_box", "code = 'a'"), 0);
  EXPECT_EQ(Count("rtc_cluster_box_config", "box_code = 'a'"), 0);
  EXPECT_EQ(Count("rtc_cluster_room_box", "box_code = 'a'"), 0);
  // The pin of the other box on the same site survives, so the deletion goes by code and not by
  // site.
  EXPECT_EQ(Count("rtc_cluster_room_box", "box_code = 'b'"), 1);
  EXPECT_EQ(Count("rtc_cluster_site_box", "box_code = 'a'"), 0);

  // An empty code is refused up front by all three requests.
  for (const char* path : {"/box/del", "/box/get_config", "/box/init_config"})
    EXPECT_EQ(Call(path, root, {{"box_code", ""}}).Ret(), 10001) << path;
}

// Priorities are cut toward zero, so 2.9 becomes 2 and -1.7 becomes -1, where rounding down would
// give -2. The range is that of a 32-bit integer: 2147483647.5 still fits once cut, 1e10 does not.
// A code without a box is passed over and the rest applied.
TEST_F(ConsoleBoxes, Priorities) {
  const std::string root = Platform();
  InsertBox("A", 5);
  InsertBox("B", 5);
  const struct {
    const char* info;
    std::int64_t ret;
    std::int64_t a, b;  // the priorities afterwards (both start at 0)
  } rows[] = {
      {R"({"list":[{"code":"A","priority":2.9},{"code":"B","priority":-1.7}]})", 0, 2, -1},
      {R"({"list":[{"code":"A","priority":7},{"code":"nobox","priority":1}]})", 0, 7, 0},
      {"not json", 0, 0, 0},
      {R"([{"code":"A","priority":2}])", 0, 0, 0},  // not an object: nothing to do
      {R"({"list":"A"})", 0, 0, 0},
      {R"({"other":[]})", 0, 0, 0},
      {"", 10001, 0, 0},
      // Elements that are not objects are skipped.
      {R"({"list":[{"code":"A","priority":2},3,"B",null,[{"code":"B","priority":1}]]})", 0, 2, 0},
      // Every object is checked before the first update.
      {R"({"list":[{"code":"A","priority":2},{"code":"B","priority":1e10}]})", 10001, 0, 0},
      {R"({"list":[{"code":"A","priority":2},{"code":"B","priority":"1"}]})", 10001, 0, 0},
      {R"({"list":[{"code":"A","priority":2},{"priority":1}]})", 10001, 0, 0},
      {R"({"list":[{"code":"A","priority":2},{"code":5,"priority":1}]})", 10001, 0, 0},
      {R"({"list":[{"code":"A","priority":2147483647.5},{"code":"B","priority":-2147483648}]})", 0, 2147483647,
       -2147483648},
  };
  for (const auto& row : rows) {
    // Both boxes start each row at 0, so a 0 afterwards means the request left that box alone.
    Exec("UPDATE rtc_cluster_box SET priority = 0");
    // A new capture for each row, so the count of log lines below belongs to this request alone.
    testsupport::LogCapture log;
    auto r = Call("/box/update_box_priority", root, {{"box_info", row.info}});
    EXPECT_EQ(r.Ret(), row.ret) << row.info << " " << r.body;
    EXPECT_EQ(Box("A").Priority, row.a) << row.info;
    EXPECT_EQ(Box("B").Priority, row.b) << row.info;
    // Text that does not parse is still answered with 0, so the log line is the only sign of it.
    // Exactly one is expected.
    if (std::string(row.info) == "not json") {
      EXPECT_EQ(log.LinesWith("error unmarsha1:").size(), 1u) << log.Text();
    }
  }
}

// The request is written out by hand because the test needs control of the Host header. The answer
// joins that host with the configured master port; a port already in the header, like 9050, must
// be dropped and not kept beside the new one.
TEST_F(ConsoleBoxes, MasterPortWithAndWithoutPortInHost) {
  for (const char* host : {"10.0.0.5:9050", "10.0.0.5"}) {
    auto r = Send(std::string("GET /kelmoadmin/cluster/box/get_master_port HTTP/1.1\r\nHost: ") + host + "\r\n\r\n");
    EXPECT_EQ(r.Object().at("master_port").as_string(), "10.0.0.5:" + config::Conf.MasterPort) << host;
  }
}

// A site administrator manages the boxes of its site and its child sites
// only; adding and deleting boxes are the platform administrator's.
// A box code deleted and added again, for another site, starts with nothing
// of its past: no configuration, room or site pin, no bound SIP user. Only a
// platform administrator deletes; a refused deletion changes nothing.
TEST_F(ConsoleBoxes, DeletionTakesEverythingKeyedByTheCode) {
  // This session performs the real deletion and the re-adding; the other callers get sessions of
  // their own.
  const std::string root = Platform();
  SeedSite(5, 1, 2);
  SeedSite(7, 1, 2);
  // Both boxes get the same kinds of rows. The second is never named in a request and serves as
  // the measure of what must stay.
  for (const char* code : {"x", "kept"}) {
    InsertBox(code, 5);
    Config(code, "/box/base/domain_name", std::string(code) + ".example");
    SeedPin(std::string("room-") + code, code, 5);
    Exec(fmt::format("INSERT INTO rtc_cluster_site_box (box_code, site_id) VALUES ('{}', 5)", code));
  }
  // The SIP users below refer to this gateway by its id 9, except the one of the kept box, which
  // has none.
  Exec("INSERT INTO rtc_freeswitch_manager (id, name, addr, site_id, status) VALUES (9, 'gw', 'gw.example', 5, 1)");
  Exec(
      "INSERT INTO rtc_freeswitch_user (freeswitch_id, username, password, box_code, site_id, id, is_default) "
      "VALUES (9, 'sip-x', 'sip-secret', 'x', 5, 1, 1), (NULL, 'sip-kept', 'kept-secret', 'kept', 5, 2, 0)");
  // What the code keys, as one text per table.
  auto keyed = [](const std::string& code) {
    std::string out;
    // Table and key column in pairs, because the box table calls the code "code" and the others
    // "box_code". A further table keyed by the code belongs in this list, or leftovers in it would
    // go unseen.
    for (const auto& [table, column] :
         std::vector<std::pair<std::string, std::string>>{{"rtc_cluster_box", "code"},
                                                          {"rtc_cluster_box_config", "box_code"},
                                                          {"rtc_cluster_room_box", "box_code"},
                                                          {"rtc_cluster_site_box", "box_code"},
                                                          {"rtc_freeswitch_user", "box_code"}})
      out += fmt::format("{}:{} ", table, Count(table, column + " = '" + code + "'"));
    return out;
  };
  // Taken before any deletion is tried, and compared as whole texts afterwards.
  const std::string x_before = keyed("x"), kept = keyed("kept");
  // Asks anew at each call, so it shows the binding as it stands at that moment. It must succeed
  // once at the start, or its failure after the deletion would prove nothing.
  const auto self_user = [] { return Get("/kelmoadmin/kelmo/api/freeswitch/get_pstn_self_user", {{"box_code", "x"}}); };
  ASSERT_EQ(self_user().Ret(), 0) << self_user().body;

  // The order matters: the refused callers come first, while the box is still there, and the
  // platform administrator last, since that call removes it. The first session combines 2, 4 and
  // 16, the role bits without 8, so even together they do not allow a deletion.
  const struct {
    const char* who;
    std::string session;
    std::int64_t ret;
  } callers[] = {
      {"site administrator of the box's site", Console(5, 2 | 4 | 16), 10302},
      {"user without a console role", Console(5, 1), 10302},
      {"platform administrator", root, 0},
  };
  for (const auto& c : callers) {
    SCOPED_TRACE(c.who);
    EXPECT_EQ(Call("/box/del", c.session, {{"box_code", "x"}}).Ret(), c.ret);
    // Checked after the successful deletion too, not just after the refused ones.
    EXPECT_EQ(keyed("kept"), kept);
    if (c.ret != 0) {
      EXPECT_EQ(keyed("x"), x_before);
      EXPECT_EQ(self_user().Ret(), 0);
    }
  }
  EXPECT_EQ(keyed("x"),
            "rtc_cluster_box:0 rtc_cluster_box_config:0 rtc_cluster_room_box:0 rtc_cluster_site_box:0 "
            "rtc_freeswitch_user:0 ");
  // The SIP account stays with its gateway, bound to no box.
  EXPECT_EQ(Count("rtc_freeswitch_user", "username = 'sip-x' AND box_code = ''"), 1);

  // Added again for site 7: the box reads no SIP user of site 5.
  ASSERT_EQ(Call("/box/add", root, {{"box_code", "x"}, {"password", "p"}, {"name", "again"}, {"site_id", "7"}}).Ret(),
            0);
  // The code is the same as before, so an account still bound to it would turn up here for the new
  // site.
  auto again = self_user();
  EXPECT_NE(again.Ret(), 0) << again.body;
  EXPECT_EQ(again.body.find("sip-secret"), std::string::npos) << again.body;
  // Only the box row is back. The rows deleted earlier do not return with the code.
  EXPECT_EQ(keyed("x"),
            "rtc_cluster_box:1 rtc_cluster_box_config:0 rtc_cluster_room_box:0 rtc_cluster_site_box:0 "
            "rtc_freeswitch_user:0 ");
}

TEST_F(ConsoleBoxes, SiteAdministratorOnlyOnItsOwnBoxes) {
  SeedSite(1, 1);
  SeedSite(5, 1, 2);
  SeedSite(6, 5, 2);  // a child of site 5
  SeedSite(7, 1, 2);  // another tenant
  InsertBox("own", 5);
  InsertBox("child", 6);
  InsertBox("other", 7);
  Config("other", "/box/base/domain_name", "other.example");
  // A session of a user of site 5 with role value 16. Its reach is expected to cover sites 5 and 6
  // but not 7.
  const std::string admin = Console(5, 16);
  // The rows run in order on the same boxes, and the checks after the loop read the sum of their
  // effects. An unknown box is refused here with 10302, the same code as another site's box,
  // although a platform administrator gets an empty configuration for it.
  const struct {
    const char* path;
    Params query;
    std::int64_t ret;
  } rows[] = {
      {"/box/get", {{"site_id", "5"}}, 0},
      {"/box/get", {{"site_id", "6"}}, 0},
      {"/box/get", {{"site_id", "7"}}, 10302},
      {"/box/get_config", {{"box_code", "child"}}, 0},
      {"/box/get_config", {{"box_code", "other"}}, 10302},
      {"/box/get_config", {{"box_code", "nobox"}}, 10302},
      {"/box/init_config", {{"box_code", "other"}}, 10302},
      {"/box/update", {{"box_code", "other"}, {"password", "p"}, {"name", "mine"}}, 10302},
      {"/box/update", {{"box_code", "own"}, {"password", "p"}, {"name", "mine"}}, 0},
      {"/box/update_box_priority",
       {{"box_info", R"({"list":[{"code":"own","priority":4},{"code":"other","priority":4}]})"}},
       10302},
      {"/box/update_box_priority", {{"box_info", R"({"list":[{"code":"child","priority":4}]})"}}, 0},
      {"/box/add", {{"box_code", "new"}, {"password", "p"}, {"name", "n"}, {"site_id", "5"}}, 10302},
      {"/box/del", {{"box_code", "own"}}, 10302},
  };
  for (const auto& row : rows) {
    auto r = Call(row.path, admin, row.query);
    EXPECT_EQ(r.Ret(), row.ret) << row.path << " " << r.body;
  }
  // The name InsertBox gave it, so the refused update wrote nothing.
  EXPECT_EQ(Box("other").Name, "box other");
  EXPECT_EQ(Box("other").Priority, 0);
  // This box was in the refused list together with "other". It stays at 0 although the caller may
  // manage it, because one foreign box refuses the whole list.
  EXPECT_EQ(Box("own").Priority, 0);
  // The child site's box was changed by a list of its own, so the refusal before it does not
  // linger.
  EXPECT_EQ(Box("child").Priority, 4);
  EXPECT_EQ(Count("rtc_cluster_box_config", "box_code = 'other'"), 1);
  // Still own, child and other: the refused add created no box and the refused deletion removed
  // none.
  EXPECT_EQ(Count("rtc_cluster_box"), 3);
  // A user without a console role gets no box at all.
  EXPECT_EQ(Call("/box/get", Console(5, 1), {{"site_id", "5"}}).Ret(), 10302);
}

}  // namespace
}  // namespace kelmoadmin::controller::handler
