// Binding a request into a record by the request's kind: the query of a GET,
// the posted form of a form POST, the JSON body of a JSON POST by the JSON
// names, with the JSON types the fields take.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/http/binding.h"
#include "support/http_fixture.h"

namespace kelmoadmin {
namespace {

using testsupport::MakeContext;

struct Export {
  std::string room_id;
  int64_t bitrate = 0;
  int32_t small = 0;
  uint32_t count = 0;
  bool split = false;
  double ratio = 0;
  std::vector<std::string> tags;
};
const platform::http::Binder<Export> kExport{
    {"room_id", &Export::room_id, platform::http::kRequired},
    {"video_bitrate", &Export::bitrate},
    {"small", &Export::small},
    {"count", &Export::count},
    // The JSON name differs from the form name.
    {"enable_individual_record", "enable_individuao_record", &Export::split},
    {"ratio", &Export::ratio},
    {"tags", &Export::tags},
};

std::unique_ptr<platform::http::Context> JsonPost(const std::string& body,
                                                  const std::string& type = "application/json") {
  return MakeContext("POST", "/x?room_id=from-query", {{"Content-Type", type}}, body);
}

TEST(BindingJsonTest, JsonBodyBindsByJsonNames) {
  auto c = JsonPost(R"({"room_id":"r1","video_bitrate":1500,"small":-7,"count":4294967295,)"
                    R"("enable_individuao_record":true,"ratio":0.5,"tags":["a","b"],"other":{"x":1}})");
  Export e;
  auto st = kExport.BindRequest(*c, e);
  ASSERT_TRUE(st.ok()) << st.message();
  EXPECT_EQ(e.room_id, "r1");
  EXPECT_EQ(e.bitrate, 1500);
  EXPECT_EQ(e.small, -7);
  EXPECT_EQ(e.count, 4294967295u);
  EXPECT_TRUE(e.split);
  EXPECT_DOUBLE_EQ(e.ratio, 0.5);
  EXPECT_EQ(e.tags, (std::vector<std::string>{"a", "b"}));

  // The form name is no JSON name; keys match without regard to case; a
  // null member and the media type's parameters and case change nothing.
  c = JsonPost(R"({"ROOM_ID":"r2","enable_individual_record":true,"video_bitrate":null})",
               "Application/JSON; charset=utf-8");
  Export f;
  f.bitrate = 9;
  ASSERT_TRUE(kExport.BindRequest(*c, f).ok());
  EXPECT_EQ(f.room_id, "r2");
  EXPECT_FALSE(f.split);
  EXPECT_EQ(f.bitrate, 9);
}

TEST(BindingJsonTest, JsonRefusals) {
  const struct {
    const char* body;
    const char* error;
  } rows[] = {
      {R"({"video_bitrate":1})", "field \"room_id\" is required"},
      {R"({"room_id":""})", "field \"room_id\" is required"},
      {R"({"room_id":5})", "field \"room_id\": invalid text \"5\""},
      {R"({"room_id":"r","video_bitrate":"1500"})", "field \"video_bitrate\": invalid integer \"\"1500\"\""},
      {R"({"room_id":"r","video_bitrate":1.0})", "field \"video_bitrate\": invalid integer \"1E0\""},
      {R"({"room_id":"r","video_bitrate":9223372036854775808})",
       "field \"video_bitrate\": invalid integer \"9223372036854775808\""},
      {R"({"room_id":"r","small":2147483648})", "field \"small\": invalid integer \"2147483648\""},
      {R"({"room_id":"r","count":-1})", "field \"count\": invalid integer \"-1\""},
      {R"({"room_id":"r","enable_individuao_record":"true"})",
       "field \"enable_individuao_record\": invalid boolean \"\"true\"\""},
      {R"({"room_id":"r","ratio":"0.5"})", "field \"ratio\": invalid number \"\"0.5\"\""},
      {R"({"room_id":"r","tags":"a"})", "field \"tags\": invalid list \"\"a\"\""},
      {R"({"room_id":"r","tags":["a",1]})", "field \"tags\": invalid text \"1\""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.body);
    auto c = JsonPost(r.body);
    Export e;
    EXPECT_EQ(kExport.BindRequest(*c, e).message(), r.error);
  }
  for (const char* body : {"", "not json", "[1,2]", R"("room_id")", R"({"room_id":"r")"}) {
    SCOPED_TRACE(body);
    auto c = JsonPost(body);
    Export e;
    EXPECT_FALSE(kExport.BindRequest(*c, e).ok());
  }
}

TEST(BindingJsonTest, GetAndFormPostBindByFormNames) {
  auto get = MakeContext("GET", "/x?room_id=g&enable_individual_record=true&enable_individuao_record=false");
  Export g;
  ASSERT_TRUE(kExport.BindRequest(*get, g).ok());
  EXPECT_EQ(g.room_id, "g");
  EXPECT_TRUE(g.split);

  // A form POST reads its body only, never its query.
  auto post = MakeContext("POST", "/x?room_id=from-query", {{"Content-Type", "application/x-www-form-urlencoded"}},
                          "video_bitrate=7");
  Export p;
  EXPECT_EQ(kExport.BindRequest(*post, p).message(), "field \"room_id\" is required");
  post =
      MakeContext("POST", "/x", {{"Content-Type", "application/x-www-form-urlencoded"}}, "room_id=f&video_bitrate=x");
  EXPECT_EQ(kExport.BindRequest(*post, p).message(), "field \"video_bitrate\": invalid decimal integer \"x\"");
}

}  // namespace
}  // namespace kelmoadmin
