// The four endpoints beside the router, served over HTTP against MariaDB,
// Redis and fake boxes: room and token look-ups with their source check,
// uploads with their copies to the boxes, and downloads with their redirects.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "config/config.h"
#include "dao_db.h"
#include "handler/plain.h"
#include "internal/dao/dao.h"
#include "internal/dao/room_dao.h"
#include "internal/model/model.h"
#include "internal/redis/session_store.h"
#include "platform/http/mux.h"
#include "platform/http/url.h"
#include "platform/httpclient/client.h"
#include "platform/orm/mysql_driver.h"
#include "platform/orm/record_json.h"
#include "redislib/connection.h"
#include "redislib/redislib.h"
#include "support/fake_box.h"
#include "support/http_fixture.h"
#include "support/log_capture.h"
#include "support/redis_test_env.h"
#include "support/test_env.h"

namespace kelmoadmin::handler {
namespace {

namespace fs = std::filesystem;
using testsupport::BoxReply;
using testsupport::FakeBox;
using testsupport::RawResponse;

// The same escaping serves both sides: it keeps "&" and spaces of a path inside one query value of
// a request, and it builds the links the tests compare byte for byte.
std::string Escape(std::string_view v) { return platform::httpclient::EscapeQueryValue(v); }

// Reads in binary, so a NUL or a CR LF comes back as stored. A file that can't be opened gives the
// same empty string as an empty file, so a test of absence has to use fs::exists.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Makes the missing parent directories first and replaces what the file held before. Nothing is
// reported when the write fails; a test would notice only when it reads or serves the file.
void WriteFile(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// Bad text is recorded as a failure without ending the test. The caller gets an empty object, in
// which operator[] creates a null member, so comparisons that follow fail instead of reading a
// missing key.
boost::json::object Json(const std::string& text) {
  boost::system::error_code ec;
  auto v = boost::json::parse(text, ec);
  if (ec || !v.is_object()) {
    ADD_FAILURE() << "not a JSON object: " << text;
    return {};
  }
  return v.get_object();
}

// The decoded query value of name in a URL.
std::string QueryOf(const std::string& url, const std::string& name) {
  // Everything after the first "?" is parsed and decoded, so a test can compare the plain path and
  // needn't know how the link escaped it.
  const size_t q = url.find('?');
  if (q == std::string::npos) return "";
  platform::http::Values v;
  (void)platform::http::ParseQuery(std::string_view(url).substr(q + 1), v);
  return v.Get(name);
}

// One file of a multipart body. Both names go between quotes in the part's header exactly as
// given, so a test can send "..", an empty name or a whole path, but neither name may hold a
// quote.
struct FilePart {
  std::string field;
  std::string filename;
  std::string content;
};

// The content of a part must never contain this text after a line break and "--", or the part
// would end there. MultipartBody writes it and kMultipart announces it, so the two have to agree.
constexpr const char* kBoundary = "kelmo-test-boundary-7f3a";
const std::string kMultipart = std::string("multipart/form-data; boundary=") + kBoundary;

// Text fields are written before the files, whatever the caller's order of thought, so "path" has
// been read by the time a file part arrives. With both lists empty the body is the closing
// delimiter alone.
std::string MultipartBody(const std::vector<FilePart>& files,
                          const std::vector<std::pair<std::string, std::string>>& fields = {}) {
  std::string b;
  for (const auto& [k, v] : fields) {
    b += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v + "\r\n";
  }
  for (const auto& f : files) {
    b += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + f.field + "\"; filename=\"" +
         f.filename + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + f.content + "\r\n";
  }
  // The two extra hyphens mark the end of the form; without them the body would count as cut off.
  b += std::string("--") + kBoundary + "--\r\n";
  return b;
}

// Each test gets emptied tables, a directory tree of its own and a running server with the four
// endpoints. A test arranges rows, files and fake boxes, sends raw HTTP through Send, Get or
// Upload, and then looks at the answer, the disk and what the boxes received.
class PlainEndpoints : public dao::testing::DaoSuite {
 protected:
  // This static function hides the one of DaoSuite, so the database set-up has to be called by
  // name. Redis is added once for the whole suite, not for each test.
  static void SetUpTestSuite() {
    DaoSuite::SetUpTestSuite();
    testsupport::InitSharedRedis("alone");
  }

  // The tables are emptied because tests use the same codes and ids again, such as "box-a" and
  // "e1", and because a usable box left by another test would receive copies. Serve() comes last,
  // since the endpoints are mounted with the configuration as it is then.
  void SetUp() override {
    Clear({"rtc_room", "rtc_cluster_box", "rtc_cluster_box_config", "rtc_stream_exporter"});
    base_ = fs::temp_directory_path() / testsupport::UniqueName("plain");
    fs::create_directories(base_ / "resources");
    fs::create_directories(base_ / "records");
    // "outside" lies beside the two configured roots and belongs to neither; tests aim paths and
    // links at it to show that nothing there is written or served.
    fs::create_directories(base_ / "outside");
    config::Config& c = *conf_;
    c.ResourceRoot = (base_ / "resources").string() + "/";
    c.RecordRoots = {(base_ / "records").string()};
    // The test client connects over loopback, so this range is what lets the look-ups answer at
    // all. LookupsAnswerOnlyInternalSources replaces it to get the refusal.
    c.InternalNetworks = {"127.0.0.0/8"};
    Serve();
  }

  // The server stops before the mux whose handler it runs is destroyed, and before the boxes a
  // request could still be talking to. The directory goes last, and the error_code overload keeps
  // a failed removal from throwing.
  void TearDown() override {
    server_.reset();
    mux_.reset();
    boxes_.clear();
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  // (Re)starts the endpoints with the configuration as it stands.
  void Serve(platform::http::ServerOptions opts = {}) {
    // The running server must be gone before its mux is replaced, or it could call a handler that
    // no longer exists. The new server may have another port, which is why Send asks for the port
    // at each request.
    server_.reset();
    mux_ = std::make_unique<platform::http::Mux>();
    MountPlainEndpoints(*mux_);
    server_ = std::make_unique<testsupport::TestServer>(mux_->Handler(), opts);
  }

  RawResponse Send(const std::string& request) { return testsupport::RawExchange(server_->port(), request); }
  RawResponse Get(const std::string& target, const std::string& extra = "") {
    return Send(testsupport::Get(target, extra));
  }
  RawResponse Upload(const std::string& target, const std::string& body, const std::string& extra = "") {
    return Send(testsupport::Post(target, kMultipart, body, extra));
  }

  // Ends in "/", so a file name can be appended directly, and the result equals the configured
  // ResourceRoot.
  std::string Resources() const { return (base_ / "resources").string() + "/"; }

  // A fake box registered as a box of the site, with its address rows.
  FakeBox& AddBox(const std::string& code, int64_t site = 1, int64_t status = 1, int64_t online = 1,
                  bool with_domain = true) {
    // The box is started before its rows are written, because its port is known only then. With
    // with_domain false the box has a port row but no host, which makes it unusable for copies
    // even though it is listening.
    auto box = std::make_unique<FakeBox>();
    // EXPECT is used because the ASSERT macros return without a value, which a function that
    // returns a reference can't do.
    EXPECT_TRUE(box->Start().ok());
    AddBoxRow(code, site, status, online);
    if (with_domain) AddConfig(code, "/box/base/domain_name", "127.0.0.1");
    AddConfig(code, "/box/base/http_port", std::to_string(box->port()));
    // The vector holds pointers, so a box stays at its address when the vector grows. References
    // returned by earlier calls remain valid while a test adds more boxes.
    boxes_.push_back(std::move(box));
    return *boxes_.back();
  }
  // Registers a box without starting one, for tests in which the box is only named in a redirect.
  // A failed ASSERT here leaves this helper only; the calling test goes on with the failure
  // recorded.
  static void AddBoxRow(const std::string& code, int64_t site, int64_t status, int64_t online) {
    model::RtcClusterBox b;
    b.Code = code;
    b.SiteID = site;
    b.Status = status;
    b.OnlineStatus = online;
    ASSERT_TRUE(dao::Db().Create(b).ok());
  }
  static void AddConfig(const std::string& code, const std::string& key, const std::string& value) {
    model::RtcClusterBoxConfig row;
    row.BoxCode = code;
    row.Key = key;
    row.Value = value;
    ASSERT_TRUE(dao::Db().Create(row).ok());
  }
  // options is JSON text whose "files" array lists the recordings made on that box; the download
  // endpoint finds the box of a file through it.
  static void AddExporter(const std::string& id, const std::string& box, const std::string& options) {
    model::RtcStreamExporter e;
    e.ID = id;
    e.BoxCode = box;
    e.Options = options;
    ASSERT_TRUE(dao::Db().Create(e).ok());
  }

  fs::path base_;
  std::unique_ptr<platform::http::Mux> mux_;
  std::unique_ptr<testsupport::TestServer> server_;
  std::vector<std::unique_ptr<FakeBox>> boxes_;
};

// The look-ups wait on the database and Redis in a fiber, the default; the
// file work says it runs on a worker.
TEST_F(PlainEndpoints, EachEndpointRunsWhereItsWorkNeeds) {
  using platform::http::RunOn;
  const std::pair<std::string_view, RunOn> cases[] = {
      {kGetRoomPath, RunOn::kFiber},
      {kCheckAuthPath, RunOn::kFiber},
      {kUploadFilePath, RunOn::kWorker},
      {kAttachmentPath, RunOn::kWorker},
  };
  for (const auto& [path, on] : cases) {
    for (const char* method : {"GET", "POST"}) {
      SCOPED_TRACE(std::string(method) + " " + std::string(path));
      // The mux is asked directly for its placement, so no request is sent and no database or file
      // work takes place.
      EXPECT_EQ(mux_->Placement(*testsupport::MakeContext(method, path)), on);
    }
  }
}

// ---------------------------------------------------------------- look-ups

TEST_F(PlainEndpoints, RoomLookup) {
  // The topic holds "<" and ">" so that the escaping of the JSON text can be checked below.
  model::RtcRoom room;
  room.RoomID = "48213907";
  room.Topic = "weekly <sync>";
  room.Password = "123456";
  room.SiteID = 3;
  ASSERT_TRUE(dao::RoomDao().CreateRoom(room).ok());

  // The room id is taken from the query of a GET and from the form body of a POST, with the same
  // answer for both.
  for (const std::string& req :
       {testsupport::Get("/rpc/get_room?room_id=48213907"),
        testsupport::Post("/rpc/get_room", "application/x-www-form-urlencoded", "room_id=48213907")}) {
    RawResponse r = Send(req);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Type"), "");
    auto o = Json(r.body);
    EXPECT_EQ(o["room_id"], "48213907");
    EXPECT_EQ(o["password"], "123456");
    EXPECT_EQ(o["site_id"], 3);
    EXPECT_NE(r.body.find("weekly \\u003csync\\u003e"), std::string::npos) << r.body;
  }

  RawResponse unknown = Get("/rpc/get_room?room_id=1");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "");
  EXPECT_EQ(Get("/rpc/get_room").status, 404);

  // An error of the database gets the same answer as an unknown room, 404 with an empty body, so a
  // caller can't tell the two apart.
  dao::testing::RecordingHandle failing(platform::orm::Dialect::Mysql());
  failing.Fail("server has gone away");
  RawResponse broken = Get("/rpc/get_room?room_id=48213907");
  EXPECT_EQ(broken.status, 404);
  EXPECT_EQ(broken.body, "");
}

TEST_F(PlainEndpoints, TokenCheck) {
  model::RtcAccount account;
  account.ID = 7;
  account.Name = "integrator";
  account.AccessKey = "ak-7";
  account.SecretKey = "sk-7";
  account.SiteID = 12;
  account.Status = 1;
  const std::string token = testsupport::UniqueName("tok");
  ASSERT_TRUE(redis::SaveTokenInfo(token, platform::orm::RecordJson(account)).ok());

  // The token's record is returned whole under "account", and the comparison is of exact text, so
  // a change in member order or spacing fails here too.
  RawResponse ok = Get("/rpc/check_auth?access_token=" + token);
  ASSERT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "{\"account\":" + platform::orm::RecordJson(account) + "}");

  // A live hash with a field of its own name that holds no token's record.
  const std::string other = testsupport::UniqueName("params");
  // Hash and field both carry the token's name, which is where the endpoint looks. The value is
  // valid JSON but no account record, so finding an entry is not enough for a 200.
  ASSERT_TRUE(redislib::RedisHset(other, other, R"({"room_type":1,"site_id":12})").ok());
  for (const std::string& t : {std::string(""), testsupport::UniqueName("missing"), other}) {
    RawResponse r = Get("/rpc/check_auth?access_token=" + t);
    EXPECT_EQ(r.status, 404) << t;
    EXPECT_EQ(r.body, "");
  }

  // Text that can't be parsed is told apart from a token that isn't there: it gives 500 and a log
  // line, where a missing token gives 404.
  const std::string bad = testsupport::UniqueName("tok");
  ASSERT_TRUE(redislib::RedisHset(bad, bad, "{not json").ok());
  ::testing::internal::CaptureStdout();
  RawResponse broken = Get("/rpc/check_auth?access_token=" + bad);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(broken.body, "");
  EXPECT_NE(out.find("error Unmarshal:"), std::string::npos) << out;
  (void)redislib::RedisHdel(token, token);
  (void)redislib::RedisHdel(bad, bad);
  (void)redislib::RedisHdel(other, other);
}

// Memory that runs out inside the database or Redis library is the route's
// error answer of that store, and the next request is served as ever.
TEST_F(PlainEndpoints, AnAllocationThatFailsInAStoresLibraryIsTheRoutesError) {
  model::RtcRoom room;
  room.RoomID = "48213911";
  room.SiteID = 3;
  ASSERT_TRUE(dao::RoomDao().CreateRoom(room).ok());
  model::RtcAccount account;
  account.Name = "integrator";
  account.AccessKey = "ak-8";
  account.SiteID = 12;
  const std::string token = testsupport::UniqueName("tok");
  ASSERT_TRUE(redis::SaveTokenInfo(token, platform::orm::RecordJson(account)).ok());
  // fail arms a failure for the next allocation of one library, and target is the route whose
  // request then runs into it.
  struct Case {
    const char* what;
    std::function<void()> fail;
    std::string target;
  };
  const std::vector<Case> cases = {
      {"result buffers",
       [] { platform::orm::FailNextMysqlAllocationForTest(platform::orm::MysqlAllocation::kResultBuffer); },
       "/rpc/get_room?room_id=48213911"},
      {"a Redis command", [] { redislib::FailNextRedisAllocationForTest(redislib::RedisAllocation::kCommand); },
       "/rpc/check_auth?access_token=" + token},
      // The read goes again on another link when the first breaks before
      // its first reply (a link lent untested): both fail.
      {"a Redis reply", [] { redislib::FailNextRedisAllocationForTest(redislib::RedisAllocation::kReply, 2); },
       "/rpc/check_auth?access_token=" + token},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A good answer first shows that the data is in place, so the 404 after c.fail() can only come
    // from the armed failure. The request after that must succeed again, which shows that the
    // failure left no broken connection behind for it.
    ASSERT_EQ(Get(c.target).status, 200);
    c.fail();
    RawResponse failed = Get(c.target);
    EXPECT_EQ(failed.status, 404);  // these routes' answer to an error of their store
    EXPECT_EQ(failed.body, "");
    EXPECT_EQ(Get(c.target).status, 200);
  }
  // The switches are global to the libraries. Clearing them keeps a failure that no request used
  // up from striking a later test.
  platform::orm::FailNextMysqlAllocationForTest(platform::orm::MysqlAllocation::kNone);
  redislib::FailNextRedisAllocationForTest(redislib::RedisAllocation::kNone);
  (void)redislib::RedisHdel(token, token);
}

TEST_F(PlainEndpoints, LookupsAnswerOnlyInternalSources) {
  model::RtcRoom room;
  room.RoomID = "777";
  ASSERT_TRUE(dao::RoomDao().CreateRoom(room).ok());
  // With the default loopback range the room is found, so the 403 further down comes from the
  // changed networks and not from a missing row.
  ASSERT_EQ(Get("/rpc/get_room?room_id=777").status, 200);

  testsupport::LogCapture log;
  conf_->InternalNetworks = {"10.0.0.0/8", "not-a-network", "fc00::/7"};
  Serve();
  EXPECT_EQ(log.LinesWith("error internalNetworks:").size(), 1u) << log.Text();

  // Token "x" doesn't exist, and a look-up would answer 404. The 403 shows that the source is
  // checked first.
  for (const char* target : {"/rpc/get_room?room_id=777", "/rpc/check_auth?access_token=x"}) {
    RawResponse r = Get(target);
    EXPECT_EQ(r.status, 403) << target;
    EXPECT_EQ(r.body, "") << target;
  }
  // A forwarded-for header names no source of its own.
  EXPECT_EQ(Get("/rpc/get_room?room_id=777", "X-Forwarded-For: 10.1.2.3\r\n").status, 403);
  // The other two take any source.
  EXPECT_EQ(Get("/kelmoadmin/attachment").status, 400);
}

// ---------------------------------------------------------------- uploads

TEST_F(PlainEndpoints, UploadWithoutPathGoesToTheUploadRoot) {
  RawResponse r =
      Upload("/kelmoadmin/uploadfile", MultipartBody({{"file", "notes.txt", "hello"}}), "Originscheme: https\r\n");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  auto o = Json(r.body);
  EXPECT_EQ(o["ret"], 0);
  EXPECT_EQ(o["msg"], "success");
  const std::string url(o["download_url"].as_string());
  // The scheme comes from the Originscheme header and the stored path is escaped into the link.
  // The next check decodes the link again, so both its exact text and its meaning are held.
  EXPECT_EQ(url, "https://test.local:9050/attachment?file=" + Escape(Resources() + "notes.txt"));
  EXPECT_EQ(QueryOf(url, "file"), Resources() + "notes.txt");
  EXPECT_EQ(ReadFile(Resources() + "notes.txt"), "hello");
}

TEST_F(PlainEndpoints, UploadIntoADirectoryAndOverALongerFile) {
  // "path" from the query, without a final "/", names a directory that does not exist yet.
  const std::string dir = Resources() + "site 3/a&b";
  // The directory name holds a space and "&". Unescaped, the query would end the value at "site
  // 3/a" and the file would land in another directory.
  RawResponse first = Upload("/kelmoadmin/uploadfile?path=" + Escape(dir),
                             MultipartBody({{"file", "doc.txt", "a much longer first version"}}));
  ASSERT_EQ(Json(first.body)["ret"], 0) << first.body;
  EXPECT_EQ(QueryOf(std::string(Json(first.body)["download_url"].as_string()), "file"), dir + "/doc.txt");

  // "path" as a form field this time; the shorter file leaves nothing of the longer.
  RawResponse second =
      Upload("/kelmoadmin/uploadfile", MultipartBody({{"file", "doc.txt", "short"}}, {{"path", dir + "/"}}));
  ASSERT_EQ(Json(second.body)["ret"], 0) << second.body;
  // Without truncation the file would keep the tail of the first version and read "shorth longer
  // first version".
  EXPECT_EQ(ReadFile(dir + "/doc.txt"), "short");

  // A client that sends a whole path as the file name stores under its last element.
  RawResponse third =
      Upload("/kelmoadmin/uploadfile?path=" + Escape(dir), MultipartBody({{"file", "C/Users/me/report.txt", "r"}}));
  ASSERT_EQ(Json(third.body)["ret"], 0) << third.body;
  EXPECT_EQ(ReadFile(dir + "/report.txt"), "r");

  // Recording directories are allowed roots as well.
  RawResponse rec = Upload("/kelmoadmin/uploadfile?path=" + Escape((base_ / "records/9").string()),
                           MultipartBody({{"file", "r.mp4", "v"}}));
  ASSERT_EQ(Json(rec.body)["ret"], 0) << rec.body;
  EXPECT_EQ(ReadFile(base_ / "records/9/r.mp4"), "v");
}

TEST_F(PlainEndpoints, UploadOutsideTheRootsIsRefusedAndWritesNothing) {
  // Two kinds of link lead out of the root: one to a directory, which a new file could pass
  // through, and one to an existing file, which an upload of the same name could overwrite.
  fs::create_symlink(base_ / "outside", base_ / "resources/link");
  WriteFile(base_ / "outside/target.txt", "keep");
  fs::create_symlink(base_ / "outside/target.txt", base_ / "resources/file-link.txt");
  // A usable box is registered so that a copy sent in spite of the refusal would show in its
  // request count.
  AddBox("box-a");

  struct Case {
    std::string path, filename;
  };
  const std::vector<Case> cases = {
      {Resources() + "../outside", "x.txt"},
      {Resources() + "sub/../../outside/", "x.txt"},
      {(base_ / "resources2").string(), "x.txt"},  // a sibling that shares the root's prefix
      {Resources() + "link/", "x.txt"},            // a link inside the root that leads out
      {Resources(), "file-link.txt"},              // an existing file name that is such a link
      {"/etc/", "x.txt"},
      {Resources(), ".."},
      {Resources(), "."},
      {Resources(), ""},
  };
  for (const auto& c : cases) {
    RawResponse r =
        Upload("/kelmoadmin/uploadfile?path=" + Escape(c.path), MultipartBody({{"file", c.filename, "evil"}}));
    // The refusal is told by ret in the body while the HTTP status stays 200, so a client has to
    // read the body to know whether its file was stored.
    ASSERT_EQ(r.status, 200) << c.path << " " << c.filename;
    EXPECT_EQ(r.Header("Content-Type"), "");
    auto o = Json(r.body);
    EXPECT_EQ(o["ret"], 10913) << c.path << " " << c.filename;
    EXPECT_TRUE(std::string(o["msg"].as_string()).starts_with("fail to create file:")) << o["msg"];
  }
  // The paths with ".." and the directory link all resolve to "outside", so one missing x.txt
  // covers them. "resources2" must not exist either: an upload creates missing directories, and
  // here the check has to come before that step.
  EXPECT_FALSE(fs::exists(base_ / "outside/x.txt"));
  EXPECT_FALSE(fs::exists(base_ / "resources2"));
  EXPECT_EQ(ReadFile(base_ / "outside/target.txt"), "keep");
  EXPECT_EQ(boxes_[0]->RequestCount(), 0u) << "nothing is copied either";
}

TEST_F(PlainEndpoints, UploadFormErrors) {
  RawResponse plain = Send(testsupport::Post("/kelmoadmin/uploadfile", "text/plain", "hello"));
  EXPECT_EQ(Json(plain.body)["ret"], 10913);
  EXPECT_EQ(Json(plain.body)["msg"], "fail to upload:request Content-Type isn't multipart/form-data");

  RawResponse no_file = Upload("/kelmoadmin/uploadfile", MultipartBody({}, {{"path", Resources()}}));
  EXPECT_EQ(Json(no_file.body)["ret"], 10913);
  EXPECT_EQ(Json(no_file.body)["msg"], "fail to getFormData:");

  // The body ends in the middle of a part's header. The announced boundary is right, so the error
  // comes from reading the parts and not from the Content-Type check.
  RawResponse cut = Upload("/kelmoadmin/uploadfile", std::string("--") + kBoundary + "\r\nContent-Disp");
  EXPECT_EQ(Json(cut.body)["ret"], 10913);
  EXPECT_TRUE(std::string(Json(cut.body)["msg"].as_string()).starts_with("fail to upload:multipart:")) << cut.body;

  // Text fields are held to 10 MiB together (files are not); over it the
  // form fails and nothing is stored.
  const std::string six(6 << 20, 'p');
  // Neither text field is over the limit alone: "note" is 6 MiB and "path" a little more than 6
  // MiB. Together they pass 10 MiB, which is what fails the form.
  RawResponse large = Upload("/kelmoadmin/uploadfile", MultipartBody({{"file", "big-form.txt", "x"}},
                                                                     {{"note", six}, {"path", Resources() + six}}));
  EXPECT_EQ(Json(large.body)["ret"], 10913);
  EXPECT_EQ(Json(large.body)["msg"], "fail to upload:multipart: message too large");
  EXPECT_FALSE(fs::exists(Resources() + "big-form.txt"));
  // The file alone is 12 MiB, over the limit for text, yet the form is accepted because its text
  // fields come to just over 6 MiB.
  RawResponse within = Upload("/kelmoadmin/uploadfile", MultipartBody({{"file", "within.txt", six + six}},
                                                                      {{"note", six}, {"path", Resources()}}));
  EXPECT_EQ(Json(within.body)["ret"], 0) << within.body.substr(0, 200);
}

TEST_F(PlainEndpoints, AFailedWriteIsNoSuccess) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  // On Linux /dev/full can be opened but each write to it fails for lack of space. Making /dev an
  // allowed root lets the upload get past the path check and reach that write.
  conf_->RecordRoots.push_back("/dev");
  Serve();
  RawResponse r = Upload("/kelmoadmin/uploadfile?path=/dev", MultipartBody({{"file", "full", "data"}}));
  auto o = Json(r.body);
  EXPECT_EQ(o["ret"], 10913);
  EXPECT_EQ(o["msg"], "fail to create file:write /dev/full: no space left on device");
}

TEST_F(PlainEndpoints, CopiesReachEveryUsableBoxOfSiteOne) {
  FakeBox& a = AddBox("box-a");
  FakeBox& b = AddBox("box-b");
  // Each of the next four boxes misses one condition only: status 0, online status 0, site 2, or
  // no domain name. A request at one of them therefore points to the condition that was ignored.
  FakeBox& disabled = AddBox("box-off", 1, 0, 1);
  FakeBox& offline = AddBox("box-down", 1, 1, 0);
  FakeBox& other_site = AddBox("box-s2", 2);
  FakeBox& no_domain = AddBox("box-nodomain", 1, 1, 1, false);

  const std::string dir = Resources() + "media & more/";
  // The explicit length of 11 keeps the NUL and what follows it; a plain C string would stop after
  // "bin". The "\r\n--" looks like the start of a delimiter and must pass through as data on both
  // uploads.
  const std::string content = std::string("bin\0ary\r\n--", 11) + std::string(5000, 'x');
  RawResponse r = Upload("/kelmoadmin/uploadfile?path=" + Escape(dir), MultipartBody({{"upload", "clip.bin", content}}),
                         "Originscheme: http\r\n");
  auto o = Json(r.body);
  ASSERT_EQ(o["ret"], 0) << r.body;
  EXPECT_EQ(ReadFile(dir + "clip.bin"), content);

  // The requests can be read as soon as the upload is answered, because the answer waits for the
  // copies. A copy is a GET with a multipart body, and its form field is named after the file, not
  // "upload" as the client sent it.
  for (FakeBox* box : {&a, &b}) {
    auto reqs = box->Requests();
    ASSERT_EQ(reqs.size(), 1u);
    const auto& q = reqs[0];
    EXPECT_EQ(q.method, "GET");
    EXPECT_EQ(q.path, "/uploadfile");
    EXPECT_EQ(q.Query("path"), dir);
    ASSERT_TRUE(q.multipart) << q.headers.at("content-type");
    ASSERT_EQ(q.files.size(), 1u);
    EXPECT_EQ(q.files[0].field, "clip.bin");
    EXPECT_EQ(q.files[0].filename, "clip.bin");
    EXPECT_EQ(q.files[0].data, content);
    EXPECT_TRUE(q.fields.empty());
  }
  for (FakeBox* box : {&disabled, &offline, &other_site, &no_domain}) EXPECT_EQ(box->RequestCount(), 0u);
}

TEST_F(PlainEndpoints, ABoxAnswerThatIsNoJsonObjectIsPassedOn) {
  FakeBox& a = AddBox("box-a");
  FakeBox& b = AddBox("box-b");
  FakeBox& c = AddBox("box-c");
  a.On("/uploadfile", BoxReply::Text(R"({"ret":0,"msg":"stored"})", "application/json"));
  b.On("/uploadfile", BoxReply::Text("<html><body>502 Bad Gateway</body></html>"));

  RawResponse r = Upload("/kelmoadmin/uploadfile", MultipartBody({{"file", "x.txt", "x"}}));
  EXPECT_EQ(r.status, 200);
  // The text of box-b replaces the usual success object, while the Content-Type stays
  // application/json.
  EXPECT_EQ(r.body, "<html><body>502 Bad Gateway</body></html>");
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  EXPECT_EQ(a.RequestCount(), 1u);
  EXPECT_EQ(b.RequestCount(), 1u);
  EXPECT_EQ(c.RequestCount(), 0u) << "copying stops at the box that answered text";

  // An empty answer, or any status with a JSON object, lets the copies go on.
  b.On("/uploadfile", BoxReply::Status(500, ""));
  c.On("/uploadfile", BoxReply::Status(404, R"({"ret":1})"));
  // The boxes count over the whole test. The first upload never reached box-c, so its count of 1
  // below belongs to this one.
  RawResponse again = Upload("/kelmoadmin/uploadfile", MultipartBody({{"file", "x.txt", "x"}}));
  EXPECT_EQ(Json(again.body)["ret"], 0) << again.body;
  EXPECT_EQ(c.RequestCount(), 1u);
}

TEST_F(PlainEndpoints, AFailedCopyStopsTheCopiesAndKeepsTheFile) {
  // Boxes come in the order of their codes.
  FakeBox& a = AddBox("box-a");
  FakeBox& down = AddBox("box-b-down");
  FakeBox& c = AddBox("box-c");
  // Stopped only after its rows are written, so the database still lists the box as usable and the
  // copy is really tried.
  down.Stop();  // its port refuses connections now

  RawResponse r = Upload("/kelmoadmin/uploadfile", MultipartBody({{"file", "kept.txt", "kept"}}));
  auto o = Json(r.body);
  // A failed copy has its own code, 10911, apart from the 10913 of a file that couldn't be stored.
  // The local file is not taken back, and box-a keeps the copy it already has.
  EXPECT_EQ(o["ret"], 10911);
  EXPECT_TRUE(std::string(o["msg"].as_string()).starts_with("no file upload:")) << r.body;
  EXPECT_EQ(r.Header("Content-Type"), "");
  EXPECT_EQ(ReadFile(Resources() + "kept.txt"), "kept");
  EXPECT_EQ(a.RequestCount(), 1u);
  EXPECT_EQ(c.RequestCount(), 0u);
}

TEST_F(PlainEndpoints, ABoxThatNeverAnswersFailsTheCopyAfterThreeSeconds) {
  FakeBox& hung = AddBox("box-hung");
  hung.On("/uploadfile", BoxReply::Hang());
  const auto start = std::chrono::steady_clock::now();
  RawResponse r = Upload("/kelmoadmin/uploadfile", MultipartBody({{"file", "t.txt", "t"}}));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(Json(r.body)["ret"], 10911) << r.body;
  // The window allows a tenth of a second below the three seconds and almost two above. A second
  // attempt of the same length would take about six seconds and fail the upper bound.
  EXPECT_GE(took, std::chrono::milliseconds(2900));
  EXPECT_LT(took, std::chrono::milliseconds(4900));
}

TEST_F(PlainEndpoints, ALargeUploadHeldInATemporaryFile) {
  platform::http::ServerOptions opts;
  // The body of about 3 MiB is over this 1 MiB limit and is accepted only because its path is
  // listed in spill_paths. The spill directory is the test's own, so TearDown removes whatever is
  // left there.
  opts.body_limit = 1 << 20;
  opts.spill_paths = {"/kelmoadmin/uploadfile"};
  opts.spill_dir = base_.string();
  Serve(opts);
  FakeBox& a = AddBox("box-a");
  std::string content(3 << 20, '\0');
  // The pattern starts 0, 16, 32, 49 and takes on every byte value, NUL and line breaks included,
  // so any change made to binary data on the way shows up.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131) >> 3);

  RawResponse r = Upload("/kelmoadmin/uploadfile", MultipartBody({{"file", "big.bin", content}}));
  ASSERT_EQ(Json(r.body)["ret"], 0) << r.body.substr(0, 200);
  // Compared inside EXPECT_TRUE so that a mismatch doesn't print megabytes of binary content.
  EXPECT_TRUE(ReadFile(Resources() + "big.bin") == content);
  ASSERT_EQ(a.Requests().size(), 1u);
  EXPECT_TRUE(a.Requests()[0].files.at(0).data == content);
}

// ---------------------------------------------------------------- downloads

TEST_F(PlainEndpoints, StoredFilesAreServed) {
  WriteFile(Resources() + "readme", "plain words");
  WriteFile(Resources() + "page.html", "<p>hi</p>");
  WriteFile(base_ / "records/12/talk.mp4", "mp4 bytes");
  WriteFile(Resources() + "song.mp3.txt", "not audio");  // the text after the first "." decides
  // A file name may hold CR and LF. Copied into Content-Disposition as it is, it would end that
  // header and begin one named X-Injected; the check below expects both characters dropped and the
  // rest of the name kept.
  WriteFile(Resources() + "evil\r\nX-Injected: 1", "crlf");

  struct Case {
    std::string file;
    int status;
    std::string type;
  };
  const std::vector<Case> cases = {
      {Resources() + "readme", 200, "text/html"},
      {Resources() + "page.html", 200, "text/html"},
      {Resources() + "song.mp3.txt", 301, "video/mp3"},
      {(base_ / "records/12/talk.mp4").string(), 301, "video/mp4"},
  };
  // Larger than the socket takes at once: sent from disk in several goes.
  std::string large(16 << 20, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 131) >> 5);
  WriteFile(Resources() + "large", large);
  RawResponse whole = Get("/kelmoadmin/attachment?file=" + Escape(Resources() + "large"));
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.Header("Content-Length"), std::to_string(large.size()));
  EXPECT_TRUE(whole.body == large) << whole.body.size();
  // A connection that stays open is needed here: a HEAD answer states the 11 bytes of "plain
  // words" but sends none. Stray body bytes would be read as the start of the next answer on the
  // same connection.
  testsupport::RawConnection head(server_->port());
  head.Send("HEAD /kelmoadmin/attachment?file=" + Escape(Resources() + "readme") +
            " HTTP/1.1\r\nHost: test.local:9050\r\n\r\n");
  RawResponse h = head.Read(true);
  EXPECT_EQ(h.status, 200);
  EXPECT_EQ(h.Header("Content-Length"), "11");
  // The same connection goes on with the next request.
  EXPECT_EQ(head.Exchange(testsupport::Get("/kelmoadmin/attachment?file=" + Escape(Resources() + "readme"))).body,
            "plain words");

  RawResponse crlf = Get("/kelmoadmin/attachment?file=" + Escape(Resources() + "evil\r\nX-Injected: 1"));
  EXPECT_EQ(crlf.status, 200);
  EXPECT_EQ(crlf.Header("Content-Disposition"), "attachment; filename=evilX-Injected: 1");
  EXPECT_EQ(crlf.Header("X-Injected"), "");
  for (const auto& c : cases) {
    RawResponse r = Get("/kelmoadmin/attachment?file=" + Escape(c.file), "Originscheme: https\r\n");
    EXPECT_EQ(r.status, c.status) << c.file;
    EXPECT_EQ(r.Header("Content-Type"), c.type) << c.file;
    const std::string name = fs::path(c.file).filename().string();
    EXPECT_EQ(r.Header("Content-Disposition"), "attachment; filename=" + name);
    EXPECT_EQ(r.Header("X-Injected"), "");
    if (c.status == 200) {
      EXPECT_EQ(r.body, ReadFile(c.file));
    } else {
      // Audio and video are not sent from here but redirected to /lattachment on the scheme of the
      // Originscheme header. The link must decode to the same file, and the redirect has no body.
      const std::string loc = r.Header("Location");
      EXPECT_TRUE(loc.starts_with("https://test.local:9050/lattachment?file=")) << loc;
      EXPECT_EQ(QueryOf(loc, "file"), c.file);
      EXPECT_EQ(r.body, "");
    }
  }
}

TEST_F(PlainEndpoints, DownloadsThatFindNothing) {
  WriteFile(Resources() + "empty.txt", "");
  WriteFile(base_ / "outside/secret.txt", "secret");
  fs::create_symlink(base_ / "outside/secret.txt", base_ / "resources/secret.txt");

  // A request that names no file is a bad request, 400; a named file that can't be served is 404.
  EXPECT_EQ(Get("/kelmoadmin/attachment").status, 400);
  EXPECT_EQ(Get("/kelmoadmin/attachment?file=").status, 400);
  // In order: a relative name, a missing file, an empty file, a link that leads out of the root, a
  // path outside it, the same place reached through "..", and the root directory itself. One
  // answer for all of them tells nothing about which case it was.
  for (const std::string& file :
       {std::string("readme"), Resources() + "missing.txt", Resources() + "empty.txt", Resources() + "secret.txt",
        (base_ / "outside/secret.txt").string(), Resources() + "../outside/secret.txt", Resources()}) {
    RawResponse r = Get("/kelmoadmin/attachment?file=" + Escape(file));
    EXPECT_EQ(r.status, 404) << file;
    // Some of these paths contain "secret" themselves, so the check also fails if the answer
    // repeats the requested path.
    EXPECT_EQ(r.body.find("secret"), std::string::npos) << file;
  }
}

TEST_F(PlainEndpoints, RecordingsElsewhereAreFetchedFromTheirBox) {
  // No box is started: the endpoint only names the box in its redirect and doesn't contact it. The
  // file lies outside the configured roots, so the exporter row is the only way to find it.
  AddBoxRow("box-r", 1, 1, 1);
  AddConfig("box-r", "/box/base/domain_name", "box-r.example");
  AddConfig("box-r", "/box/base/http_port", "8080");
  AddConfig("box-r", "/box/base/https_port", "8443");
  AddExporter("e1", "box-r", R"({"files":["/data/rec/88/meeting.mp4"]})");
  const std::string file = "/data/rec/88/meeting.mp4";

  // The scheme picks the port as well: https leads to 8443 and http to 8080, each from its own
  // configuration row.
  RawResponse https = Get("/kelmoadmin/attachment?file=" + Escape(file), "Originscheme: https\r\n");
  EXPECT_EQ(https.status, 301);
  EXPECT_EQ(https.Header("Location"), "https://box-r.example:8443/attachment?file=" + Escape(file));
  RawResponse http = Get("/kelmoadmin/attachment?file=" + Escape(file), "Originscheme: http\r\n");
  EXPECT_EQ(http.Header("Location"), "http://box-r.example:8080/attachment?file=" + Escape(file));
  EXPECT_EQ(QueryOf(http.Header("Location"), "file"), file);

  // No row names the file, or the row's box has no domain name.
  EXPECT_EQ(Get("/kelmoadmin/attachment?file=/data/rec/88/other.mp4").status, 404);
  AddBoxRow("box-bare", 1, 1, 1);
  AddConfig("box-bare", "/box/base/http_port", "8080");
  AddExporter("e2", "box-bare", R"({"files":["/data/rec/90/lonely.mp4"]})");
  EXPECT_EQ(Get("/kelmoadmin/attachment?file=/data/rec/90/lonely.mp4").status, 404);
}

TEST_F(PlainEndpoints, RecordingsOfTheSameNameAreToldApartByTheirFolder) {
  for (const char* box : {"box-x", "box-y"}) {
    AddBoxRow(box, 1, 1, 1);
    AddConfig(box, "/box/base/domain_name", std::string(box) + ".example");
    AddConfig(box, "/box/base/http_port", "80");
  }
  // All three paths end in rec.mp4, so the file name alone matches both boxes. Only the folder
  // before it can tell roomY on box-y from the recordings on box-x.
  AddExporter("e1", "box-x", R"({"files":["/data/rec/roomX/rec.mp4","/data/rec/55/rec.mp4"]})");
  AddExporter("e2", "box-y", R"({"files":["/data/rec/roomY/rec.mp4"]})");

  testsupport::LogCapture log;
  RawResponse by_folder = Get("/kelmoadmin/attachment?file=/data/rec/roomY/rec.mp4", "Originscheme: http\r\n");
  EXPECT_TRUE(by_folder.Header("Location").starts_with("http://box-y.example:80/")) << by_folder.Header("Location");
  // "roomY" is not a number, which is logged once; the look-up still goes on and uses the folder
  // as text.
  EXPECT_EQ(log.LinesWith("error tonumber:").size(), 1u) << log.Text();

  // A numeric folder keeps the rows of the file name, the first of them deciding.
  RawResponse numeric = Get("/kelmoadmin/attachment?file=/data/rec/55/rec.mp4", "Originscheme: http\r\n");
  EXPECT_TRUE(numeric.Header("Location").starts_with("http://box-x.example:80/")) << numeric.Header("Location");
  // The count covers both requests: still one line, so the numeric folder 55 was converted without
  // an error.
  EXPECT_EQ(log.LinesWith("error tonumber:").size(), 1u);
}

}  // namespace
}  // namespace kelmoadmin::handler
