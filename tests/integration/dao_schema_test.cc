// Start-up of the database on a real MariaDB: the whole schema from the table
// declarations and the shipped scripts, and the schema-script step.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include "support/std_regex.h"  // before any header that includes <regex>: see there
#include <set>
#include <vector>

#include <boost/json/parse.hpp>

#include "config/config.h"
#include "internal/dao/app_dao.h"
#include "internal/dao/dao.h"
#include "internal/model/model.h"
#include "support/mysql_database.h"
#include "platform/orm/migrate.h"
#include "platform/orm/record_json.h"
#include "support/config_override.h"
#include "support/log_capture.h"
#include "support/test_env.h"

namespace kelmoadmin::dao {
namespace {

namespace fs = std::filesystem;
namespace orm = platform::orm;

// The shipped MySQL scripts, in the order a start runs them.
std::vector<std::string> ShippedScripts() {
  // directory_iterator gives no order of its own, so the names are sorted here by their
  // characters. Callers take back() as the version a full start stores, which holds because
  // versions compare as text too.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(testsupport::SourceRoot() / "service/kelmo_admin/conf/db"))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A working directory of its own for one start, restored afterwards.
class WorkDir {
 public:
  // The old directory is read before the change, as the destructor needs it. mkdtemp writes the
  // chosen name into its argument, so the template has to be a writable array and not a string
  // literal. The working directory belongs to the whole process, so relative paths in InitDao,
  // initDbSql and execSql resolve here while the object lives.
  WorkDir() : old_(fs::current_path()) {
    char tmpl[] = "/tmp/kelmo_dao_XXXXXX";
    dir_ = mkdtemp(tmpl);
    fs::current_path(dir_);
  }
  ~WorkDir() {
    // Step out of the directory first, then remove it, so the process is not left in a directory
    // that no longer exists.
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  void Write(const std::string& rel, const std::string& text) const {
    // Makes the parent folders on the way, so "a/1.0.9.sql" below the script folder needs no
    // preparation. The stream is a temporary that closes at the end of its statement, so the text
    // is in the file when Write returns.
    fs::create_directories((dir_ / rel).parent_path());
    std::ofstream(dir_ / rel) << text;
  }
  void CopyShippedScripts() const {
    // Only the parent is made here; the recursive copy makes the db folder itself and fills it.
    fs::create_directories(dir_ / "service/kelmo_admin/conf");
    fs::copy(testsupport::SourceRoot() / "service/kelmo_admin/conf/db", dir_ / "service/kelmo_admin/conf/db",
             fs::copy_options::recursive);
  }

 private:
  fs::path old_;
  fs::path dir_;
};

// Turns a value into text so that tests compare strings whichever integer type the driver
// delivers: a count of 1 is "1" as int64_t and as uint64_t. A datum of another kind, like an empty
// text, becomes "".
std::string Text(const orm::Datum& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (const auto* u = std::get_if<uint64_t>(&v)) return std::to_string(*u);
  return "";
}

// An empty arg means that nothing is bound, so this helper cannot bind an empty string. A failing
// query is recorded as a test failure and yields no rows; callers that index [0][0] rely on a
// query that returns at least one row.
std::vector<std::vector<std::string>> Rows(orm::DB& db, const std::string& sql, const std::string& arg = "") {
  auto r = arg.empty() ? db.Raw(sql).Fetch() : db.Raw(sql, arg).Fetch();
  EXPECT_TRUE(r.ok()) << sql << ": " << r.error();
  std::vector<std::vector<std::string>> out;
  if (!r.ok()) return out;
  for (const auto& row : r->rows) {
    std::vector<std::string> texts;
    for (const auto& v : row) texts.push_back(Text(v));
    out.push_back(texts);
  }
  return out;
}

// SHOW CREATE TABLE of every table of the database.
std::map<std::string, std::string> Schema(orm::DB& db) {
  std::map<std::string, std::string> out;
  for (const auto& t : Rows(db, "SELECT table_name FROM information_schema.tables WHERE table_schema = DATABASE()")) {
    // A table name cannot be a bound parameter, so it is put into the statement in backticks. The
    // answer holds the table name in column 0 and the statement in column 1.
    auto r = Rows(db, "SHOW CREATE TABLE `" + t[0] + "`");
    // The next id changes with every rewritten version row.
    if (!r.empty()) out[t[0]] = std::regex_replace(r[0][1], std::regex(" AUTO_INCREMENT=[0-9]+"), "");
  }
  return out;
}

// The declared type as the server shows it: a bare integer type gets its
// default display width.
std::string ShownType(const orm::FieldInfo& f) {
  std::string t = orm::ColumnType(f);
  // The cast to unsigned char is needed because tolower is undefined for negative char values.
  // "BIGINT" becomes "bigint" and then "bigint(20)", while "VARCHAR(100)" already carries its
  // length and leaves as "varchar(100)".
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (t == "bigint") return "bigint(20)";
  if (t == "tinyint") return "tinyint(4)";
  if (t == "int") return "int(11)";
  return t;
}

// Runs InitDao against a database made for the one test, as gtest builds a new fixture object per
// test. The configuration must point at that database before the first start, hence SetUp. conf_
// is declared after tmp and so is destroyed before it.
class DaoStart : public ::testing::Test {
 protected:
  void SetUp() override { conf_.UseDatabase(tmp); }
  testsupport::TempDatabase tmp{"dao"};
  testsupport::ConfigOverride conf_;
};

TEST_F(DaoStart, CreatesTheWholeSchemaAndAltersNothingTheSecondTime) {
  WorkDir work;
  work.CopyShippedScripts();
  // Held in an optional so that capturing can stop with reset() before the test's own queries and
  // begin again with emplace() for the second start.
  std::optional<testsupport::LogCapture> log(std::in_place);
  Status st = InitDao("./conf/kelmoadmin.json");
  ASSERT_TRUE(st.ok()) << st.message();
  // The tag is searched without its closing bracket because the level is padded in the log, as in
  // "[error  ]".
  EXPECT_EQ(log->LinesWith("[error"), std::vector<std::string>{});
  log.reset();
  // Used up to the second start only; after that the test calls Db() afresh and does not count on
  // this reference.
  orm::DB& db = Db();

  // Pairs of table and unique index name that are declared but must be absent from the database.
  // The loop over named_unique asserts their absence, so an index that turns up fails the test as
  // much as a missing one would.
  const std::set<std::pair<std::string, std::string>> left_out = {{"rtc_account", "UNIQUE"},
                                                                  {"rtc_freeswitch_user", "freeswitch_id"},
                                                                  {"rtc_cluster_site_box", "site_id_box_code"}};
  int tables = 0;
  // The lambda runs once for each record type and returns true to go on to the next. Since it
  // returns a value, gtest's ASSERT macros, which return nothing, cannot be used inside; failures
  // are recorded with EXPECT and the code steps around them by hand.
  model::ForEachTable(model::AllTables{}, [&](auto table) {
    using R = typename decltype(table)::type;
    const orm::Schema& s = orm::SchemaOf<R>();
    ++tables;
    // Column name to its type and its nullability, the latter as the server's "YES" or "NO".
    std::map<std::string, std::pair<std::string, std::string>> cols;
    for (const auto& row : Rows(db,
                                "SELECT column_name, column_type, is_nullable FROM information_schema.columns "
                                "WHERE table_schema = DATABASE() AND table_name = ?",
                                s.table()))
      cols[row[0]] = {row[1], row[2]};
    EXPECT_FALSE(cols.empty()) << s.table() << " was not created";
    std::map<std::string, std::pair<bool, std::string>> idx;  // name: (unique, columns)
    // The statistics table has one row per column of an index. Grouping folds them into one: a
    // unique index over a and then b arrives as max(non_unique) "0" and columns "a,b", and is
    // stored as (true, "a,b").
    for (const auto& row : Rows(db,
                                "SELECT index_name, max(non_unique), group_concat(column_name ORDER BY "
                                "seq_in_index) FROM information_schema.statistics WHERE table_schema = DATABASE() "
                                "AND table_name = ? GROUP BY index_name",
                                s.table()))
      idx[row[0]] = {row[1] == "0", row[2]};

    // Columns of each named index, joined in the order of the fields. They are compared with the
    // order inside the server's index, so a composite index must have its columns in declaration
    // order.
    std::map<std::string, std::string> named_plain, named_unique;
    std::string pk;
    for (const orm::FieldInfo& f : s.fields()) {
      if (!f.stored()) continue;
      auto c = cols.find(f.plain);
      if (c == cols.end()) {
        ADD_FAILURE() << s.table() << " lacks column " << f.plain;
        continue;
      }
      // For these two records the test checks just that the columns exist. Skipping the rest of
      // the loop body leaves pk and the named maps empty, so the index checks after the loop pass
      // over them as well.
      if (std::is_same_v<R, model::RtcRecorder> || std::is_same_v<R, model::RtcLiver>) continue;
      EXPECT_EQ(c->second.first, ShownType(f)) << s.table() << "." << f.plain;
      // The server makes primary key columns NOT NULL even where the declaration does not say so.
      const bool not_null = (f.flags & (orm::kNotNull | orm::kPrimaryKey)) != 0;
      EXPECT_EQ(c->second.second, not_null ? "NO" : "YES") << s.table() << "." << f.plain;
      // Builds the key as "a" and then "a,b", the same form group_concat gives.
      if (f.flags & orm::kPrimaryKey) pk += (pk.empty() ? "" : ",") + f.plain;
      if (f.flags & orm::kIndex) {
        // operator[] adds (false, "") for a name that is not there, so a missing index shows up as
        // a failed comparison. Such an entry is not unique and cannot satisfy the search for a
        // unique index below.
        EXPECT_EQ(idx[orm::DefaultIndexName(s, f)], std::make_pair(false, f.plain)) << s.table() << "." << f.plain;
      }
      // A unique column may have its index under any name, so the search goes by content. Primary
      // keys are left out because the PRIMARY check covers them.
      if ((f.flags & orm::kUnique) && !(f.flags & orm::kPrimaryKey)) {
        bool found = false;
        for (const auto& [n, i] : idx) found = found || (i.first && i.second == f.plain);
        EXPECT_TRUE(found) << "no unique index on " << s.table() << "." << f.plain;
      }
      for (const std::string& n : f.plain_indexes) named_plain[n] += (named_plain[n].empty() ? "" : ",") + f.plain;
      for (const std::string& n : f.unique_indexes) named_unique[n] += (named_unique[n].empty() ? "" : ",") + f.plain;
    }
    if (!pk.empty()) {
      EXPECT_EQ(idx["PRIMARY"], std::make_pair(true, pk)) << s.table();
    }
    for (const auto& [n, c] : named_plain) EXPECT_EQ(idx[n], std::make_pair(false, c)) << s.table() << " index " << n;
    for (const auto& [n, c] : named_unique) {
      if (left_out.count({s.table(), n})) {
        // count() is used here because idx[n] would itself create the entry.
        EXPECT_EQ(idx.count(n), 0u) << s.table() << " " << n;
        continue;
      }
      EXPECT_EQ(idx[n], std::make_pair(true, c)) << s.table() << " unique index " << n;
    }
    return true;
  });
  // This counts the record types visited, not the tables in the database; a start without scripts
  // makes 38 tables. It has to change when a type joins or leaves AllTables.
  EXPECT_EQ(tables, 40);

  // key and group are reserved words in SQL, hence the backticks.
  auto version = Rows(db, "SELECT value, `group`, is_sync FROM rtc_system_info WHERE `key` = 'max_db_version'");
  ASSERT_EQ(version.size(), 1u);
  EXPECT_EQ(version[0], (std::vector<std::string>{ShippedScripts().back(), "mcu", "1"}));

  // The second start finds everything in place and does not run the script
  // again; run anyway, its statements make nothing twice.
  const auto before = Schema(db);
  log.emplace();
  ASSERT_TRUE(InitDao("").ok());
  // A script that is run by the start logs a "dbFile:" line, so the absence of such lines means
  // that no script was run.
  EXPECT_EQ(log->LinesWith("dbFile:"), std::vector<std::string>{});
  // execSql is called directly and so passes by the version check. It returns true even when a
  // statement of the script fails, so it is the search for error lines after the loop that shows
  // the statements can be repeated.
  for (const std::string& script : ShippedScripts())
    EXPECT_TRUE(execSql("service/kelmo_admin/conf/db/" + script, Db())) << script;
  EXPECT_EQ(log->LinesWith("[error"), std::vector<std::string>{});
  log.reset();
  const auto after = Schema(Db());
  // at() throws if a table has disappeared, and the size comparison below catches one that was
  // added.
  for (const auto& [t, text] : before) EXPECT_EQ(after.at(t), text) << t;
  EXPECT_EQ(after.size(), before.size());
  EXPECT_EQ(Rows(Db(), "SELECT count(*) FROM rtc_system_info WHERE `key` = 'max_db_version'")[0][0], "1");
}

TEST_F(DaoStart, BringsChangedTablesBackToTheirDeclaration) {
  // The directory stays empty of scripts, so the repair below comes from the table declarations
  // alone.
  WorkDir work;
  ASSERT_TRUE(InitDao("").ok());
  // This row shows that the repair changes the table in place: its name has to survive the
  // narrowing to varchar(10) and the widening back. The logo value goes with its dropped column
  // and is not checked.
  ASSERT_TRUE(Db().Exec("INSERT INTO rtc_company (name, logo, site_id) VALUES ('c', 'l', 5)").ok());
  ASSERT_TRUE(Db().Exec("ALTER TABLE rtc_company DROP COLUMN logo, MODIFY name varchar(10)").ok());
  ASSERT_TRUE(Db().Exec("ALTER TABLE rtc_room_member DROP INDEX idx_roomid_userid").ok());
  ASSERT_TRUE(Db().Exec("ALTER TABLE rtc_room MODIFY topic varchar(256) NULL").ok());
  ASSERT_TRUE(InitDao("").ok());
  auto cols = Rows(Db(),
                   "SELECT column_name, column_type, is_nullable FROM information_schema.columns WHERE "
                   "table_schema = DATABASE() AND table_name IN ('rtc_company', 'rtc_room') AND column_name IN "
                   "('name', 'logo', 'topic') ORDER BY table_name, column_name");
  // Three rows, ordered by table and then column: logo and name of rtc_company, then topic of
  // rtc_room.
  ASSERT_EQ(cols.size(), 3u);
  EXPECT_EQ(cols[0], (std::vector<std::string>{"logo", "varchar(100)", "YES"}));
  EXPECT_EQ(cols[1], (std::vector<std::string>{"name", "varchar(100)", "YES"}));
  EXPECT_EQ(cols[2], (std::vector<std::string>{"topic", "varchar(256)", "NO"}));
  EXPECT_EQ(Rows(Db(), "SELECT name FROM rtc_company WHERE site_id = 5")[0][0], "c");
  // The expected "2" is one statistics row for each of the two columns of the index.
  EXPECT_EQ(Rows(Db(),
                 "SELECT count(*) FROM information_schema.statistics WHERE table_schema = DATABASE() AND "
                 "table_name = 'rtc_room_member' AND index_name = 'idx_roomid_userid'")[0][0],
            "2");
}

// A working directory without its script folder, or with a folder that holds
// no script: one release line names the folder looked for, and the start goes
// on with the declared tables alone and no version row.
TEST_F(DaoStart, AStartWithoutScriptsNamesTheFolderItLookedIn) {
  WorkDir work;
  // Has to be built after WorkDir has changed the directory, as the line names both the relative
  // folder and its absolute path.
  const std::string named = "[release] no schema scripts in ./service/kelmo_admin/conf/db/ (" +
                            fs::current_path().string() + "/service/kelmo_admin/conf/db/): ";
  // The cases share one directory, so their order matters: the first needs the folder missing, and
  // the second creates it by writing notes.txt into it.
  const std::pair<const char*, const char*> cases[] = {
      {"", "no such file or directory"}, {"service/kelmo_admin/conf/db/notes.txt", "no file matches *sql"}};
  for (const auto& [file, why] : cases) {
    if (*file != '\0') work.Write(file, "not a script");
    testsupport::LogCapture log;
    ASSERT_TRUE(InitDao("").ok());
    const auto lines = log.LinesWith("no schema scripts");
    ASSERT_EQ(lines.size(), 1u) << log.Text();
    EXPECT_NE(lines[0].find(named), std::string::npos) << lines[0];
    // The reason is searched from where the folder text begins, so it has to follow the folder in
    // the line.
    EXPECT_NE(lines[0].find(why, lines[0].find(named)), std::string::npos) << lines[0];
    EXPECT_EQ(Rows(Db(), "SELECT count(*) FROM information_schema.tables WHERE table_schema = DATABASE()")[0][0], "38");
    EXPECT_EQ(Rows(Db(), "SELECT count(*) FROM rtc_system_info")[0][0], "0");
  }
}

// An installation whose key and group columns were once renamed to their
// quoted forms: they move back to the plain names with every row, so the
// stored version and values are found and the scripts are not run again.
TEST_F(DaoStart, CarriesQuotedSystemInfoColumnsOver) {
  {
    // A connection of its own, closed at the end of this block before InitDao starts. The table is
    // first made with plain names and then altered, so the double quotes become part of the column
    // names.
    auto old = tmp.Open();
    ASSERT_TRUE(orm::AutoMigrate<model::RtcSystemInfo>(*old).ok());
    ASSERT_TRUE(old->Exec("ALTER TABLE `rtc_system_info` CHANGE `key` `\"key\"` VARCHAR(40) CHARSET utf8 COLLATE "
                          "utf8_general_ci NULL, CHANGE `group` `\"group\"` CHAR(30) CHARSET utf8 COLLATE "
                          "utf8_general_ci NULL")
                    .ok());
    ASSERT_TRUE(old->Exec("INSERT INTO rtc_system_info (`\"key\"`, value, `\"group\"`, is_sync) VALUES "
                          "('max_db_version', '1.0.0.sql', 'mcu', 1), ('/box/base/is_box', '1', 'box', 0)")
                    .ok());
  }
  WorkDir work;
  work.CopyShippedScripts();
  testsupport::LogCapture log;
  ASSERT_TRUE(InitDao("").ok());
  EXPECT_EQ(log.LinesWith("[error"), std::vector<std::string>{});
  // The scripts after the stored version run, and only they.
  std::vector<std::string> later;
  // Leaving out just the stored version is right as long as 1.0.0.sql sorts first among the
  // shipped scripts. One that sorts before it would be expected here but not run.
  for (const std::string& script : ShippedScripts())
    if (script != "1.0.0.sql") later.push_back(script);
  const std::vector<std::string> ran = log.LinesWith("dbFile:");
  ASSERT_EQ(ran.size(), later.size());
  // Log lines carry a prefix, so the end is compared. Going by index also checks the order of the
  // runs.
  for (size_t i = 0; i < ran.size(); ++i) EXPECT_TRUE(ran[i].ends_with("dbFile:" + later[i])) << ran[i];
  // The lookup indexes come with them.
  EXPECT_EQ(Rows(Db(),
                 "SELECT count(*) FROM information_schema.statistics WHERE table_schema = DATABASE() AND "
                 "table_name = 'rtc_account' AND index_name = 'idx_account_site_id'"),
            (std::vector<std::vector<std::string>>{{"1"}}));

  // The query asks for both spellings, so the result also shows that the quoted columns are gone
  // and not merely joined by plain ones.
  EXPECT_EQ(Rows(Db(),
                 "SELECT column_name FROM information_schema.columns WHERE table_schema = DATABASE() AND "
                 "table_name = 'rtc_system_info' AND column_name IN ('key', 'group', '\"key\"', '\"group\"') "
                 "ORDER BY column_name"),
            (std::vector<std::vector<std::string>>{{"group"}, {"key"}}));
  Result<model::RtcSystemInfo> is_box = AppDao().GetValueWithKey("/box/base/is_box");
  ASSERT_TRUE(is_box.ok()) << is_box.error();
  EXPECT_EQ(is_box->Value, "1");
  EXPECT_EQ(is_box->Group, "box");
  // Comparing the whole result demands exactly one version row, now holding the last script's
  // name.
  EXPECT_EQ(Rows(Db(), "SELECT value FROM rtc_system_info WHERE `key` = 'max_db_version'"),
            (std::vector<std::vector<std::string>>{{ShippedScripts().back()}}));
  // The unique key stays with the column.
  EXPECT_FALSE(Db().Exec("INSERT INTO rtc_system_info (`key`, value) VALUES ('/box/base/is_box', '0')").ok());
}

// A value for every field that its column takes.
template <class R>
R Filled(int salt) {
  const orm::Schema& s = orm::SchemaOf<R>();
  R r{};
  for (size_t i = 0; i < s.fields().size(); ++i) {
    const orm::FieldInfo& f = s.fields()[i];
    if (!f.stored()) continue;
    if (f.kind != orm::FieldKind::kText) {
      // The value depends on the field's position, so two columns that were swapped would show:
      // field 4 with salt 3 gets 7, field 5 gets 8.
      s.access(i).set_raw(&r, orm::Datum(int64_t{static_cast<int64_t>(i) + salt}));
      continue;
    }
    std::string v;
    if (f.column_kind == orm::ColumnKind::kTimestamp) {
      v = "2024-05-01 10:20:30";
    } else if (f.flags & orm::kBytes) {
      // The length is given because the third byte is zero and would otherwise end the string.
      v = std::string("\x01\xff\x00\x7f", 4);
    } else {
      v = "v" + std::to_string(i) + "-" + std::to_string(salt) + "\xc3\xa4";
      const auto open = f.sql_type.find('(');
      // Cuts the text to the declared length and never lengthens it. For field 4 and salt 3 the
      // text has 6 bytes, so varchar(3) leaves "v4-" and varchar(100) leaves it whole. stoul stops
      // at the closing bracket.
      if (open != std::string::npos) v.resize(std::min<size_t>(v.size(), std::stoul(f.sql_type.substr(open + 1))));
    }
    s.access(i).set_raw(&r, orm::Datum(v));
  }
  return r;
}

TEST_F(DaoStart, EveryRecordRoundTrips) {
  // Fixes the local zone before the database is opened, since the connection uses local time. 1
  // May lies in the summer half of this rule, which gives the +02:00 expected below.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);  // central European time, no zone files needed
  tzset();
  WorkDir work;
  work.CopyShippedScripts();
  ASSERT_TRUE(InitDao("").ok());
  orm::DB& db = Db();
  model::ForEachTable(model::AllTables{}, [&](auto table) {
    using R = typename decltype(table)::type;
    const orm::Schema& s = orm::SchemaOf<R>();
    // The start has already written rows, the version row for one, and First must find the row
    // created here.
    EXPECT_TRUE(db.Table(s.table()).Where("1 = 1").Delete().ok());
    R in = Filled<R>(3);
    // Zero leaves the id to the server in place of the number Filled put there. A negative index
    // means that the record has no such field.
    if (s.auto_increment() >= 0) s.access(s.auto_increment()).set_raw(&in, orm::Datum(int64_t{0}));
    Result<int64_t> id = db.Table(s.table()).Create(in);
    EXPECT_TRUE(id.ok()) << s.table() << ": " << id.error();
    Result<R> back = db.Table(s.table()).First<R>();
    EXPECT_TRUE(back.ok()) << s.table() << ": " << back.error();
    // Returning true moves on to the next table; without a row there is no value to compare.
    if (!back.ok()) return true;
    // Times come back in RFC 3339 form with the zone.
    for (size_t i = 0; i < s.fields().size(); ++i)
      if (s.fields()[i].column_kind == orm::ColumnKind::kTimestamp && s.fields()[i].kind == orm::FieldKind::kText)
        s.access(i).set_raw(&in, orm::Datum(std::string("2024-05-01T10:20:30+02:00")));
    EXPECT_EQ(orm::RecordJson(back.value()), orm::RecordJson(in)) << s.table();
    // The JSON reads back into the same record.
    R decoded{};
    const std::string json = orm::RecordJson(back.value());
    EXPECT_TRUE(orm::DecodeRecord(boost::json::parse(json).as_object(), decoded).ok());
    EXPECT_EQ(orm::RecordJson(decoded), json) << s.table();
    return true;
  });
}

// The schema-script step on a table of its own.
class DaoScripts : public ::testing::Test {
 protected:
  // The step needs just the version table. script_log is where the test scripts leave their marks,
  // with seq keeping the order in which they ran. A failed ASSERT here keeps the test body from
  // running, so db is not null there.
  void SetUp() override {
    conf_.UseDatabase(tmp);
    db = tmp.Open();
    ASSERT_NE(db, nullptr);
    ASSERT_TRUE(orm::AutoMigrate<model::RtcSystemInfo>(*db).ok());
    ASSERT_TRUE(db->Exec("CREATE TABLE script_log (seq int AUTO_INCREMENT PRIMARY KEY, name varchar(40))").ok());
  }
  // Sets the state before a run; an empty argument means that no version is stored. The tar_name
  // row is put in regardless, so that a test can see whether the step removed it or left it alone.
  // An ASSERT that fails in here leaves this method but not the calling test.
  void Reset(const std::string& stored) {
    ASSERT_TRUE(db->Exec("DELETE FROM rtc_system_info WHERE 1 = 1").ok());
    ASSERT_TRUE(db->Exec("DELETE FROM script_log WHERE 1 = 1").ok());
    if (!stored.empty()) {
      ASSERT_TRUE(db->Exec("INSERT INTO rtc_system_info (`key`, value, `group`, is_sync) VALUES (?, ?, 'mcu', 1)",
                           "max_db_version", stored)
                      .ok());
    }
    ASSERT_TRUE(db->Exec("INSERT INTO rtc_system_info (`key`, value) VALUES ('tar_name', 'pkg-1')").ok());
  }
  std::vector<std::string> Ran() {
    std::vector<std::string> out;
    for (auto& r : Rows(*db, "SELECT name FROM script_log ORDER BY seq")) out.push_back(r[0]);
    return out;
  }
  std::string Version() {
    auto r = Rows(*db, "SELECT value FROM rtc_system_info WHERE `key` = 'max_db_version'");
    // Anything but a single version row becomes a text such as "<2 rows>", so a comparison with a
    // script name fails and shows the count.
    return r.size() == 1 ? r[0][0] : "<" + std::to_string(r.size()) + " rows>";
  }
  // The closing semicolon matters, as text after the last one in a script is not run. The name
  // goes in unescaped and must not contain a quote.
  static std::string Marks(const std::string& name) {
    return "INSERT INTO script_log (name) VALUES ('" + name + "');\n";
  }

  testsupport::TempDatabase tmp{"dao_scripts"};
  testsupport::ConfigOverride conf_;
  // Declared last and so destroyed first, which closes the connection before the override and the
  // database object go.
  std::unique_ptr<orm::DB> db;
};

TEST_F(DaoScripts, VersionsOrderAndScriptSets) {
  const std::string dir = "service/kelmo_admin/conf/db/";
  // stored is the version before the run, with "" for none; files are paths below the script
  // folder with their text; ran lists the expected marks in order; version is the row expected
  // afterwards.
  struct Case {
    const char* name;
    std::string stored;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> ran;
    std::string version;
  };
  // "1.0.10.sql" is not newer than "1.0.9.sql" because the fifth character decides, "1" before
  // "9". In the case with folders a and b, both scripts are compared with the stored 1.0.1.sql and
  // not with each other, so 1.0.5 still runs after 1.0.9, while the version kept is the greatest,
  // 1.0.9.sql.
  const std::vector<Case> cases = {
      {"no version yet: both run in order",
       "",
       {{"1.0.1.sql", Marks("1.0.1")}, {"1.0.2.sql", Marks("1.0.2")}},
       {"1.0.1", "1.0.2"},
       "1.0.2.sql"},
      {"nothing newer: the row is written again",
       "1.0.2.sql",
       {{"1.0.1.sql", Marks("1.0.1")}, {"1.0.2.sql", Marks("1.0.2")}},
       {},
       "1.0.2.sql"},
      {"versions compare as text", "1.0.9.sql", {{"1.0.10.sql", Marks("1.0.10")}}, {}, "1.0.9.sql"},
      {"a smaller new script is not run",
       "2.0.0.sql",
       {{"1.5.0.sql", Marks("1.5.0")}, {"2.0.0.sql", Marks("2.0.0")}},
       {},
       "2.0.0.sql"},
      {"*sql takes a name without a dot",
       "",
       {{"initsql", Marks("initsql")}, {"notes.txt", Marks("txt")}},
       {"initsql"},
       "initsql"},
      {"a smaller script in a later folder does not pull the version back",
       "1.0.1.sql",
       {{"a/1.0.9.sql", Marks("1.0.9")}, {"b/1.0.5.sql", Marks("1.0.5")}},
       {"1.0.9", "1.0.5"},
       "1.0.9.sql"},
      {"statements go on after a failing one; text after the last ; is not run",
       "",
       {{"1.0.1.sql", Marks("one") + "INSERT INTO no_such_table VALUES (1);\n" + Marks("two") +
                          "INSERT INTO script_log (name) VALUES ('tail')"}},
       {"one", "two"},
       "1.0.1.sql"},
      {"a DUAL chunk keeps its closing ; and gets one more",
       "",
       {{"1.0.1.sql", "SELECT 1 FROM DUAL;\n" + Marks("after dual")}},
       {"after dual"},
       "1.0.1.sql"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset(c.stored);
    // A new directory for each case, so no script of an earlier one is found.
    WorkDir work;
    for (const auto& [f, text] : c.files) work.Write(dir + f, text);
    // True is expected even for the case with a failing statement: such a failure does not fail
    // the step.
    EXPECT_TRUE(initDbSql(*db));
    EXPECT_EQ(Ran(), c.ran);
    EXPECT_EQ(Version(), c.version);
    // With a script in the folder, the old package-name row goes even if no script is newer.
    // Nothing replaces it here because there is no conf/tar_name_mysql.sql.
    EXPECT_EQ(Rows(*db, "SELECT count(*) FROM rtc_system_info WHERE `key` = 'tar_name'")[0][0], "0");
  }
}

TEST_F(DaoScripts, PackageNameRowAndStartsWithoutScripts) {
  {
    // No scripts: nothing is touched and the package-name script is not run.
    Reset("1.0.0.sql");
    WorkDir work;
    work.Write("conf/tar_name_mysql.sql", "INSERT INTO rtc_system_info (`key`, value) VALUES ('tar_name', 'pkg-2');");
    EXPECT_TRUE(initDbSql(*db));
    EXPECT_EQ(Rows(*db, "SELECT value FROM rtc_system_info WHERE `key` = 'tar_name'")[0][0], "pkg-1");
    EXPECT_EQ(Version(), "1.0.0.sql");
  }
  {
    Reset("1.0.0.sql");
    WorkDir work;
    // The script equals the stored version and is not run, yet the package-name script still is.
    // The key is unique, so pkg-2 can go in only once the pkg-1 row is gone.
    work.Write("service/kelmo_admin/conf/db/1.0.0.sql", Marks("x"));
    work.Write("conf/tar_name_mysql.sql", "INSERT INTO rtc_system_info (`key`, value) VALUES ('tar_name', 'pkg-2');");
    EXPECT_TRUE(initDbSql(*db));
    EXPECT_EQ(Rows(*db, "SELECT value FROM rtc_system_info WHERE `key` = 'tar_name'"),
              (std::vector<std::vector<std::string>>{{"pkg-2"}}));
  }
}

// Paths and error texts are values of their lines: a "%" in them is written
// as it stands, not read as a verb.
TEST_F(DaoScripts, PercentSignsInPathsAndErrorsStayAsTheyAre) {
  WorkDir work;
  work.Write("100%d.sql", "SELECT * FROM `no_such_%s_table`;\n");
  testsupport::LogCapture log;
  // A file that cannot be opened makes execSql return false, whereas a statement that the server
  // rejects is logged and still gives true.
  EXPECT_FALSE(execSql("missing-%s.sql", *db));
  EXPECT_TRUE(execSql("100%d.sql", *db));
  EXPECT_EQ(log.LinesWith("open missing-%s.sql: No such file or directory").size(), 1u) << log.Text();
  EXPECT_EQ(
      log.LinesWith("[error  ] Error 1146 (42S02): Table '" + tmp.name() + ".no_such_%s_table' doesn't exist").size(),
      1u)
      << log.Text();
}

TEST_F(DaoScripts, AFailedVersionInsertKeepsTheStoredRow) {
  Reset("1.0.1.sql");
  WorkDir work;
  // The script itself sets up the failure: once its trigger exists, the step's own insert of the
  // new version row is refused.
  work.Write("service/kelmo_admin/conf/db/1.0.2.sql",
             "CREATE TRIGGER refuse BEFORE INSERT ON rtc_system_info FOR EACH ROW "
             "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused';");
  EXPECT_FALSE(initDbSql(*db));
  EXPECT_EQ(Version(), "1.0.1.sql");

  // Through InitDao the failure ends the start with its error.
  ASSERT_TRUE(db->Exec("DELETE FROM rtc_system_info WHERE `key` = 'max_db_version'").ok());
  Status st = InitDao("");
  EXPECT_EQ(st.message(), "init db sql error.");
}

TEST(DaoOpen, RefusedDriversAndUnreachableServers) {
  testsupport::ConfigOverride conf;
  config::Config& c = *conf;
  c.Mysql = {"127.0.0.1", "1", "u", "p"};
  // Driver names are matched with their case: "Oracle" and "MySQL" are refused here, while
  // "oracle" and "mysql" below get as far as a connection URL.
  for (const char* driver : {"Oracle", "MySQL", "postgres"}) {
    c.Driver = driver;
    Status st = InitDao("");
    EXPECT_FALSE(st.ok()) << driver;
    EXPECT_EQ(DBConf.DbUrl, "") << driver;
  }
  c.Driver = "oracle";
  c.Oracle = {"db.example", "u", "p", "orcl"};
  Status st = InitDao("");
  // The URL is built from the settings, but the start still ends in an error that names Oracle.
  EXPECT_NE(st.message().find("Oracle"), std::string::npos) << st.message();
  EXPECT_EQ(DBConf.DbUrl, "u/p@db.example/orcl");

  c.Driver = "mysql";
  // With no database name the start ends with its own message and not with a connection error,
  // although the URL, with nothing between "/" and "?", is already set.
  c.NodeDb.reset();
  st = InitDao("");
  // rfind with position 0 can match only at the very start, so this tests for a prefix.
  EXPECT_EQ(st.message().rfind("no database selected: set \"nodeDb\"", 0), 0u) << st.message();
  EXPECT_EQ(DBConf.DbUrl, "u:p@(127.0.0.1:1)/?charset=utf8&parseTime=true&loc=Local");
}

}  // namespace
}  // namespace kelmoadmin::dao
