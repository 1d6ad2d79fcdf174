// The SDK's recording listings over HTTP: which rows each one shows, its
// links (request base or box base), its file types and sizes (a file inside
// the recording root, one outside it, a link leading out), its answer shape,
// the deletion of a room's rows, and the caller's site throughout.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "config/config.h"
#include "support/log_capture.h"
#include "support/sdk_exporter_suite.h"

namespace kelmoadmin {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using testsupport::Params;
using testsupport::Reply;

const std::string kBase = "https://test.local:9050";
// A raw header line, which is why it ends in a line break of its own. Requests that pass it get
// links that start with https.
constexpr const char* kHttps = "Originscheme: https\r\n";

// The path is joined as it stands, without escaping, because the answers are expected to carry it
// that way.
std::string Download(const std::string& base, const std::string& path) { return base + "/attachment?file=" + path; }
// A player link wraps the whole download link: for "/rec/a.mp4" it is the base,
// "/videoPlayer?url=", the base again and "/attachment?file=/rec/a.mp4".
std::string Play(const std::string& base, const std::string& path) {
  return base + "/videoPlayer?url=" + Download(base, path);
}

// Fixture for the listings. Tests seed job rows, and where a size is read from disk also real
// files, then compare the answer's items by id or by position. Two directories stand next to each
// other, one inside the recording roots and one outside.
class Listings : public testsupport::SdkExporterSuite {
 protected:
  void SetUp() override {
    SdkExporterSuite::SetUp();
    records_ = TempDir() / "records";
    outside_ = TempDir() / "outside";
    // Both directories start out empty, so a file or link left by another test cannot give a size
    // or get in the way of create_symlink, which throws if the name is taken.
    for (const fs::path& d : {records_, outside_}) {
      std::error_code ec;
      fs::remove_all(d, ec);
      fs::create_directories(d);
    }
    // A file's type is the piece after the first dot of its whole path. A dot in the temporary
    // directory would become part of the type and break the tests that use real files.
    ASSERT_EQ(TempDir().string().find('.'), std::string::npos) << "the file types below read the path's dots";
  }
  static std::string File(const fs::path& p, std::size_t bytes) {
    fs::create_directories(p.parent_path());
    // The stream is a temporary and closes at the end of this statement, so the bytes are on disk
    // before the path is returned.
    std::ofstream(p) << std::string(bytes, 'x');
    return p.string();
  }
  // Keeps the order of the answer, so it suits listings that promise one. A value that is no list
  // gives an empty result, which then fails the comparison instead of throwing.
  static std::vector<std::string> Ids(const json::value& list, const char* key) {
    std::vector<std::string> out;
    if (!list.is_array()) return out;
    for (const auto& item : list.as_array()) out.emplace_back(item.at(key).as_string());
    return out;
  }
  // For the listings in the database's order.
  static std::vector<std::string> SortedIds(const json::value& list, const char* key) {
    std::vector<std::string> out = Ids(list, key);
    std::sort(out.begin(), out.end());
    return out;
  }
  // An id that is not found gives a JSON null, so comparing it with the expected item fails.
  static json::value ById(const json::value& list, const std::string& id) {
    if (list.is_array())
      for (const auto& item : list.as_array())
        if (item.at("record_id") == id.c_str()) return item;
    return nullptr;
  }
  fs::path records_, outside_;
};

TEST_F(Listings, GetRecordShowsTheCallersRecordingsWithFiles) {
  // After id, room, type, status and start come the file path, the options text, the name, the box
  // and the site. The number 3 in the file list has to be skipped.
  Job("a", "r1", 0, 2, 100, "/rec/a.mp4",
      R"({"files":["/rec/a.tms.mp4",3,"/rec/b.mp4"],"file_infos":[{"file_name":"a.tms.mp4","file_size":2500}]})");
  // A running job is listed too, as long as it has a file path.
  Job("b", "r1", 3, 1, 200, "/rec/b.flv", "");
  Job("c", "r2", 6, 2, 300, "/rec/c.mp4", "{}");  // decodes without a file list: left out
  // This row and the next have good options, so the path "nil" and the empty path are what keeps
  // them out.
  Job("nil", "r1", 1, 2, 400, "nil", R"({"files":[]})");
  Job("nofile", "r1", 1, 2, 450, "", R"({"files":[]})");
  // Path and options are fine here, so the type 2 alone is the reason why the row is missing.
  Job("live", "r1", 2, 2, 500, "/rec/live.flv", R"({"files":[]})");
  Job("foreign", "theirs", 0, 2, 600, "/rec/f.mp4", R"({"files":[]})");
  // The room belongs to site 3 although the row names site 2, and site 3 sees it: the room
  // decides. Its options are a list and not an object, so they count as undecodable and, unlike
  // "{}", do not hide the row.
  Job("boxsite", "r2", 1, 2, 700, "/rec/g", "[1]", "rec", "box2", 2);  // made on a box of site 2

  Reply r = Sdk("/room/get_record", {}, token3_, kHttps);
  ASSERT_EQ(r.Ret(), 0) << r.body;
  const json::value& files = r.At("record_files");
  EXPECT_EQ(SortedIds(files, "record_id"), (std::vector<std::string>{"a", "b", "boxsite"}));
  // The recording's own file_size is expected empty. The first transcoded file finds its entry and
  // 2500 becomes "2.5M"; the second has none and so has no file_size member.
  EXPECT_EQ(ById(files, "a"), json::parse(R"({"down_url":")" + Download(kBase, "/rec/a.mp4") + R"(",
      "room_id":"r1","name":"rec","record_type":"server","record_id":"a","start_time":100,"end_time":160,
      "file_type":"mp4","file_size":"",
      "transcode_files":[{"down_url":")" + Download(kBase, "/rec/a.tms.mp4") +
                                          R"(","play_url":")" + Play(kBase, "/rec/a.tms.mp4") +
                                          R"(","file_size":"2.5M"},
                         {"down_url":")" + Download(kBase, "/rec/b.mp4") +
                                          R"(","play_url":")" + Play(kBase, "/rec/b.mp4") + R"("}]})"));
  EXPECT_EQ(ById(files, "b").at("file_type"), "flv");
  EXPECT_EQ(ById(files, "b").at("transcode_files"), json::array{}) << "options that do not decode: no transcoded files";
  // The path has no dot, so the whole path is given as the type.
  EXPECT_EQ(ById(files, "boxsite").at("file_type"), "/rec/g");

  // Both ends of the range are inclusive: from 100 to 260 keeps "a" and "b", and "b" ends exactly
  // at 260. A start of "soon" reads as 0 and still lets the end of 160 apply, which leaves "a",
  // whereas an end without a start is ignored.
  const struct {
    const char* name;
    std::string token;
    Params params;
    std::vector<std::string> ids;
  } cases[] = {
      {"room", token3_, {{"room_id", "r2"}}, {"boxsite"}},
      {"from", token3_, {{"record_start_time", "200"}}, {"b", "boxsite"}},
      {"range", token3_, {{"record_start_time", "100"}, {"record_end_time", "260"}}, {"a", "b"}},
      {"an end alone filters nothing", token3_, {{"record_end_time", "1"}}, {"a", "b", "boxsite"}},
      {"no number", token3_, {{"record_start_time", "soon"}, {"record_end_time", "160"}}, {"a"}},
      {"second site", token2_, {}, {"foreign"}},
      {"second site, first site's room", token2_, {{"room_id", "r1"}}, {}},
      {"root", root_, {}, {"a", "b", "boxsite", "foreign"}},
  };
  for (const auto& c : cases) {
    // The first request was a GET; the cases go by POST, so both ways of passing the parameters
    // are covered.
    Reply got = SdkPost("/room/get_record", c.params, c.token);
    ASSERT_EQ(got.Ret(), 0) << c.name << ": " << got.body;
    EXPECT_EQ(SortedIds(got.At("record_files"), "record_id"), c.ids) << c.name;
  }
  EXPECT_EQ(Sdk("/room/get_record", {{"room_id", "none"}}, token3_).body,
            R"({"msg":"success","record_files":[],"ret":0})");
}

TEST_F(Listings, GetRecordListPagesWithBoxLinks) {
  // Adds one setting row for a box. The links of this listing are built from these rows and not
  // from the request.
  auto config = [&](const std::string& box, const std::string& key, const std::string& value) {
    model::RtcClusterBoxConfig row;
    row.BoxCode = box;
    row.Key = key;
    row.Value = value;
    Insert(row);
  };
  config("box1", "/box/base/domain_name", "box1.example");
  config("box1", "/box/base/http_port", "8080");
  config("box1", "/box/base/https_port", "8443");
  // Box2 has no port rows, so its links are expected with nothing after the colon.
  config("box2", "/box/base/domain_name", "box2.example");
  const std::string box1 = "http://box1.example:8080";
  Job("a", "r1", 0, 2, 100, "/rec/a.mp4", R"({"files":["/rec/a1.mp4",1,"/rec/a2.mp4"]})");
  // A path of "nil" keeps a row out of get_record but not out of this listing.
  Job("b", "r1", 3, 2, 300, "nil", R"({"files":[2]})");
  Job("c", "r1", 6, 2, 300, "/rec/c.mp4", "{}");
  Job("d", "r2", 1, 2, 200, "/rec/d.mp4", "", "rec", "box2");
  Job("foreign", "theirs", 0, 2, 400, "/rec/f.mp4", "", "rec", "box1");
  Job("live", "r1", 5, 2, 500, "/rec/l.flv", "");

  // The request says https, yet the links expected below use http and the http_port of the box.
  Reply r = Sdk("/room/get_record_list", {}, token3_, kHttps);
  ASSERT_EQ(r.Ret(), 0) << r.body;
  EXPECT_EQ(r.At("total_count"), 4);
  const json::value& files = r.At("record_files");
  // "b" and "c" both start at 300 and are ordered by id, then come "d" at 200 and "a" at 100.
  // Unlike get_record the order is fixed, so the ids are not sorted first.
  EXPECT_EQ(Ids(files, "record_id"), (std::vector<std::string>{"b", "c", "d", "a"})) << "newest first, then by id";
  EXPECT_EQ(files.at(0).at("file_type"), "nil");
  EXPECT_EQ(files.at(0).at("down_url"), json::value(Download(box1, "nil")));
  // The file list is there but holds only a number, which gives null for both links. Without a
  // file list the object is empty.
  EXPECT_EQ(files.at(0).at("transcode_files"), json::parse(R"({"down_url":null,"play_url":null})"));
  EXPECT_EQ(files.at(1).at("transcode_files"), json::object{}) << "a document without a file list";
  EXPECT_EQ(files.at(2).at("down_url"), json::value(Download("http://box2.example:", "/rec/d.mp4")))
      << "its own box's rows";
  EXPECT_EQ(files.at(2).at("transcode_files"), json::object{});
  // transcode_files is one object with two parallel lists here, not a list of objects as in
  // get_record. The number 1 is left out of both.
  EXPECT_EQ(files.at(3), json::parse(R"({"down_url":")" + Download(box1, "/rec/a.mp4") + R"(",
      "room_id":"r1","name":"rec","record_type":"server","record_id":"a","start_time":100,"end_time":160,
      "file_type":"mp4","file_size":"",
      "transcode_files":{"down_url":[")" +
                                     Download(box1, "/rec/a1.mp4") + R"(",")" + Download(box1, "/rec/a2.mp4") + R"("],
                         "play_url":[")" +
                                     Play(box1, "/rec/a1.mp4") + R"(",")" + Play(box1, "/rec/a2.mp4") + R"("]}})"));

  // The range excludes its ends: a start of 100 drops "a", and an end of 360 drops "b" and "c",
  // which end at 360, while 361 keeps them. The total counts the rows after the filters but before
  // paging. The huge page number would overflow a plain page times size and has to give an empty
  // page.
  const struct {
    const char* name;
    Params params;
    std::vector<std::string> ids;
    std::int64_t total;
  } pages[] = {
      {"second page", {{"pagesize", "2"}, {"currpage", "2"}}, {"d", "a"}, 4},
      {"page 0 is the first", {{"pagesize", "3"}, {"currpage", "0"}}, {"b", "c", "d"}, 4},
      {"no number", {{"pagesize", "x"}, {"currpage", "y"}}, {"b", "c", "d", "a"}, 4},
      {"strict range", {{"record_start_time", "100"}, {"record_end_time", "361"}}, {"b", "c", "d"}, 3},
      {"strict ends", {{"record_start_time", "100"}, {"record_end_time", "360"}}, {"d"}, 1},
      {"beyond every row", {{"pagesize", "10"}, {"currpage", "9223372036854775807"}}, {}, 4},
      {"one room", {{"room_id", "r2"}}, {"d"}, 1},
  };
  for (const auto& p : pages) {
    Reply got = Sdk("/room/get_record_list", p.params, token3_);
    ASSERT_EQ(got.Ret(), 0) << p.name << ": " << got.body;
    EXPECT_EQ(Ids(got.At("record_files"), "record_id"), p.ids) << p.name;
    EXPECT_EQ(got.At("total_count"), p.total) << p.name;
  }
  Reply theirs = Sdk("/room/get_record_list", {}, token2_);
  EXPECT_EQ(Ids(theirs.At("record_files"), "record_id"), std::vector<std::string>{"foreign"});
  EXPECT_EQ(theirs.At("total_count"), 1);
}

TEST_F(Listings, AudioRecordingsListTheirMp3Files) {
  // Only x.mp3 makes it into the list: the match respects case, so "y.MP3" is out, and "z.mp3.bak"
  // does not end in mp3.
  Job("a", "r1", 0, 2, 100, "",
      R"({"files":["/rec/x.mp3","/rec/y.MP3","/rec/z.mp3.bak","/rec/w.mp4",1],)"
      R"("file_infos":[{"file_name":"x.mp3","file_size":1500}]})");
  Job("b", "r1", 0, 2, 200, "", R"({"files":["/rec/v.mp3"]})");
  Job("bad", "r1", 0, 2, 300, "", "not json");
  Job("running", "r1", 0, 1, 400, "", R"({"files":["/rec/r.mp3"]})");
  Job("mixed", "r1", 6, 2, 500, "", R"({"files":["/rec/m.mp3"]})");
  Job("orphan", "gone", 0, 2, 600, "", R"({"files":["/rec/o.mp3"]})");

  testsupport::LogCapture log;
  Reply r = Sdk("/room/record/get", {{"room_id", "r1"}}, token3_, kHttps);
  ASSERT_EQ(r.Ret(), 0) << r.body;
  // This listing runs from the oldest to the newest. 1500 becomes "1.5M" from the file_infos
  // entry, and "b", which has none, gets "0M".
  EXPECT_EQ(r.Data(), json::parse(R"([
      {"room_id":"r1","name":"rec","record_type":"server","record_id":"a","start_time":100,"end_time":160,
       "file_type":"mp3","file_size":"1.5M","down_url":")" +
                                  Download(kBase, "/rec/x.mp3") + R"(",
       "download_url":")" + Download(kBase, "/rec/x.mp3") +
                                  R"("},
      {"room_id":"r1","name":"rec","record_type":"server","record_id":"b","start_time":200,"end_time":260,
       "file_type":"mp3","file_size":"0M","down_url":")" +
                                  Download(kBase, "/rec/v.mp3") + R"(",
       "download_url":")" + Download(kBase, "/rec/v.mp3") +
                                  R"("}])"));
  // Options that do not decode cost one log line and their own row; the other recordings are still
  // listed.
  EXPECT_EQ(log.LinesWith("error Unmarshal options").size(), 1u);

  EXPECT_EQ(Sdk("/room/record/get", {{"room_id", "r2"}}, token3_).body, R"({"data":[],"msg":"success","ret":0})");
  EXPECT_EQ(Sdk("/room/record/get", {{"room_id", "gone"}}, token3_).body, R"({"data":[],"msg":"success","ret":0})")
      << "rows without their room are nobody's to see but the root's";
  EXPECT_EQ(Ids(Sdk("/room/record/get", {{"room_id", "gone"}}, root_).Data(), "record_id"),
            std::vector<std::string>{"orphan"});
  EXPECT_EQ(Sdk("/room/record/get", {{"room_id", "r1"}}, token2_).body, R"({"msg":"no such room_id","ret":40004})");
  EXPECT_EQ(Sdk("/room/record/get", {}, token3_).body, R"({"msg":"request params required","ret":40002})");
}

TEST_F(Listings, MixRecordingsWithDiskSizesInsideTheRootOnly) {
  // Sizes read from disk are cut to whole thousands: 12345 bytes give "12M", while sizes from
  // file_infos keep their fraction.
  const std::string inside = File(records_ / "r1" / "a.mp4", 12345);
  const std::string away = File(outside_ / "b.mp4", 5000);
  // The link's own path lies inside the root, so comparing paths as text would let it through. It
  // has to be resolved before the root is checked.
  fs::create_symlink(away, records_ / "link.mp4");
  const std::string link = (records_ / "link.mp4").string();
  Job("m1", "r1", 0, 2, 100, inside);
  Job("m2", "r1", 6, 2, 200, away);
  Job("m3", "r1", 0, 2, 300, link);
  Job("t1", "r1", 0, 2, 400, "/rec/t.tms.mp4",
      R"({"files":["/rec/t1.mp4",2,"/rec/t2.mp4"],"file_infos":[{"file_name":"t1.mp4","file_size":1000}]})");
  Job("t2", "r1", 6, 2, 500, "/rec/u.tms.flv", R"({"files":[3]})");
  Job("t3", "r1", 0, 2, 600, "/rec/v.tms", R"({"files":"x"})");
  Job("nil", "r1", 0, 2, 700, "nil");
  Job("running", "r1", 0, 1, 800, inside);
  Job("desk", "r1", 9, 2, 900, inside);

  Reply r = Sdk("/room/mix_record/get", {{"room_id", "r1"}}, token3_, kHttps);
  ASSERT_EQ(r.Ret(), 0) << r.body;
  const json::value& data = r.Data();
  // Newest first. The path "nil", the running job and the type 9 job are missing, so "m1" is at
  // index 5 and "t3" at index 0 in the checks below.
  EXPECT_EQ(Ids(data, "record_id"), (std::vector<std::string>{"t3", "t2", "t1", "m3", "m2", "m1"}));
  EXPECT_EQ(data.at(5), json::parse(R"({"file_type":"mp4","file_size":"12M","record_id":"m1","start_time":100,
      "end_time":160,"room_id":"r1","name":"rec","download_url":")" +
                                    Download(kBase, inside) + R"(",
      "play_url":")" + Play(kBase, inside) +
                                    R"("})"));
  EXPECT_EQ(data.at(4).at("file_size"), "0M") << "outside the recording root";
  EXPECT_EQ(data.at(3).at("file_size"), "0M") << "a link inside the root that leads out of it";
  // The first dot makes the type "tms". Such a row has no player link of its own and lists its
  // transcoded files instead, with 1000 giving "1M" and a file without an entry giving "0M".
  EXPECT_EQ(data.at(2), json::parse(R"({"file_type":"tms","file_size":"0M","record_id":"t1","start_time":400,
      "end_time":460,"room_id":"r1","name":"rec","download_url":")" +
                                    Download(kBase, "/rec/t.tms.mp4") + R"(",
      "play_url":"","transcode_files":[
        {"download_url":")" + Download(kBase, "/rec/t1.mp4") +
                                    R"(","play_url":")" + Play(kBase, "/rec/t1.mp4") +
                                    R"(","file_size":"1M"},
        {"download_url":")" + Download(kBase, "/rec/t2.mp4") +
                                    R"(","play_url":")" + Play(kBase, "/rec/t2.mp4") + R"(","file_size":"0M"}]})"));
  EXPECT_TRUE(data.at(1).at("transcode_files").is_null()) << "a file list without a text";
  EXPECT_EQ(data.at(1).at("play_url"), "");
  EXPECT_FALSE(data.at(0).as_object().contains("transcode_files")) << "files that are no list";
  EXPECT_EQ(data.at(0).at("play_url"), "");

  // Without the recording roots no file is looked at.
  Reply without;
  {
    // The override lives for this block only, so the requests after it see the usual recording
    // roots again.
    testsupport::ConfigOverride conf;
    conf->RecordRoots.clear();
    without = Sdk("/room/mix_record/get", {{"room_id", "r1"}}, token3_);
  }
  // The same row "m1" showed "12M" above, so the roots alone make the difference.
  EXPECT_EQ(without.Data().at(5).at("file_size"), "0M");

  // In this listing one transcoded row with broken options fails the whole request, where the
  // audio listing skips such a row.
  Job("broken", "r2", 0, 2, 100, "/rec/x.tms.mp4", "not json");
  EXPECT_EQ(Sdk("/room/mix_record/get", {{"room_id", "r2"}}, token3_).body,
            R"({"msg":"Internal server error","ret":41005})");
  SeedRoom(3, "r4");
  Job("plain", "r4", 0, 2, 100, "/rec/x.mp4", "not json");
  EXPECT_EQ(Ids(Sdk("/room/mix_record/get", {{"room_id", "r4"}}, token3_).Data(), "record_id"),
            std::vector<std::string>{"plain"})
      << "only transcoded rows read their options";

  // With no recordings the answer has no data member at all, while the audio listing sends an
  // empty list and the desktop listing a null.
  EXPECT_EQ(Sdk("/room/mix_record/get", {{"room_id", "empty"}}, token3_).body, R"({"msg":"success","ret":0})");
  EXPECT_EQ(Sdk("/room/mix_record/get", {{"room_id", "r1"}}, token2_).body, R"({"msg":"no such room_id","ret":40004})");
  EXPECT_EQ(Sdk("/room/mix_record/get", {}, token3_).body, R"({"msg":"request params required","ret":40002})");
}

TEST_F(Listings, DesktopRecordingsByName) {
  const std::string inside = File(records_ / "d" / "a.mp4", 2999);
  // One row gives an item for each text in its file list, so "d1" gives two and the number 4 gives
  // none.
  Job("d1", "r1", 9, 2, 100, "", R"({"files":[")" + inside + R"(",4,"/rec/x.tms.mp4"]})", "desk");
  Job("d2", "r1", 11, 2, 200, "",
      R"({"files":["/rec/y.mp4","/rec/z.mp4"],"file_infos":[{"file_name":"y.mp4","file_size":3000}]})", "desk");
  // Empty options add no items and no error, unlike the broken "{" further down, which answers
  // 41005.
  Job("d3", "r1", 9, 2, 300, "", "", "desk");
  Job("other", "r1", 9, 2, 400, "", R"({"files":["/rec/o.mp4"]})", "other");
  Job("running", "r1", 9, 1, 500, "", R"({"files":["/rec/r.mp4"]})", "desk");

  Reply r = Sdk("/room/desktop_record/get", {{"room_id", "r1"}, {"name", "desk"}}, token3_, kHttps);
  ASSERT_EQ(r.Ret(), 0) << r.body;
  const std::string y = Download(kBase, "/rec/y.mp4");
  // Searches the raw text because parsed objects compare equal in whatever order their keys come.
  EXPECT_NE(
      r.body.find(R"({"room_id":"r1","start_time":200,"end_time":260,"download_url":")" + y + R"(","play_url":")" +
                  Play(kBase, "/rec/y.mp4") + R"(","name":"desk","file_type":"mp4","file_size":"3M"})"),
      std::string::npos)
      << "keys in the record's order: " << r.body;
  const json::array& data = r.Data().as_array();
  // Four items, two from "d2" and then two from "d1", since the newer row comes first. The
  // assertion also guards the indexes below.
  ASSERT_EQ(data.size(), 4u);
  EXPECT_EQ(data[1].at("file_size"), "") << "file_infos without this file";
  // 2999 bytes are cut to "2M", not rounded to 3.
  EXPECT_EQ(data[2].at("file_size"), "2M") << "no file_infos: the size on disk";
  EXPECT_EQ(data[2].at("start_time"), 100);
  EXPECT_EQ(data[3].at("file_type"), "tms");
  EXPECT_EQ(data[3].at("file_size"), "0M");

  EXPECT_EQ(Sdk("/room/desktop_record/get", {{"room_id", "r1"}, {"name", "none"}}, token3_).body,
            R"({"data":null,"msg":"success","ret":0})");
  Job("broken", "r2", 9, 2, 100, "", "{", "desk");
  EXPECT_EQ(Sdk("/room/desktop_record/get", {{"room_id", "r2"}, {"name", "desk"}}, token3_).Ret(), 41005);
  EXPECT_EQ(Sdk("/room/desktop_record/get", {{"room_id", "r1"}}, token3_).Ret(), 31001);
  EXPECT_EQ(Sdk("/room/desktop_record/get", {{"room_id", "r1"}, {"name", "desk"}}, token2_).Ret(), 40004);
}

TEST_F(Listings, DeleteRecordRemovesTheRoomsRowsOnly) {
  const std::string inside = File(records_ / "a.mp4", 10);
  Job("mix", "r1", 0, 2, 100, inside);
  // A running live job and a desktop job still being created go as well, so neither type nor
  // status shields a row from the deletion.
  Job("live", "r1", 5, 1);
  Job("desk", "r1", 9, 0);
  Job("keep", "r2", 0, 2);
  Job("foreign", "theirs", 0, 2);
  Job("orphan", "gone", 0, 2);

  EXPECT_EQ(Sdk("/room/del_record", {{"room_id", "r1"}}, token2_).body, R"({"msg":"no such room_id","ret":40004})");
  // Counted after the refused request, to show that the other site's caller removed nothing.
  EXPECT_EQ(Count("rtc_stream_exporter"), 6);
  EXPECT_EQ(SdkPost("/room/del_record", {{"room_id", "r1"}}, token3_).body, R"({"msg":"success","ret":0})");
  EXPECT_EQ(Count("rtc_stream_exporter", "room_id = 'r1'"), 0);
  // The three rows left are "keep", "foreign" and "orphan".
  EXPECT_EQ(Count("rtc_stream_exporter"), 3);
  EXPECT_TRUE(fs::exists(inside)) << "no file is touched";
  // Deleting again finds no rows and still succeeds.
  EXPECT_EQ(Sdk("/room/del_record", {{"room_id", "r1"}}, token3_).body, R"({"msg":"success","ret":0})");

  // The answer is a success although nothing is deleted, so the row itself has to be counted to
  // see the difference from the root's request.
  EXPECT_EQ(Sdk("/room/del_record", {{"room_id", "gone"}}, token3_).body, R"({"msg":"success","ret":0})");
  EXPECT_EQ(Count("rtc_stream_exporter", "id = 'orphan'"), 1) << "rows without their room are the root's";
  EXPECT_EQ(Sdk("/room/del_record", {{"room_id", "gone"}}, root_).body, R"({"msg":"success","ret":0})");
  EXPECT_EQ(Count("rtc_stream_exporter", "id = 'orphan'"), 0);
  EXPECT_EQ(Sdk("/room/del_record", {}, token3_).body, R"({"msg":"request params required","ret":40002})");
}

}  // namespace
}  // namespace kelmoadmin
