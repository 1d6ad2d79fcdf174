// The clients' log-in against real servers: what a successful log-in answers
// and leaves in Redis, stored passwords in both their forms, and every
// refusal leaving nothing behind.
#include <gtest/gtest.h>

#include <string>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "common/util.h"
#include "config/config.h"
#include "internal/controller/handler/password.h"
#include "internal/redis/session_store.h"
#include "platform/orm/record_json.h"
#include "support/handler_fixture.h"

namespace kelmoadmin {
namespace {

using controller::handler::HashPassword;
using testsupport::Params;
using testsupport::Reply;

constexpr const char* kLogin = "/kelmoadmin/kelmo2api/v1/auth/login";

class ClientLogin : public testsupport::HandlerSuite {
 protected:
  // An active user of site 2 with its own room, its password stored salted.
  model::RtcUser SeedMember(const std::string& email, const std::string& stored) {
    model::RtcUser u = SeedUser(2, email, 4, stored);
    const std::string room_id = "room-" + std::to_string(u.ID);
    Exec("UPDATE rtc_user SET room_id = '" + room_id + "', salt = 's1' WHERE id = " + std::to_string(u.ID));
    model::RtcRoom room = SeedRoom(2, room_id, std::to_string(u.ID));
    Exec("UPDATE rtc_room SET password = '123456' WHERE room_id = '" + room_id + "'");
    u.RoomID = room_id;
    return u;
  }
  std::string StoredPassword(int64_t id) {
    auto u = Db().Table("rtc_user").Where("id = ?", id).First<model::RtcUser>();
    EXPECT_TRUE(u.ok());
    return u.ok() ? u->Password : "";
  }
  static Reply LogIn(const std::string& email, const std::string& digest) {
    return Get(kLogin, {{"email", email}, {"password", digest}});
  }

  const std::string digest_ = common::GetMd5("secret word");
};

TEST_F(ClientLogin, AnswersTheUserAndOpensTokenAndSession) {
  SeedSite(2);
  model::RtcUser u = SeedMember("ann@example.com", HashPassword(digest_));
  Reply r = LogIn("ann@example.com", digest_);
  ASSERT_EQ(r.Ret(), 0) << r.body;
  const auto& o = r.Object();
  EXPECT_EQ(o.at("msg"), "success");
  EXPECT_EQ(o.at("user_id"), u.ID);
  EXPECT_EQ(o.at("name"), "ann");
  EXPECT_EQ(o.at("room_id"), u.RoomID.c_str());
  EXPECT_EQ(o.at("site_id"), 2);
  EXPECT_EQ(o.at("is_company_admin"), 4);
  EXPECT_EQ(o.at("room_password"), "123456");
  EXPECT_EQ(o.at("room_servers"), boost::json::parse(R"(["test.local:9050"])"));
  EXPECT_EQ(o.at("device_info"), boost::json::object{});
  EXPECT_EQ(o.size(), 12u);

  // The token holds the site's account for a day, marked as a login token
  // and without the account's secret key and password.
  const std::string token(o.at("room_token").as_string());
  ASSERT_EQ(token.size(), 56u);
  auto hex = common::Base64Decode(token);
  ASSERT_TRUE(hex.ok());
  EXPECT_EQ(hex->size(), 40u);
  auto record = redis::GetTokenInfo(token);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->at("access_key"), "ak2");
  EXPECT_EQ(record->at("site_id").to_number<double>(), 2.0);
  EXPECT_EQ(record->at("scope"), "login");
  EXPECT_EQ(record->at("secret_key"), "");
  EXPECT_EQ(record->at("password"), "");
  EXPECT_EQ(Redis({"HGET", token, token}).find("sk2"), std::string::npos);
  int ttl = std::stoi(Redis({"TTL", token}));
  EXPECT_GT(ttl, 86000);
  EXPECT_LE(ttl, 86400);

  // The session holds every key of the user's record for two hours, with
  // its password and salt emptied.
  const std::string session(o.at("session_id").as_string());
  ASSERT_EQ(session.size(), 32u);
  ttl = std::stoi(Redis({"TTL", session}));
  EXPECT_GT(ttl, 7000);
  EXPECT_LE(ttl, 7200);
  boost::json::value stored = boost::json::parse(Redis({"GET", session}));
  const auto& s = stored.as_object();
  EXPECT_EQ(s.at("id"), u.ID);
  EXPECT_EQ(s.at("email"), "ann@example.com");
  EXPECT_EQ(s.at("room_id"), u.RoomID.c_str());
  EXPECT_EQ(s.at("site_id"), 2);
  EXPECT_EQ(s.at("is_company_admin"), 4);
  EXPECT_EQ(s.at("password"), "");
  EXPECT_EQ(s.at("salt"), "");
  EXPECT_EQ(s.size(), boost::json::parse(platform::orm::RecordJson(u)).as_object().size());
  EXPECT_EQ(Redis({"GET", session}).find(digest_), std::string::npos);

  // A second log-in opens a token and a session of its own; all stay live.
  Reply again = LogIn("ann@example.com", digest_);
  ASSERT_EQ(again.Ret(), 0) << again.body;
  EXPECT_NE(again.At("room_token"), o.at("room_token"));
  EXPECT_NE(again.At("session_id"), o.at("session_id"));
  EXPECT_TRUE(redis::ValidToken(token));
  EXPECT_TRUE(redis::ValidToken(std::string(again.At("room_token").as_string())));
  EXPECT_TRUE(redis::ValidSession(session));
  EXPECT_TRUE(redis::ValidSession(std::string(again.At("session_id").as_string())));
}

TEST_F(ClientLogin, AnOldFormPasswordIsStoredSaltedAfterLogIn) {
  SeedSite(2);
  model::RtcUser u = SeedMember("bob@example.com", digest_);
  EXPECT_EQ(LogIn("bob@example.com", "secret word").Ret(), 10101);
  EXPECT_EQ(StoredPassword(u.ID), digest_);

  ASSERT_EQ(LogIn("bob@example.com", digest_).Ret(), 0);
  const std::string rewritten = StoredPassword(u.ID);
  EXPECT_EQ(rewritten.rfind("pbkdf2-sha256$", 0), 0u) << rewritten;
  EXPECT_TRUE(controller::handler::VerifyPassword(rewritten, digest_).ok);
  // The new form logs in as the old one did, and stays as it is.
  EXPECT_EQ(LogIn("bob@example.com", digest_).Ret(), 0);
  EXPECT_EQ(StoredPassword(u.ID), rewritten);
}

TEST_F(ClientLogin, Refusals) {
  SeedSite(2);
  Site stopped = SeedSite(5);
  Exec("UPDATE rtc_account SET status = 0 WHERE site_id = 5");
  const std::string stored = HashPassword(digest_);
  model::RtcUser ann = SeedMember("ann@example.com", stored);
  // A deleted user, and one that shares its e-mail with an active user.
  model::RtcUser gone = SeedMember("gone@example.com", stored);
  Exec("UPDATE rtc_user SET status = 1 WHERE id = " + std::to_string(gone.ID));
  model::RtcUser old_row = SeedMember("twice@example.com", HashPassword(common::GetMd5("old")));
  Exec("UPDATE rtc_user SET status = 1 WHERE id = " + std::to_string(old_row.ID));
  model::RtcUser twice = SeedMember("twice@example.com", stored);
  // A user without a room, and one of a site whose account is stopped.
  model::RtcUser roomless = SeedUser(2, "roomless@example.com", 1, stored);
  model::RtcUser stopped_user = SeedUser(5, "stopped@example.com", 1, stored);
  SeedRoom(5, "room-stopped");
  Exec("UPDATE rtc_user SET room_id = 'room-stopped' WHERE id = " + std::to_string(stopped_user.ID));

  const struct {
    Params params;
    int64_t ret;
    const char* msg;
  } rows[] = {
      {{{"email", "ann@example.com"}}, 10001, "args required"},
      {{{"email", "ann@example.com"}, {"password", ""}}, 10001, "args required"},
      {{{"password", digest_}}, 10001, "args required"},
      {{{"email", "ann@example.com"}, {"password", common::GetMd5("other")}}, 10101, "no such user"},
      {{{"email", "ann@example.com"}, {"password", stored}}, 10101, "no such user"},
      {{{"email", "nobody@example.com"}, {"password", digest_}}, 10101, "no such user"},
      {{{"email", "gone@example.com"}, {"password", digest_}}, 10101, "no such user"},
      {{{"email", "twice@example.com"}, {"password", common::GetMd5("old")}}, 10101, "no such user"},
      {{{"email", "roomless@example.com"}, {"password", digest_}}, 10304, "no such room_id"},
      {{{"email", "stopped@example.com"}, {"password", digest_}}, 10506, "no such company site_id"},
  };
  for (const auto& row : rows) {
    Reply r = Get(kLogin, row.params);
    EXPECT_EQ(r.Ret(), row.ret) << r.body;
    EXPECT_EQ(r.Msg(), row.msg) << r.body;
    EXPECT_EQ(r.Object().size(), 2u) << r.body;
  }
  EXPECT_EQ(Redis({"DBSIZE"}), "0");

  // Of two rows with one e-mail, the active one logs in.
  Reply r = LogIn("twice@example.com", digest_);
  ASSERT_EQ(r.Ret(), 0) << r.body;
  EXPECT_EQ(r.At("user_id"), twice.ID);
  (void)ann;
  (void)roomless;
  (void)stopped;
}

// Any user of a site logs in, a plain user of the root site too: its token
// serves the SDK routes for the root site's own rooms only, and never the
// application API, where an account token of the root site is served.
TEST_F(ClientLogin, ALoginTokenActsOnItsOwnSiteOnly) {
  conf_->AppApiSites = config::DefaultAppApiSites();
  Site root = SeedSite(1, 0);
  SeedSite(3);
  const Site app = SeedSite(4, 1, 2);
  model::RtcUser plain = SeedUser(1, "plain@example.com", 1, HashPassword(digest_));
  Exec("UPDATE rtc_user SET room_id = 'own' WHERE id = " + std::to_string(plain.ID));
  SeedRoom(1, "own");
  SeedRoom(3, "theirs");
  Reply login = LogIn("plain@example.com", digest_);
  ASSERT_EQ(login.Ret(), 0) << login.body;
  const std::string login_token(login.At("room_token").as_string());
  const std::string account_token = Token(root.account);

  const std::string sdk = "/kelmoadmin/sdkapi/v2";
  const struct {
    std::string path;
    Params params;
    std::int64_t login_ret;  // "ret" for the login token; the account token gets 0
  } rows[] = {
      {sdk + "/room/read", {{"room_id", "own"}}, 0},
      {sdk + "/room/read", {{"room_id", "theirs"}}, 40004},
      {sdk + "/room/update", {{"room_id", "theirs"}, {"topic", "taken"}}, 40004},
      {"/kelmoadmin/app/get", {}, 40003},
      {"/kelmoadmin/app/stop", {{"appIds", fmt::format("[{}]", app.company.ID)}}, 40003},
  };
  for (const auto& row : rows) {
    for (const std::string* token : {&login_token, &account_token}) {
      Params p = row.params;
      p.emplace_back("token", *token);
      Reply r = Get(row.path, p);
      const bool by_login = token == &login_token;
      if (by_login && row.login_ret != 0) {
        EXPECT_EQ(r.Ret(), row.login_ret) << row.path << " " << r.body;
        EXPECT_EQ(r.Object().size(), 2u) << r.body;
        EXPECT_EQ(Count("rtc_account", "status = 1"), 3) << row.path;
        EXPECT_EQ(Count("rtc_room", "topic = 'taken'"), 0) << row.path;
        continue;
      }
      const auto* code = r.Object().if_contains("code");
      EXPECT_TRUE(r.Ret() == 0 || (code != nullptr && *code == 200)) << row.path << " " << r.body;
      if (row.path == "/kelmoadmin/app/stop") Exec("UPDATE rtc_account SET status = 1");
      if (row.path == sdk + "/room/update") Exec("UPDATE rtc_room SET topic = 'room theirs'");
    }
  }
  EXPECT_EQ(Cluster().CallCount(), 0u);
}

}  // namespace
}  // namespace kelmoadmin
