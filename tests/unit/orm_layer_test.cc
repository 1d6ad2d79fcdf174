// Values, record JSON, the pool and the statement log of the object-relational
// layer, and the version comparison of the schema scripts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <boost/json/parse.hpp>

#include "log/log.h"

#include "internal/dao/dao.h"
#include "internal/model/model.h"
#include "platform/orm/clock.h"
#include "platform/orm/column_fit.h"
#include "platform/orm/db.h"
#include "platform/orm/mysql_driver.h"
#include "platform/orm/record_json.h"
#include "platform/orm/recording_driver.h"

namespace kelmoadmin::platform::orm {
namespace {

TEST(OrmValues, StrictModeConversions) {
  // Times are converted to the process's local zone, so the expected texts hold only under this
  // setting. tzset must follow, to make the C library take up the changed variable.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);  // central European time, no zone files needed
  tzset();
  struct Case {
    ColumnKind kind;
    Datum in;
    Datum out;
  };
  // 08:20:30 UTC in May becomes 10:20:30, as summer time is two hours ahead; 10:00:00+01:00 in
  // January is already local and stays. Text that cannot be read as a number or a time passes
  // through unchanged, and an empty text becomes 0 only for an integer column.
  const Case cases[] = {
      {ColumnKind::kInteger, std::string(""), int64_t{0}},
      {ColumnKind::kInteger, std::string("-42"), int64_t{-42}},
      {ColumnKind::kInteger, std::string("4x"), std::string("4x")},  // left for the server to refuse
      {ColumnKind::kInteger, int64_t{5}, int64_t{5}},
      {ColumnKind::kOther, std::string(""), std::string("")},
      // The platform's time text: date, time, fraction, zone, monotonic reading.
      {ColumnKind::kTimestamp, std::string("2024-05-01 10:20:30.123456789 +0200 CEST m=+0.001"),
       std::string("2024-05-01 10:20:30")},
      {ColumnKind::kTimestamp, std::string("2024-05-01T08:20:30Z"), std::string("2024-05-01 10:20:30")},
      {ColumnKind::kTimestamp, std::string("2024-01-01T10:00:00+01:00"), std::string("2024-01-01 10:00:00")},
      {ColumnKind::kTimestamp, std::string("2024-01-01 10:00:00"), std::string("2024-01-01 10:00:00")},
      {ColumnKind::kTimestamp, std::string("yesterday"), std::string("yesterday")},
  };
  for (const Case& c : cases) EXPECT_EQ(ConvertForColumn(c.kind, c.in), c.out);

  SetClockForTest([] { return std::chrono::system_clock::from_time_t(1714551630); });  // 2024-05-01 08:20:30 UTC
  // An empty time means now, in local time, so the clock is pinned to make the result predictable:
  // 08:20:30 UTC gives 10:20:30.
  EXPECT_EQ(ConvertForColumn(ColumnKind::kTimestamp, std::string("")), Datum(std::string("2024-05-01 10:20:30")));
  SetClockForTest(nullptr);

  // The declared SQL type decides, with display width, `unsigned` and letter case making no
  // difference. A text field without a declared type needs no conversion.
  EXPECT_EQ(ColumnKindOf("int(11) unsigned", FieldKind::kInt64), ColumnKind::kInteger);
  EXPECT_EQ(ColumnKindOf("TIMESTAMP", FieldKind::kText), ColumnKind::kTimestamp);
  EXPECT_EQ(ColumnKindOf("", FieldKind::kText), ColumnKind::kOther);
  EXPECT_EQ(ColumnKindOf("varchar(4)", FieldKind::kText), ColumnKind::kOther);
}

TEST(OrmValues, RecordsFitTheirColumns) {
  struct Case {
    const char* what;
    std::function<void(model::RtcAccount&, model::RtcDepart&)> set;
    const char* refused;  // the column named in the error, or nullptr
  };
  // The width in int(4) does not narrow the range: 2147483647 passes and one more is refused.
  // Unsigned int runs from 0 to 4294967295. A timestamp's text is not measured at all, so 300
  // characters pass.
  const Case cases[] = {
      {"empty rows", [](auto&, auto&) {}, nullptr},
      // char(50) counts characters: 50 two-byte letters fit, 51 ASCII ones do not.
      {"50 letters of two bytes",
       [](auto& a, auto&) {
         // Each letter takes two bytes in UTF-8, so the name ends up with 100 bytes but 50
         // characters.
         for (int i = 0; i < 50; ++i) a.Name += "\xc3\xa9";
       },
       nullptr},
      {"51 letters", [](auto& a, auto&) { a.Name.assign(51, 'n'); }, "rtc_account.name"},
      {"33-character key", [](auto& a, auto&) { a.AccessKey.assign(33, 'k'); }, "rtc_account.access_key"},
      {"tinyint", [](auto& a, auto&) { a.Status = -128; }, nullptr},
      {"int(4) top", [](auto& a, auto&) { a.ClusterType = 2147483647; }, nullptr},
      {"int(4) over", [](auto& a, auto&) { a.ClusterType = 2147483648; }, "rtc_account.cluster_type"},
      {"bigint", [](auto& a, auto&) { a.SiteID = INT64_MIN; }, nullptr},
      {"unsigned below 0", [](auto&, auto& d) { d.Priority = -1; }, "rtc_depart.priority"},
      {"unsigned int top", [](auto&, auto& d) { d.Priority = 4294967295; }, nullptr},
      {"timestamp text", [](auto& a, auto&) { a.CreateTime.assign(300, 'x'); }, nullptr},
  };
  // Every case starts from two fresh rows and changes at most one of them. The second row is
  // checked only when the first fits, so `st` holds the first refusal.
  for (const Case& c : cases) {
    model::RtcAccount a;
    model::RtcDepart d;
    c.set(a, d);
    Status st = FitsColumns(a);
    if (st.ok()) st = FitsColumns(d);
    if (c.refused == nullptr) {
      EXPECT_TRUE(st.ok()) << c.what << ": " << st.message();
    } else {
      EXPECT_FALSE(st.ok()) << c.what;
      // Only the table and column named in the message are fixed here, not its wording.
      EXPECT_NE(st.message().find(c.refused), std::string::npos) << c.what << ": " << st.message();
    }
  }
}

TEST(OrmValues, ReadingIntoFields) {
  const Schema& s = SchemaOf<model::RtcSystemInfo>();
  model::RtcSystemInfo r;
  // Fields are found by the plain column name, so the quoted column "key" is looked up without its
  // quotes.
  const int id = s.FieldForColumn("id"), key = s.FieldForColumn("key"), sync = s.FieldForColumn("is_sync");
  r.ID = 5;
  r.Key = "x";
  // An empty datum resets the field to its zero value. The 5 and "x" set before make sure the old
  // value is overwritten and not merely left alone.
  ASSERT_TRUE(s.ReadValue(id, &r, std::monostate{}).ok());
  ASSERT_TRUE(s.ReadValue(key, &r, std::monostate{}).ok());
  EXPECT_EQ(r.ID, 0);
  EXPECT_EQ(r.Key, "");
  ASSERT_TRUE(s.ReadValue(id, &r, std::string("77")).ok());
  EXPECT_EQ(r.ID, 77);
  // A number read into a text field becomes its decimal text.
  ASSERT_TRUE(s.ReadValue(key, &r, int64_t{12}).ok());
  EXPECT_EQ(r.Key, "12");
  // Values that do not fit are errors and are not cut down: 300 is too large for this field, "1.5"
  // is no integer, and 2^63 is one above the largest int64_t.
  EXPECT_FALSE(s.ReadValue(sync, &r, int64_t{300}).ok());
  EXPECT_FALSE(s.ReadValue(id, &r, std::string("1.5")).ok());
  EXPECT_FALSE(s.ReadValue(id, &r, uint64_t{1} << 63).ok());
}

TEST(OrmJson, RecordsInFieldOrder) {
  model::RtcCompany c;
  c.ID = 9;
  c.Name = "a<b";
  c.SiteID = 3;
  const std::string company = RecordJson(c);
  EXPECT_EQ(company.find("\"id\""), std::string::npos);
  EXPECT_EQ(company.rfind("{\"name\":\"a\\u003cb\",\"logo\":\"\",\"desc\":\"\",\"site_id\":3,", 0), 0u) << company;

  model::RtcAccount a;
  // The complete text fixes the field order and shows that empty and zero fields are written, not
  // left out.
  EXPECT_EQ(RecordJson(a),
            "{\"id\":0,\"name\":\"\",\"password\":\"\",\"access_key\":\"\",\"secret_key\":\"\",\"create_time\":\"\","
            "\"site_id\":0,\"status\":0,\"cluster_type\":0,\"customer_licence\":0,\"node_code\":\"\"}");

  model::RtcVideoResolutions v;
  // The length is given because the first byte is zero and would otherwise end the string. The
  // bytes 00 01 FE split into the 6-bit values 0, 0, 7 and 62, which base64 writes as AAH+.
  v.Level = std::string("\x00\x01\xfe", 3);
  EXPECT_NE(RecordJson(v).find("\"level\":\"AAH+\""), std::string::npos);

  // Not-stored fields are part of the JSON.
  EXPECT_NE(RecordJson(model::RtcUser{}).find("\"parent_name\":\"\""), std::string::npos);
}

TEST(OrmJson, DecodingMatchesKeysWithoutCase) {
  model::RtcAccount a;
  a.NodeCode = "kept";
  auto obj = boost::json::parse(R"({"ID":4,"Name":"n","name":"exact","SITE_ID":7,"status":1,"node_code":null,"x":1})")
                 .as_object();
  // "Name" and "name" both address the same field, and the value under the exact spelling is the
  // one that remains. A null leaves the field as it was, hence "kept", and the unknown key x is
  // ignored.
  ASSERT_TRUE(DecodeRecord(obj, a).ok());
  EXPECT_EQ(a.ID, 4);
  EXPECT_EQ(a.Name, "exact");
  EXPECT_EQ(a.SiteID, 7);
  EXPECT_EQ(a.Status, 1);
  EXPECT_EQ(a.NodeCode, "kept");

  // A value of the wrong kind is named by its kind.
  const std::pair<const char*, const char*> bad[] = {
      {R"({"site_id":"7"})", "string into field rtc_account.site_id of type int64"},
      {R"({"site_id":1.5})", "number into field rtc_account.site_id of type int64"},
      {R"({"name":3})", "number into field rtc_account.name of type string"},
      {R"({"status":200})", "number into field rtc_account.status of type int8"},
      {R"({"site_id":true})", "bool into field rtc_account.site_id of type int64"},
      {R"({"name":[1]})", "array into field rtc_account.name of type string"},
      {R"({"id":{}})", "object into field rtc_account.id of type int64"},
  };
  // A number can be refused for its value as well as its kind: 1.5 is not whole, and 200 is above
  // 127, the top of an int8. Both are reported as "number".
  for (const auto& [text, message] : bad) {
    model::RtcAccount b;
    Status st = DecodeRecord(boost::json::parse(text).as_object(), b);
    EXPECT_EQ(st.message(), std::string("json: cannot unmarshal ") + message) << text;
  }
  model::RtcVideoResolutions v;
  ASSERT_TRUE(DecodeRecord(boost::json::parse(R"({"level":"AAH+"})").as_object(), v).ok());
  EXPECT_EQ(v.Level, std::string("\x00\x01\xfe", 3));
  // A single character is not a complete base64 group, so it is refused.
  EXPECT_FALSE(DecodeRecord(boost::json::parse(R"({"level":"A"})").as_object(), v).ok());
}

TEST(OrmMysqlErrors, QuotedValuesBecomeMarks) {
  // A value may itself contain quotes or even the text " for key ", so the second case must cut at
  // the last such phrase to hide all of it. A message broken off inside a value has no closing
  // quote, and everything after the opening one is replaced.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Duplicate entry 'pw1-ak1' for key 'index_accesskey'", "Duplicate entry '?' for key 'index_accesskey'"},
      {"Duplicate entry 'a'b' for key 'x' for key 'rtc_user.idx_email_status'",
       "Duplicate entry '?' for key 'rtc_user.idx_email_status'"},
      {"Incorrect string value: '\\xF0\\x9F\\x98\\x80' for column `k`.`rtc_room`.`topic` at row 1",
       "Incorrect string value: '?' for column `k`.`rtc_room`.`topic` at row 1"},
      {"Incorrect integer value: 'it's 7' for column 'site_id' at row 1",
       "Incorrect integer value: '?' for column 'site_id' at row 1"},
      {"Truncated incorrect DOUBLE value: 's3cret", "Truncated incorrect DOUBLE value: '?"},
      {"Variable 'sql_mode' can't be set to the value of 'x'", "Variable 'sql_mode' can't be set to the value of '?'"},
      {"You have an error in your SQL syntax; check the manual for the right syntax to use near 'pw' at line 1",
       "You have an error in your SQL syntax; check the manual for the right syntax to use near '?' at line 1"},
      // Names stay.
      {"Unknown column 'x' in 'where clause'", "Unknown column 'x' in 'where clause'"},
      {"Table 'kelmo.rtc_nothing' doesn't exist", "Table 'kelmo.rtc_nothing' doesn't exist"},
      {"Access denied for user 'kelmo'@'localhost' to database 'kelmo'",
       "Access denied for user 'kelmo'@'localhost' to database 'kelmo'"},
      {"Column 'name' cannot be null", "Column 'name' cannot be null"},
      {"refused", "refused"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(WithoutQuotedValues(in), want) << in;
}

TEST(OrmPool, LimitsAndLifetime) {
  // The recorder is shared with the driver, so the test can count connects and set the next
  // outcome while the pool works as usual.
  auto rec = std::make_shared<Recorder>();
  auto db = DB::Open(Dialect::Mysql(), NewRecordingDriver(rec), nullptr);
  ASSERT_TRUE(db.ok());
  Pool& pool = (*db)->pool();
  pool.SetMaxOpenConns(2);
  pool.SetMaxIdleConns(1);

  // Without a lifetime an idle session is reused.
  const int before = rec->connects();
  // Three statements without a new connect mean that Open left a session idle and that each
  // statement gave it back.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE((*db)->Exec("SELECT 1").ok());
  EXPECT_EQ(rec->connects(), before);

  // A third borrower waits until one of two sessions comes back.
  Result<Lease> a = pool.Acquire(), b = pool.Acquire();
  // These two leases use up the open limit of 2.
  ASSERT_TRUE(a.ok() && b.ok());
  std::thread t([&] { EXPECT_TRUE((*db)->Exec("SELECT 1").ok()); });
  // Gives the thread time to reach the wait, so that the counters below see it there.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(pool.stats().waits, 1);
  EXPECT_EQ(pool.stats().open, 2);
  // Assigning an empty lease gives the held session back. This must come before the join, because
  // the thread cannot finish until a session is free.
  a.value() = Lease();
  t.join();
  b.value() = Lease();
  EXPECT_EQ(pool.stats().idle, 1);  // one of the two came back beyond the idle limit

  // A session past its lifetime is closed instead of being reused.
  pool.SetConnMaxLifetime(std::chrono::nanoseconds(100));
  int opened = rec->connects();
  // 100 ns have passed by the time of the next borrow, so each of the five statements has to
  // connect anew.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE((*db)->Exec("SELECT 1").ok());
  EXPECT_GE(rec->connects() - opened, 5);
  EXPECT_EQ(pool.stats().idle, 0);

  // The service's lifetime keeps them.
  pool.SetConnMaxLifetime(dao::kConnMaxLifetime);
  opened = rec->connects();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE((*db)->Exec("SELECT 1").ok());
  // Nothing was idle at this point, so the first statement connects and the other four reuse its
  // session.
  EXPECT_EQ(rec->connects() - opened, 1);
  EXPECT_EQ(pool.stats().idle, 1);

  // A failed connect gives its error and frees the slot.
  pool.SetMaxIdleConns(0);
  // The idle limit was set to 0 first; with a session still idle the statement would not need to
  // connect and would miss this failure.
  rec->FailConnect("refused");
  EXPECT_EQ((*db)->Exec("SELECT 1").error(), "refused");
  EXPECT_EQ(pool.stats().open, 0);
}

// The service's pool under more borrowers at once than it keeps idle: the
// sessions above the idle limit stay while they are used, never beyond the
// open limit, and go once they sat idle for the named time; the idle ones
// age out after their lifetime.
TEST(OrmPool, SessionsAboveTheIdleLimitStayWhileUsed) {
  auto rec = std::make_shared<Recorder>();
  auto db = DB::Open(Dialect::Mysql(), NewRecordingDriver(rec), nullptr);
  ASSERT_TRUE(db.ok());
  Pool& pool = (*db)->pool();
  // Milliseconds since t0 that the pool's clock adds, so that hours pass without sleeping. It is
  // atomic because the clock can be read from threads other than the test's.
  std::atomic<int64_t> ms{0};
  const Pool::Clock::time_point t0 = Pool::Clock::now();
  pool.SetClockForTest([&] { return t0 + std::chrono::milliseconds(ms.load()); });
  dao::SetPoolLimits(pool);
  // Sets the time as a distance from t0; calls do not add up.
  const auto at = [&](std::chrono::nanoseconds d) {
    ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  };
  // Takes n sessions at the same time and hands them to the caller. When the result is dropped, as
  // in a bare `borrow(1);`, they all go back at the end of that statement.
  const auto borrow = [&](int n) {
    std::vector<Lease> held;
    for (int i = 0; i < n; ++i) {
      Result<Lease> l = pool.Acquire();
      EXPECT_TRUE(l.ok());
      if (l.ok()) held.push_back(std::move(l.value()));
    }
    return held;
  };
  // Three times the idle limit, so that two thirds of the sessions are above it.
  constexpr int kBusy = 3 * dao::kMaxIdleConns;

  borrow(kBusy);
  const int opened = rec->connects();
  EXPECT_LE(opened, kBusy);
  for (int round = 0; round < 5; ++round) borrow(kBusy);
  EXPECT_EQ(rec->connects(), opened);
  // The clock has not moved yet, so even the sessions above the idle limit are still kept.
  EXPECT_EQ(pool.stats().idle, kBusy);

  // Just before the idle time nothing goes; just after it every idle
  // session above the limit does (the one lent meanwhile counts as used).
  at(dao::kConnMaxIdleTime - std::chrono::seconds(1));
  borrow(1);
  EXPECT_EQ(pool.stats().idle, kBusy);
  at(dao::kConnMaxIdleTime + std::chrono::seconds(1));
  borrow(1);
  EXPECT_EQ(pool.stats().idle, dao::kMaxIdleConns);
  // Of the 3 * kMaxIdleConns sessions, 2 * kMaxIdleConns are closed and kMaxIdleConns remain.
  EXPECT_EQ(pool.stats().idle_closed, kBusy - dao::kMaxIdleConns);
  EXPECT_EQ(pool.stats().open, dao::kMaxIdleConns);

  // The ones kept idle stay whatever their idle time, until their lifetime.
  at(dao::kConnMaxLifetime - std::chrono::seconds(1));
  EXPECT_EQ(pool.stats().idle, dao::kMaxIdleConns);
  const int before_expiry = rec->connects();
  at(dao::kConnMaxLifetime + std::chrono::seconds(1));
  borrow(1);
  // All idle sessions have passed their lifetime, so this single borrow finds none to reuse and
  // opens exactly one.
  EXPECT_EQ(rec->connects(), before_expiry + 1);
  EXPECT_EQ(pool.stats().expired, dao::kMaxIdleConns);

  // Never more than the open limit: one more borrower waits for a session.
  std::vector<Lease> all = borrow(dao::kMaxOpenConns);
  EXPECT_EQ(pool.stats().open, dao::kMaxOpenConns);
  std::thread late([&] { EXPECT_TRUE(pool.Acquire().ok()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(pool.stats().waits, 1);
  // Destroying the last lease frees one session for the waiting thread, so it has to happen before
  // the join.
  all.pop_back();
  late.join();
  // The thread's lease is a temporary that ends with its statement; the session goes back but
  // stays open, so the count is unchanged.
  EXPECT_EQ(pool.stats().open, dao::kMaxOpenConns);
}

TEST(OrmPool, TheCleanerClosesIdleSessionsWhileNobodyBorrows) {
  auto rec = std::make_shared<Recorder>();
  auto db = DB::Open(Dialect::Mysql(), NewRecordingDriver(rec), nullptr);
  ASSERT_TRUE(db.ok());
  Pool& pool = (*db)->pool();
  pool.SetMaxIdleConns(2);
  // This test runs on the real clock, so the idle time is kept short.
  pool.SetConnMaxIdleTime(std::chrono::milliseconds(50));
  {
    std::vector<Lease> held;
    // All six leases are held together, which forces six sessions, and they go back when the block
    // ends.
    for (int i = 0; i < 6; ++i) held.push_back(std::move(pool.Acquire().value()));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls up to a generous deadline instead of sleeping for a fixed time. Reading the counters
  // borrows nothing, so the sessions are closed without any help from a caller.
  while (pool.stats().idle > 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(pool.stats().idle, 2);
  EXPECT_EQ(pool.stats().open, 2);
  EXPECT_EQ(pool.stats().idle_closed, 4);
}

// The wait for a session ends at the wait limit with its own error, leaves
// nothing taken, and a session given back within the limit still goes to
// the one waiting.
TEST(OrmPool, TheWaitForASessionEndsAtItsLimit) {
  auto rec = std::make_shared<Recorder>();
  auto db = DB::Open(Dialect::Mysql(), NewRecordingDriver(rec), nullptr);
  ASSERT_TRUE(db.ok());
  Pool& pool = (*db)->pool();
  // With a single session, held by the test, the next statement has to wait.
  pool.SetMaxOpenConns(1);
  pool.SetMaxWait(std::chrono::milliseconds(200));
  Result<Lease> held = pool.Acquire();
  ASSERT_TRUE(held.ok());

  const auto start = std::chrono::steady_clock::now();
  Result<int64_t> late = (*db)->Exec("SELECT 1");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(late.ok());
  // The message is the fixed text followed by the limit that was set, so callers can recognise the
  // error by its beginning.
  EXPECT_EQ(late.error(), std::string(kErrNoFreeSession) + "200 ms");
  // The lower bound is strict, while the upper one is wide so that a busy machine does not fail
  // the test.
  EXPECT_GE(took, std::chrono::milliseconds(200));
  EXPECT_LT(took, std::chrono::seconds(5)) << "the wait ended";
  EXPECT_EQ(pool.stats().wait_timeouts, 1);
  // The one open session is the one still held; the borrower that gave up left no slot occupied.
  EXPECT_EQ(pool.stats().open, 1);

  // Given back within the limit: the waiter gets it.
  pool.SetMaxWait(std::chrono::seconds(10));
  std::thread waiter([&] { EXPECT_TRUE((*db)->Exec("SELECT 1").ok()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  held.value() = Lease();
  waiter.join();
  // The counter adds up over the pool's life, so it still shows the one timeout from the first
  // half.
  EXPECT_EQ(pool.stats().wait_timeouts, 1);
}

// Stores the format and the values of each log call separately, so that the tests can check them
// by position.
struct CaptureWriter : LogWriter {
  void Printf(std::string_view msg, std::span<const LogValue> values) override {
    formats.emplace_back(msg);
    std::vector<std::string> texts;
    // The duration differs from run to run, so it is replaced by a fixed mark. Any other value
    // must be a string, or std::get throws.
    for (const LogValue& v : values)
      texts.push_back(std::holds_alternative<double>(v) ? "<ms>" : std::get<std::string>(v));
    lines.push_back(texts);
  }
  std::vector<std::string> formats;
  std::vector<std::vector<std::string>> lines;
};

TEST(OrmStatementLog, OneLinePerStatementWithoutValues) {
  auto w = std::make_shared<CaptureWriter>();
  auto rec = std::make_shared<Recorder>();
  // With a limit of one hour no statement counts as slow, so the plain format is used.
  auto db = DB::Open(Dialect::Mysql(), NewRecordingDriver(rec),
                     std::make_shared<StatementLogger>(w, LogConfig{std::chrono::hours(1), true}));
  ASSERT_TRUE(db.ok());
  // The log names the line of the calling statement, so this must stay directly above the call,
  // with nothing between them.
  const int line = __LINE__ + 1;
  (void)(*db)->Table("rtc_account").Where("password = ?", "s3cret").Count();
  ASSERT_EQ(w->lines.size(), 1u);
  EXPECT_EQ(w->formats[0], "%s\n[%.3fms] [rows:%v] %s");
  EXPECT_EQ(w->lines[0][0], "tests/unit/orm_layer_test.cc:" + std::to_string(line));
  EXPECT_EQ(w->lines[0][2], "0");
  // The statement is logged with its placeholder, never with the value bound to it.
  EXPECT_EQ(w->lines[0][3], "SELECT count(*) FROM `rtc_account` WHERE password = ?");

  // The recorder gives this error as the outcome of the next statement.
  rec->Answer(Result<Rows>::Error("Error 1146 (42S02): no table"));
  (void)(*db)->Exec("DELETE FROM x WHERE a = ?", "s3cret");
  // The error adds one more %s after the source position, which moves the later values along by
  // one: index 1 is now the error, 2 the time and 3 the row count, written as "-".
  EXPECT_EQ(w->formats[1], "%s %s\n[%.3fms] [rows:%v] %s");
  EXPECT_EQ(w->lines[1][1], "Error 1146 (42S02): no table");
  EXPECT_EQ(w->lines[1][3], "-");

  // Shares the writer but has a limit of 1 ms. Trace is called directly with a duration of 3 ms,
  // so the slow form is reached without a slow statement.
  StatementLogger slow(w, LogConfig{std::chrono::milliseconds(1), true});
  slow.Trace(std::source_location::current(), std::chrono::milliseconds(3), 2, "SELECT 1", "");
  EXPECT_EQ(w->lines[2][1], "SLOW SQL >= 1ms");
  // Covers the lines of both loggers and every position in them, the error text included.
  for (const auto& l : w->lines)
    for (const auto& v : l) EXPECT_EQ(v.find("s3cret"), std::string::npos);
}

TEST(OrmDsn, ConnectionStrings) {
  // The password holds both ":" and "@". The user ends at the first colon and the password at the
  // last "@" before the address, which gives "p@ss:w".
  auto d = ParseMysqlDsn("u:p@ss:w@(10.0.0.1:3307)/kelmo?charset=utf8&parseTime=true&loc=Local");
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(d->user, "u");
  EXPECT_EQ(d->password, "p@ss:w");
  EXPECT_EQ(d->host, "10.0.0.1");
  EXPECT_EQ(d->port, 3307u);
  EXPECT_EQ(d->database, "kelmo");
  EXPECT_EQ(d->charset, "utf8");
  // A connection string without a database is valid and gives an empty name.
  auto nodb = ParseMysqlDsn("u:p@(h:1)/?charset=utf8");
  ASSERT_TRUE(nodb.ok());
  EXPECT_EQ(nodb->database, "");
  // The port is above 65535, so the whole string is refused.
  EXPECT_FALSE(ParseMysqlDsn("u:p@(h:99999)/x").ok());
}

}  // namespace
}  // namespace kelmoadmin::platform::orm

namespace kelmoadmin::dao {
namespace {

TEST(DaoVersions, VersionBiggerThan) {
  struct Case {
    const char* v1;
    const char* v2;
    bool bigger;
  };
  // Parts compare as text: "1" sorts before "9", so 1.0.10 is not bigger than 1.0.9, and "initsql"
  // is bigger than a name that starts with a digit. Equal names are not bigger, a missing part
  // counts as smaller, and the ending does not decide, as 1.0.1.b against 1.0.1.a shows.
  const Case cases[] = {
      {"1.0.1.sql", "", true},
      {"1.0.2.sql", "1.0.1.sql", true},
      {"1.0.1.sql", "1.0.2.sql", false},
      {"1.0.2.sql", "1.0.2.sql", false},
      {"1.0.10.sql", "1.0.9.sql", false},
      {"1.5.0.sql", "2.0.0.sql", false},
      {"2.0.0.sql", "1.9.9.sql", true},
      {"1.0.2.txt", "1.0.1.sql", true},
      {"1.0.1.b", "1.0.1.a", false},
      {"1.0", "1.0.1", false},
      {"1.0.1", "1.0", true},
      {"initsql", "1.0.0.sql", true},
      {"", "1.0.0.sql", false},
  };
  for (const Case& c : cases) EXPECT_EQ(VersionBiggerThan(c.v1, c.v2), c.bigger) << c.v1 << " vs " << c.v2;
}

TEST(DaoStatementLog, PrintfWritesOneReleaseLine) {
  // The process id keeps test runs at the same time from sharing a file.
  const std::string path = "/tmp/kelmo_orm_log_" + std::to_string(getpid());
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  // Both output streams go to the one file, so the line is found whichever of them the log uses.
  // This comes before Init, which sets up the output.
  log::SetStdFdsForTest(fd, fd);
  ASSERT_TRUE(log::Init("release", "", "", log::kStdLayout, "1").ok());
  gormLogger w;
  // The values match the format's placeholders in order, and 0.5 is printed as 0.500 by %.3f.
  const std::vector<platform::orm::LogValue> values = {std::string("src/internal/dao/roomDao.cc:12"), 0.5,
                                                       std::string("3"), std::string("SELECT 1")};
  // The format has a real line break after the source position and ends with a backslash and an n
  // as two characters. Neither may reach the output as it stands, since a log entry has to be one
  // line.
  w.Printf("%s\n[%.3fms] [rows:%v] %s\\n", values);
  // The log is set up anew and its outputs are put back before the file is closed, so that later
  // messages do not go to a closed descriptor.
  EXPECT_TRUE(log::Init("release", "", "", 0, "").ok());
  log::SetStdFdsForTest(STDOUT_FILENO, STDERR_FILENO);
  ::close(fd);
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  std::filesystem::remove(path);
  const std::string text = ss.str();
  EXPECT_NE(text.find("src/internal/dao/roomDao.cc:12[0.500ms] [rows:3] SELECT 1\n"), std::string::npos) << text;
  // The one line break is the end of the entry, which shows that the break inside the format is
  // gone.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

}  // namespace
}  // namespace kelmoadmin::dao
