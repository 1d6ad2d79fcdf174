/*
 * Pins the error-code tables and the JSON answers that carry their texts to clients. The tables
 * are checked as a whole by size and digest, then by lookup through a family number, then against
 * the named constants generated from the code lists. The last test takes one such text into an
 * app::Result and renders it, with and without data, comparing status, body and content type
 * exactly.
 */
#include "internal/pkg/ecode/ecode.h"
#include "internal/pkg/ecode/codes.h"

#include <set>
#include <span>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include "common/util.h"
#include "internal/pkg/app/app.h"

namespace kelmoadmin {
namespace {

// Fingerprint of a whole table ("code<TAB>text\n" per row, by code), so any
// edit of a code or a text, however small, shows.
std::string Fingerprint(const ecode::ErrCodeMap& m) {
  // A row such as 401 adds "401", a tab, its text and a newline. The rows are hashed in the
  // table's iteration order, so a change of order alters the digest as well.
  std::string rows;
  for (const auto& r : m) {
    rows += std::to_string(r.code);
    rows += '\t';
    rows += r.text;
    rows += '\n';
  }
  return common::GetMd5(rows);
}

TEST(ErrCodeTables, SizesAndContent) {
  // A deliberate change to a table needs its digest below updated too, and its size here when rows
  // are added or removed.
  EXPECT_EQ(ecode::KelmoErrCodeMap.size(), 68u);
  EXPECT_EQ(ecode::SdkErrCodeMap.size(), 46u);
  EXPECT_TRUE(ecode::RoomErrCodeMap.empty());
  EXPECT_EQ(Fingerprint(ecode::KelmoErrCodeMap), "0f638c330d19f792de23fb56e6f5f624");
  EXPECT_EQ(Fingerprint(ecode::SdkErrCodeMap), "0b6bf8d0afe1f62cf2839d2f1b38810e");
}

TEST(ErrCodeTables, LookupByFamily) {
  struct Case {
    int family;
    std::int64_t code;
    std::string_view want;
  };
  // Family 0 reads the client table and family 1 the SDK table; the other families tried here, -1,
  // 2 and 3, find nothing even for codes that exist in those two.
  const Case cases[] = {
      // Texts go out as stored: misspellings, double blanks, trailing blanks.
      {0, 401, "Unauthored no account"},
      {0, 10206, "no relate infomation for this site"},
      {0, 10302, "no  access rights"},
      {0, 10601, "map to strcut failed"},
      {0, 10806, "this site have no liver server set"},
      {0, 11003, "get no successfull or online box to use"},
      {0, 11402, "error unmarsha1 result"},
      {0, 12100, "access_key exists"},
      {1, 31001, "request params parse error"},
      {1, 40002, "request params required"},
      {1, 40081, "room doesn't have media player or "},
      {1, 41007, "no such company id"},
      // A code of another family, or an unknown one, has no text.
      {0, 40002, ""},
      {1, 10302, ""},
      {0, 0, ""},
      {0, 403, ""},
      {0, 4294967697LL, ""},  // 401 + 2^32 must not alias 401
      {2, 401, ""},
      {2, 40002, ""},
      {3, 401, ""},
      {-1, 401, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ecode::NewEcode(c.family).GetErrorMsg(c.code), c.want) << "family " << c.family << " code " << c.code;
  }
  EXPECT_EQ(ecode::NewEcode(1).apiType(), 1);
}

// Every name stands for a code of its own table, and the text the list
// gives it is the table's: a name that drifts from its code shows here.
TEST(ErrCodeTables, NamesAreTheTablesCodes) {
  // One entry of a code list: the constant's name for failure messages, the constant's value, and
  // the text the list gives beside it.
  struct Named {
    const char* name;
    std::int64_t code;
    std::string_view text;
  };
// The code list applies this macro to each of its entries. #name turns the identifier into a
// string while ecode::kelmo::name reads the constant itself, and the trailing comma separates the
// initialisers. It is undefined afterwards so that the SDK list can be expanded with its own
// namespace.
#define KELMO_CODE_ROW(name, code, text) {#name, ecode::kelmo::name, text},
  const Named client[] = {KELMO_CLIENT_CODES(KELMO_CODE_ROW)};
#undef KELMO_CODE_ROW
#define KELMO_CODE_ROW(name, code, text) {#name, ecode::sdk::name, text},
  const Named sdk[] = {KELMO_SDK_CODES(KELMO_CODE_ROW)};
#undef KELMO_CODE_ROW
  // ASSERT_NE protects the dereference after it, and on failure leaves only this lambda, so the
  // second table is still checked. An insert into seen reports false when a code has already
  // appeared, which catches two names sharing one number.
  const auto check = [](const ecode::ErrCodeMap& table, std::span<const Named> names) {
    std::set<std::int64_t> seen;
    for (const Named& n : names) {
      const std::string_view* text = table.find(n.code);
      ASSERT_NE(text, nullptr) << n.name << " " << n.code;
      EXPECT_EQ(*text, n.text) << n.name;
      EXPECT_TRUE(seen.insert(n.code).second) << n.name << ": a second name for " << n.code;
    }
  };
  check(ecode::KelmoErrCodeMap, client);
  check(ecode::SdkErrCodeMap, sdk);

  // The codes outside the tables really are: their answers carry their own text.
  for (std::int64_t code : {ecode::kelmo::kNotDispatchedYet}) EXPECT_FALSE(ecode::KelmoErrCodeMap.contains(code));
  // Callers using these codes cannot get a text by lookup, so adding one of them to the table must
  // be a conscious change here.
  for (std::int64_t code :
       {ecode::sdk::kNotDispatchedYet, ecode::sdk::kBoxCodeNotExist, ecode::sdk::kVideosOrOsdsNeeded})
    EXPECT_FALSE(ecode::SdkErrCodeMap.contains(code)) << code;
}

// A missing result, a result alone and a result with data each render differently; the flat map
// goes through RenderJSON and gets no envelope.
TEST(AnswerEnvelope, ThreeShapes) {
  app::Result ok = app::GetResult();
  EXPECT_EQ(ok.Code, 0);
  EXPECT_EQ(ok.Msg, "");
  ok.Msg = "success";

  // Code and text together as a refusal carries them; the double blank stored for 10302 must reach
  // the body unchanged.
  app::Result denied;
  denied.Code = 10302;
  denied.Msg = std::string(ecode::NewEcode(ecode::kApiKelmo).GetErrorMsg(denied.Code));

  struct Case {
    const char* name;
    app::Answer got;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"no result", app::RenderResponse(200, nullptr), 500, "null"},
      {"no result with data", app::RenderResponse(200, nullptr, boost::json::value{{"a", 1}}), 500, "null"},
      {"no data", app::RenderResponse(200, &denied), 200, R"({"msg":"no  access rights","ret":10302})"},
      {"map data", app::RenderResponse(200, &ok, boost::json::value{{"room_id", "r<1>"}, {"count", 2}}), 200,
       R"({"data":{"count":2,"room_id":"r\u003c1\u003e"},"msg":"success","ret":0})"},
      {"record data",
       app::RenderResponse(201, &ok,
                           [](platform::json::Writer& w) {
                             // The callback writes only the value of "data"; RenderResponse puts
                             // the surrounding object, msg and ret around it.
                             w.BeginObject();
                             w.Key("id");
                             w.Int(5);
                             w.Key("name");
                             w.String("x");
                             w.EndObject();
                           }),
       201, R"({"data":{"id":5,"name":"x"},"msg":"success","ret":0})"},
      {"empty list", app::RenderResponse(200, &ok, boost::json::array{}), 200,
       R"({"data":[],"msg":"success","ret":0})"},
      {"null data", app::RenderResponse(200, &ok, boost::json::value(nullptr)), 200,
       R"({"data":null,"msg":"success","ret":0})"},
      {"writer that writes nothing", app::RenderResponse(200, &ok, [](platform::json::Writer&) {}), 200,
       R"({"data":null,"msg":"success","ret":0})"},
      {"empty writer", app::RenderResponse(200, &ok, app::DataWriter{}), 200,
       R"({"data":null,"msg":"success","ret":0})"},
      {"flat map", app::RenderJSON(200, boost::json::value{{"ret", 40002}, {"msg", "a\"b"}}), 200,
       R"({"msg":"a\"b","ret":40002})"},
  };
  // Bodies are compared as text, so key order, spacing and escaping all count. The content type is
  // the same for each case, the 500 answers included.
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.status, c.status) << c.name;
    EXPECT_EQ(c.got.body, c.body) << c.name;
    EXPECT_EQ(c.got.content_type, "application/json; charset=utf-8") << c.name;
  }
}

}  // namespace
}  // namespace kelmoadmin
