// The object-relational layer against a real MariaDB in strict mode.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "internal/dao/dao.h"
#include "internal/model/model.h"
#include "support/mysql_database.h"
#include "platform/orm/migrate.h"
#include "platform/orm/mysql_driver.h"
#include "platform/orm/statement_log.h"

namespace kelmoadmin::platform::orm {
namespace {

using model::RtcAccount;
using model::RtcRoom;
using model::RtcUser;

// A table of this test only, to bring an existing table up to a declaration.
struct Probe {
  // Runs the object-relational layer over real sessions: queries, time texts and NULLs,
  // transactions, pooling, the prepared statements a session keeps, and migration. Each OrmMysql
  // test gets its own database with the room, user and account tables migrated, and a handle whose
  // statements are collected in a shared log. Tests about session state hold one session with
  // KeepSession or limit the pool to one, because session variables, prepared statements and the
  // server's session counters belong to a single connection.
  int64_t ID = 0;
  std::string Name;
  std::string Code;
  int64_t Num = 0;
  std::string Created;
  // The declared column name includes quote characters; the migration test expects a plain column
  // called key and none with the quotes in its name.
  std::string Key;
  std::string Note;
  // The table is built once and shared. Name and Num both list idx_name_num, which makes one index
  // over the two columns in that order, while Num's own index flag adds a second one, expected as
  // idx_probe_num.
  static const orm::Table<Probe>& Table() {
    static const orm::Table<Probe> t(
        "probe", {
                     Col(&Probe::ID, "ID", "id", "", "id", kPrimaryKey | kNotNull | kAutoIncrement),
                     Col(&Probe::Name, "Name", "name", "varchar(50)", "name", kNotNull, {.plain = {"idx_name_num"}}),
                     Col(&Probe::Code, "Code", "code", "varchar(20)", "code", kUnique),
                     Col(&Probe::Num, "Num", "num", "int(11)", "num", kIndex, {.plain = {"idx_name_num"}}),
                     Col(&Probe::Created, "Created", "created", "timestamp", "created", kNotNull),
                     Col(&Probe::Key, "Key", "\"key\"", "varchar(40)", "key", kQuoted),
                     Col(&Probe::Note, "Note", "note", "decimal(8,2)", "note"),
                 });
    return t;
  }
};

// Collects the SQL text of each logged statement, taken as the last value of the log entry; an
// entry whose last value is not a string would throw. The lock is needed because the pool test
// runs statements from many threads on one handle.
struct Statements : LogWriter {
  void Printf(std::string_view, std::span<const LogValue> values) override {
    std::lock_guard<std::mutex> lock(mu);
    sql.push_back(std::get<std::string>(values.back()));
  }
  std::mutex mu;
  std::vector<std::string> sql;
};

class OrmMysql : public ::testing::Test {
 protected:
  void SetUp() override {
    // The connection string asks for local time, so the offsets expected in these tests come from
    // this setting. The rule reads as one hour ahead of UTC, two hours from the last Sunday in
    // March to the last Sunday in October. It changes the whole process and is not put back.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);  // central European time, no zone files needed
    tzset();
    log = std::make_shared<Statements>();
    db = tmp.Open(std::make_shared<StatementLogger>(log, LogConfig{}));
    ASSERT_NE(db, nullptr);
    for (Status st : {AutoMigrate<RtcRoom>(*db), AutoMigrate<RtcUser>(*db), AutoMigrate<RtcAccount>(*db)})
      ASSERT_TRUE(st.ok()) << st.message();
  }
  // On a failed statement the failure is recorded and no rows come back, so callers that loop over
  // the result need no check of their own.
  std::vector<std::vector<Datum>> Query(const std::string& sql) {
    auto r = db->Raw(sql).Fetch();
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? r->rows : std::vector<std::vector<Datum>>{};
  }

  // Declared before db so that it is destroyed after it: the handle closes its sessions first,
  // then the database is dropped.
  testsupport::TempDatabase tmp{"orm"};
  std::shared_ptr<Statements> log;
  std::unique_ptr<DB> db;
};

RtcRoom Room(const std::string& id, int64_t site, int64_t type) {
  RtcRoom r;
  r.RoomID = id;
  r.SiteID = site;
  r.RoomType = type;
  r.Topic = "topic " + id;
  r.RoomExtendID = id;
  return r;
}

TEST_F(OrmMysql, QueriesOverRealRows) {
  // Odd numbers go to site 7 and even ones to site 8, so 13 rows and 12 rows, with ids r101 to
  // r125 and the number as room type. The counts below follow from this.
  for (int i = 1; i <= 25; ++i) {
    RtcRoom r = Room("r" + std::to_string(100 + i), i % 2 ? 7 : 8, i);
    Result<int64_t> id = db->Table("rtc_room").Create(r);
    ASSERT_TRUE(id.ok()) << id.error();
    // Create also writes the new key into the object passed to it, which later tests use to find
    // their row.
    EXPECT_EQ(r.ID, *id);
  }
  // The page size comes first, then the page number counted from 1: size 5, page 2 skips the five
  // highest types of site 7.
  auto page = db->Table("rtc_room").Where("site_id = ?", 7).Order("room_type desc").Page(5, 2).Find<RtcRoom>();
  ASSERT_TRUE(page.ok()) << page.error();
  ASSERT_EQ(page->size(), 5u);
  EXPECT_EQ((*page)[0].RoomType, 15);  // 25 23 21 19 17 | 15 ...
  EXPECT_EQ(db->Table("rtc_room").Where("site_id = ?", 7).Count().value(), 13);
  // A page size of 0 turns paging off, so all 13 rows come back whatever the page number.
  EXPECT_EQ(db->Table("rtc_room").Where("site_id = ?", 7).Page(0, 3).Find<RtcRoom>()->size(), 13u);

  auto one = db->Table("rtc_room").Where("room_id = ?", "r105").First<RtcRoom>();
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->Topic, "topic r105");
  // No match is not an error: First succeeds with an object of zero values, and the caller tells
  // by an ID of 0.
  EXPECT_EQ(db->Table("rtc_room").Where("room_id = ?", "nope").First<RtcRoom>()->ID, 0);

  // The vector is spread over the one placeholder as a list; r999 does not exist, so two rows
  // match.
  EXPECT_EQ(
      db->Table("rtc_room").Where("room_id in (?)", std::vector<std::string>{"r101", "r102", "r999"}).Count().value(),
      2);
  // An empty list must match nothing and still be a valid statement, though SQL has no empty IN
  // list.
  EXPECT_EQ(db->Table("rtc_room").Where("room_id in (?)", std::vector<std::string>{}).Count().value(), 0);
  // LIKE keeps its wildcards; the pattern is bound.
  EXPECT_EQ(db->Table("rtc_room").Where("room_id like ?", "%r12%").Count().value(), 6);  // r120 to r125
  // Spliced into the statement this text would make the condition true for all 25 rows; as a bound
  // value it is just a pattern that no id fits.
  EXPECT_EQ(db->Table("rtc_room").Where("room_id like ?", "x' OR '1'='1").Count().value(), 0);

  // Texts written to integer columns are their integers; "" is 0.
  auto n = db->Table("rtc_room")
               .Where("room_id = ?", "r101")
               .Updates<RtcRoom>({{"start_time", ""}, {"end_time", "7200"}, {"topic", "new"}, {"is_host_room", "1"}});
  ASSERT_TRUE(n.ok()) << n.error();
  EXPECT_EQ(*n, 1);
  auto updated = db->Table("rtc_room").Where("room_id = ?", "r101").First<RtcRoom>();
  EXPECT_EQ(updated->EndTime, 7200);
  EXPECT_EQ(updated->Topic, "new");
  // An update that matches no row succeeds with a count of 0.
  EXPECT_EQ(db->Table("rtc_room").Where("room_id = ?", "none").Updates<RtcRoom>({{"topic", "x"}}).value(), 0);

  EXPECT_EQ(db->Table("rtc_room").Where("site_id = ?", 8).Delete().value(), 12);
  EXPECT_EQ(db->Table("rtc_room").Count().value(), 13);

  // Raw statements: a result column of no field is discarded.
  auto raw =
      db->Raw("SELECT room_id, 1+1 AS two FROM rtc_room WHERE site_id = ? ORDER BY id LIMIT 1", 7).First<RtcRoom>();
  ASSERT_TRUE(raw.ok()) << raw.error();
  EXPECT_EQ(raw->RoomID, "r101");

  auto bad = db->Table("rtc_nothing").Find<RtcRoom>();
  EXPECT_FALSE(bad.ok());
  // 1146 is the server's error number for a table that does not exist; it has to stay readable in
  // the error text.
  EXPECT_NE(bad.error().find("1146"), std::string::npos);
  // The log may hold placeholders but not bound values: r101 was bound in an insert, lookups and
  // an update above, and must appear in none of the logged texts.
  for (const std::string& s : log->sql) EXPECT_EQ(s.find("r101"), std::string::npos) << s;
}

// The connection string names utf8; four-byte characters still reach the
// utf8mb4 columns and come back unchanged, and compare with them.
TEST_F(OrmMysql, FourByteTextRoundTrips) {
  // Guards the premise of the test: with a connection string naming utf8mb4, the round trip would
  // show nothing special.
  ASSERT_NE(tmp.Dsn().find("?charset=utf8&"), std::string::npos);
  RtcRoom r = Room("emoji-room", 7, 1);
  // The four bytes encode one character, U+1F600, which the server's three-byte utf8 cannot hold.
  r.Topic = "emoji \xF0\x9F\x98\x80 topic";
  ASSERT_TRUE(db->Create(r).ok());
  auto back = db->Table("rtc_room").Where("id = ?", r.ID).First<RtcRoom>();
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->Topic, "emoji \xF0\x9F\x98\x80 topic");
  auto by_topic = db->Table("rtc_room").Where("topic = ?", r.Topic).Count();
  ASSERT_TRUE(by_topic.ok()) << by_topic.error();
  EXPECT_EQ(*by_topic, 1);
  // This text matches no row; the comparison must still run and give the zero object instead of an
  // error.
  auto by_id = db->Table("rtc_room").Where("room_id = ?", "room \xF0\x9F\x98\x80").First<RtcRoom>();
  ASSERT_TRUE(by_id.ok()) << by_id.error();
  EXPECT_EQ(by_id->ID, 0);
}

TEST_F(OrmMysql, TimestampsAndNulls) {
  RtcAccount a;
  a.Name = "acc";
  a.Password = "p";
  a.AccessKey = "ak";
  a.SecretKey = "sk";
  // The form in which Go prints a time, with a fraction, offset, zone name and monotonic clock
  // reading. The date and time up to whole seconds must survive: 10:20:30.5 is read back as
  // 10:20:30 with the local offset of +02:00.
  a.CreateTime = "2024-05-01 10:20:30.5 +0200 CEST m=+1.000000001";
  ASSERT_TRUE(db->Create(a).ok());
  auto back = db->Table("rtc_account").Where("id = ?", a.ID).First<RtcAccount>();
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->CreateTime, "2024-05-01T10:20:30+02:00");
  // Read back and written again, the time stays.
  back->ID = 0;
  back->Name = "acc2";
  // With the ID at 0 the server assigns a new key, so this is a second row. Its time is the text
  // just read, which shows that the output form is accepted as input.
  ASSERT_TRUE(db->Create(back.value()).ok());
  EXPECT_EQ(db->Table("rtc_account").Where("name = ?", "acc2").First<RtcAccount>()->CreateTime,
            "2024-05-01T10:20:30+02:00");
  // Each time carries the zone's offset on its date, on either side of the
  // clock changes too.
  const std::pair<const char*, const char*> times[] = {
      {"2024-01-15 08:00:00", "2024-01-15T08:00:00+01:00"}, {"2024-07-15 08:00:00", "2024-07-15T08:00:00+02:00"},
      {"2024-03-31 01:59:59", "2024-03-31T01:59:59+01:00"}, {"2024-03-31 03:00:00", "2024-03-31T03:00:00+02:00"},
      {"2024-10-27 01:59:59", "2024-10-27T01:59:59+02:00"}, {"2024-10-27 03:00:00", "2024-10-27T03:00:00+01:00"},
      {"2024-02-29 23:59:59", "2024-02-29T23:59:59+01:00"}, {"1969-12-31 23:00:00", "1969-12-31T23:00:00+01:00"},
      {"2100-06-30 12:00:00", "2100-06-30T12:00:00+02:00"}, {"2024-05-01", "2024-05-01T00:00:00+02:00"},
  };
  // The cast to DATETIME avoids a table and allows 1969 and 2100, which a TIMESTAMP column cannot
  // hold. Around the clock changes the offset must switch exactly: 01:59:59 on 31 March has +01:00
  // and 03:00:00 has +02:00, with no local time in between. A bare date reads as midnight.
  for (const auto& [stored, text] : times) {
    auto r = db->Raw("SELECT CAST(? AS DATETIME) AS t", stored).Fetch();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->rows.at(0).at(0), Datum(std::string(text))) << stored;
  }

  // An empty time text is now.
  RtcAccount empty;
  empty.Name = "acc3";
  ASSERT_TRUE(db->Create(empty).ok());
  const std::string stamp = db->Table("rtc_account").Where("name = ?", "acc3").First<RtcAccount>()->CreateTime;
  char year[8];
  const std::time_t now = std::time(nullptr);
  std::strftime(year, sizeof year, "%Y", std::localtime(&now));
  // The exact second cannot be predicted, so just the year is compared, taken in the same local
  // zone.
  EXPECT_EQ(stamp.substr(0, 4), year);

  // NULL reads as the zero value.
  ASSERT_TRUE(AutoMigrate<model::RtcSystemInfo>(*db).ok());
  // Written as raw SQL to put real NULLs into the row; the key left out is assigned by the server,
  // so the ID alone is expected to be nonzero.
  auto ins = db->Exec("INSERT INTO rtc_system_info (`key`, site_id, is_sync) VALUES (NULL, NULL, NULL)");
  ASSERT_TRUE(ins.ok()) << ins.error();
  auto row = db->Table("rtc_system_info").First<model::RtcSystemInfo>();
  ASSERT_TRUE(row.ok()) << row.error();
  EXPECT_NE(row->ID, 0);
  EXPECT_EQ(row->Key, "");
  EXPECT_EQ(row->SiteID, 0);
  EXPECT_EQ(row->IsSync, 0);
}

// Where explicit_defaults_for_timestamp is off, an undeclared default would
// make create_time follow every update of the row.
TEST_F(OrmMysql, CreateTimeStaysThroughUpdatesWithoutExplicitTimestampDefaults) {
  // The variable set next applies to this session alone, so the table must be made and altered
  // through s. Statements through db run on other sessions of the pool.
  Result<Session> s = db->KeepSession();
  ASSERT_TRUE(s.ok()) << s.error();
  ASSERT_TRUE(s->Exec("SET SESSION explicit_defaults_for_timestamp = OFF").ok());
  // Reads the catalogue's note on the column, which is empty unless the server updates it by
  // itself. The text for a missing column differs from empty, so a lost column fails the
  // comparisons with an empty text.
  auto extra = [&] {
    auto r = s->Raw(
                  "SELECT extra FROM information_schema.columns WHERE table_schema = DATABASE() AND "
                  "table_name = 'rtc_room' AND column_name = 'create_time'")
                 .Fetch();
    return r.ok() && r->rows.size() == 1 ? std::get<std::string>(r->rows[0][0]) : "<no column>";
  };
  // Stores a time in the past, updates another column and reads the time back. If the column
  // followed updates, the result would be the present time instead.
  auto kept = [&](const std::string& id) {
    RtcRoom r = Room(id, 7, 1);
    r.CreateTime = "2024-05-01 10:20:30";
    EXPECT_TRUE(db->Create(r).ok());
    EXPECT_EQ(db->Table("rtc_room").Where("room_id = ?", id).Updates<RtcRoom>({{"topic", "changed"}}).value(), 1);
    return db->Table("rtc_room").Where("room_id = ?", id).First<RtcRoom>()->CreateTime;
  };

  // Made in that session, and an old table whose column updates itself.
  ASSERT_TRUE(s->Exec("DROP TABLE rtc_room").ok());
  ASSERT_TRUE(AutoMigrate<RtcRoom>(*s).ok());
  EXPECT_EQ(extra(), "");
  EXPECT_EQ(kept("made"), "2024-05-01T10:20:30+02:00");
  ASSERT_TRUE(s->Exec("ALTER TABLE rtc_room MODIFY create_time timestamp NOT NULL DEFAULT CURRENT_TIMESTAMP "
                      "ON UPDATE CURRENT_TIMESTAMP")
                  .ok());
  // Confirms that the ALTER gave the column its automatic update; otherwise the migration after it
  // would have nothing to undo.
  ASSERT_NE(extra(), "");
  // The column's type already matches its declaration, so the migration has to notice the
  // automatic update itself and remove it.
  ASSERT_TRUE(AutoMigrate<RtcRoom>(*s).ok());
  EXPECT_EQ(extra(), "");
  EXPECT_EQ(kept("altered"), "2024-05-01T10:20:30+02:00");
}

TEST_F(OrmMysql, TransactionsCommitOrRollBack) {
  RtcUser u;
  u.Name = "keep";
  ASSERT_TRUE(db->Create(u).ok());
  // The delete succeeds inside the transaction, then the statement on a missing table fails.
  // Returning that error rolls everything back, so the user is still counted once afterwards.
  Status st = db->Transaction([&](Tx& tx) -> Status {
    auto r = tx.Table("rtc_user").Where("id = ?", u.ID).Delete();
    if (!r.ok()) return r.status();
    return tx.Exec("DELETE FROM rtc_nothing WHERE id = ?", 1).status();
  });
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(db->Table("rtc_user").Where("id = ?", u.ID).Count().value(), 1);

  // The same delete returning an ok status is committed, and the count drops to 0.
  st = db->Transaction([&](Tx& tx) -> Status { return tx.Table("rtc_user").Where("id = ?", u.ID).Delete().status(); });
  EXPECT_TRUE(st.ok()) << st.message();
  EXPECT_EQ(db->Table("rtc_user").Where("id = ?", u.ID).Count().value(), 0);
}

TEST_F(OrmMysql, ServicePoolOpensNoSessionsUnderSteadyConcurrency) {
  dao::SetPoolLimits(db->pool());
  // More threads than the pool keeps idle, each with a statement at a time.
  constexpr int kThreads = 3 * dao::kMaxIdleConns;
  const auto load = [&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 20; ++i) EXPECT_TRUE(db->Table("rtc_user").Count().ok());
      });
    for (auto& t : threads) t.join();
  };
  {
    // As many sessions at once as there are threads.
    std::vector<Session> held;
    // Holding all sessions at the same time forces the pool to open one per thread; at the end of
    // the block they all go back. Without this warm-up, the number opened would depend on how the
    // threads happen to overlap.
    for (int t = 0; t < kThreads; ++t) held.push_back(std::move(db->KeepSession().value()));
  }
  const int64_t warmed = db->pool().stats().opened;
  // All of them are still idle although they are three times the idle limit: the surplus is not
  // closed the moment it is returned.
  EXPECT_EQ(db->pool().stats().idle, kThreads);
  load();
  load();
  // Two rounds of 20 statements per thread must be served from the sessions opened in the warm-up,
  // with none expired in between and all handed back at the end.
  EXPECT_EQ(db->pool().stats().opened, warmed);
  EXPECT_EQ(db->pool().stats().expired, 0);
  EXPECT_EQ(db->pool().stats().idle, db->pool().stats().open);
}

// The same number can arrive signed, unsigned or as text depending on the statement, so all three
// are accepted. Anything else, NULL included, records a failure and gives -1.
int64_t Number(const Datum& d) {
  if (const auto* i = std::get_if<int64_t>(&d)) return *i;
  if (const auto* u = std::get_if<uint64_t>(&d)) return static_cast<int64_t>(*u);
  if (const auto* s = std::get_if<std::string>(&d)) return std::stoll(*s);
  ADD_FAILURE() << "not a number";
  return -1;
}

// The server's count of statements prepared and closed on the session a
// handle runs on.
struct StatementCounts {
  int64_t prepared = 0;
  int64_t closed = 0;
};

// The query is itself a prepared statement on that session, so its first run is part of the count
// it reports and later runs add nothing while it is kept. A failed query gives zero counts along
// with a recorded failure.
StatementCounts CountsOf(Handle& h) {
  StatementCounts c;
  auto r = h.Raw("SHOW SESSION STATUS WHERE Variable_name IN ('Com_stmt_prepare', 'Com_stmt_close')").Fetch();
  EXPECT_TRUE(r.ok()) << r.error();
  if (!r.ok()) return c;
  for (const auto& row : r->rows) {
    // Rows are told apart by name, so the order in which the server lists the two counters does
    // not matter.
    const std::string name = std::get<std::string>(row.at(0));
    (name == "Com_stmt_prepare" ? c.prepared : c.closed) = Number(row.at(1));
  }
  return c;
}

TEST_F(OrmMysql, SessionsReuseTheirPreparedStatementsWithinABound) {
  auto fresh = tmp.Open();  // a session that has run nothing yet
  ASSERT_NE(fresh, nullptr);
  Result<Session> s = fresh->KeepSession();
  ASSERT_TRUE(s.ok()) << s.error();
  // The counting statement is one of those the session keeps.
  const StatementCounts c0 = CountsOf(*s);
  for (int i = 0; i < 5; ++i) {
    auto r = s->Raw("SELECT ? + 1 AS n", i).Fetch();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(Number(r->rows.at(0).at(0)), i + 1);
  }
  const StatementCounts c1 = CountsOf(*s);
  // Five runs of one text with different arguments cost one prepare, and the counting statement
  // was already prepared for c0.
  EXPECT_EQ(c1.prepared - c0.prepared, 1);

  // As many other texts as the session keeps push out the first one and the
  // counting one: both are prepared again.
  for (size_t k = 0; k < kMysqlStatementCacheSize; ++k)
    ASSERT_TRUE(s->Raw("SELECT ? + " + std::to_string(k + 2), 1).Fetch().ok());
  // The texts in the loop start at SELECT ? + 2, so none of them equals this one and it cannot
  // have been kept alive by them.
  auto again = s->Raw("SELECT ? + 1 AS n", 41).Fetch();
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(Number(again->rows.at(0).at(0)), 42);
  const StatementCounts c2 = CountsOf(*s);
  // With N for the cache size, the N other texts, this one again and the counting statement again
  // make N + 2. Over the whole session that is 2 + N + 2 prepared and 4 closed, which leaves N
  // open on the server.
  EXPECT_EQ(c2.prepared - c1.prepared, static_cast<int64_t>(kMysqlStatementCacheSize) + 2);
  // Those pushed out were closed on the server: it holds no more than the bound.
  EXPECT_EQ(c2.prepared - c2.closed, static_cast<int64_t>(kMysqlStatementCacheSize));
}

// A kept statement reads each run's values whole, however their lengths
// change from run to run and from row to row (longer than any before,
// beyond what is kept between runs, back to short, empty or NULL).
TEST_F(OrmMysql, AKeptStatementReadsValuesOfEveryLength) {
  Result<Session> s = db->KeepSession();
  ASSERT_TRUE(s.ok()) << s.error();
  // Two rows in one column with lengths chosen by the arguments, so a single result can mix a long
  // value with a short one.
  const std::string sql = "SELECT REPEAT(?, ?) AS t UNION ALL SELECT REPEAT('y', ?)";
  struct Run {
    int first, second;
  };
  // The order matters: each long value is followed by shorter ones, so a buffer that did not grow
  // would cut a value off and a stale length would leave old bytes at its end. A first length of
  // -1 stands for NULL.
  for (Run run : {Run{3, 1}, Run{10000, 2}, Run{5, 20000}, Run{0, 0}, Run{70, 4}, Run{-1, 6}, Run{100000, 3},
                  Run{2, 70000}, Run{8, 9}}) {
    // REPEAT of a NULL text is NULL, so that case binds NULL as the text and 1 as the count, never
    // the -1 itself.
    auto r = run.first < 0 ? s->Raw(sql, nullptr, 1, run.second).Fetch()
                           : s->Raw(sql, std::string("x"), run.first, run.second).Fetch();
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->rows.size(), 2u);
    if (run.first < 0) {
      EXPECT_TRUE(std::holds_alternative<std::monostate>(r->rows[0][0])) << "a NULL first";
    } else {
      EXPECT_EQ(std::get<std::string>(r->rows[0][0]), std::string(static_cast<size_t>(run.first), 'x'))
          << run.first << " then " << run.second;
    }
    EXPECT_EQ(std::get<std::string>(r->rows[1][0]), std::string(static_cast<size_t>(run.second), 'y'))
        << run.first << " then " << run.second;
  }
}

TEST_F(OrmMysql, ALostSessionTakesItsStatementsWithIt) {
  // Every statement on the one session.
  db->pool().SetMaxIdleConns(1);
  // With one session at most, the statement prepared below, the session id asked for and the
  // statement after the kill all belong to the same connection.
  db->pool().SetMaxOpenConns(1);
  RtcUser u;
  u.Name = "kept";
  ASSERT_TRUE(db->Create(u).ok());
  const auto session_id = [&] {
    auto r = db->Raw("SELECT CONNECTION_ID()").Fetch();
    return r.ok() ? Number(r->rows.at(0).at(0)) : -1;
  };
  const std::string by_id = "SELECT id, name FROM rtc_user WHERE id = ?";
  // Run once before the kill, so that the session already keeps this statement when it is lost.
  ASSERT_TRUE(db->Raw(by_id, u.ID).Fetch().ok());
  const int64_t first = session_id();

  // The kill needs a handle of its own, because the pool under test has just the one session that
  // is to be killed.
  auto admin = testsupport::OpenMysql(tmp.server().Dsn(""));
  ASSERT_NE(admin, nullptr);
  ASSERT_TRUE(admin->Exec("KILL CONNECTION " + std::to_string(first)).ok());

  // The kept statement meets the lost session: its error is the answer, and
  // the session goes with its statements.
  auto lost = db->Raw(by_id, u.ID).Fetch();
  EXPECT_FALSE(lost.ok());
  EXPECT_EQ(db->pool().stats().open, 0);

  // The next one is prepared on a new session.
  const int64_t opened = db->pool().stats().opened;
  // The same text works again although its earlier prepared form died with the old session; one
  // more session is opened and its id differs from the first.
  auto found = db->Raw(by_id, u.ID).Fetch();
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_EQ(found->rows.size(), 1u);
  EXPECT_EQ(std::get<std::string>(found->rows[0].at(1)), "kept");
  EXPECT_EQ(db->pool().stats().opened, opened + 1);
  EXPECT_NE(session_id(), first);
}

// Memory that runs out in the client library or in the buffers of a result
// gives the statement an error, never a crash; nothing stays taken and the
// next statement runs as ever.
TEST_F(OrmMysql, AnAllocationThatFailsIsTheStatementsError) {
  // Every statement opens its session, so each allocation is met.
  db->pool().SetMaxIdleConns(0);
  RtcUser u;
  u.Name = "memory";
  ASSERT_TRUE(db->Create(u).ok());
  struct Case {
    MysqlAllocation which;
    const char* error;
  };
  // The cases follow the stages of one statement: creating the handle, setting its options,
  // preparing and running. Each must report the message of its own stage, so a failure that
  // surfaced later would be noticed.
  for (const Case& c : {Case{MysqlAllocation::kHandle, "out of memory opening a MySQL session"},
                        Case{MysqlAllocation::kOption, "out of memory setting up a MySQL session"},
                        Case{MysqlAllocation::kStatement, "out of memory preparing a statement"},
                        Case{MysqlAllocation::kResultBuffer, "out of memory running a statement"}}) {
    SCOPED_TRACE(c.error);
    FailNextMysqlAllocationForTest(c.which);
    auto failed = db->Raw("SELECT name FROM rtc_user WHERE id = ?", u.ID).Fetch();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), c.error);
    EXPECT_EQ(db->pool().stats().open, 0) << "no session left taken";
    // One request fails one allocation, so the same statement goes through right after it with
    // nothing reset in between.
    auto next = db->Raw("SELECT name FROM rtc_user WHERE id = ?", u.ID).Fetch();
    ASSERT_TRUE(next.ok()) << next.error();
    ASSERT_EQ(next->rows.size(), 1u);
    EXPECT_EQ(std::get<std::string>(next->rows[0].at(0)), "memory");
  }
}

TEST_F(OrmMysql, AKeptStatementFollowsItsTableThroughChanges) {
  // All changes and reads go through this session, so the SELECT below meets the statement kept
  // from its earlier runs instead of a fresh one on another connection.
  Result<Session> s = db->KeepSession();
  ASSERT_TRUE(s.ok()) << s.error();
  const std::string all = "SELECT * FROM changing";
  // Runs the same text each time, checks the single row against the expected values and returns
  // the column names. On an error it returns no names, which fails the caller's comparison as
  // well.
  const auto columns = [&](std::vector<Datum> want_first_row) {
    auto r = s->Raw(all).Fetch();
    EXPECT_TRUE(r.ok()) << r.error();
    if (!r.ok()) return std::vector<std::string>{};
    EXPECT_EQ(r->rows.size(), 1u);
    if (!r->rows.empty()) {
      EXPECT_EQ(r->rows[0], want_first_row);
    }
    return r->columns;
  };
  ASSERT_TRUE(s->Exec("CREATE TABLE changing (id int PRIMARY KEY)").ok());
  ASSERT_TRUE(s->Exec("INSERT INTO changing VALUES (1)").ok());
  EXPECT_EQ(columns({int64_t{1}}), std::vector<std::string>{"id"});

  ASSERT_TRUE(s->Exec("ALTER TABLE changing ADD COLUMN extra int NOT NULL DEFAULT 7").ok());
  // The star was expanded when the table had one column; the kept statement must now give both
  // names and both values, 1 and the default 7.
  EXPECT_EQ(columns({int64_t{1}, int64_t{7}}), (std::vector<std::string>{"id", "extra"}));

  // The same columns of other types.
  ASSERT_TRUE(s->Exec("ALTER TABLE changing MODIFY extra varchar(20) NOT NULL").ok());
  ASSERT_TRUE(s->Exec("UPDATE changing SET extra = 'seven and more'").ok());
  // The column count and names are unchanged here, so noticing the change by those alone would
  // read text into a place meant for an integer.
  EXPECT_EQ(columns({int64_t{1}, std::string("seven and more")}), (std::vector<std::string>{"id", "extra"}));

  ASSERT_TRUE(s->Exec("DROP TABLE changing").ok());
  ASSERT_TRUE(s->Exec("CREATE TABLE changing (code varchar(10))").ok());
  ASSERT_TRUE(s->Exec("INSERT INTO changing VALUES ('x')").ok());
  EXPECT_EQ(columns({std::string("x")}), std::vector<std::string>{"code"});

  // Gone, the table's error is the answer, and it is found again once made.
  ASSERT_TRUE(s->Exec("DROP TABLE changing").ok());
  auto gone = s->Raw(all).Fetch();
  ASSERT_FALSE(gone.ok());
  EXPECT_NE(gone.error().find("1146"), std::string::npos) << gone.error();
  ASSERT_TRUE(s->Exec("CREATE TABLE changing (id int)").ok());
  ASSERT_TRUE(s->Exec("INSERT INTO changing VALUES (3)").ok());
  EXPECT_EQ(columns({int64_t{3}}), std::vector<std::string>{"id"});
}

TEST_F(OrmMysql, MigrationBringsAnOldTableUpToItsDeclaration) {
  // The old table differs in several ways: name is shorter and allows NULL, note has less
  // precision, and the other columns and the indexes are missing.
  ASSERT_TRUE(db->Exec("CREATE TABLE probe (id bigint NOT NULL AUTO_INCREMENT PRIMARY KEY, name varchar(20) NULL, "
                       "note decimal(5,1))")
                  .ok());
  // A row already present makes the migration work on data, and is looked for again at the end to
  // show that altering the table kept it.
  ASSERT_TRUE(db->Exec("INSERT INTO probe (name) VALUES ('old row')").ok());
  Status st = AutoMigrate<Probe>(*db);
  ASSERT_TRUE(st.ok()) << st.message();

  auto cols = Query(
      "SELECT column_name, column_type, is_nullable FROM information_schema.columns WHERE "
      "table_schema = DATABASE() AND table_name = 'probe' ORDER BY ordinal_position");
  // Maps a column name to its type and whether it allows NULL, as the server's catalogue reports
  // them.
  std::map<std::string, std::pair<std::string, std::string>> got;
  for (auto& row : cols)
    got[std::get<std::string>(row[0])] = {std::get<std::string>(row[1]), std::get<std::string>(row[2])};
  EXPECT_EQ(got["name"], (std::pair<std::string, std::string>{"varchar(50)", "NO"}));
  EXPECT_EQ(got["note"].first, "decimal(8,2)");
  EXPECT_EQ(got["key"].first, "varchar(40)");
  EXPECT_EQ(got["created"].first, "timestamp");
  EXPECT_EQ(got.count("\"key\""), 0u);

  auto idx = Query(
      "SELECT index_name, non_unique, group_concat(column_name ORDER BY seq_in_index) FROM "
      "information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'probe' "
      "GROUP BY index_name, non_unique ORDER BY index_name = 'PRIMARY' DESC, index_name");
  // Each index becomes one text of name, non-unique flag and columns in index order:
  // idx_name_num:1:name,num is a plain index over two columns, and code:0:code a unique one.
  std::vector<std::string> names;
  for (auto& row : idx)
    names.push_back(std::get<std::string>(row[0]) + ":" + std::to_string(std::get<int64_t>(row[1])) + ":" +
                    std::get<std::string>(row[2]));
  EXPECT_EQ(names, (std::vector<std::string>{"PRIMARY:0:id", "code:0:code", "idx_name_num:1:name,num",
                                             "idx_probe_num:1:num"}));
  EXPECT_EQ(db->Table("probe").Where("name = ?", "old row").Count().value(), 1);

  // A table that matches its declaration is left alone.
  log->sql.clear();
  ASSERT_TRUE(AutoMigrate<Probe>(*db).ok());
  // Finding SELECT at position 0 means the statement starts with it, so a second migration may
  // read the catalogue but change nothing.
  for (const std::string& s : log->sql) EXPECT_EQ(s.rfind("SELECT", 0), 0u) << s;

  // A fresh table is created whole, and its quoted column is written plainly.
  ASSERT_TRUE(db->Exec("DROP TABLE probe").ok());
  ASSERT_TRUE(AutoMigrate<Probe>(*db).ok());
  Probe p;
  p.Name = "n";
  p.Key = "k";
  auto created = db->Create(p);
  ASSERT_TRUE(created.ok()) << created.error();
  // key is a reserved word in SQL, so a hand-written condition has to take the column name from
  // QuotedColumn.
  EXPECT_EQ(db->Table("probe").Where(db->QuotedColumn("key") + " = ?", "k").First<Probe>()->ID, p.ID);
}

}  // namespace
}  // namespace kelmoadmin::platform::orm
