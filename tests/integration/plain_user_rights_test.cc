// What a plain user (role 1, what AddUser gives) of a site may write from the
// client: no department, and no recording of a room that is not its own;
// the site's administrators (any of the bits 2, 4, 8 and 16) may.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/handler_fixture.h"

namespace kelmoadmin {
namespace {

namespace fs = std::filesystem;
using testsupport::Params;

constexpr const char* kApi = "/kelmoadmin/kelmo2api/v1";

class PlainUserRights : public testsupport::HandlerSuite {
 protected:
  static testsupport::Reply Call(const std::string& path, Params params, const std::string& session) {
    params.emplace_back("session_id", session);
    return Get(std::string(kApi) + path, params);
  }

  // Every row of the tables, as text, to tell a write that happened.
  static std::vector<std::string> Rows(const std::string& table, const std::string& order) {
    auto rows = Db().Raw("SELECT CONCAT_WS('|', " + order + ") FROM " + table + " ORDER BY 1").Fetch();
    EXPECT_TRUE(rows.ok()) << rows.error();
    std::vector<std::string> out;
    if (!rows.ok()) return out;
    for (const auto& r : rows->rows)
      if (const auto* s = std::get_if<std::string>(&r[0])) out.push_back(*s);
    return out;
  }
};

TEST_F(PlainUserRights, DepartmentWritesNeedAnAdministratorRole) {
  const struct {
    const char* caller;
    std::int64_t site, roles;
    std::int64_t ret;
  } callers[] = {
      {"a plain user", 3, 1, 10302},         {"an administrator", 3, 2, 0},
      {"a site administrator", 3, 4, 0},     {"a conference administrator", 3, 16, 0},
      {"a platform administrator", 1, 8, 0},
  };
  for (const auto& caller : callers) {
    SCOPED_TRACE(caller.caller);
    Clear({"rtc_company", "rtc_account", "rtc_user", "rtc_depart"});
    SeedSite(1, 0);
    SeedSite(3);
    model::RtcDepart root;
    root.Name = "site 3";
    root.SiteID = 3;
    root.Height = 1;
    Insert(root);
    model::RtcDepart team;
    team.Name = "team";
    team.SiteID = 3;
    team.ParentID = root.ID;
    team.Height = 2;
    Insert(team);
    const model::RtcUser colleague = SeedUser(3, "colleague@example.com");
    const std::string session = Login(SeedUser(caller.site, "caller@example.com", caller.roles));
    const std::string d = std::to_string(team.ID);
    const struct {
      const char* path;
      Params params;
    } writes[] = {
        {"/company/add_new_depart", {{"site_id", "3"}, {"depart_name", "new"}, {"parent_id", "0"}, {"height", "1"}}},
        {"/company/update_depart_info", {{"depart_name", "renamed"}, {"depart_id", d}}},
        {"/company/update_user_depart", {{"user_id_list", "[" + std::to_string(colleague.ID) + "]"}, {"depart_id", d}}},
        {"/company/delete_depart", {{"depart_id", d}, {"site_id", "3"}}},
    };
    const std::vector<std::string> departs = Rows("rtc_depart", "id, name, parent_id, site_id");
    const std::vector<std::string> users = Rows("rtc_user", "id, depart_id, site_id");
    for (const auto& w : writes) {
      auto r = Call(w.path, w.params, session);
      EXPECT_EQ(r.Ret(), caller.ret) << w.path << " " << r.body;
      if (caller.ret != 0) {
        EXPECT_EQ(r.body, R"({"msg":"no  access rights","ret":10302})") << w.path;
        EXPECT_EQ(Rows("rtc_depart", "id, name, parent_id, site_id"), departs) << w.path;
        EXPECT_EQ(Rows("rtc_user", "id, depart_id, site_id"), users) << w.path;
      }
    }
    if (caller.ret == 0) {
      // Every write took effect: the new department stays, the renamed one is gone.
      EXPECT_EQ(Count("rtc_depart", "name = 'new' AND site_id = 3"), 1);
      EXPECT_EQ(Count("rtc_depart", "id = " + d), 0);
      EXPECT_EQ(Count("rtc_user", "id = " + std::to_string(colleague.ID) + " AND depart_id = " + d), 1);
    }
  }
}

// A plain user deletes the recordings of its own rooms: those it owns and
// the one its row names; of no other room of its site, nor of a room that
// is gone or was made under the id after the recording. An administrator of
// the site deletes any of them.
TEST_F(PlainUserRights, OnlyTheirOwnRoomsRecordingsArePlainUsersToDelete) {
  const fs::path records = TempDir() / "records";
  std::error_code ec;
  fs::remove_all(records, ec);
  fs::create_directories(records);
  SeedSite(3);
  model::RtcUser plain = SeedUser(3, "plain@example.com");
  plain.RoomID = "p-row";
  Exec("UPDATE rtc_user SET room_id = 'p-row' WHERE id = " + std::to_string(plain.ID));
  const model::RtcUser colleague = SeedUser(3, "colleague@example.com");
  const model::RtcUser admin = SeedUser(3, "admin@example.com", 2);
  SeedRoom(3, "p-own", std::to_string(plain.ID));
  SeedRoom(3, "p-row", std::to_string(colleague.ID));
  SeedRoom(3, "c-room", std::to_string(colleague.ID));
  // Another site's room whose owner id happens to read as the user's id.
  SeedRoom(4, "elsewhere", std::to_string(plain.ID));
  // A room id the user took after a colleague's room of that id had a recording.
  SeedRoom(3, "retaken", std::to_string(plain.ID));
  Exec("UPDATE rtc_room SET create_time = FROM_UNIXTIME(500) WHERE room_id = 'retaken'");
  struct Recording {
    const char* id;
    const char* room;
    std::int64_t site;
  };
  const Recording recordings[] = {
      {"own", "p-own", 3},    {"row", "p-row", 3},           {"colleague", "c-room", 3},
      {"gone", "no-room", 3}, {"elsewhere", "elsewhere", 4}, {"before", "retaken", 3},
  };
  auto seed = [&] {
    Clear({"rtc_stream_exporter"});
    for (const Recording& r : recordings) {
      const fs::path file = records / (std::string(r.id) + ".mp4");
      std::ofstream(file) << "media";
      model::RtcStreamExporter e;
      e.ID = r.id;
      e.RoomID = r.room;
      e.SiteID = r.site;
      e.CreateDate = 100;
      e.Status = 2;
      e.URL = file.string();
      Insert(e);
    }
  };
  auto left = [&] {
    std::vector<std::string> out;
    for (const Recording& r : recordings)
      if (Count("rtc_stream_exporter", std::string("id = '") + r.id + "'") == 1 &&
          fs::exists(records / (std::string(r.id) + ".mp4")))
        out.push_back(r.id);
    return out;
  };
  using Ids = std::vector<std::string>;
  const Ids all{"own", "row", "colleague", "gone", "elsewhere", "before"};
  const struct {
    const char* name;
    std::string session;
    std::string record_id;
    std::int64_t ret;
    Ids remaining;
  } rows[] = {
      {"a room it owns", Login(plain), R"({"0":"own"})", 0, {"row", "colleague", "gone", "elsewhere", "before"}},
      {"the room its row names",
       Login(plain),
       R"({"0":"row"})",
       0,
       {"own", "colleague", "gone", "elsewhere", "before"}},
      {"a colleague's room", Login(plain), R"({"0":"colleague"})", 10302, all},
      {"its own beside a colleague's", Login(plain), R"({"0":"own","1":"colleague"})", 10302, all},
      {"a room that is gone", Login(plain), R"({"0":"gone"})", 10302, all},
      {"another site's room with its id as owner", Login(plain), R"({"0":"elsewhere"})", 10302, all},
      {"an id it took after the recording was made", Login(plain), R"({"0":"before"})", 10302, all},
      {"a colleague's room, as an administrator",
       Login(admin),
       R"({"0":"colleague"})",
       0,
       {"own", "row", "gone", "elsewhere", "before"}},
      {"a room that is gone, as an administrator",
       Login(admin),
       R"({"0":"gone","1":"before"})",
       0,
       {"own", "row", "colleague", "elsewhere"}},
  };
  for (const auto& row : rows) {
    seed();
    auto r = Call("/record/delete_record", {{"record_id", row.record_id}}, row.session);
    EXPECT_EQ(r.Ret(), row.ret) << row.name << ": " << r.body;
    if (row.ret == 10302) {
      EXPECT_EQ(r.Msg(), "no  access rights") << row.name;
    }
    EXPECT_EQ(left(), row.remaining) << row.name;
  }
}

}  // namespace
}  // namespace kelmoadmin
