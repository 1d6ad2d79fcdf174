// The SDK package's own answers to requests it cannot read, and its name
// tables read in both directions.
#include <gtest/gtest.h>

#include <string>

#include "internal/controller/handler/sdkapi/request.h"
#include "internal/controller/handler/sdkapi/sdkapi.h"
#include "support/http_fixture.h"

namespace kelmoadmin::controller::handler::sdkapi {
namespace {

using testsupport::MakeContext;

std::string BodyOf(platform::http::Context& c) { return c.response().body(); }

TEST(SdkRequestTest, ParameterMapCountsEmptyValuesAndAnswersUnreadableRequests) {
  // A repeated name keeps its first value, so room_id is "r", and call_id stays in the map
  // although its value is empty.
  auto get = MakeContext("GET", "/x?call_id=&room_id=r&room_id=s");
  auto params = RequestParamMap(*get);
  ASSERT_TRUE(params.has_value());
  EXPECT_EQ(*params, (std::map<std::string, std::string>{{"call_id", ""}, {"room_id", "r"}}));
  // Success leaves the response unwritten for the handler. On failure the error answer is already
  // in the response, so a caller has only to return.
  EXPECT_FALSE(get->Written());

  // "%zz" is not a valid percent escape, so the form body cannot be decoded.
  auto bad = MakeContext("POST", "/x", {{"Content-Type", "application/x-www-form-urlencoded"}}, "a=%zz");
  EXPECT_FALSE(RequestParamMap(*bad).has_value());
  EXPECT_EQ(BodyOf(*bad), R"({"msg":"request params parse error","ret":31001})");
  // The query here is well formed; the PUT method alone causes the refusal.
  auto put = MakeContext("PUT", "/x?a=1");
  EXPECT_FALSE(RequestParamMap(*put).has_value());
  EXPECT_EQ(BodyOf(*put), R"({"msg":"request params parse error","ret":31001})");
}

TEST(SdkRequestTest, BindingFailuresAnswer40002) {
  struct Call {
    std::string room_id;
    int64_t rate = 0;
  };
  // Only room_id is required.
  const platform::http::Binder<Call> binder{{"room_id", &Call::room_id, platform::http::kRequired},
                                            {"video_rate", &Call::rate}};
  // The first target lacks the required field and the second has a rate that is not a number; both
  // get the same code and message.
  for (const char* target : {"/x?video_rate=5", "/x?room_id=r&video_rate=fast"}) {
    auto c = MakeContext("GET", target);
    Call call;
    EXPECT_FALSE(BindParams(*c, binder, call)) << target;
    EXPECT_EQ(BodyOf(*c), R"({"msg":"request params required","ret":40002})");
  }
  // The same binder reads a JSON body, so one table of names serves both kinds of request.
  auto json = MakeContext("POST", "/x", {{"Content-Type", "application/json"}}, R"({"room_id":"r","video_rate":7})");
  Call call;
  ASSERT_TRUE(BindParams(*json, binder, call));
  EXPECT_EQ(call.rate, 7);
  EXPECT_FALSE(json->Written());
}

TEST(SdkRequestTest, NameTables) {
  EXPECT_EQ(InviteTypeMap.Find("h323"), 4);
  EXPECT_EQ(InviteTypeName(4), "h323");
  EXPECT_EQ(InviteTypeName(1), "rtsp");
  EXPECT_EQ(InviteTypeName(5), "rtmp");
  // Types are numbered from 1, so 0 and 6 lie just outside the table on either side.
  EXPECT_FALSE(InviteTypeName(0).has_value());
  EXPECT_FALSE(InviteTypeName(6).has_value());
  EXPECT_FALSE(InviteTypeMap.Find("tel").has_value());
  EXPECT_FALSE(InviteTypeMap.Find("SIP").has_value());
  // Ties the two tables together: the name at index 3 must map to 4. Inserting or reordering names
  // in one table alone breaks this.
  for (std::size_t i = 0; i < InviteTypeEnum.size(); ++i)
    EXPECT_EQ(InviteTypeMap.Find(InviteTypeEnum[i]), static_cast<int64_t>(i + 1));

  // The mapped verb is only the front of a request name; the suffix completes it.
  EXPECT_EQ(std::string(*cmdMap.Find("play")) + std::string(kStreamImportSuffix), "start_stream_import_req");
  EXPECT_EQ(cmdMap.Find("replay"), "restart");
  // "stop" is found only in otherCmdMap, so a caller that consults cmdMap alone would take it for
  // unknown.
  EXPECT_FALSE(cmdMap.Find("stop").has_value());
  EXPECT_EQ(otherCmdMap.Find("stop"), "stop");
  EXPECT_EQ(audioTypeMap.Find("ALL"), "userId2allUser");
  EXPECT_EQ(audioTypeMap.Find("WITH_OUT_ME"), "userId2WithoutMe");
  EXPECT_EQ(trueMap(true), 1);
  EXPECT_EQ(trueMap(false), 0);
  EXPECT_EQ(Errcode.GetErrorMsg(40081), "room doesn't have media player or ");
  EXPECT_EQ(Errcode.GetErrorMsg(11402), "");
}

}  // namespace
}  // namespace kelmoadmin::controller::handler::sdkapi
