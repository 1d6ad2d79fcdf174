// Generated statements of both dialects, over the recording driver, and the
// mapping of result columns to record fields.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/model/model.h"
#include "platform/orm/db.h"
#include "platform/orm/recording_driver.h"

namespace kelmoadmin::platform::orm {
namespace {

using model::RtcClusterBox;
using model::RtcClusterSiteBox;
using model::RtcImGroup;
using model::RtcSystemInfo;
using model::RtcUser;

// Opens a DB over the recording driver and shares the recorder with it, so a test can queue
// answers and read back what was sent. Opening with the MySQL dialect must itself record no
// statement: tests below expect an empty list, or exactly three entries, without clearing first.
struct Recording {
  explicit Recording(const Dialect& d) : rec(std::make_shared<Recorder>()) {
    auto opened = DB::Open(d, NewRecordingDriver(rec), nullptr);
    EXPECT_TRUE(opened.ok()) << opened.error();
    db = std::move(opened.value());
  }
  // Gives an empty string when nothing was recorded, so a statement refused before it ran shows up
  // as a text mismatch in the comparison.
  std::string Last() const {
    auto s = rec->statements();
    return s.empty() ? std::string() : s.back().sql;
  }
  // Needs at least one recorded statement, since there is no fallback here as in Last().
  std::vector<Datum> LastArgs() const { return rec->statements().back().args; }
  std::shared_ptr<Recorder> rec;
  std::unique_ptr<DB> db;
};

// One query with its expected text in both dialects. The same function runs once per dialect, so
// it has to build its query without assuming which one is active; the name appears only in the
// failure message.
struct StatementCase {
  const char* name;
  std::function<void(DB&)> run;
  const char* mysql;
  const char* oracle;
};

// Page numbers count from 1: Page(5, 3) skips (3 - 1) * 5 = 10 rows. Page(-5, -1) also reaches 10,
// as (-1 - 1) * -5, while its negative size writes no limit; MySQL then gets the largest unsigned
// 64-bit number, because its grammar has no OFFSET without LIMIT. Oracle numbers its placeholders
// across all conditions, and a paged query without an order is given the primary key columns.
TEST(OrmStatements, GeneratedTextPerDialect) {
  // Three elements take :1 to :3 in the Oracle text, which pushes the condition after the list to
  // :4. The case that uses them captures this vector by reference, so it must outlive the loop
  // below.
  const std::vector<int64_t> ids{3, 4, 5};
  const std::vector<StatementCase> cases = {
      {"find with conditions, order and page",
       [](DB& db) {
         (void)db.Table("rtc_room")
             .Where("site_id = ?", 7)
             .Where("status = ? or owner_id = ?", 1, "u")
             .Order("id desc")
             .Limit(10)
             .Offset(20)
             .Find<model::RtcRoom>();
       },
       "SELECT * FROM `rtc_room` WHERE (site_id = ?) AND (status = ? or owner_id = ?) ORDER BY id desc LIMIT 10 OFFSET "
       "20",
       "SELECT * FROM rtc_room WHERE (site_id = :1) AND (status = :2 or owner_id = :3) ORDER BY id desc OFFSET 20 ROWS "
       "FETCH NEXT 10 ROWS ONLY"},
      {"a page without an order follows the primary key on Oracle",
       [](DB& db) { (void)db.Table("rtc_cluster_site_box").Page(5, 3).Find<RtcClusterSiteBox>(); },
       "SELECT * FROM `rtc_cluster_site_box` LIMIT 5 OFFSET 10",
       "SELECT * FROM rtc_cluster_site_box ORDER BY id,site_id OFFSET 10 ROWS FETCH NEXT 5 ROWS ONLY"},
      {"page size 0 writes neither limit nor offset",
       [](DB& db) { (void)db.Table("rtc_room").Page(0, 4).Find<model::RtcRoom>(); }, "SELECT * FROM `rtc_room`",
       "SELECT * FROM rtc_room"},
      {"an offset without a limit stays valid MySQL",
       [](DB& db) { (void)db.Table("rtc_room").Page(-5, -1).Find<model::RtcRoom>(); },
       "SELECT * FROM `rtc_room` LIMIT 18446744073709551615 OFFSET 10",
       "SELECT * FROM rtc_room ORDER BY id OFFSET 10 ROWS"},
      {"first takes one row", [](DB& db) { (void)db.Table("rtc_user").Where("id = ?", 1).First<RtcUser>(); },
       "SELECT * FROM `rtc_user` WHERE id = ? LIMIT 1",
       "SELECT * FROM rtc_user WHERE id = :1 ORDER BY id FETCH NEXT 1 ROWS ONLY"},
      {"count ignores order and page",
       [](DB& db) { (void)db.Table("rtc_user").Where("email like ?", "%a%").Order("id").Limit(3).Count(); },
       "SELECT count(*) FROM `rtc_user` WHERE email like ?", "SELECT count(*) FROM rtc_user WHERE email like :1"},
      {"a list binds one placeholder per element",
       [&](DB& db) { (void)db.Table("rtc_user").Where("id in (?) and site_id = ?", ids, 2).Delete(); },
       "DELETE FROM `rtc_user` WHERE id in (?,?,?) and site_id = ?",
       "DELETE FROM rtc_user WHERE id in (:1,:2,:3) and site_id = :4"},
      {"an empty list matches nothing",
       [](DB& db) {
         (void)db.Table("rtc_user").Where("id in (?)", std::vector<std::string>{}).Updates<RtcUser>({{"depart_id", 0}});
       },
       "UPDATE `rtc_user` SET `depart_id`=? WHERE id in (NULL)", "UPDATE rtc_user SET depart_id=:1 WHERE id in (NULL)"},
      {"question marks inside quotes are text",
       [](DB& db) { (void)db.Table("rtc_room").Where("topic = '?' and room_id = ?", "r").Find<model::RtcRoom>(); },
       "SELECT * FROM `rtc_room` WHERE topic = '?' and room_id = ?",
       "SELECT * FROM rtc_room WHERE topic = '?' and room_id = :1"},
      {"insert names quoted columns by their physical name",
       [](DB& db) {
         // The id stays 0 and is therefore missing from the expected column list, while fields
         // left unset are still written.
         RtcSystemInfo r;
         r.Key = "k";
         (void)db.Table("rtc_system_info").Create(r);
       },
       "INSERT INTO `rtc_system_info` (`key`,`value`,`value_datatype`,`key_display_name`,`group`,`site_id`,"
       "`description`,`is_sync`,`update_version`) VALUES (?,?,?,?,?,?,?,?,?)",
       "INSERT INTO rtc_system_info (\"key\",value,value_datatype,key_display_name,\"group\",site_id,description,"
       "is_sync,update_version) VALUES (:1,:2,:3,:4,:5,:6,:7,:8,:9)"},
      {"update of a quoted column",
       [](DB& db) {
         (void)db.Table("rtc_cluster_box")
             .Where("code = ?", "b1")
             .Updates<RtcClusterBox>({{"password", "p"}, {"desc", "d"}, {"online_status", 1}});
       },
       "UPDATE `rtc_cluster_box` SET `password`=?,`desc`=?,`online_status`=? WHERE code = ?",
       "UPDATE rtc_cluster_box SET password=:1,\"desc\"=:2,online_status=:3 WHERE code = :4"},
      {"hand-written condition on a quoted column",
       [](DB& db) {
         (void)db.Table("rtc_cluster_box_config")
             .Where("box_code = ?", "b")
             .Where(db.QuotedColumn("key") + " in (?)", std::vector<std::string>{"a", "b"})
             .Find<model::RtcClusterBoxConfig>();
       },
       "SELECT * FROM `rtc_cluster_box_config` WHERE (box_code = ?) AND (`key` in (?,?))",
       "SELECT * FROM rtc_cluster_box_config WHERE (box_code = :1) AND (\"key\" in (:2,:3))"},
      {"raw statement", [](DB& db) { (void)db.Exec("DELETE FROM rtc_room WHERE room_id = ? AND site_id = ?", "r", 3); },
       "DELETE FROM rtc_room WHERE room_id = ? AND site_id = ?",
       "DELETE FROM rtc_room WHERE room_id = :1 AND site_id = :2"},
  };
  // Each dialect gets a new recorder, so Last() cannot return text left over from the previous
  // case or the other dialect.
  for (const StatementCase& c : cases) {
    Recording my(Dialect::Mysql());
    c.run(*my.db);
    EXPECT_EQ(my.Last(), c.mysql) << c.name;
    Recording ora(Dialect::Oracle());
    c.run(*ora.db);
    EXPECT_EQ(ora.Last(), c.oracle) << c.name;
  }
}

TEST(OrmStatements, BoundValuesAndInsertedId) {
  Recording r(Dialect::Mysql());
  Rows answer;
  // Stands for the id the server generated; Create must both return it and store it in the record
  // passed in.
  answer.insert_id = 41;
  r.rec->Answer(answer);
  RtcUser u;
  u.Name = "n";
  u.Status = 1;
  Result<int64_t> id = r.db->Create(u);
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_EQ(*id, 41);
  EXPECT_EQ(u.ID, 41);
  // The auto-increment id of 0 is left out; a given id is written.
  EXPECT_EQ(r.Last().find("`id`"), std::string::npos);
  u.ID = 9;
  // No answer is queued for this second insert, so the 9 that comes back is the id the record
  // already had.
  id = r.db->Create(u);
  EXPECT_EQ(*id, 9);
  EXPECT_NE(r.Last().find("(`id`,"), std::string::npos);

  (void)r.db->Table("rtc_room")
      .Where("a = ? and b = ? and c in (?)", "x", int8_t{-3}, std::vector<int64_t>{1, 2})
      .Delete();
  // The int8_t arrives widened to int64_t, and the list is flattened in place, giving four values
  // for three question marks.
  EXPECT_EQ(r.LastArgs(), (std::vector<Datum>{std::string("x"), int64_t{-3}, int64_t{1}, int64_t{2}}));
}

// Each call must fail without reaching the driver: two placeholders with one value, a delete and
// an update with no condition, and a page whose offset, 2 * INT64_MAX, does not fit in 64 bits.
TEST(OrmStatements, RefusedBeforeRunning) {
  Recording r(Dialect::Mysql());
  EXPECT_FALSE(r.db->Table("rtc_room").Where("a = ? and b = ?", 1).Find<model::RtcRoom>().ok());
  EXPECT_FALSE(r.db->Table("rtc_room").Delete().ok());
  EXPECT_FALSE(r.db->Table("rtc_room").Updates<model::RtcRoom>({{"topic", "t"}}).ok());
  EXPECT_FALSE(r.db->Table("rtc_room").Page(INT64_MAX, 3).Find<model::RtcRoom>().ok());
  EXPECT_TRUE(r.rec->statements().empty());
}

TEST(OrmStatements, ResultColumnsFillFieldsByRuleOne) {
  Recording r(Dialect::Oracle());
  Rows rows;
  rows.has_result = true;
  // Upper-case plain columns, the quoted lower-case key, a mixed-case group,
  // the field name itself, and a column of no field.
  rows.columns = {"ID", "key", "Group", "SiteID", "VALUE", "COMPUTED"};
  // Values line up with the columns by position. The site id comes as text and must be converted
  // to the number 12; the last value belongs to no field and is skipped without an error.
  rows.rows = {{int64_t{7}, std::string("k"), std::string("mcu"), std::string("12"), std::string("v"), int64_t{1}}};
  r.rec->Answer(rows);
  Result<RtcSystemInfo> got = r.db->Table("rtc_system_info").First<RtcSystemInfo>();
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->ID, 7);
  EXPECT_EQ(got->Key, "k");
  EXPECT_EQ(got->Group, "mcu");
  EXPECT_EQ(got->SiteID, 12);
  EXPECT_EQ(got->Value, "v");

  // A result column that keeps the quote characters fills nothing, and a
  // camel-case column folded to upper case finds no field.
  Rows quoted;
  quoted.has_result = true;
  quoted.columns = {"\"key\"", "USERCNT", "MAXUSERCNT", "NAME"};
  quoted.rows = {{std::string("k"), int64_t{3}, int64_t{4}, std::string("g")}};
  r.rec->Answer(quoted);
  EXPECT_EQ(r.db->Table("rtc_system_info").First<RtcSystemInfo>()->Key, "");
  // An answer serves one statement, so the same rows are queued again for the second query.
  r.rec->Answer(quoted);
  Result<RtcImGroup> group = r.db->Table("rtc_im_group").First<RtcImGroup>();
  EXPECT_EQ(group->UserCnt, 0);
  EXPECT_EQ(group->MaxUserCnt, 0);
  // The filled name proves that the row was read, so the two zero counts come from column matching
  // and not from an empty result.
  EXPECT_EQ(group->Name, "g");

  // No row: the all-zero record.
  EXPECT_EQ(r.db->Table("rtc_system_info").First<RtcSystemInfo>()->ID, 0);
}

// Covers three endings: the function succeeds and COMMIT follows, a statement fails and ROLLBACK
// follows, and COMMIT itself fails.
TEST(OrmStatements, TransactionsReportTheirEnd) {
  Recording r(Dialect::Mysql());
  Status st =
      r.db->Transaction([](Tx& tx) -> Status { return tx.Exec("DELETE FROM rtc_user WHERE id=?", 1).status(); });
  EXPECT_TRUE(st.ok());
  auto s = r.rec->statements();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].sql, "BEGIN");
  EXPECT_EQ(s[2].sql, "COMMIT");

  r.rec->Clear();
  // Answers are used up in statement order, so BEGIN needs one of its own before the error can
  // land on the DELETE.
  r.rec->Answer(Rows{});                       // BEGIN
  r.rec->Answer(Result<Rows>::Error("boom"));  // the statement
  st = r.db->Transaction([](Tx& tx) -> Status { return tx.Exec("DELETE FROM rtc_user WHERE id=?", 1).status(); });
  EXPECT_EQ(st.message(), "boom");
  EXPECT_EQ(r.rec->statements().back().sql, "ROLLBACK");

  r.rec->Clear();
  r.rec->Answer(Rows{});
  r.rec->Answer(Rows{});
  // BEGIN and DELETE have succeeded by now; the function returned success, yet the transaction
  // must report the error of its COMMIT.
  r.rec->Answer(Result<Rows>::Error("commit refused"));
  st = r.db->Transaction([](Tx& tx) -> Status { return tx.Exec("DELETE FROM rtc_user WHERE id=?", 1).status(); });
  EXPECT_EQ(st.message(), "commit refused");
}

// A connection whose rollback failed may still be inside the transaction; it
// must not go back to the pool, whichever way the rollback ran.
TEST(OrmStatements, FailedRollbackDropsTheConnection) {
  const std::vector<std::pair<const char*, std::function<void(DB&)>>> cases = {
      {"transaction left unfinished",
       [](DB& db) {
         // Leaving the scope without a commit is what triggers the rollback here.
         Result<Tx> tx = db.Begin();
         ASSERT_TRUE(tx.ok()) << tx.error();
       }},
      {"transaction whose function failed",
       [](DB& db) {
         Status st = db.Transaction([](Tx&) { return Status::Error("boom"); });
         // The caller sees the function's own error, not the "gone away" of the rollback that
         // failed after it.
         EXPECT_EQ(st.message(), "boom");
       }},
  };
  for (const auto& [name, run] : cases) {
    Recording r(Dialect::Mysql());
    ASSERT_TRUE(r.db->Exec("SELECT 1").ok());  // one idle connection in the pool
    // The count is compared as a difference, and it survives the Clear() below, which empties only
    // the statement list that the ROLLBACK check reads.
    const int before = r.rec->connects();
    r.rec->Clear();
    r.rec->Answer(Rows{});                            // BEGIN
    r.rec->Answer(Result<Rows>::Error("gone away"));  // ROLLBACK
    run(*r.db);
    ASSERT_EQ(r.rec->statements().back().sql, "ROLLBACK") << name;
    EXPECT_TRUE(r.db->Exec("SELECT 1").ok()) << name;
    // One more connect means the pool had no idle connection to lend. Had the old one been
    // returned, this Exec would have reused it and the count would still equal the earlier value.
    EXPECT_EQ(r.rec->connects(), before + 1) << name;
  }
}

}  // namespace
}  // namespace kelmoadmin::platform::orm
