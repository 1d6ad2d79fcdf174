// The pieces every handler is built from: Base64 and the constant-time
// comparison, token texts, the flat answers, parameters per method, and a
// Result that cannot be made from a success without a value.
#include <gtest/gtest.h>

#include <set>
#include <type_traits>

#include <boost/json.hpp>

#include "common/status.h"
#include "common/util.h"
#include "internal/controller/handler/answer.h"
#include "internal/controller/handler/bits.h"
#include "internal/controller/handler/kelmoapi/kelmoapi.h"
#include "internal/controller/handler/password.h"
#include "internal/controller/handler/request_params.h"
#include "internal/controller/handler/session_user.h"
#include "internal/controller/handler/sdkapi/sdkapi.h"
#include "internal/controller/handler/token.h"
#include "platform/orm/record_json.h"
#include "support/http_fixture.h"

namespace kelmoadmin::controller::handler {
namespace {

// Pins down the exact texts and edge cases of the helpers that handlers share. Most tests feed
// literal inputs and compare literal outputs, since clients, stored passwords and stored tokens
// depend on those bytes. Tests that need a request build a context in memory with MakeContext, so
// no server runs here. The password and token tests also check results that differ on every call,
// by their size and by how they verify.
TEST(Base64, RoundTripsAndRefusesWhatIsNotBase64) {
  const struct {
    std::string raw, text;
  } rows[] = {{"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
              {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\0\xff\x10", 3), "AP8Q"}};
  for (const auto& r : rows) {
    EXPECT_EQ(common::Base64Encode(r.raw), r.text);
    auto back = common::Base64Decode(r.text);
    ASSERT_TRUE(back.ok()) << r.text;
    EXPECT_EQ(back.value(), r.raw);
  }
  // In order: a length that is no multiple of four, a letter after padding, three padding signs, a
  // sign outside the alphabet, and padding at the front.
  for (const char* bad : {"Zg=", "Zg=a", "Z===", "Zm9v*A==", "=Zm9"}) {
    EXPECT_FALSE(common::Base64Decode(bad).ok()) << bad;
  }
}

TEST(ConstantTimeEquals, ComparesWholeTexts) {
  EXPECT_TRUE(common::ConstantTimeEquals("", ""));
  EXPECT_TRUE(common::ConstantTimeEquals("digest", "digest"));
  EXPECT_FALSE(common::ConstantTimeEquals("digest", "digesT"));
  // A prefix is not a match: texts of different length differ, whichever side is shorter. Only the
  // answers are checked here, not the time taken.
  EXPECT_FALSE(common::ConstantTimeEquals("digest", "diges"));
  EXPECT_FALSE(common::ConstantTimeEquals("", "x"));
}

TEST(Tokens, TextIsBase64OfTheHexHmacKeyedWithTheSecret) {
  // HMAC-SHA1("key", "The quick brown fox jumps over the lazy dog") is
  // de7c9b85b8b78aa6bc8a7a36f70a90701c9db4d9; the token encodes that hex text.
  EXPECT_EQ(TokenText("The quick brown fox jumps over the lazy dog", "key"),
            "ZGU3YzliODViOGI3OGFhNmJjOGE3YTM2ZjcwYTkwNzAxYzlkYjRkOQ==");
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    std::string t = MintToken("sk");
    // The HMAC-SHA1 is 40 hex characters, and Base64 turns 40 bytes into 14 groups of four, so 56
    // characters.
    EXPECT_EQ(t.size(), 56u);
    seen.insert(t);
  }
  // Tokens minted with one secret must differ from call to call; a repeat would shrink the set
  // below 20.
  EXPECT_EQ(seen.size(), 20u);
}

// A room token's record is the account record with one more key. The same stored text has to serve
// two readers: IsRoomToken, which looks at the scope, and DecodeRecord, which must accept the
// additional key and still fill the account.
TEST(Tokens, RoomTokenRecordCarriesItsScopeAndStillDecodes) {
  model::RtcAccount a;
  a.ID = 4;
  a.AccessKey = "ak";
  a.SiteID = 3;
  a.Status = 1;
  const std::string plain = TokenRecordJson(a, TokenScope::kAccount);
  const std::string room = TokenRecordJson(a, TokenScope::kRoom);
  EXPECT_EQ(plain, platform::orm::RecordJson(a));
  // The closing brace is cut off and the scope is appended before a new one, so the account's own
  // fields keep their bytes and order.
  EXPECT_EQ(room, plain.substr(0, plain.size() - 1) + ",\"scope\":\"room\"}");

  auto obj = boost::json::parse(room).as_object();
  EXPECT_TRUE(IsRoomToken(obj));
  EXPECT_FALSE(IsRoomToken(boost::json::parse(plain).as_object()));
  model::RtcAccount back;
  ASSERT_TRUE(platform::orm::DecodeRecord(obj, back).ok());
  EXPECT_EQ(back.SiteID, 3);
  EXPECT_EQ(back.AccessKey, "ak");
}

TEST(FlatAnswer, KeysInByteOrderRecordsInFieldOrderLastSetWins) {
  Flat f;
  // Set returns the object for chaining. The second "name" replaces the first instead of adding a
  // duplicate key.
  f.Set("room_token", "t").Set("name", "first").Set("name", "second");
  // Only the top-level keys are sorted. What a writer emits is kept as written, so z stays ahead
  // of a.
  f.SetWriter("data", [](platform::json::Writer& w) {
    w.BeginObject();
    w.Key("z");
    w.Int(1);
    w.Key("a");
    w.Int(2);
    w.EndObject();
  });
  // A writer that writes nothing gives null, which keeps the whole answer valid JSON.
  f.SetWriter("empty", [](platform::json::Writer&) {});
  f.Code(10001, "args required");
  EXPECT_EQ(
      f.Json(),
      R"({"data":{"z":1,"a":2},"empty":null,"msg":"args required","name":"second","ret":10001,"room_token":"t"})");
  EXPECT_TRUE(f.Has("room_token"));
  EXPECT_FALSE(f.Has("missing"));
  // The tables hold failures only; success reads "success".
  EXPECT_EQ(Flat().Code(kelmoapi::Errcode, 0).Json(), R"({"msg":"success","ret":0})");
}

TEST(FlatAnswer, SuccessSaysSoInEveryTable) {
  for (int family : {ecode::kApiKelmo, ecode::kApiSdk}) {
    Flat f;
    f.Code(ecode::NewEcode(family), 0);
    EXPECT_EQ(f.Json(), R"({"msg":"success","ret":0})") << family;
    auto c = testsupport::MakeContext("GET", "/x");
    // Respond must write the same bytes to the context as Flat gives as text, for both families.
    Respond(*c, ecode::NewEcode(family), 0);
    EXPECT_EQ(c->response().body(), R"({"msg":"success","ret":0})") << family;
  }
}

TEST(Param, GetReadsTheQueryPostTheFormOtherMethodsNothing) {
  const std::vector<std::pair<std::string, std::string>> form{{"Content-Type", "application/x-www-form-urlencoded"}};
  // room_id is given twice and the first value, 7, is the one read. GetParam tells a parameter
  // that is present but empty from an absent one, which Param's plain string cannot show.
  auto get = testsupport::MakeContext("GET", "/x?room_id=7&room_id=8&empty=");
  EXPECT_EQ(Param(*get, "room_id"), "7");
  EXPECT_EQ(GetParam(*get, "empty"), std::optional<std::string>(""));
  EXPECT_EQ(GetParam(*get, "absent"), std::nullopt);

  auto post = testsupport::MakeContext("POST", "/x?room_id=query", form, "room_id=body");
  EXPECT_EQ(Param(*post, "room_id"), "body");
  // The query is no fallback for a POST: a name missing from the form is absent, even when the URL
  // carries it.
  auto post_query_only = testsupport::MakeContext("POST", "/x?room_id=query", form, "other=1");
  EXPECT_EQ(GetParam(*post_query_only, "room_id"), std::nullopt);

  // A PUT carries room_id in both places here and still reads nothing.
  auto put = testsupport::MakeContext("PUT", "/x?room_id=7", form, "room_id=8");
  EXPECT_EQ(GetParam(*put, "room_id"), std::nullopt);
}

// A fraction is cut, not rounded: 1.9 gives 1 and -2.5 gives -2. 1e300 and 18446744073709551615 do
// not fit a signed 64-bit integer and give no value rather than a wrapped one. Texts, booleans and
// null are never converted, so "7" in quotes is refused.
TEST(JsonNumbers, WholePartCutsTowardZeroAndRefusesWhatDoesNotFit) {
  const struct {
    const char* json;
    std::optional<std::int64_t> whole;
  } rows[] = {
      {"7", 7},
      {"-7", -7},
      {"1.9", 1},
      {"-2.5", -2},
      {"0.3", 0},
      {"1e300", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"\"7\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(JsonWholePart(boost::json::parse(r.json)), r.whole) << r.json;
  }
  // The integral-only reading refuses fractions.
  EXPECT_EQ(JsonInteger(boost::json::parse("1.9")), std::nullopt);
}

TEST(StatusTrap, NoResultFromASuccessWithoutAValue) {
  // Status::Ok() has a type of its own, so building a Result straight from it is stopped at
  // compile time.
  static_assert(!std::is_constructible_v<Result<int>, OkStatus>, "Result<T>{Status::Ok()} must not compile");
  static_assert(std::is_constructible_v<Result<int>, Status>);
  // Stored in a Status variable, the success loses that type and the next line compiles. The
  // Result must then turn into a failure with a text of its own, since it has no value to give.
  Status ok = Status::Ok();
  Result<int> r(ok);
  EXPECT_FALSE(r.ok());
  EXPECT_FALSE(r.error().empty());
  Result<int> failed(Status::Error("boom"));
  EXPECT_EQ(failed.error(), "boom");
}

}  // namespace
}  // namespace kelmoadmin::controller::handler

namespace kelmoadmin::controller::handler {
namespace {

// The stored text has four parts split by "$": scheme, iteration count, salt and hash, the last
// two in Base64. "c2FsdA==" is "salt". Fixed salt and count make the first check repeatable; the
// one-argument form picks both itself.
TEST(Passwords, StoredFormIsSaltedPbkdf2OfTheDigest) {
  // PBKDF2-HMAC-SHA256("password", "salt", 1 iteration, 32 bytes).
  EXPECT_EQ(HashPassword("password", "salt", 1),
            "pbkdf2-sha256$1$c2FsdA==$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs=");
  const std::string digest = common::GetMd5("secret");
  const std::string a = HashPassword(digest);
  const std::string b = HashPassword(digest);
  EXPECT_NE(a, b);            // a salt of its own each time
  EXPECT_LE(a.size(), 100u);  // the column is varchar(100)
  EXPECT_TRUE(VerifyPassword(a, digest).ok);
  // A hash made with the current defaults must not ask for a rehash, or each login would lead to
  // another write.
  EXPECT_FALSE(VerifyPassword(a, digest).needs_rehash);
  EXPECT_FALSE(VerifyPassword(a, common::GetMd5("other")).ok);
}

// A stored value that is just the MD5 digest still verifies, but sets needs_rehash so that the
// caller can replace it. Everything that fits neither form must fail.
TEST(Passwords, OldDigestsVerifyAndAskForARehashMalformedValuesMatchNothing) {
  const std::string digest = common::GetMd5("secret");
  PasswordCheck old = VerifyPassword(digest, digest);
  EXPECT_TRUE(old.ok);
  EXPECT_TRUE(old.needs_rehash);
  EXPECT_FALSE(VerifyPassword(digest, common::GetMd5("other")).ok);
  // In order: empty, zero iterations, a count that is no number, a hash that is too short, an
  // unknown scheme, a fifth part, and a 32-character text whose last character is no hex digit.
  for (const std::string& stored :
       {std::string(""), std::string("pbkdf2-sha256$0$c2FsdA==$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs="),
        std::string("pbkdf2-sha256$x$c2FsdA==$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs="),
        std::string("pbkdf2-sha256$1$c2FsdA==$short"),
        std::string("md5$1$c2FsdA==$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs="),
        std::string("pbkdf2-sha256$1$c2FsdA==$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs=$extra"),
        digest.substr(0, 31) + "G"}) {
    EXPECT_FALSE(VerifyPassword(stored, "password").ok) << stored;
    EXPECT_FALSE(VerifyPassword(stored, digest).ok) << stored;
  }
  // The well-formed twin of the values above matches "password", so their refusal comes from the
  // malformed part and not from a wrong password.
  EXPECT_TRUE(VerifyPassword("pbkdf2-sha256$1$c2FsdA==$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs=", "password").ok);
}

// The two client families keep separate tables: one name can be known to sdkapi and give 0 in
// kelmoapi. Zero means "not found", so callers have to check for it.
TEST(ClientTables, LookupsGiveZeroForNamesTheyLack) {
  EXPECT_EQ(kelmoapi::CapabilityOf("stream_exporter"), 1024);
  EXPECT_EQ(kelmoapi::CapabilityOf("pstn"), 256);
  EXPECT_EQ(kelmoapi::CapabilityOf("nope"), 0);
  EXPECT_EQ(kelmoapi::ExporterTypeOf("EXPORTER_TYPE_RECORD_AUTO_VIEW"), 6);
  EXPECT_EQ(kelmoapi::ExporterTypeOf("EXPORTER_TYPE_LIVE_ONLY_DESKTOP"), 0);  // SDK only
  EXPECT_EQ(sdkapi::ExporterTypeOf("EXPORTER_TYPE_LIVE_ONLY_DESKTOP"), 12);
  EXPECT_EQ(sdkapi::ExporterTypeOf("EXPORTER_TYPE_LIVER_AUTO_VIEW"), 5);
  EXPECT_EQ(sdkapi::ExporterTypeOf(""), 0);
  // Bits are added and taken away once.
  EXPECT_EQ(WithBit(0x80, 0x80), 0x80);
  EXPECT_EQ(WithBit(0x2, 0x80), 0x82);
  EXPECT_EQ(WithoutBit(0x2, 0x80), 0x2);
  EXPECT_EQ(WithoutBit(0x82, 0x80), 0x2);
}

TEST(ClientTables, StaticUrlsAndRoomListings) {
  // The scheme comes from the Originscheme header and the host from the request. A full URL and an
  // empty text pass through unchanged.
  auto c = testsupport::MakeContext("GET", "/x", {{"Originscheme", "https"}});
  EXPECT_EQ(kelmoapi::getStaticUrl(*c, "/static/app.apk"), "https://test.local:9050/static/app.apk");
  EXPECT_EQ(kelmoapi::getStaticUrl(*c, "http://cdn/app.apk"), "http://cdn/app.apk");
  EXPECT_EQ(kelmoapi::getStaticUrl(*c, ""), "");
  auto plain = testsupport::MakeContext("GET", "/x");
  EXPECT_EQ(kelmoapi::getStaticUrl(*plain, "/a"), "://test.local:9050/a");

  std::vector<kelmoapi::RtcRoomExtend> rooms;
  // The start times are out of order, so the sort has work to do: 30, 10, 20 must become 10, 20,
  // 30.
  for (int64_t t : {30, 10, 20}) {
    model::RtcRoom r;
    r.ID = t;
    r.StartTime = t;
    rooms.push_back(kelmoapi::extendRtcRoom(r));
  }
  // The users are put on the room starting at 30, which the sort moves from index 0 to index 2.
  // They have to move with it.
  rooms[0].user_id_list = {"7", "8"};
  kelmoapi::SortRoomList(rooms);
  EXPECT_EQ(rooms[0].room.StartTime, 10);
  EXPECT_EQ(rooms[2].room.StartTime, 30);
  std::string out;
  platform::json::Writer w(out);
  w.BeginArray();
  kelmoapi::WriteRoomExtend(w, rooms[0]);
  kelmoapi::WriteRoomExtend(w, rooms[2]);
  w.EndArray();
  auto v = boost::json::parse(out).as_array();
  EXPECT_FALSE(v[0].as_object().contains("id"));
  // The room starting at 10 has no users, and its list is written as null, not as an empty array.
  EXPECT_TRUE(v[0].as_object().at("user_id_list").is_null());
  EXPECT_EQ(v[1].as_object().at("user_id_list"), boost::json::parse(R"(["7","8"])"));
  EXPECT_EQ(v[1].as_object().begin()->key(), "topic");  // the row's own order
  // The count guards against a field being added to or dropped from the listing unnoticed.
  EXPECT_EQ(v[1].as_object().size(), 26u);
}

}  // namespace
}  // namespace kelmoadmin::controller::handler
