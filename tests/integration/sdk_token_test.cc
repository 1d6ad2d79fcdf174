// SDK tokens and what every SDK handler does before its own work: issuing a
// token for an access key and secret key, reading parameters the ways a
// request can carry them, and learning the caller's site from the token.
#include <gtest/gtest.h>

#include <string>

#include <boost/json.hpp>

#include "common/util.h"
#include "internal/redis/session_store.h"
#include "support/handler_fixture.h"

namespace kelmoadmin {
namespace {

using testsupport::Params;
using testsupport::Reply;

constexpr const char* kGetToken = "/kelmoadmin/sdkapi/v2/app/get_token";
constexpr const char* kReadRoom = "/kelmoadmin/sdkapi/v2/room/read";
constexpr const char* kCreateRoom = "/kelmoadmin/sdkapi/v2/room/create";

class SdkToken : public testsupport::HandlerSuite {};

bool IsLowerHex(const std::string& s) {
  for (char ch : s)
    if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return false;
  return true;
}

TEST_F(SdkToken, IssuesALiveTokenHoldingTheAccount) {
  Site site = SeedSite(3);
  Reply r = Get(kGetToken, {{"access_key", "ak3"}, {"secret_key", "sk3"}});
  ASSERT_EQ(r.Ret(), 0) << r.body;
  EXPECT_EQ(r.Msg(), "success");
  const std::string token(r.At("token").as_string());
  ASSERT_EQ(token.size(), 56u);
  EXPECT_EQ(token.substr(54), "==");
  auto hex = common::Base64Decode(token);
  ASSERT_TRUE(hex.ok());
  EXPECT_EQ(hex->size(), 40u);
  EXPECT_TRUE(IsLowerHex(*hex));

  const int ttl = std::stoi(Redis({"TTL", token}));
  EXPECT_GT(ttl, 86000);
  EXPECT_LE(ttl, 86400);
  auto record = redis::GetTokenInfo(token);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->at("site_id").to_number<double>(), 3.0);
  EXPECT_EQ(record->at("access_key").as_string(), "ak3");

  // A second call makes another token; both pass the access filter (the
  // handler behind it answers, not the filter).
  Reply again = PostForm(kGetToken, {{"access_key", "ak3"}, {"secret_key", "sk3"}});
  ASSERT_EQ(again.Ret(), 0) << again.body;
  EXPECT_NE(again.At("token").as_string(), token);
  for (const auto& t : {token, std::string(again.At("token").as_string())}) {
    EXPECT_EQ(Get(kReadRoom, {{"token", t}, {"room_id", "none"}}).Ret(), 40004);
  }
  (void)site;
}

TEST_F(SdkToken, RefusesWrongKeysAlike) {
  SeedSite(3);
  Site stopped = SeedSite(4);
  Exec("UPDATE rtc_account SET status = 0 WHERE site_id = 4");
  const struct {
    Params params;
    int64_t ret;
    const char* msg;
  } rows[] = {
      {{{"access_key", "ak3"}}, 40002, "request params required"},
      {{{"access_key", "ak3"}, {"secret_key", ""}}, 40002, "request params required"},
      {{{"secret_key", "sk3"}}, 40002, "request params required"},
      {{{"access_key", "ak3"}, {"secret_key", "SK3"}}, 40001, "Authenticate failed, access_key or secret_key error"},
      {{{"access_key", "ak3"}, {"secret_key", "sk"}}, 40001, "Authenticate failed, access_key or secret_key error"},
      {{{"access_key", "nobody"}, {"secret_key", "sk3"}}, 40001, "Authenticate failed, access_key or secret_key error"},
      {{{"access_key", "ak4"}, {"secret_key", "sk4"}}, 40001, "Authenticate failed, access_key or secret_key error"},
  };
  for (const auto& row : rows) {
    Reply r = Get(kGetToken, row.params);
    EXPECT_EQ(r.Ret(), row.ret) << r.body;
    EXPECT_EQ(r.Msg(), row.msg);
    EXPECT_FALSE(r.Object().contains("token"));
  }
  EXPECT_EQ(Redis({"DBSIZE"}), "0");
  (void)stopped;
}

// One field at a time: the query of a GET (its first value), the posted
// form of a POST, URL-encoded or multipart, and never the query of a POST.
TEST_F(SdkToken, ParametersComeFromTheQueryOfAGetAndTheFormOfAPost) {
  SeedSite(3);
  const Params keys{{"access_key", "ak3"}, {"secret_key", "sk3"}};
  EXPECT_EQ(Get(kGetToken, {{"access_key", "ak3"}, {"access_key", "zz"}, {"secret_key", "sk3"}}).Ret(), 0);
  EXPECT_EQ(Get(kGetToken, {{"access_key", "zz"}, {"access_key", "ak3"}, {"secret_key", "sk3"}}).Ret(), 40001);
  EXPECT_EQ(PostForm(kGetToken, keys).Ret(), 0);
  EXPECT_EQ(PostMultipart(kGetToken, keys).Ret(), 0);
  EXPECT_EQ(PostForm(kGetToken, {}, keys).Ret(), 40002);
  EXPECT_EQ(PostBody(kGetToken, "application/json", R"({"access_key":"ak3","secret_key":"sk3"})").Ret(), 40002);

  // On a route that needs a token, the filter takes it from the posted form
  // only: a JSON body, or a token in the query of a POST, never gets past it.
  const std::string token = Token(SeedSite(5).account);
  EXPECT_EQ(PostForm(kReadRoom, {{"token", token}, {"room_id", "x"}}).Ret(), 40004);
  EXPECT_EQ(PostForm(kReadRoom, {{"room_id", "x"}}, {{"token", token}}).Ret(), 40002);
  Reply json = PostBody(kReadRoom, "application/json", R"({"token":")" + token + R"(","room_id":"x"})");
  EXPECT_EQ(json.Ret(), 40002) << json.body;
  EXPECT_EQ(json.Msg(), "request params required");
}

// The caller's site is the token record's "site_id"; records that name no
// site are no token's records (the filter refuses them), and room tokens are
// refused before any work.
TEST_F(SdkToken, TheCallersSiteComesFromTheTokenRecord) {
  Site site = SeedSite(3);
  auto store = [&](const std::string& token, const std::string& value) {
    Redis({"HSET", token, token, value});
    Redis({"EXPIRE", token, "600"});
  };
  store("tok-float", R"({"site_id":3.7,"access_key":"ak3"})");
  store("tok-nosite", R"({"access_key":"ak3"})");
  store("tok-textsite", R"({"site_id":"3"})");
  store("tok-notjson", "not json");
  store("tok-list", "[1]");
  const std::string room_token = Token(site.account, controller::handler::TokenScope::kRoom);

  const struct {
    std::string token;
    int64_t ret;
    const char* msg;
  } rows[] = {
      {"tok-float", 0, "success"},
      {"tok-nosite", 40003, "access token invalid"},
      {"tok-textsite", 40003, "access token invalid"},
      {"tok-notjson", 40003, "access token invalid"},
      {"tok-list", 40003, "access token invalid"},
      {room_token, 40003, "access token invalid"},
  };
  for (const auto& row : rows) {
    Reply r = Get(kCreateRoom, {{"token", row.token}, {"topic", "t"}, {"room_id", "r-" + row.token.substr(0, 8)}});
    EXPECT_EQ(r.Ret(), row.ret) << row.token << " " << r.body;
    EXPECT_EQ(r.Msg(), row.msg);
  }
  // 3.7 is site 3; the refused callers created nothing.
  EXPECT_EQ(Count("rtc_room"), 1);
  EXPECT_EQ(Count("rtc_room", "room_id = 'r-tok-floa' AND site_id = 3"), 1);
}

}  // namespace
}  // namespace kelmoadmin
