// Recordings and other stream exporters on MariaDB: filters, bounds, paging,
// lookups and writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include "dao_db.h"
#include "internal/dao/record_dao.h"

namespace kelmoadmin::dao {
namespace {

using Exporter = RecordDao::Exporter;
using testing::DaoSuite;
using testing::LogCapture;
using testing::RecordingHandle;

// One seeded exporter, in the order a test table lists its columns; site and the text columns
// default so that a row states just what its case turns on. The pointers own nothing: the strings
// behind them must live until Insert has copied them.
struct Row {
  const char* id;
  const char* room;
  int64_t type;
  int64_t status;
  int64_t create;
  int64_t stop;
  int64_t site = 1;
  const char* name = "";
  const char* creater = "";
  const char* options = "";
};

// Sorts by default, so a lookup that promises no order is compared as a set. Pass false where the
// order of the answer is itself under test.
std::vector<std::string> Ids(const std::vector<Exporter>& rows, bool sorted = true) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.ID);
  if (sorted) std::sort(out.begin(), out.end());
  return out;
}

// For tests that run against the database. The plain TEST cases below use a RecordingHandle
// instead and look at the statements or the errors.
class RecordDaoTest : public DaoSuite {
 protected:
  // Empties the exporter table alone; a test that seeds rooms has to clear rtc_room itself.
  void SetUp() override { Clear({"rtc_stream_exporter"}); }
  // Writes through the DAO's own create. A failed ASSERT leaves this helper only, so the calling
  // test carries on with the rows written so far.
  static void Insert(const std::vector<Row>& rows) {
    for (const Row& r : rows) {
      Exporter e;
      e.ID = r.id;
      e.RoomID = r.room;
      e.ExporterType = r.type;
      e.Status = r.status;
      e.CreateDate = r.create;
      e.StopDate = r.stop;
      e.SiteID = r.site;
      e.Name = r.name;
      e.CreaterID = r.creater;
      e.Options = r.options;
      ASSERT_TRUE(RecordDao().CreateStreamExporter(e).ok()) << r.id;
    }
  }
  // An id that isn't there gives a default Exporter, so an empty ID in the result means the row is
  // gone. A failed query gives the same value but also fails the test.
  static Exporter Get(const std::string& id) {
    auto r = RecordDao().GetRecordInfoById(id);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() && !r->empty() ? r->front() : Exporter{};
  }
};

// Builds the four keys that GetRecords and GetRecordList both insist on. An empty room, or a 0 for
// a time or the site, leaves that column unfiltered.
boost::json::object Filter(const char* room, int64_t start, int64_t end, int64_t site) {
  return boost::json::object{{"roomId", room}, {"startTime", start}, {"endTime", end}, {"siteId", site}};
}

TEST(RecordDaoParams, EachKeyMustHaveItsType) {
  RecordingHandle h(platform::orm::Dialect::Mysql());
  struct Case {
    boost::json::object params;
    const char* error;
  };
  // The first case has a bad roomId and lacks the other three keys, yet the error names roomId:
  // that key is checked first. A missing key and one of the wrong type give the same error; the
  // string "100" and the fraction 1.5 are not taken for integers.
  const std::vector<Case> cases = {
      {{{"roomId", 12}}, "error assertion:roomId"},
      {{{"startTime", 1}, {"endTime", 1}, {"siteId", 1}}, "error assertion:roomId"},
      {{{"roomId", "r"}, {"startTime", "100"}, {"endTime", 1}, {"siteId", 1}}, "error assertion:startTime"},
      {{{"roomId", "r"}, {"startTime", 1}, {"endTime", 1.5}, {"siteId", 1}}, "error assertion:endTime"},
      {{{"roomId", "r"}, {"startTime", 1}, {"endTime", 1}}, "error assertion:siteId"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_EQ(RecordDao().GetRecords(c.params).error(), c.error) << boost::json::serialize(c.params);
    EXPECT_EQ(RecordDao().GetRecordList(c.params).error(), c.error) << boost::json::serialize(c.params);
    // A bad parameter is told to the caller through the error alone and leaves no log line.
    EXPECT_EQ(log.Text(), "");
  }
  EXPECT_TRUE(h.Sql().empty()) << "no statement may run";
}

TEST_F(RecordDaoTest, RecordsInclusiveRecordListStrictWithItsOwnTotal) {
  Insert({
      {"a", "r1", 0, 2, 100, 200},
      {"b", "r1", 1, 2, 150, 300},
      {"c", "r1", 3, 2, 101, 199},
      {"d", "r1", 6, 2, 99, 150},
      {"live", "r1", 2, 2, 120, 180},  // not a recording
      {"e", "r2", 0, 2, 120, 180},
      {"f", "r1", 0, 2, 120, 180, 2},  // another site
  });
  struct Case {
    boost::json::object params;
    std::vector<std::string> records;  // GetRecords: inclusive bounds
    std::vector<std::string> list;     // GetRecordList: strict bounds
  };
  // The start bound is held against the create time and the end bound against the stop time. With
  // start 100, "a" (created at 100) is in the inclusive list but not the strict one, "c" (101) is
  // in both and "d" (99) in neither. With end 200, "a" (stopped at 200) again divides the two,
  // while "b" (300) is out of both. "live" has type 2 and appears nowhere, even with no filter.
  const std::vector<Case> cases = {
      {Filter("", 0, 0, 0), {"a", "b", "c", "d", "e", "f"}, {"a", "b", "c", "d", "e", "f"}},
      {Filter("r1", 100, 0, 1), {"a", "b", "c"}, {"b", "c"}},
      {Filter("r1", 0, 200, 1), {"a", "c", "d"}, {"c", "d"}},
      {Filter("", 100, 200, 0), {"a", "c", "e", "f"}, {"c", "e", "f"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(boost::json::serialize(c.params));
    auto records = RecordDao().GetRecords(c.params);
    ASSERT_TRUE(records.ok()) << records.error();
    EXPECT_EQ(Ids(records.value()), c.records);
    auto list = RecordDao().GetRecordList(c.params);
    ASSERT_TRUE(list.ok()) << list.error();
    EXPECT_EQ(Ids(list->list), c.list);
    EXPECT_EQ(list->total, static_cast<int64_t>(c.list.size())) << "the total counts the matching rows only";
  }
}

TEST_F(RecordDaoTest, RecordListPages) {
  std::vector<Row> rows;
  std::vector<std::string> names;
  // All names are made before any pointer to them is taken: growing the vector later could move
  // the strings and leave the rows' c_str() pointers dangling. The rows share one create time, so
  // that time alone can't keep the pages apart; they need a stable second order.
  for (int i = 0; i < 23; ++i) names.push_back("rec" + std::string(i < 10 ? "0" : "") + std::to_string(i));
  for (const std::string& n : names) rows.push_back({n.c_str(), "r1", 0, 2, 100, 200});
  Insert(rows);
  // A row outside the filter: the total must stay 23, not become 24.
  Insert({{"other-room", "r2", 0, 2, 100, 200}});

  // Asks for room r1 without bounds, with the extra keys laid over the filter. A failed query is
  // reported here and yields an empty page.
  auto page = [&](boost::json::object extra) {
    boost::json::object p = Filter("r1", 0, 0, 0);
    for (auto& kv : extra) p[kv.key()] = kv.value();
    auto r = RecordDao().GetRecordList(p);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? r.value() : Paged<Exporter>{};
  };
  auto third = page({{"currPage", 3}, {"pageSize", 5}});
  EXPECT_EQ(third.total, 23);
  EXPECT_EQ(third.list.size(), 5u);
  // A page larger than the table gives the whole order in one answer, to cut the other pages from.
  // Page 3 of size 5 skips (3 - 1) * 5 = 10 rows, so it must equal positions 10 to 14.
  auto all = page({{"pageSize", 100}});
  std::vector<std::string> order = Ids(all.list, false);
  // Has to stop the test on a short answer, as the slices below would otherwise run past the end
  // of the vector.
  ASSERT_EQ(order.size(), 23u);
  EXPECT_EQ(Ids(third.list, false), std::vector<std::string>(order.begin() + 10, order.begin() + 15));

  EXPECT_EQ(page({}).list.size(), 10u) << "page size 10 by default";
  // Unlike the four required keys, a paging key of the wrong type is no error.
  EXPECT_EQ(Ids(page({{"currPage", "3"}}).list, false), std::vector<std::string>(order.begin(), order.begin() + 10))
      << "a page number that is no integer reads as the first page";
  // With size 10 the first two pages take 20 of the 23 rows, which leaves 3.
  EXPECT_EQ(page({{"currPage", 3}, {"pageSize", 0}}).list.size(), 3u) << "page size 0 reads as 10";
}

TEST_F(RecordDaoTest, PagedListsNewestFirst) {
  // The site of a recording is its room's when a room held the id as the row
  // was written, else the row's own site; the times of rows and rooms count
  // for nothing.
  Clear({"rtc_room"});
  // Must come before the rooms are created: the site is settled when the row is written, and no
  // room holds the id 512 yet. Seeded later, this row would count as site 1's, the room's site.
  Insert({{"u7", "512", 0, 2, 20, 30, 2, "ab"}});  // written before the room that holds its id now
  const std::pair<const char*, int64_t> rooms[] = {{"12", 1}, {"123", 1}, {"512", 1}, {"129", 2}};
  for (const auto& [room, site] : rooms) {
    model::RtcRoom r;
    r.RoomID = room;
    r.RoomExtendID = room;
    r.SiteID = site;
    r.CreateTime = "2026-01-01 00:00:00";
    ASSERT_TRUE(Db().Create(r).ok()) << room;
  }
  // Rooms that read as made after every row change nothing.
  Exec("UPDATE rtc_room SET create_time = FROM_UNIXTIME(100000)");
  Insert({
      {"u1", "12", 0, 2, 300, 400, 1, "xaby", "alice"},
      {"u2", "123", 1, 2, 100, 500, 1, "ab", "alice"},
      {"u3", "512", 3, 2, 200, 350, 1, "b", "alice"},
      {"u4", "12", 2, 2, 400, 450, 1, "ab", "alice"},  // a live push: no recording
      {"u5", "129", 0, 2, 500, 600, 1, "ab", "bob"},   // another site's room on a root box; another user
      {"u6", "12-gone", 0, 2, 550, 600, 1, "ab"},      // no room holds its id: its own site's
  });
  // This method takes the page before the size, and a size of 0 does not cut the answer to
  // nothing. It isn't limited to recordings, so the live push u4 is counted too.
  auto byUser = RecordDao().GetRecordByPage("alice", "", 1, 0);
  ASSERT_TRUE(byUser.ok()) << byUser.error();
  EXPECT_EQ(byUser->total, 4);
  EXPECT_EQ(Ids(byUser->list, false), (std::vector<std::string>{"u4", "u1", "u3", "u2"}));
  // The start is inclusive and is held against the create time: u4 (400), u1 (300) and u3 (200)
  // remain, while u2 (100) drops out although it stopped at 500. Page 2 of size 2 then holds u3
  // alone.
  auto second = RecordDao().GetRecordByPage("alice", "200", 2, 2);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second->total, 3);
  EXPECT_EQ(Ids(second->list, false), (std::vector<std::string>{"u3"}));

  struct Case {
    const char* name;
    const char* id;
    const char* pattern;
    const char* start;
    const char* end;
    const char* room;
    const char* type;
    std::vector<std::string> want;  // newest first
  };
  // The room filter matches from the start of the id: "12" takes rooms 12, 123 and 12-gone but not
  // 512. The range 200 to 400 wants the create time from 200 and the stop time up to 400, so u6
  // (550 to 600) and u2 (100 to 500) are out. Asking for type 2 finds nothing, as the type narrows
  // the recording types and does not replace them.
  const std::vector<Case> cases = {
      {"every recording of the site", "", "", "", "", "", "", {"u6", "u1", "u3", "u2"}},
      {"room ids starting with the filter", "", "", "", "", "12", "", {"u6", "u1", "u2"}},
      {"names containing the filter", "", "ab", "", "", "", "", {"u6", "u1", "u2"}},
      {"start and end inclusive", "", "", "200", "400", "", "", {"u1", "u3"}},
      {"one id", "u3", "", "", "", "", "", {"u3"}},
      {"one type", "", "", "", "", "", "1", {"u2"}},
      {"a type that is no recording", "", "", "", "", "", "2", {}},
  };
  for (const Case& c : cases) {
    auto r = RecordDao().GetRtcStreamExporterListBytype("1", c.id, c.pattern, c.start, c.end, c.room, c.type, 10, 1);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(Ids(r->list, false), c.want) << c.name;
    EXPECT_EQ(r->total, static_cast<int64_t>(c.want.size())) << c.name;
  }
  // Here the size comes before the page, the other way round from GetRecordByPage. Size 1 and page
  // 2 give the second newest of the four, u1.
  auto page = RecordDao().GetRtcStreamExporterListBytype("1", "", "", "", "", "", "", 1, 2);
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page->total, 4);
  EXPECT_EQ(Ids(page->list, false), (std::vector<std::string>{"u1"}));

  // The other site: its room's recording made on a root box, and the one
  // made before site 1's room took the id.
  auto other = RecordDao().GetRtcStreamExporterListBytype("2", "", "", "", "", "", "", 10, 1);
  ASSERT_TRUE(other.ok()) << other.error();
  EXPECT_EQ(Ids(other->list, false), (std::vector<std::string>{"u5", "u7"}));
}

TEST_F(RecordDaoTest, Lookups) {
  // The rows differ in type, status and create time so that each lookup has near misses. Status 0
  // and 1 count as active and 2 as finished; "elsewhere" matches "audio" in type and status but
  // lies in another room.
  Insert({
      {"audio", "r", 0, 2, 10, 0, 1, "n"},
      {"mix-run", "r", 0, 1, 20, 0},
      {"mix-new", "r", 6, 0, 30, 0},
      {"live-old", "r", 2, 1, 40, 0},
      {"live-new", "r", 2, 0, 50, 0},
      {"live-done", "r", 2, 2, 60, 0},
      {"desk-new", "r", 11, 0, 70, 0, 1, "n"},
      {"desk-run", "r", 9, 1, 80, 0},
      {"desk-done", "r", 11, 2, 90, 0, 1, "n"},
      {"elsewhere", "s", 0, 2, 100, 0},
  });
  RecordDao dao;
  // When ordered is false the ids are sorted before comparing, so want must then be listed
  // alphabetically; when it is true, want is the order of the answer.
  struct Case {
    const char* name;
    std::function<Result<std::vector<Exporter>>()> run;
    std::vector<std::string> want;
    bool ordered;
  };
  // The lookup by name is not limited to desktop types: it also returns "audio", of type 0. It
  // leaves out "desk-new", which has the name but status 0.
  const std::vector<Case> cases = {
      {"audio records", [&] { return dao.GetAudioRecordInfo("r"); }, {"audio"}, false},
      {"by id", [&] { return dao.GetRecordInfoById("mix-new"); }, {"mix-new"}, false},
      {"room, type and status",
       [&] { return dao.GetLiveServerManagerWithRoomIdAndExporterType("r", 2, 1); },
       {"live-old"},
       true},
      {"active of a type", [&] { return dao.GetLiveServerWithRoomIdAndType("r", 2); }, {"live-new", "live-old"}, false},
      {"active of a type, newest first",
       [&] { return dao.GetLiveServerWithRoomIdAndTypeOrderCreateDate("r", 2); },
       {"live-new", "live-old"},
       true},
      {"mixed recordings of a status", [&] { return dao.GetStreamExporterRecords("r", 2); }, {"audio"}, true},
      {"active mixed recordings", [&] { return dao.GetMixRecordWithRoomId("r"); }, {"mix-new", "mix-run"}, false},
      {"new desktop recordings", [&] { return dao.GetStreamExporterDesktopRecords("r"); }, {"desk-new"}, false},
      {"active desktop recordings",
       [&] { return dao.GetDesktopRecordWithRoomId("r"); },
       {"desk-new", "desk-run"},
       false},
      {"finished by name, newest first",
       [&] { return dao.GetDesktopRecordWithName("r", "n"); },
       {"desk-done", "audio"},
       true},
  };
  for (const Case& c : cases) {
    auto r = c.run();
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    EXPECT_EQ(Ids(r.value(), !c.ordered), c.want) << c.name;
  }
  EXPECT_EQ(dao.GetStreamExporterRecordsByStatus("live-old", 1)->ID, "live-old");
  // The row exists with status 1. Asking for another status is no error but gives an exporter with
  // an empty ID, which callers have to check.
  EXPECT_EQ(dao.GetStreamExporterRecordsByStatus("live-old", 2)->ID, "");
}

TEST_F(RecordDaoTest, OptionsSearchFindsTheNameLiterally) {
  Insert({
      {"x", "r", 0, 2, 1, 2, 1, "", "", R"({"files":["/rec/a_b.mp4"]})"},
      {"y", "r", 0, 2, 1, 2, 1, "", "", R"({"files":["/rec/aXb.mp4"]})"},
      {"z", "r", 0, 2, 1, 2, 1, "", "", R"({"files":["/rec/100%.mp4","/rec/it's!.mp4"]})"},
  });
  struct Case {
    const char* text;
    std::vector<std::string> want;
  };
  // The text is searched for as it stands, though the query uses LIKE. Were the wildcards not
  // escaped, "a_b.mp4" would find y as well, "a%b" would find x and y, and "_" would find all
  // three. The escape character "!" needs escaping too, or the last case could not find z.
  const std::vector<Case> cases = {
      {"a_b.mp4", {"x"}}, {"aXb.mp4", {"y"}},        {"a%b", {}},  {"100%.mp4", {"z"}},
      {"it's!", {"z"}},   {".mp4", {"x", "y", "z"}}, {"_", {"x"}}, {"!", {"z"}},
  };
  for (const Case& c : cases) {
    auto r = RecordDao().GetStreamExporterWithOptions(c.text);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(Ids(r.value()), c.want) << c.text;
  }
}

TEST_F(RecordDaoTest, Writes) {
  RecordDao dao;
  // The id "a,b" sits beside "a" and "b" to show that ids are matched whole: deleting it must not
  // be read as a list of the two others.
  Insert({{"a", "r", 0, 1, 10, 0}, {"b", "r", 0, 1, 10, 0}, {"a,b", "r", 0, 1, 10, 0}, {"c", "s", 0, 1, 10, 0}});
  EXPECT_FALSE(dao.CreateStreamExporter(Get("a")).ok()) << "an id is unique";

  ASSERT_TRUE(dao.DeleteRecordById({"a,b"}).ok());
  EXPECT_EQ(Get("a,b").ID, "");
  EXPECT_EQ(Get("a").ID, "a");
  // An id with no row doesn't fail the call, nor keep the other ids from being deleted.
  ASSERT_TRUE(dao.DeleteRecordById({"a", "b", "missing"}).ok());
  EXPECT_EQ(Get("a").ID, "");
  EXPECT_EQ(Get("b").ID, "");
  // An empty list succeeds and deletes nothing; it must never turn into a delete without a
  // condition.
  ASSERT_TRUE(dao.DeleteRecordById({}).ok());
  EXPECT_EQ(Get("c").ID, "c");

  ASSERT_TRUE(dao.UpdateRecordStatusByPlayId("c").ok());
  EXPECT_EQ(Get("c").Status, 3);
  ASSERT_TRUE(dao.UpdateRtcStreamExporter("c", 2).ok());
  EXPECT_EQ(Get("c").Status, 2);
  // Updating an id that has no row succeeds, so success does not prove that a row was changed.
  EXPECT_TRUE(dao.UpdateRtcStreamExporter("missing", 2).ok());

  ASSERT_TRUE(dao.UpdateStreamExporterInfo("c", "1", "mix", "", "1700000000").ok());
  Exporter c = Get("c");
  EXPECT_EQ(c.Status, 1);
  EXPECT_EQ(c.AudioType, "mix");
  EXPECT_EQ(c.StopDate, 1700000000);
  // Empty arguments are written, not skipped: status 1 and the stop time both become 0. A caller
  // that means to keep a value has to pass it again.
  ASSERT_TRUE(dao.UpdateStreamExporterInfo("c", "", "", "", "").ok());
  c = Get("c");
  EXPECT_EQ(c.Status, 0);
  EXPECT_EQ(c.StopDate, 0);
  EXPECT_FALSE(dao.UpdateStreamExporterInfo("c", "running", "", "", "").ok()) << "the database judges the value";

  ASSERT_TRUE(dao.UpdateStreamExporterOptions("c", "1", R"({"files":[]})").ok());
  c = Get("c");
  EXPECT_EQ(c.IsConvered, 1);
  EXPECT_EQ(c.Options, R"({"files":[]})");

  // Takes a room id, not a recording id: "c" goes because it lies in room "s".
  ASSERT_TRUE(dao.DeleteRecord("s").ok());
  EXPECT_EQ(Get("c").ID, "");
}

TEST(RecordDaoFailures, LoggedAsEachMethodSays) {
  RecordingHandle h(platform::orm::Dialect::Mysql());
  // GetRecordList counts before it fetches, so its failure carries the count's message. Calling
  // status() brings results of different types to one type for the table; the two writes return it
  // already. The texts, with their uneven spacing before the colon, are part of what is checked.
  testing::ExpectFailures(
      h,
      {
          {"count", [] { return RecordDao().GetRecordList(Filter("", 0, 0, 0)).status(); }, "error RecordCount:gone"},
          {"page by user", [] { return RecordDao().GetRecordByPage("u", "", 1, 1).status(); },
           "error GetRecordByPage :gone"},
          {"options search", [] { return RecordDao().GetStreamExporterWithOptions("a").status(); }, nullptr},
          {"options write", [] { return RecordDao().UpdateStreamExporterOptions("a", "1", ""); }, nullptr},
          {"info write", [] { return RecordDao().UpdateStreamExporterInfo("a", "1", "", "", ""); },
           "error Update record fail:gone"},
      });
}

// A site's recordings on Oracle: by the noted owners, and for rows without
// a note by the room's creation time in UTC seconds.
const std::string kMadeAt =
    "COALESCE(ROUND((CAST(SYS_EXTRACT_UTC(FROM_TZ(tenure.create_time, SESSIONTIMEZONE)) AS DATE) - "
    "DATE '1970-01-01') * 86400), 0)";
// Refers to the alias u, so it fits only inside a query that names rtc_stream_exporter u.
const std::string kUnnoted =
    "NOT EXISTS (SELECT 1 FROM rtc_room_row_owner o WHERE o.row_table = 'rtc_stream_exporter' AND o.row_key = u.id)";
// Three sources of a site's rows: those noted as its own; unnoted ones whose room belongs to the
// site and was made no later than the recording; and unnoted ones with the site in their own row
// and no such room. For an unnoted row created at 100 whose room was made at 500, the second
// source refuses it and the third goes by the row. A room without a creation time counts as made
// at 0. This string is built from the two above, so it has to stay below them.
const std::string kOracleSiteRows =
    "rtc_stream_exporter.id IN (SELECT owned.row_key FROM (SELECT o.row_key AS row_key FROM rtc_room_row_owner o "
    "WHERE o.row_table = 'rtc_stream_exporter' AND o.site_id IN (:1) UNION ALL SELECT u.id FROM rtc_room tenure JOIN "
    "rtc_stream_exporter u ON u.room_id = tenure.room_id WHERE tenure.site_id IN (:2) AND " +
    kMadeAt + " <= u.create_date AND " + kUnnoted +
    " UNION ALL SELECT u.id FROM rtc_stream_exporter u WHERE u.site_id IN (:3) AND " + kUnnoted +
    " AND NOT EXISTS (SELECT 1 FROM rtc_room tenure WHERE tenure.room_id = u.room_id AND " + kMadeAt +
    " <= u.create_date)) owned)";

// Compares statement text and bound values only, which is why the results of the calls are
// dropped.
TEST(RecordDaoOracle, PagesAndTheLiteralSearch) {
  RecordingHandle h(platform::orm::Dialect::Oracle());
  boost::json::object p = Filter("r", 0, 0, 3);
  p["currPage"] = 3;
  p["pageSize"] = 5;
  (void)RecordDao().GetRecordList(p);
  (void)RecordDao().GetStreamExporterWithOptions("a_b");
  (void)RecordDao().GetRtcStreamExporterListBytype("3", "", "", "", "", "", "", 5, 2);
  // Three calls make five statements, as each paged list counts first with the same conditions.
  // The offsets are (3 - 1) * 5 = 10 and (2 - 1) * 5 = 5.
  EXPECT_EQ(h.Sql(), (std::vector<std::string>{
                         "SELECT count(*) FROM rtc_stream_exporter WHERE (exporter_type in (0, 1, 3, 6)) AND "
                         "(room_id = :1) AND (site_id = :2)",
                         "SELECT * FROM rtc_stream_exporter WHERE (exporter_type in (0, 1, 3, 6)) AND (room_id = :1) "
                         "AND (site_id = :2) ORDER BY create_date DESC, id OFFSET 10 ROWS FETCH NEXT 5 ROWS ONLY",
                         "SELECT * FROM rtc_stream_exporter WHERE options like :1 ESCAPE '!'",
                         "SELECT count(*) FROM rtc_stream_exporter WHERE (exporter_type in (0, 1, 3, 6)) AND "
                         "(" +
                             kOracleSiteRows + ")",
                         "SELECT * FROM rtc_stream_exporter WHERE (exporter_type in (0, 1, 3, 6)) AND "
                         "(" +
                             kOracleSiteRows +
                             ") "
                             "ORDER BY create_date DESC OFFSET 5 ROWS FETCH NEXT 5 ROWS ONLY",
                     }));
  // Index 2 is the options search, after the count and the page of the first call. The underscore
  // is escaped and the text is wrapped in wildcards, then bound as a value rather than put into
  // the statement.
  EXPECT_EQ(h.Statements()[2].args, (std::vector<platform::orm::Datum>{std::string("%a!_b%")}));
  // The site is bound once for each of the three sources, and as the string it was passed as, not
  // as a number.
  EXPECT_EQ(h.Statements().back().args,
            (std::vector<platform::orm::Datum>{std::string("3"), std::string("3"), std::string("3")}));
}

}  // namespace
}  // namespace kelmoadmin::dao
