// Live room statistics of an app, asked of fake boxes: all rooms of the
// boxes that serve the app, and one room of its box.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <boost/json.hpp>

#include "config/config.h"
#include "support/handler_fixture.h"

namespace kelmoadmin {
namespace {

using testsupport::BoxReply;
using testsupport::FakeBox;
using testsupport::Params;
using testsupport::Reply;

constexpr const char* kMonitor = "/kelmoadmin/app/monitor";
constexpr const char* kRoomMonitor = "/kelmoadmin/app/monitor/room";
constexpr const char* kAllPath = "/sdkapi/v2/statistic/all";
constexpr const char* kRoomPath = "/sdkapi/v2/statistic/room";
// The service takes the scheme for its calls to the boxes from this request header; without it
// those calls fail.
constexpr const char* kHttp = "Originscheme: http\r\n";

// The rooms are inserted as raw text, so a test can also pass one with a wrong type or with fields
// missing.
std::string AllRooms(const std::string& rooms) { return R"({"ret":0,"msg":"ok","data":{"rooms":[)" + rooms + "]}}"; }
// The fields stand in the order in which the service writes them, so the same text serves as the
// box's answer and as the expected output.
std::string Room(const std::string& id, int users) {
  return R"({"roomId":")" + id + R"(","maxUserCount":)" + std::to_string(users) +
         R"(,"startTime":1700000000,"endTime":1700003600,"status":1})";
}

// Two applications, sites 7 and 8, share the root site 1 as parent. The boxes serve the root, so
// one box can report rooms of both, and the tests can check that only the rooms of the application
// asked for come through.
class AppMonitor : public testsupport::HandlerSuite {
 protected:
  void SetUp() override {
    HandlerSuite::SetUp();
    // The service's own default; the suite starts from an empty configuration.
    conf_->AppApiSites = config::DefaultAppApiSites();
    // The requests are made with the root site's account, not with one of the application.
    token_ = Token(SeedSite(1, 0, 0).account);
    app_ = SeedSite(7, 1, 2);
    // The appId parameter is the row id of the company, not its site id 7.
    app_id_ = std::to_string(app_.company.ID);
    SeedSite(8, 1, 2);
    // A reported room counts only if it is recorded for the application's site, so the rooms have
    // to be in the database before a box is asked.
    SeedRoom(7, "r7a");
    SeedRoom(7, "r7b");
    SeedRoom(8, "r8");
  }

  // A started fake box serving the root site, with its password.
  std::unique_ptr<FakeBox> Box(const std::string& code, const std::string& password = "pw") {
    auto box = std::make_unique<FakeBox>();
    EXPECT_TRUE(box->Start().ok());
    SeedBox(1, code, *box);
    // The password is set afterwards because SeedBox takes none. It is pasted into the statement
    // as it is, so it must not contain a single quote.
    Exec("UPDATE rtc_cluster_box SET password = '" + password + "' WHERE code = '" + code + "'");
    return box;
  }

  // Takes a copy and adds the token, so parameters shared between calls stay unchanged.
  Params With(Params p) const {
    p.emplace_back("token", token_);
    return p;
  }

  Reply Monitor(Params p, std::string_view headers = kHttp) { return Get(kMonitor, With(std::move(p)), headers); }
  Reply RoomMonitor(Params p, std::string_view headers = kHttp) {
    return Get(kRoomMonitor, With(std::move(p)), headers);
  }

  std::string token_;
  Site app_;
  std::string app_id_;
};

TEST_F(AppMonitor, MergesTheRoomsOfTheAppsSiteFromEveryOnlineBox) {
  // Both "&" and "=" have a meaning in a query string, so this password arrives whole only if it
  // is escaped.
  auto one = Box("b1", "p&w=1");
  auto two = Box("b2");
  auto off = Box("b3");
  Exec("UPDATE rtc_cluster_box SET online_status = 0 WHERE code = 'b3'");
  // Of these three rooms just "r7a" may appear in the result: "r8" belongs to site 8, and "ghost"
  // is recorded for no site.
  one->On(kAllPath,
          BoxReply::Text(AllRooms(Room("r7a", 3) + "," + Room("r8", 9) + "," + Room("ghost", 1)), "application/json"));
  // The count 2.5 has to come out unchanged. This listing passes fractions on, while the query for
  // one room refuses them.
  two->On(kAllPath,
          BoxReply::Text(AllRooms(R"({"roomId":"r7b","maxUserCount":2.5,"startTime":1,"endTime":2,"status":0})"),
                         "application/json"));

  // The times are read as numbers and written anew, so "007" reaches the box as 7.
  Reply r = Monitor({{"appId", app_id_}, {"fromTime", "007"}, {"toTime", "20"}});
  ASSERT_EQ(r.status, 200);
  // The rooms of b1 come before those of b2.
  EXPECT_EQ(r.body, R"({"appId":")" + app_id_ + R"(","rooms":[)" + Room("r7a", 3) +
                        R"(,{"roomId":"r7b","maxUserCount":2.5,"startTime":1,"endTime":2,"status":0}]})");
  EXPECT_EQ(off->RequestCount(), 0u);

  ASSERT_EQ(one->RequestCount(kAllPath), 1u);
  const auto sent = one->Requests(kAllPath)[0];
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.Query("box_code"), "b1");
  EXPECT_EQ(sent.Query("password"), "p&w=1");  // escaped on the way, intact at the box
  EXPECT_EQ(sent.Query("fromTime"), "7");
  EXPECT_EQ(sent.Query("toTime"), "20");
  // The doubled ampersand is part of the expected target; the box still finds each parameter.
  EXPECT_NE(sent.target.find("&&password="), std::string::npos) << sent.target;

  // Only "toTime": no "fromTime" in the query.
  two->ClearRequests();
  EXPECT_EQ(Monitor({{"appId", app_id_}, {"toTime", "5"}}).Object().contains("rooms"), true);
  const auto only_to = two->Requests(kAllPath).at(0);
  EXPECT_EQ(only_to.Query("toTime"), "5");
  EXPECT_EQ(only_to.target.find("fromTime"), std::string::npos) << only_to.target;

  // Every box offline: no room.
  Exec("UPDATE rtc_cluster_box SET online_status = 0");
  // Boxes that exist but are all offline give an empty list, not an error.
  EXPECT_EQ(Monitor({{"appId", app_id_}}).body, R"({"appId":")" + app_id_ + R"(","rooms":[]})");
}

TEST_F(AppMonitor, RefusalsOfTheRequestAndOfTheBoxes) {
  auto one = Box("b1", "secret-pw");
  auto two = Box("b2");
  // Box b1 always answers properly, so each failure from the boxes in the table is caused by b2
  // alone and shows that one bad box fails the whole request.
  one->On(kAllPath, BoxReply::Text(AllRooms(Room("r7a", 3)), "application/json"));
  const std::string internal = "Internal server error: ";
  // Rows with code 40002 or 41007 are refused for their parameters or application, so the reply of
  // b2 plays no part there. The last two rows fail because of the scheme header. A message is
  // compared only at its start, as the rest can vary with the cause.
  const struct {
    const char* what;
    BoxReply second;  // the answer of box b2
    Params params;
    const char* headers;
    std::int64_t ret;
    std::string msg;  // a prefix of the message
  } rows[] = {
      {"no appId", BoxReply{}, {}, kHttp, 40002, "request params required"},
      {"fromTime no number",
       BoxReply{},
       {{"appId", app_id_}, {"fromTime", "1.5"}},
       kHttp,
       40002,
       "request params required"},
      {"toTime no number", BoxReply{}, {{"appId", app_id_}, {"toTime", "x"}}, kHttp, 40002, "request params required"},
      {"unknown app", BoxReply{}, {{"appId", "99999"}}, kHttp, 41007, "no such company id"},
      {"status 500", BoxReply::Status(500), {{"appId", app_id_}}, kHttp, 41005, "statusCode error"},
      {"ret not 0",
       BoxReply::Text(R"({"ret":3,"msg":"no"})", "application/json"),
       {{"appId", app_id_}},
       kHttp,
       41005,
       "res Retcode error"},
      {"no JSON", BoxReply::Text("<html>"), {{"appId", app_id_}}, kHttp, 41005, internal + "json: "},
      {"text for a number",
       BoxReply::Text(AllRooms(R"({"roomId":"r7b","maxUserCount":"2"})"), "application/json"),
       {{"appId", app_id_}},
       kHttp,
       41005,
       internal + "json: "},
      {"dropped", BoxReply::Drop(), {{"appId", app_id_}}, kHttp, 41005, internal},
      {"no scheme", BoxReply{}, {{"appId", app_id_}}, "", 41005, internal},
      {"other scheme", BoxReply{}, {{"appId", app_id_}}, "Originscheme: file\r\n", 41005, internal},
  };
  for (const auto& row : rows) {
    two->On(kAllPath, row.second);
    Reply r = Monitor(row.params, row.headers);
    EXPECT_EQ(r.Ret(), row.ret) << row.what << " " << r.body;
    EXPECT_TRUE(r.Msg().starts_with(row.msg)) << row.what << " " << r.body;
    // The rooms that b1 did deliver must not be returned as a partial result.
    EXPECT_FALSE(r.Object().contains("rooms")) << row.what;
    // The password travels in the URL of the box request, so an error text that quoted the URL
    // would show it to the caller.
    EXPECT_EQ(r.body.find("secret-pw"), std::string::npos) << row.what;
  }

  // An app whose parent site has no box.
  Site lone = SeedSite(9, 4, 2);
  // A parent without boxes gives the same code as an unknown application, unlike a parent whose
  // boxes are merely offline.
  EXPECT_EQ(Monitor({{"appId", std::to_string(lone.company.ID)}}).Ret(), 41007);
}

// "http" exactly picks the plain port; any other spelling of a scheme the
// https port, with the scheme kept as sent.
TEST_F(AppMonitor, TheSchemeHeaderPicksThePort) {
  auto box = Box("b1");
  box->On(kAllPath, BoxReply::Text(AllRooms(Room("r7a", 3)), "application/json"));
  // The plain port now points to where no fake box listens, so a request that uses it fails.
  Exec("UPDATE rtc_cluster_box_config SET value = '1' WHERE `key` = '/box/base/http_port'");
  EXPECT_EQ(Monitor({{"appId", app_id_}}).Ret(), 41005);
  // "HTTP" is not exactly "http", so the https port is chosen, which still leads to the fake box.
  // The scheme is sent on as it is, and since its letter case has no meaning in a URL, the box is
  // asked in plain HTTP and answers.
  Reply upper = Monitor({{"appId", app_id_}}, "Originscheme: HTTP\r\n");
  EXPECT_TRUE(upper.Object().contains("rooms")) << upper.body;
  // One request for two calls: the first never reached the box.
  EXPECT_EQ(box->RequestCount(kAllPath), 1u);
}

TEST_F(AppMonitor, UnreachableAndSlowBoxes) {
  auto one = Box("b1");
  auto two = Box("b2");
  one->On(kAllPath, BoxReply::Text(AllRooms(Room("r7a", 3)), "application/json"));
  // A slow box within the limits is waited for.
  BoxReply slow = BoxReply::Text(AllRooms(Room("r7b", 4)), "application/json");
  slow.delay = std::chrono::milliseconds(800);
  // The late answer of b2 still has to appear in full, after the rooms of b1.
  two->On(kAllPath, slow);
  Reply waited = Monitor({{"appId", app_id_}});
  EXPECT_EQ(waited.body, R"({"appId":")" + app_id_ + R"(","rooms":[)" + Room("r7a", 3) + "," + Room("r7b", 4) + "]}");

  // A box that never answers ends the request at the exchange limit, failing
  // it whatever the other boxes gave.
  two->On(kAllPath, BoxReply::Hang());
  // The raw connection lets the test wait up to 20 seconds itself. The service has to give up on
  // the silent box before that and send a proper error answer.
  testsupport::RawConnection conn(Port());
  conn.Send(
      testsupport::Get(std::string(kMonitor) + "?" + testsupport::EncodeParams(With({{"appId", app_id_}})), kHttp));
  testsupport::RawResponse hung = conn.Read(false, std::chrono::seconds(20));
  ASSERT_TRUE(hung.ok);
  auto answer = testsupport::ParseJson(hung.body);
  EXPECT_EQ(answer.at("ret").as_int64(), 41005) << hung.body;
  EXPECT_TRUE(answer.at("msg").as_string().starts_with("Internal server error: ")) << hung.body;

  // A box that refuses connections; the detail names no URL.
  two->Stop();
  Reply gone = Monitor({{"appId", app_id_}});
  EXPECT_EQ(gone.Ret(), 41005) << gone.body;
  EXPECT_TRUE(gone.Msg().starts_with("Internal server error: ")) << gone.body;
  // "statistic" comes from the path of the box request and "password" from its query, so either
  // word in the message would mean that part of the URL was passed on.
  EXPECT_EQ(gone.Msg().find("statistic"), std::string::npos) << gone.body;
  EXPECT_EQ(gone.Msg().find("password"), std::string::npos) << gone.body;
}

TEST_F(AppMonitor, OneRoomFromItsBox) {
  // An unescaped "+" in a query is commonly read as a space, so this password also checks the
  // escaping.
  auto box = Box("b1", "pw+1");
  // A pin ties a room to a box for one site. The room "r8" is pinned to the same box, but for site
  // 8.
  SeedPin("r7a", "b1", 7);
  SeedPin("r8", "b1", 8);
  // The box's field names differ from those of the service: "maxSubscribeCount" comes out as
  // "maxSubscriberCount" and "users" as "user", while "boxCode" is left out.
  box->On(kRoomPath,
          BoxReply::Text(R"({"ret":0,"msg":"ok","data":{"boxCode":"b1","roomId":"r7a","maxUserCount":5,)"
                         R"("maxPublishUserCount":2,"maxSubscribeCount":7,"startTime":10,"endTime":20,"status":1,)"
                         R"("users":[{"userId":"u1","joinTime":11,"leaveTime":19}],)"
                         R"("durationData":[{"type":1,"audioDuration":3,"v360Duration":4,"v720Duration":5,)"
                         R"("v1080Duration":6}]}})",
                         "application/json"));
  Reply r = RoomMonitor({{"appId", app_id_}, {"roomId", "r7a"}, {"fromTime", "0042"}});
  EXPECT_EQ(r.body,
            R"({"appId":")" + app_id_ +
                R"(","roomId":"r7a","maxUserCount":5,"maxPublishUserCount":2,"maxSubscriberCount":7,)"
                R"("startTime":10,"endTime":20,"status":1,"user":[{"userId":"u1","joinTime":11,"leaveTime":19}],)"
                R"("durationData":[{"type":1,"audioDuration":3,"v360Duration":4,"v720Duration":5,)"
                R"("v1080Duration":6}]})");
  ASSERT_EQ(box->RequestCount(kRoomPath), 1u);
  const auto sent = box->Requests(kRoomPath)[0];
  EXPECT_EQ(sent.Query("box_code"), "b1");
  EXPECT_EQ(sent.Query("password"), "pw+1");
  // The box expects "room_id", although the caller sends "roomId".
  EXPECT_EQ(sent.Query("room_id"), "r7a");
  EXPECT_EQ(sent.Query("fromTime"), "42");

  // Lists the box leaves out are null.
  box->On(kRoomPath, BoxReply::Text(R"({"ret":0,"data":{"roomId":"r7a"}})", "application/json"));
  // Numbers the box leaves out come back as 0.
  Reply bare = RoomMonitor({{"appId", app_id_}, {"roomId", "r7a"}, {"fromTime", "1"}});
  EXPECT_EQ(bare.body, R"({"appId":")" + app_id_ +
                           R"(","roomId":"r7a","maxUserCount":0,"maxPublishUserCount":0,"maxSubscriberCount":0,)"
                           R"("startTime":0,"endTime":0,"status":0,"user":null,"durationData":null})");
}

TEST_F(AppMonitor, OneRoomRefusals) {
  auto box = Box("b1", "secret-pw");
  SeedPin("r7a", "b1", 7);
  SeedPin("r8", "b1", 8);
  const std::string internal = "Internal server error: ";
  const Params good{{"appId", app_id_}, {"roomId", "r7a"}, {"fromTime", "1"}};
  // The codes differ from those of the listing. A fromTime that is no number gives 41005 with the
  // parser's text, not 40002, and an unknown application reads as an unknown room, 40004, not
  // 41007. The pins decide which rooms exist: "r7b" is recorded for the site, but without a pin it
  // is refused.
  const struct {
    const char* what;
    BoxReply reply;
    Params params;
    std::int64_t ret;
    std::string msg;  // a prefix of the message
  } rows[] = {
      {"no roomId", BoxReply{}, {{"appId", app_id_}, {"fromTime", "1"}}, 40002, "request params required"},
      {"no fromTime", BoxReply{}, {{"appId", app_id_}, {"roomId", "r7a"}}, 40002, "request params required"},
      {"fromTime no number",
       BoxReply{},
       {{"appId", app_id_}, {"roomId", "r7a"}, {"fromTime", "abc"}},
       41005,
       internal + "parsing \"abc\""},
      {"unknown app", BoxReply{}, {{"appId", "99999"}, {"roomId", "r7a"}, {"fromTime", "1"}}, 40004, "no such room_id"},
      {"room of another site",
       BoxReply{},
       {{"appId", app_id_}, {"roomId", "r8"}, {"fromTime", "1"}},
       40004,
       "no such room_id"},
      {"room without a pin",
       BoxReply{},
       {{"appId", app_id_}, {"roomId", "r7b"}, {"fromTime", "1"}},
       40004,
       "no such room_id"},
      {"status 500", BoxReply::Status(500), good, 41005, "resp StatusCode error"},
      {"ret not 0", BoxReply::Text(R"({"ret":1})", "application/json"), good, 41005, "Retcode error"},
      {"fraction for an integer", BoxReply::Text(R"({"ret":0,"data":{"maxUserCount":1.5}})", "application/json"), good,
       41005, internal + "json: "},
      {"list no list", BoxReply::Text(R"({"ret":0,"data":{"users":{}}})", "application/json"), good, 41005,
       internal + "json: "},
      {"no object", BoxReply::Text("[1]", "application/json"), good, 41005, internal + "json: "},
      {"dropped", BoxReply::Drop(), good, 41005, internal},
  };
  for (const auto& row : rows) {
    // Replaces the reply of the row before. Rows refused on their parameters or the pin do not
    // depend on it.
    box->On(kRoomPath, row.reply);
    Reply r = RoomMonitor(row.params);
    EXPECT_EQ(r.Ret(), row.ret) << row.what << " " << r.body;
    EXPECT_TRUE(r.Msg().starts_with(row.msg)) << row.what << " " << r.body;
    EXPECT_EQ(r.body.find("secret-pw"), std::string::npos) << row.what;
  }

  // The box offline: ret 0 with its own message, and no request.
  Exec("UPDATE rtc_cluster_box SET online_status = 0");
  // Forgets the requests of the table above, so the count of 0 speaks for the next call alone.
  box->ClearRequests();
  Reply off = RoomMonitor(good);
  EXPECT_EQ(off.body, R"({"msg":"box is not online","ret":0})");
  EXPECT_EQ(box->RequestCount(), 0u);

  // A box that is gone.
  Exec("UPDATE rtc_cluster_box SET online_status = 1");
  box->Stop();
  Reply gone = RoomMonitor(good);
  EXPECT_EQ(gone.Ret(), 41005) << gone.body;
  EXPECT_TRUE(gone.Msg().starts_with(internal)) << gone.body;
}

}  // namespace
}  // namespace kelmoadmin
