// Client tokens over HTTP: room tokens and the app scheme (room-scoped
// tokens anyone may ask for), the refresh of a session and its room token,
// the access-key login with its JSONP answer, and the token check.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "common/util.h"
#include "internal/controller/handler/password.h"
#include "internal/controller/handler/token.h"
#include "internal/redis/session_store.h"
#include "support/handler_fixture.h"

namespace kelmoadmin::testsupport {
namespace {

using controller::handler::IsRoomToken;
using controller::handler::TokenText;

// The request paths the tests below hand to Get, which takes a path, the query pairs and, where a
// test needs it, raw header text. A session_id is sent with kRefresh alone; the other four are
// called without a session, with just what the query says.
constexpr char kRoomToken[] = "/kelmoadmin/kelmo2api/v1/auth/get_room_token";
constexpr char kAppScheme[] = "/kelmoadmin/kelmo2api/v1/user/get_app_scheme";
constexpr char kRefresh[] = "/kelmoadmin/kelmo2api/v1/auth/refresh";
constexpr char kAuthValid[] = "/kelmoadmin/rtc/auth/valid";
constexpr char kCheckValid[] = "/kelmoadmin/rtc/auth/check_valid";

// Accepts exactly 32 lowercase hexadecimal digits. The kind is tested before get_string, which
// needs a value that holds a string, so a number or null answers false and fails the expectation
// instead of breaking the test run.
bool IsHex32(const boost::json::value& v) {
  if (!v.is_string() || v.get_string().size() != 32) return false;
  // isxdigit also takes 'A' to 'F', so isupper is asked as well. Both get an unsigned char because
  // a negative char value is undefined behaviour for the cctype functions.
  for (char ch : v.get_string())
    if (!std::isxdigit(static_cast<unsigned char>(ch)) || std::isupper(static_cast<unsigned char>(ch))) return false;
  return true;
}

class ClientTokens : public HandlerSuite {
 protected:
  // Redis answers TTL with the seconds left, -1 for a key that has no expiry and -2 for a key that
  // does not exist. The tests rely on these two negative values to tell an untouched key from an
  // absent one.
  static int Ttl(const std::string& key) { return std::stoi(Redis({"TTL", key})); }
  // A token that cannot be found gives false, just as a token of another scope does. A test that
  // expects false must therefore show by another check that the token exists, as AccessKeyLogin
  // does with the token check before it.
  static bool RoomScoped(const std::string& token) {
    auto info = redis::GetTokenInfo(token);
    return info && IsRoomToken(*info);
  }
};

// Asks for one token with the user named and one without, then compares what the two answers and
// their tokens have in common.
TEST_F(ClientTokens, RoomTokens) {
  SeedSite(3);
  SeedRoom(3, "100");
  auto a = Get(kRoomToken, {{"room_id", "100"}, {"user_id", "u7"}, {"name", "Ann"}});
  ASSERT_EQ(a.Ret(), 0) << a.body;
  // The site id is expected as the text "3", not the number 3: boost::json values of different
  // kinds do not compare equal, so a change of type in the answer fails here.
  EXPECT_EQ(a.At("site_id"), boost::json::value("3"));
  EXPECT_EQ(a.At("user_id"), boost::json::value("u7"));
  EXPECT_EQ(a.At("name"), boost::json::value("Ann"));
  EXPECT_EQ(a.At("room_id"), boost::json::value("100"));
  EXPECT_EQ(a.At("room_servers"), ParseJson(R"(["test.local:9050"])"));
  // Without user_id and name the request still succeeds: the answer carries a user id of 32
  // hexadecimal digits and an empty name.
  auto b = Get(kRoomToken, {{"room_id", "100"}});
  ASSERT_EQ(b.Ret(), 0) << b.body;
  EXPECT_TRUE(IsHex32(b.At("user_id"))) << b.body;
  EXPECT_EQ(b.At("name"), boost::json::value(""));

  // Two different tokens, both live for a day, both room tokens.
  const std::string ta(a.At("room_token").as_string()), tb(b.At("room_token").as_string());
  EXPECT_NE(ta, tb);
  // A day is 86400 seconds, so the bound of 86000 leaves 400 seconds for the requests before it
  // and still fails for a token stored with a much shorter life.
  for (const std::string& t : {ta, tb}) {
    EXPECT_EQ(t.size(), 56u);
    EXPECT_TRUE(redis::ValidToken(t));
    EXPECT_GT(Ttl(t), 86000);
    EXPECT_TRUE(RoomScoped(t));
  }

  // A site whose account is stopped has no account to sign with.
  SeedSite(4);
  SeedRoom(4, "400");
  // Room 400 exists, so its request gets past the room look-up that answers 10304 for "nope" and
  // is refused for the stopped account with 10506. Without SeedRoom the last row would test the
  // same refusal as the second.
  Exec("UPDATE rtc_account SET status = 0 WHERE site_id = 4");
  const struct {
    Params query;
    std::int64_t ret;
  } rows[] = {
      {{}, 10001},
      {{{"room_id", "nope"}}, 10304},
      {{{"room_id", "400"}}, 10506},
  };
  for (const auto& r : rows) EXPECT_EQ(Get(kRoomToken, r.query).Ret(), r.ret);
}

TEST_F(ClientTokens, AppScheme) {
  Site site = SeedSite(3);
  // The download addresses take the shapes that matter: a path, a full URL, an empty text, and a
  // path in the iOS column. The first must gain scheme and host, the other three must come back as
  // they are.
  Exec(
      "UPDATE rtc_company SET android_download_uri = '/dl/app.apk', android_tv_download_uri = 'http://cdn/tv.apk',"
      " pc_download_uri = '', ios_download_uri = '/ios', pc_browser_app_name = 'Kelmo', app_scheme = 'kelmo://'"
      " WHERE site_id = 3");
  auto r = Get(kAppScheme, {{"site_id", "3"}}, "Originscheme: https\r\n");
  ASSERT_EQ(r.Ret(), 0) << r.body;
  EXPECT_EQ(r.At("android_download_uri"), boost::json::value("https://test.local:9050/dl/app.apk"));
  EXPECT_EQ(r.At("android_tv_download_uri"), boost::json::value("http://cdn/tv.apk"));
  EXPECT_EQ(r.At("pc_download_uri"), boost::json::value(""));
  EXPECT_EQ(r.At("ios_download_uri"), boost::json::value("/ios"));  // as stored
  EXPECT_EQ(r.At("pc_browser_app_name"), boost::json::value("Kelmo"));
  EXPECT_EQ(r.At("app_scheme"), boost::json::value("kelmo://"));
  EXPECT_EQ(r.At("server_uri"), boost::json::value("test.local:9050"));
  // Asking with nothing but a site id yields a live token, so it has to be marked as a room token;
  // OnlyAccountTokensShowTheAccountsSecrets checks what such a token reveals.
  const std::string token(r.At("token").as_string());
  EXPECT_TRUE(redis::ValidToken(token));
  EXPECT_TRUE(RoomScoped(token));

  // Written out as a whole request to set the Host header to localhost:9050. For that host
  // server_uri is expected empty, where the request above got test.local:9050.
  auto local =
      Send("GET /kelmoadmin/kelmo2api/v1/user/get_app_scheme?site_id=3 HTTP/1.1\r\nHost: localhost:9050\r\n\r\n");
  EXPECT_EQ(local.At("server_uri"), boost::json::value("")) << local.body;

  // Site 9 is not seeded and answers 10203, while site 5 exists with a stopped account and answers
  // 10101. The room token route reports a stopped account with 10506 instead, so the two codes
  // must not be merged in these tables.
  SeedSite(5);
  Exec("UPDATE rtc_account SET status = 0 WHERE site_id = 5");
  const struct {
    Params query;
    std::int64_t ret;
  } rows[] = {
      {{}, 10001},
      {{{"site_id", "9"}}, 10203},
      {{{"site_id", "5"}}, 10101},
  };
  for (const auto& q : rows) EXPECT_EQ(Get(kAppScheme, q.query).Ret(), q.ret);
}

// Works through one session and its room token in a fixed order: both live, the token gone, the
// token replaced by foreign keys, and last the session gone. The session has to stay live until
// the final request, or the earlier ones would be refused with 10004 for the wrong reason.
TEST_F(ClientTokens, RefreshRenewsOnlyWhatItNames) {
  Site site = SeedSite(3);
  const std::string session = Login(SeedUser(3, "ann@example.com"));
  const std::string token = Token(site.account, controller::handler::TokenScope::kRoom);
  // Both expiries are cut to 60 seconds first. A TTL above 7000 for the session or 86000 for the
  // token can then come only from the refresh, not from the time set when they were made.
  Redis({"EXPIRE", session, "60"});
  Redis({"EXPIRE", token, "60"});
  auto r = Get(kRefresh, {{"session_id", session}, {"room_token", token}});
  EXPECT_EQ(r.Ret(), 0) << r.body;
  EXPECT_GT(Ttl(session), 7000);
  EXPECT_GT(Ttl(token), 86000);

  // A room token that is gone does not stop the refresh.
  Redis({"DEL", token});
  EXPECT_EQ(Get(kRefresh, {{"session_id", session}, {"room_token", token}}).Ret(), 0);
  // -2 means the key is still absent: the refresh succeeded without creating the deleted token
  // again.
  EXPECT_EQ(Ttl(token), -2);

  // Keys that are no live token and no user session get no expiry.
  Redis({"HSET", "room_params", "100", "{}"});
  Redis({"SET", "plain-key", "some value"});
  // "room_params" is a hash, as a token is, but it has no field named after itself, which is where
  // a token's record is read from in these tests. The refresh passes over it, and the -1 below
  // shows that no expiry was put on it; with one, the stored data would vanish later.
  EXPECT_EQ(Get(kRefresh, {{"session_id", session}, {"room_token", "room_params"}}).Ret(), 0);
  EXPECT_EQ(Ttl("room_params"), -1);
  // "plain-key" holds text that is no user record, so as a session it is refused with 10004. Its
  // TTL of -1 shows that the refusal came before any expiry was set.
  EXPECT_EQ(Get(kRefresh, {{"session_id", "plain-key"}, {"room_token", token}}).Ret(), 10004);
  EXPECT_EQ(Ttl("plain-key"), -1);

  // The room token is required; a room token key that holds no hash cannot be read.
  EXPECT_EQ(Get(kRefresh, {{"session_id", session}}).Ret(), 407);
  EXPECT_EQ(Get(kRefresh, {{"session_id", session}, {"room_token", "plain-key"}}).Ret(), 10003);
  // An expired session is refused before the handler runs.
  Redis({"DEL", session});
  EXPECT_EQ(Get(kRefresh, {{"session_id", session}, {"room_token", token}}).Ret(), 10004);
}

// A session is renewed only while its user is active, and then holds what
// the user's row says now; a refused refresh renews neither key.
TEST_F(ClientTokens, RefreshFollowsTheUsersRow) {
  // Keyed by site id so that a row of the table below can find its site's account and company by
  // the same number it seeds its user with.
  const std::map<std::int64_t, Site> sites = {{1, SeedSite(1)}, {3, SeedSite(3)}, {4, SeedSite(4)}};
  const std::string console = Login(SeedUser(1, "console@example.com", 8));
  // Builds the change of a row from the SET part of an UPDATE. The inner lambda copies the
  // pointer, which stays good after set returns because the callers pass string literals; the
  // user's id is filled in when the row runs.
  const auto set = [](const char* what) {
    return [what](const model::RtcUser& u) {
      Exec(std::string("UPDATE rtc_user SET ") + what + " WHERE id = " + std::to_string(u.ID));
    };
  };
  const struct {
    const char* what;
    std::int64_t site, roles;
    std::function<void(const model::RtcUser&)> change;
    std::int64_t ret;
  } rows[] = {
      {"a plain user, renamed", 3, 1, set("name = 'renamed'"), 0},
      {"an administrator, demoted", 3, 2, set("is_company_admin = 1"), 0},
      {"a platform administrator of the root site", 1, 8, [](const model::RtcUser&) {}, 0},
      {"an administrator, disabled", 3, 2, set("status = 1"), 10004},
      {"a platform administrator, deleted", 1, 8,
       [](const model::RtcUser& u) { Exec("DELETE FROM rtc_user WHERE id = " + std::to_string(u.ID)); }, 10004},
      {"a plain user whose site was deleted", 4, 1,
       [&](const model::RtcUser&) {
         // Deletes the site through its own route, as the platform administrator whose session was
         // opened before the loop. The route is given the company's id, not the site number 4. No
         // other row uses site 4, so the deletion cannot disturb them.
         auto r = Get("/kelmoadmin/cluster/site/del_site",
                      {{"session_id", console}, {"company_id", std::to_string(sites.at(4).company.ID)}});
         EXPECT_EQ(r.Ret(), 0) << r.body;
       },
       10004},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const model::RtcUser user = SeedUser(row.site, "user" + std::to_string(++n) + "@example.com", row.roles);
    // The session is opened before row.change runs, so it holds the old record. Opened afterwards
    // it would already hold the new name and role, and the comparison at the end of the loop would
    // pass without any renewal.
    const std::string session = Login(user);
    const std::string token = Token(sites.at(row.site).account, controller::handler::TokenScope::kRoom);
    Redis({"EXPIRE", session, "60"});
    Redis({"EXPIRE", token, "60"});
    row.change(user);
    // Counted after the change, since a change may itself delete users. The comparison below then
    // shows that the refresh neither removes a user nor brings a deleted one back.
    const std::int64_t users = Count("rtc_user");
    // Sent with the filter probe because the refused rows read passed_filter, which tells a
    // refusal by the access filter from one by the handler.
    auto r = Get(kRefresh, {{"session_id", session}, {"room_token", token}}, testsupport::kFilterProbe);
    EXPECT_EQ(r.Ret(), row.ret) << r.body;
    EXPECT_EQ(Count("rtc_user"), users);
    if (row.ret != 0) {
      // The access filter refuses the session of a user who is gone, and the
      // refusal renews nothing: the session acts on nothing and lapses.
      EXPECT_FALSE(r.passed_filter);
      // At most 60 also covers -2, so the check holds whether the refused session is left to run
      // out or has been removed.
      EXPECT_LE(Ttl(session), 60) << "the session is not renewed";
      EXPECT_LE(Ttl(token), 60);
      continue;
    }
    EXPECT_GT(Ttl(session), 7000);
    EXPECT_GT(Ttl(token), 86000);
    // Read again from the database because the local user is a copy from before the change. For
    // the demoted administrator the copy has role 2, while the row and the renewed session must
    // both say 1.
    auto stored = Db().Table("rtc_user").Where("id = ?", user.ID).First<model::RtcUser>();
    ASSERT_TRUE(stored.ok());
    const boost::json::value held = ParseJson(Redis({"GET", session}));
    EXPECT_EQ(held.at("name"), boost::json::value(stored->Name));
    EXPECT_EQ(held.at("is_company_admin"), boost::json::value(stored->IsCompanyAdmin));
    EXPECT_EQ(held.at("site_id"), boost::json::value(row.site));
    EXPECT_EQ(held.at("password"), boost::json::value(""));
    EXPECT_EQ(held.at("salt"), boost::json::value(""));
  }

  // What cannot name an active user is refused and left as it is: a key
  // without a user record, and a session whose user cannot be read now.
  const std::string token = Token(sites.at(3).account, controller::handler::TokenScope::kRoom);
  const std::string session = Login(SeedUser(3, "ann@example.com"));
  // A record with the highest role used in this test but user id 0. It shows that a role in the
  // stored session is not enough: without a user to look up the refresh answers 10004.
  const std::string no_user = SessionWithText(R"({"id":0,"site_id":3,"is_company_admin":8})");
  for (const std::string& key : {token, session, no_user}) Redis({"EXPIRE", key, "60"});
  EXPECT_EQ(Get(kRefresh, {{"session_id", no_user}, {"room_token", token}}).Ret(), 10004);
  // With the table renamed the query itself fails, which must be told apart from a user who is not
  // found: 10007 here against 10004 above. The check between the two renames is an EXPECT, so that
  // a failure still reaches the line that puts the table back.
  Exec("RENAME TABLE rtc_user TO rtc_user_away");
  EXPECT_EQ(Get(kRefresh, {{"session_id", session}, {"room_token", token}}).Ret(), 10007);
  Exec("RENAME TABLE rtc_user_away TO rtc_user");
  // The lower bound matters too: a TTL of -2 or -1 would mean that the key was dropped or had lost
  // its expiry, and both would pass the upper bound alone.
  for (const std::string& key : {token, session, no_user}) {
    EXPECT_GT(Ttl(key), 0);
    EXPECT_LE(Ttl(key), 60);
  }
  // Once the table is back the same session is renewed, so the failed read cost the user nothing.
  EXPECT_EQ(Get(kRefresh, {{"session_id", session}, {"room_token", token}}).Ret(), 0);
  EXPECT_GT(Ttl(session), 7000);
}

TEST_F(ClientTokens, AccessKeyLogin) {
  Site site = SeedSite(3);  // access key "ak3", secret key "sk3"
  // The caller proves the secret by a keyed hash of its access key, encoded as Base64. The refused
  // rows below change one thing each: the two arguments swapped, the Base64 step left out, the
  // text cut to 55 characters, the key unknown, the account stopped.
  const std::string digest = common::Base64Encode(common::Dohmac("ak3", "sk3"));
  auto r = Get(kAuthValid, {{"access_key", "ak3"}, {"digest", digest}});
  ASSERT_EQ(r.Ret(), 0) << r.body;
  EXPECT_EQ(r.At("is_cluster"), boost::json::value(true));
  EXPECT_TRUE(IsHex32(r.At("key")) && IsHex32(r.At("random"))) << r.body;
  EXPECT_EQ(r.Object().size(), 5u) << "the token itself is never answered: " << r.body;

  // The caller computes the token from random, ":" and key with its secret.
  const std::string token =
      TokenText(std::string(r.At("random").as_string()) + ":" + std::string(r.At("key").as_string()), "sk3");
  // The server does not send the token, so this succeeds only if it stored the very text the
  // caller works out. It also gives the next line its meaning, as RoomScoped is false for an
  // absent token too.
  EXPECT_EQ(Get(kCheckValid, {{"access_token", token}}).Ret(), 0);
  EXPECT_FALSE(RoomScoped(token));
  EXPECT_GT(Ttl(token), 86000);

  // The digest sent for "ak4" is made with the secret that belongs to it, so the stopped account
  // is the one reason left for its 401.
  SeedSite(4);
  Exec("UPDATE rtc_account SET status = 0 WHERE site_id = 4");
  const struct {
    Params query;
    std::int64_t ret;
  } refused[] = {
      {{{"access_key", "ak3"}}, 10001},
      {{{"digest", digest}}, 10001},
      {{{"access_key", "ak3"}, {"digest", common::Base64Encode(common::Dohmac("sk3", "ak3"))}}, 401},
      {{{"access_key", "ak3"}, {"digest", common::Dohmac("ak3", "sk3")}}, 401},
      {{{"access_key", "ak3"}, {"digest", digest.substr(0, 55)}}, 401},
      {{{"access_key", "nobody"}, {"digest", digest}}, 401},
      {{{"access_key", "ak4"}, {"digest", common::Base64Encode(common::Dohmac("ak4", "sk4"))}}, 401},
  };
  for (const auto& q : refused) {
    auto a = Get(kAuthValid, q.query);
    EXPECT_EQ(a.Ret(), q.ret) << a.body;
    // A wrong digest, an unknown key and a stopped account share one code and one message, so the
    // answer does not tell the caller which of them it was.
    if (q.ret == 401) {
      EXPECT_EQ(a.Msg(), "Unauthored no account");
    }
  }
}

TEST_F(ClientTokens, AccessKeyLoginJsonpAndClusterFlag) {
  SeedSite(3);
  const std::string digest = common::Base64Encode(common::Dohmac("ak3", "sk3"));
  auto wrapped = Get(kAuthValid, {{"access_key", "ak3"}, {"digest", digest}, {"callback", "jQuery_1.cb$"}});
  EXPECT_EQ(wrapped.content_type, "application/json; charset=utf-8");
  ASSERT_TRUE(wrapped.body.starts_with("jQuery_1.cb$(") && wrapped.body.ends_with(")")) << wrapped.body;
  // The callback name has 12 characters and the bracket makes 13, so the JSON starts at offset 13.
  // Its length is the body less those 13 and the closing bracket, hence size minus 14.
  auto inner = ParseJson(wrapped.body.substr(13, wrapped.body.size() - 14));
  EXPECT_EQ(inner.at("ret"), boost::json::value(0));

  // A callback that is not a plain identifier path is not used.
  for (const char* cb : {"alert(1)//", "1abc", "a-b"}) {
    auto plain = Get(kAuthValid, {{"access_key", "ak3"}, {"digest", digest}, {"callback", cb}});
    EXPECT_EQ(plain.Ret(), 0) << cb << " " << plain.body;
  }
  // Refusals are never wrapped.
  auto refused = Get(kAuthValid, {{"access_key", "ak3"}, {"digest", "x"}, {"callback", "cb"}});
  EXPECT_EQ(refused.Ret(), 401) << refused.body;

  // "is_cluster" is false only for the row "/box/base/is_box" holding "1".
  model::RtcSystemInfo row;
  row.Key = "/box/base/is_box";
  row.Value = "0";
  Insert(row);
  // Asks anew on each call. The row holds "0" for the first answer and "1" for the second, with
  // nothing but the UPDATE in between, so the flag has to be read from the table for each request
  // and not kept from the first.
  auto ask = [&] { return Get(kAuthValid, {{"access_key", "ak3"}, {"digest", digest}}).At("is_cluster"); };
  EXPECT_EQ(ask(), boost::json::value(true));
  Exec("UPDATE rtc_system_info SET value = '1' WHERE `key` = '/box/base/is_box'");
  EXPECT_EQ(ask(), boost::json::value(false));
}

TEST_F(ClientTokens, TokenCheck) {
  Site site = SeedSite(3);
  // A missing token is an argument error, 10001; a token that is sent but not known is 10106.
  EXPECT_EQ(Get(kCheckValid).Ret(), 10001);
  auto gone = Get(kCheckValid, {{"access_token", "unknown"}});
  EXPECT_EQ(gone.Ret(), 10106);
  EXPECT_EQ(gone.Msg(), "error token invalid");
  // Room tokens pass this check like every other token.
  EXPECT_EQ(Get(kCheckValid, {{"access_token", Token(site.account, controller::handler::TokenScope::kRoom)}}).Ret(), 0);
}

// What the platform's services read back of a token (/rpc/check_auth): the
// account without its secret key and password for the tokens anyone, or any
// user of the site, can have; the whole row for the tokens of those who
// proved the secret key.
TEST_F(ClientTokens, OnlyAccountTokensShowTheAccountsSecrets) {
  SeedSite(1, 0);
  SeedRoom(1, "100");
  // Given a value so that an empty password in an answer can only mean that it was taken out, not
  // that the account had none.
  Exec("UPDATE rtc_account SET password = 'account-pass' WHERE site_id = 1");
  const std::string digest = common::GetMd5("pw");
  model::RtcUser plain = SeedUser(1, "plain@example.com", 1, controller::handler::HashPassword(digest));
  // The log-in refuses a user without a room, so the plain user gets room 100 before the "login"
  // row asks for its token.
  Exec("UPDATE rtc_user SET room_id = '100' WHERE id = " + std::to_string(plain.ID));

  // Done before the table is built, because its last row works out the token from the random and
  // key of this answer. It stops the test on a refusal, which would carry neither.
  auto valid = Get(kAuthValid, {{"access_key", "ak1"}, {"digest", TokenText("ak1", "sk1")}});
  ASSERT_EQ(valid.Ret(), 0) << valid.body;
  // Each token is obtained from the route that issues it while the table is built, so the
  // expectations cover what the routes store and not tokens made by the fixture. The last member
  // says whether the holder had to know the account's secret key.
  const struct {
    const char* issuer;
    std::string token;
    bool secrets;
  } rows[] = {
      {"get_room_token", std::string(Get(kRoomToken, {{"room_id", "100"}}).At("room_token").as_string()), false},
      {"get_app_scheme", std::string(Get(kAppScheme, {{"site_id", "1"}}).At("token").as_string()), false},
      {"login",
       std::string(Get("/kelmoadmin/kelmo2api/v1/auth/login", {{"email", "plain@example.com"}, {"password", digest}})
                       .At("room_token")
                       .as_string()),
       false},
      {"sdk get_token",
       std::string(Get("/kelmoadmin/sdkapi/v2/app/get_token", {{"access_key", "ak1"}, {"secret_key", "sk1"}})
                       .At("token")
                       .as_string()),
       true},
      {"auth/valid",
       TokenText(std::string(valid.At("random").as_string()) + ":" + std::string(valid.At("key").as_string()), "sk1"),
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.issuer);
    ASSERT_EQ(row.token.size(), 56u);
    auto r = Get("/rpc/check_auth", {{"access_token", row.token}});
    ASSERT_EQ(r.status, 200) << r.body;
    const boost::json::object& account = r.At("account").as_object();
    EXPECT_EQ(account.at("access_key"), "ak1");
    EXPECT_EQ(account.at("site_id"), 1);
    EXPECT_EQ(account.at("secret_key"), row.secrets ? "sk1" : "");
    EXPECT_EQ(account.at("password"), row.secrets ? "account-pass" : "");
    // Looks at the stored record as well as the answer. For the first three tokens the secret key
    // must be missing from Redis itself, so that another reader of the same key cannot come upon
    // it.
    EXPECT_EQ(Redis({"HGET", row.token, row.token}).find("sk1") != std::string::npos, row.secrets);
  }
}

}  // namespace
}  // namespace kelmoadmin::testsupport
