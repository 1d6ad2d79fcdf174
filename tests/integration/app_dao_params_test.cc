// User-defined parameters, enum data, client versions, statistics settings
// and extension services on MariaDB, and their hand-written statements on
// Oracle.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "dao_db.h"
#include "internal/dao/app_dao.h"

namespace kelmoadmin::dao {
namespace {

using model::RtcClientVersion;
using model::RtcEnumData;
using model::RtcUserDefinedParams;
using testing::DaoSuite;
using testing::LogCapture;
using testing::RecordingHandle;

// Covers the small settings tables of AppDao: user parameters with their defaults, enum values,
// client versions, statistics settings and extension services. The fixture tests insert rows
// directly and check what the DAO reads or changes, with a second site or group present wherever a
// missing condition would show. Saving user parameters gets the most attention, because it merges
// the request with site 0's rows and replaces the site's rows in one transaction. The plain tests
// replay that sequence on a recording handle to check logging, rollback and Oracle's spelling.
class AppDaoParams : public DaoSuite {
 protected:
  void SetUp() override {
    Clear({"rtc_user_defined_params", "rtc_enum_data", "rtc_client_version", "rtc_statistic_config",
           "rtc_extension_service"});
  }
  static void Param(int64_t site, const std::string& key, const std::string& value, const std::string& name = "",
                    const std::string& type = "") {
    // The values follow the declaration order of the struct's fields, so reordering those fields
    // would mix up key, value, name and type here. The leading 0 is the id.
    RtcUserDefinedParams p{0, site, key, value, name, type};
    auto r = Db().Create(p);
    ASSERT_TRUE(r.ok()) << r.error();
  }
  // The site's rows as key -> (value, name, type).
  static std::map<std::string, std::tuple<std::string, std::string, std::string>> Site(int64_t site) {
    std::map<std::string, std::tuple<std::string, std::string, std::string>> out;
    auto rows = AppDao().GetUserDefinedParamsBySiteId(std::to_string(site));
    EXPECT_TRUE(rows.ok()) << rows.error();
    if (!rows.ok()) return out;
    for (const auto& r : rows.value()) {
      // A map would silently drop a repeated key, so the result of emplace is checked: a second
      // row for the same key fails the test.
      EXPECT_TRUE(out.emplace(r.Key, std::make_tuple(r.Value, r.Name, r.Type)).second) << "key twice: " << r.Key;
    }
    return out;
  }
};

TEST_F(AppDaoParams, UserDefinedParamsBySiteAndClientType) {
  Param(5, "logo", "a.png", "Logo", "pc");
  Param(5, "title", "Hi", "Title", "mobile");
  Param(6, "logo", "b.png", "Logo", "pc");
  // A blank client type puts no limit on the type, so both the pc and the mobile row of site 5 are
  // returned.
  auto all = AppDao().GetRtcUserDefinedParams(5, "");
  ASSERT_TRUE(all.ok()) << all.error();
  EXPECT_EQ(all->size(), 2u);
  auto pc = AppDao().GetRtcUserDefinedParams(5, "pc");
  ASSERT_TRUE(pc.ok()) << pc.error();
  ASSERT_EQ(pc->size(), 1u);
  EXPECT_EQ(pc->front().Value, "a.png");
  EXPECT_EQ(pc->front().SiteID, 5);
}

TEST_F(AppDaoParams, SetMergesRequestOverTheDefaults) {
  // Site 0 holds the defaults. The request sends a=9 and c=3 for site 5. Key a takes 9 with the
  // default's name and type; b is not requested, so the default 2 replaces the site's 7; c has no
  // default and is dropped; d has no default either, so the site's row stays as it was.
  Param(0, "a", "1", "Name A", "pc");
  Param(0, "b", "2", "Name B", "mobile");
  Param(5, "b", "7", "old", "old");
  Param(5, "d", "4", "Name D", "pc");
  Param(6, "a", "66");
  ASSERT_TRUE(AppDao().SetRtcUserDefinedParams("5", {{"a", "9"}, {"c", "3"}}).ok());

  using Row = std::tuple<std::string, std::string, std::string>;
  EXPECT_EQ(Site(5),
            (std::map<std::string, Row>{
                {"a", {"9", "Name A", "pc"}}, {"b", {"2", "Name B", "mobile"}}, {"d", {"4", "Name D", "pc"}}}));
  EXPECT_EQ(Site(6), (std::map<std::string, Row>{{"a", {"66", "", ""}}}));
  EXPECT_EQ(Site(0).size(), 2u) << "the defaults stay as they are";

  // Again, with a value that quoting would have to protect: still one row per key.
  ASSERT_TRUE(AppDao().SetRtcUserDefinedParams("5", {{"b", "it's \"x\"; --"}}).ok());
  auto site5 = Site(5);
  EXPECT_EQ(site5.size(), 3u);
  // The second request names only b, so a falls back to the default 1. The 9 saved earlier is not
  // kept, which means a caller must send every value that should differ from its default.
  EXPECT_EQ(std::get<0>(site5["a"]), "1");
  EXPECT_EQ(std::get<0>(site5["b"]), "it's \"x\"; --");
}

TEST_F(AppDaoParams, SetWithoutDefaultsWritesNothing) {
  // No rows exist for site 0 here. Only keys with a default are rewritten, so the requested 9 for
  // d is ignored and the call still succeeds.
  Param(5, "d", "4");
  ASSERT_TRUE(AppDao().SetRtcUserDefinedParams("5", {{"d", "9"}}).ok());
  EXPECT_EQ(std::get<0>(Site(5)["d"]), "4");
}

TEST_F(AppDaoParams, EnumGroups) {
  // The first element is spelled out as a pair so that the type of the whole list can be deduced;
  // the others follow it.
  for (auto [key, group] : {std::pair{"H264", "video_codec"},
                            {"VP8", "video_codec"},
                            {"OPUS", "audio_codec"},
                            {"sip", "invite_type"},
                            {"rtsp", "invite_type"}}) {
    RtcEnumData e;
    e.Key = key;
    e.Value = key;
    e.Group = group;
    ASSERT_TRUE(Db().Create(e).ok());
  }
  auto all = AppDao().GetRtcEnumData();
  ASSERT_TRUE(all.ok()) << all.error();
  EXPECT_EQ(all->size(), 5u);
  auto video = AppDao().GetEnumData("video_codec");
  ASSERT_TRUE(video.ok()) << video.error();
  ASSERT_EQ(video->size(), 2u);
  for (const auto& e : video.value()) EXPECT_EQ(e.Group, "video_codec");
  // Takes no argument because the group invite_type is fixed in its statement.
  auto invite = AppDao().GetRtcEnumDataByGroup();
  ASSERT_TRUE(invite.ok()) << invite.error();
  ASSERT_EQ(invite->size(), 2u);
  EXPECT_EQ(invite->front().Group, "invite_type");
  // The whole text is bound as one value, so the quotes in it stay data and no group has that
  // name.
  auto none = AppDao().GetEnumData("invite_type' OR '1'='1");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST_F(AppDaoParams, ClientVersionsPerSite) {
  // Two sites get identical rows, so that an update without the site condition would change both.
  for (int64_t site : {7, 9}) {
    RtcClientVersion v;
    v.ClientType = "android";
    v.Version = "1.0";
    v.SiteID = site;
    ASSERT_TRUE(Db().Create(v).ok());
  }
  // The arguments are site, client type, upgrade flag and version, all as text; the "1" is read
  // back as the number 1 in MustUpgrade.
  ASSERT_TRUE(AppDao().UpdateRtcClientVersion("7", "android", "1", "2.0").ok());
  auto seven = AppDao().GetClientVersion("android", "7");
  ASSERT_TRUE(seven.ok()) << seven.error();
  EXPECT_EQ(seven->Version, "2.0");
  EXPECT_EQ(seven->MustUpgrade, 1);
  auto nine = AppDao().GetRtcClientVersionBysiteId("9");
  ASSERT_TRUE(nine.ok());
  ASSERT_EQ(nine->size(), 1u);
  EXPECT_EQ(nine->front().Version, "1.0") << "another site's row must not change";
  EXPECT_EQ(nine->front().MustUpgrade, 0);

  auto missing = AppDao().GetClientVersion("ios", "7");
  ASSERT_TRUE(missing.ok());
  // An ID of 0 marks a version that was not found, since the call itself succeeds.
  EXPECT_EQ(missing->ID, 0);
  EXPECT_EQ(missing->Version, "");
  EXPECT_TRUE(AppDao().UpdateRtcClientVersion("7", "ios", "0", "3.0").ok()) << "no row is no error";
  EXPECT_EQ(AppDao().GetRtcClientVersionBysiteId("7")->size(), 1u) << "an update inserts nothing";
}

TEST_F(AppDaoParams, StatisticsAndExtensionServices) {
  // key is a reserved word in MariaDB and has to be quoted in a hand-written statement.
  Exec(
      "INSERT INTO rtc_statistic_config (`key`, value, `type`) VALUES ('interval', '5', 'media'), ('level', "
      "'info', 'log')");
  Exec("INSERT INTO rtc_extension_service (name, http_server, status) VALUES ('mqtt', 'http://m:1883', 1)");
  auto stats = AppDao().GetStatisticConfig();
  ASSERT_TRUE(stats.ok()) << stats.error();
  ASSERT_EQ(stats->size(), 2u);
  // Expects the row inserted first to come back first.
  EXPECT_EQ(stats->front().Key, "interval");
  EXPECT_EQ(stats->front().Type, "media");
  auto mqtt = AppDao().GetExtensionServiceInfo("mqtt");
  ASSERT_TRUE(mqtt.ok()) << mqtt.error();
  EXPECT_EQ(mqtt->HTTPServer, "http://m:1883");
  auto none = AppDao().GetExtensionServiceInfo("nope");
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->Name, "");
}

// Failures: which ones are logged, under which text, and what the caller gets.
TEST(AppDaoParamsFailures, LoggedAsEachMethodSays) {
  RecordingHandle h(platform::orm::Dialect::Mysql());
  // The text for unreadable defaults is fixed and leaves out the database error, unlike the two
  // before it. The extension service entry names no log text.
  testing::ExpectFailures(
      h, {
             {"user-defined params", [] { return AppDao().GetRtcUserDefinedParams(1, "").status(); },
              "error GetRtcUserDefinedParamsBySiteId:gone"},
             {"client version update", [] { return AppDao().UpdateRtcClientVersion("1", "pc", "1", "2"); },
              "error UpdateRtcClientVersion:gone"},
             {"defaults unreadable", [] { return AppDao().SetRtcUserDefinedParams("1", {}); },
              "error get default user_defined params.\n"},
             {"extension service", [] { return AppDao().GetExtensionServiceInfo("mqtt").status(); }, nullptr},
         });
}

// Plays the answer to the read of site 0's defaults, with keys a and b. Most column names are in
// upper case, as Oracle reports unquoted names, while the quoted key stays in lower case.
platform::orm::Rows DefaultRows() {
  platform::orm::Rows r;
  r.has_result = true;
  r.columns = {"ID", "SITE_ID", "key", "VALUE", "NAME", "TYPE"};
  r.rows = {{int64_t{1}, int64_t{0}, std::string("a"), std::string("1"), std::string("A"), std::string("pc")},
            {int64_t{2}, int64_t{0}, std::string("b"), std::string("2"), std::string("B"), std::string("pc")}};
  return r;
}

TEST(AppDaoParamsFailures, FailedWriteRollsBackAndIsReturned) {
  RecordingHandle h(platform::orm::Dialect::Mysql());
  LogCapture log;
  // The answers are used in order: the defaults are read, the transaction begins, and the next
  // statement, the delete, fails.
  h.Answer(DefaultRows());
  h.Answer(platform::orm::Rows{});  // BEGIN
  // Limited to one failure so that the rollback after it can succeed.
  h.Fail("Duplicate entry", 1);
  const Status st = AppDao().SetRtcUserDefinedParams("5", {{"a", "9"}});
  // The caller gets the database's own message, while the log line puts a prefix before it.
  EXPECT_EQ(st.message(), "Duplicate entry");
  EXPECT_EQ(h.Sql().back(), "ROLLBACK");
  EXPECT_NE(log.Text().find("error exec sql:Duplicate entry"), std::string::npos) << log.Text();
}

TEST(AppDaoParamsOracle, QuotedColumnsSpeltForOracle) {
  RecordingHandle h(platform::orm::Dialect::Oracle());
  (void)AppDao().GetEnumData("video_codec");
  (void)AppDao().GetRtcEnumDataByGroup();
  // Queued only after the two enum queries, so that the read of the defaults receives it.
  h.Answer(DefaultRows());
  ASSERT_TRUE(AppDao().SetRtcUserDefinedParams("5", {{"a", "9"}}).ok());
  // The delete names just the default keys a and b, which is why a site's other rows survive a
  // save. Delete and inserts share one transaction, so a failure cannot leave the site without its
  // old rows.
  EXPECT_EQ(h.Sql(),
            (std::vector<std::string>{
                "SELECT * FROM rtc_enum_data WHERE \"group\" = :1",
                "SELECT * FROM rtc_enum_data WHERE \"group\" = 'invite_type'",
                "SELECT * FROM rtc_user_defined_params WHERE site_id = :1",
                "BEGIN",
                "DELETE FROM rtc_user_defined_params WHERE site_id = :1 AND \"key\" in (:2,:3)",
                "INSERT INTO rtc_user_defined_params (site_id,\"key\",value,name,type) VALUES (:1,:2,:3,:4,:5)",
                "INSERT INTO rtc_user_defined_params (site_id,\"key\",value,name,type) VALUES (:1,:2,:3,:4,:5)",
                "COMMIT",
            }));
  // Index 5 is the first insert, after two enum queries, the defaults read, BEGIN and the delete.
  // It carries the site as the number 5, the requested value 9, and the default's name and type.
  const std::vector<platform::orm::Datum> ins = h.Statements().at(5).args;
  EXPECT_EQ(ins, (std::vector<platform::orm::Datum>{int64_t{5}, std::string("a"), std::string("9"), std::string("A"),
                                                    std::string("pc")}));
}

}  // namespace
}  // namespace kelmoadmin::dao
