// Sessions and tokens against the shared standalone server, and the exact
// commands they send against a scripted node.
#include "internal/redis/session_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "common/util.h"
#include "redislib/redislib.h"
#include "support/config_override.h"
#include "support/fake_redis_node.h"
#include "support/log_capture.h"
#include "support/redis_test_env.h"
#include "support/test_env.h"

namespace kelmoadmin::redis {
namespace {

using namespace std::chrono_literals;
using testsupport::FakeRedisNode;

// Gives whole seconds, as the server's TTL command answers: -1 for a key without an expiry, -2 for
// a missing key. A client must be set up first, as the connection is used without a check.
long long Ttl(const std::string& key) {
  auto conn = redislib::getConn();
  return (*conn)->Do({"TTL", key})->integer;
}

// Every test checks at the end that no id, token or stored value reached the log.
class SessionStore : public ::testing::Test {
 protected:
  // The client is shared by the whole process and other tests point it at other nodes or modes, so
  // each test here starts by setting it to the standalone server.
  void SetUp() override { testsupport::InitSharedRedis("alone"); }
  void TearDown() override {
    const std::string text = log.Text();
    for (const auto& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << "logged: " << secret;
  }
  // A fresh session id or token, remembered as a secret.
  std::string Secret(std::string s) {
    // The string is handed back so that a call can wrap an initializer. Register a value before it
    // is first stored, or a failed assertion could end the test with the value still unchecked.
    secrets.push_back(s);
    return s;
  }
  std::string NewToken() { return Secret(testsupport::UniqueName("tok") + common::GetUUID()); }

  testsupport::LogCapture log;
  std::vector<std::string> secrets;
};

// The bound is 7190 rather than 7200 to leave ten seconds for a slow run between the write and the
// TTL query.
TEST_F(SessionStore, ASessionLives7200SecondsFromEachWrite) {
  const std::string id = Secret(common::GetUUID());
  const std::string user = Secret(R"({"id":42,"email":"ann@example.com"})");
  ASSERT_TRUE(SaveSessionInfo(id, user).ok());
  EXPECT_EQ(*redislib::RedisGet(id), user);
  EXPECT_GE(Ttl(id), 7190);
  EXPECT_TRUE(ValidSession(id));

  // Shortened to 100 seconds first, so that a second write which left the expiry alone would show
  // at most 100 and fail the check below.
  ASSERT_TRUE(redislib::RedisExpire(id, 100s).ok());
  ASSERT_TRUE(SaveSessionInfo(id, user).ok());
  EXPECT_GE(Ttl(id), 7190) << "a second write renews the expiry";
  EXPECT_TRUE(log.Lines().empty());
}

// Four ways to be not live: never stored, expired, a hash where a string is expected, and an empty
// string. The first three fail the read and log one line each; the empty value is read without
// error, so it is refused silently.
TEST_F(SessionStore, SessionsThatAreNotLive) {
  const std::string hash = Secret(testsupport::UniqueName("hash"));
  ASSERT_TRUE(redislib::RedisHset(hash, hash, "x").ok());
  const std::string empty = Secret(common::GetUUID());
  ASSERT_TRUE(redislib::RedisSet(empty, {""}).ok());
  const std::string expired = Secret(common::GetUUID());
  ASSERT_TRUE(SaveSessionInfo(expired, "{\"id\":1}").ok());
  // An expiry of zero seconds deletes the key at once, so the test needs no sleep.
  ASSERT_TRUE(redislib::RedisExpire(expired, 0s).ok());

  struct Case {
    std::string id;
    size_t error_lines;
  } cases[] = {{Secret(common::GetUUID()), 1}, {expired, 1}, {hash, 1}, {empty, 0}};
  for (const auto& c : cases) {
    // A fresh capture for each case starts its count at zero. Comparing both the matching lines
    // and all lines with the same number shows that nothing else was logged.
    testsupport::LogCapture lines;
    EXPECT_FALSE(ValidSession(c.id));
    EXPECT_EQ(lines.LinesWith("[error  ] error get key(sessionId):").size(), c.error_lines);
    EXPECT_EQ(lines.Lines().size(), c.error_lines);
  }
}

// A token is a hash whose key and field are both the token itself, with the record as the value.
// It lives 86400 seconds, checked with ten seconds of slack.
TEST_F(SessionStore, ATokenLivesOneDayAndItsRecordDecodesWithDoubles) {
  const std::string token = NewToken();
  const std::string record =
      Secret(R"({"id":5,"site_id":3,"secret_key":"k-secret","limits":{"rooms":10},"sites":[1,2]})");
  ASSERT_TRUE(SaveTokenInfo(token, record).ok());
  EXPECT_EQ(*redislib::RedisHget(token, token), record);
  EXPECT_GE(Ttl(token), 86390);
  EXPECT_TRUE(ValidToken(token));

  auto info = GetTokenInfo(token);
  ASSERT_TRUE(info.has_value());
  // Whole numbers in the record come back as doubles, at the top level as well as inside nested
  // objects and arrays. Code reading an id from this result must therefore ask for a double, as
  // the 3 here is read as 3.0.
  ASSERT_TRUE(info->at("site_id").is_double());
  EXPECT_EQ(info->at("site_id").get_double(), 3.0);
  EXPECT_EQ(info->at("secret_key").as_string(), "k-secret");
  EXPECT_TRUE(info->at("limits").at("rooms").is_double());
  EXPECT_TRUE(info->at("sites").at(1).is_double());

  ASSERT_TRUE(redislib::RedisExpire(token, 100s).ok());
  ASSERT_TRUE(SaveTokenInfo(token, record).ok());
  EXPECT_GE(Ttl(token), 86390);
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(SessionStore, TokensThatAreNotLiveOrNotARecord) {
  const std::string missing = NewToken();
  EXPECT_FALSE(ValidToken(missing));
  EXPECT_FALSE(GetTokenInfo(missing).has_value());
  // One line from each of the two calls above: both report a missing token.
  EXPECT_EQ(log.LinesWith("[error  ] error get key(token):").size(), 2u);

  // Stored, but no JSON object: nothing, and no log line.
  for (std::string value : {"", "[1,2]", "\"text\"", "not json", "{\"a\":1"}) {
    const std::string token = NewToken();
    ASSERT_TRUE(redislib::RedisHset(token, token, value).ok());
    testsupport::LogCapture lines;
    EXPECT_FALSE(GetTokenInfo(token).has_value()) << value;
    // Validity asks just for a non-empty value, not for a readable record. So "not json" is a
    // valid token without any info, while the empty value is neither.
    EXPECT_EQ(ValidToken(token), !value.empty()) << value;
    EXPECT_TRUE(lines.Lines().empty()) << value;
  }
}

TEST_F(SessionStore, OnlyKeysHoldingWhatTheyClaimAreRenewed) {
  const std::string user = Secret(common::GetUUID());
  ASSERT_TRUE(SaveSessionInfo(user, R"({"id":9,"name":"ann"})").ok());
  const std::string token = NewToken();
  ASSERT_TRUE(SaveTokenInfo(token, "{\"id\":1}").ok());
  // Stored without an expiry on purpose: a TTL still at -1 at the end proves that the refused
  // renewals did not give it one.
  const std::string plain = Secret(testsupport::UniqueName("plain"));
  ASSERT_TRUE(redislib::RedisSet(plain, {"[1]"}).ok());
  // A JSON object with an id is not enough: the id must be a number other than zero. This key and
  // the next hold 0 and the text "9", and both are refused as sessions.
  const std::string zero = Secret(common::GetUUID());
  ASSERT_TRUE(redislib::RedisSet(zero, {std::string(R"({"id":0})"), 60s}).ok());
  const std::string text_id = Secret(common::GetUUID());
  ASSERT_TRUE(redislib::RedisSet(text_id, {std::string(R"({"id":"9"})"), 60s}).ok());
  for (const auto& k : {user, token}) ASSERT_TRUE(redislib::RedisExpire(k, 100s).ok());

  EXPECT_EQ(GetSessionUser(user)->at("id").get_double(), 9.0);
  ASSERT_TRUE(RenewSession(user).ok());
  EXPECT_GE(Ttl(user), 7190);
  ASSERT_TRUE(RenewToken(token).ok());
  EXPECT_GE(Ttl(token), 86390);

  // The token fails because it is a hash, not a string; the other three are strings whose content
  // names no user.
  for (const auto& k : {token, plain, zero, text_id}) {
    EXPECT_FALSE(GetSessionUser(k).has_value());
    EXPECT_FALSE(RenewSession(k).ok());
  }
  // The first two are strings, not hashes, and the last was never stored.
  for (const auto& k : {user, plain, NewToken()}) EXPECT_FALSE(RenewToken(k).ok());
  EXPECT_EQ(Ttl(plain), -1) << "refused keys keep their expiry";
  EXPECT_LE(Ttl(zero), 60);
}

TEST_F(SessionStore, WithoutAClientNothingIsLive) {
  // The mode is matched by exact case: "Cluster" is accepted without an error, yet leaves no
  // client at all, even though the set-up had just made one.
  ASSERT_TRUE(redislib::InitRedis("Cluster", "", testsupport::RedisAddr()).ok());
  const std::string token = NewToken();
  EXPECT_FALSE(ValidToken(token));
  EXPECT_FALSE(ValidSession(token));
  EXPECT_FALSE(SaveSessionInfo(token, "{}").ok());
  auto lines = log.LinesWith("error get key(token):redisClient Not initialized");
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_EQ(log.LinesWith("error set key (sessionId):redisClient Not initialized").size(), 1u);
}

// A node that answers as told per command name, recording what it got.
struct ScriptedStore {
  // Keyed by command name alone, whatever the arguments; a command without an entry gets an error.
  // Keep this above the node, whose handler reads it: members are built in order and destroyed in
  // reverse, so the map outlives the node.
  std::map<std::string, std::string> replies;
  FakeRedisNode node{[this](const FakeRedisNode::Command& c) -> std::optional<std::string> {
    if (c[0] == "PING") return FakeRedisNode::Status("PONG");
    auto it = replies.find(c[0]);
    return it != replies.end() ? it->second : FakeRedisNode::Error("ERR unexpected");
  }};
  // PING is left out so that connection checks by the client cannot disturb the exact comparisons
  // of commands.
  std::vector<FakeRedisNode::Command> Sent() const {
    std::vector<FakeRedisNode::Command> out;
    for (auto& c : node.Commands()) {
      if (c[0] != "PING") out.push_back(c);
    }
    return out;
  }
};

// The sets of the owners in each mode (in the mode cluster the set, the
// tokens and the sessions lie on other nodes): each credential is named in
// the sets of its owners, which live a token's lifetime; a renewal keeps a
// token named; the account and user sets hold the bound's newest, the older
// ended with their keys; ending a set deletes what it names and the set,
// all but the member kept.
TEST(SessionStoreSets, CredentialsAreNamedInTheirOwnersSetsAndEndWithThem) {
  // Ids differ between processes sharing the server: each process id has a block of ten, and three
  // modes with three ids use nine. Process 1234 starts at 900012340 and ends at 900012348; process
  // 1235 starts at 900012350. A further mode would overrun the block.
  std::int64_t next = 900000000 + static_cast<std::int64_t>(::getpid()) * 10;
  for (const char* mode : {"alone", "sentinel", "cluster"}) {
    SCOPED_TRACE(mode);
    testsupport::InitSharedRedis(mode);
    testsupport::ConfigOverride conf;
    conf->MaxTokensPerAccount = 2;
    const std::int64_t site = next, account = site + 1, user = site + 2;
    next += 3;
    const std::string record =
        R"({"id":)" + std::to_string(account) + R"(,"access_key":"k","site_id":)" + std::to_string(site) + "}";
    auto exists = [](const std::string& key) { return (*redislib::getConn())->Do({"EXISTS", key})->integer; };
    auto card = [](const std::string& key) { return (*redislib::getConn())->Do({"ZCARD", key})->integer; };
    std::vector<std::string> tokens;
    // With the bound at 2, the third save pushes out the first token, both its name in the
    // account's set and its own key.
    for (int i = 0; i < 3; ++i) {
      tokens.push_back(common::GetUUID() + "tok");
      ASSERT_TRUE(SaveTokenInfo(tokens.back(), record, {site, account, std::nullopt}).ok());
    }
    EXPECT_EQ(exists(tokens[0]), 0) << "beyond the bound the oldest ends";
    EXPECT_EQ(exists(tokens[1]) + exists(tokens[2]), 2);
    EXPECT_EQ(card(AccountTokensKey(account)), 2);
    EXPECT_GE(Ttl(SiteTokensKey(site)), 86390);
    EXPECT_GE(Ttl(AccountTokensKey(account)), 86390);
    // The callback supplies the owners to name the token under again. The token is already a
    // member, so the set stays at 2 instead of growing.
    ASSERT_TRUE(RenewToken(tokens[1], [&](const std::string&) {
                  return CredentialOwners{site, account, std::nullopt};
                }).ok());
    EXPECT_EQ(card(AccountTokensKey(account)), 2);

    const std::string kept = common::GetUUID(), other = common::GetUUID();
    ASSERT_TRUE(SaveSessionInfo(kept, R"({"id":1})", user).ok());
    ASSERT_TRUE(SaveSessionInfo(other, R"({"id":1})", user).ok());
    // The login token has no account, so it leaves the account's set alone. It is the user's third
    // credential after two sessions, which shows that sessions and tokens share one bound; the
    // oldest, the session in kept, ends.
    ASSERT_TRUE(SaveTokenInfo("login" + kept, record, {site, std::nullopt, user}).ok());
    EXPECT_EQ(exists(kept), 0) << "the user's bound is 2 too";
    // The second argument is the member to spare. The set now holds that session and the login
    // token, so one credential ends and one name stays.
    auto ended = EndUserCredentials(user, other);
    ASSERT_TRUE(ended.ok()) << ended.error();
    EXPECT_EQ(*ended, 1u);
    EXPECT_EQ(exists("login" + kept), 0);
    EXPECT_EQ(exists(other), 1);
    EXPECT_EQ(card(UserCredentialsKey(user)), 1);

    auto gone = EndSiteTokens({site});
    ASSERT_TRUE(gone.ok()) << gone.error();
    EXPECT_EQ(exists(tokens[1]) + exists(tokens[2]) + exists(SiteTokensKey(site)), 0);
    // Ending by site deletes the tokens and the site's set but does not touch the account's set,
    // which goes on naming deleted tokens until it is ended itself.
    EXPECT_EQ(exists(AccountTokensKey(account)), 1) << "stale names only";
    ASSERT_TRUE(EndAccountTokens({account}).ok());
    EXPECT_EQ(exists(AccountTokensKey(account)), 0);
  }
  // Leaves the process on the standalone server rather than in the last mode of the loop.
  testsupport::InitSharedRedis("alone");
}

TEST(SessionStoreCommands, ASessionIsOneSetWithItsExpiry) {
  ScriptedStore store;
  store.replies["SET"] = FakeRedisNode::Status("OK");
  ASSERT_TRUE(redislib::InitRedis("alone", "", store.node.addr()).ok());
  ASSERT_TRUE(SaveSessionInfo("sid", "{\"id\":1}").ok());
  // Value and expiry travel in one command, so no failure between two steps can leave a session
  // that never expires.
  EXPECT_EQ(store.Sent(), (std::vector<FakeRedisNode::Command>{{"SET", "sid", "{\"id\":1}", "EX", "7200"}}));
}

TEST(SessionStoreCommands, ATokenWhoseExpiryFailsIsDeletedAgain) {
  ScriptedStore store;
  store.replies["HSET"] = FakeRedisNode::Int(1);
  store.replies["EXPIRE"] = FakeRedisNode::Error("ERR out of luck");
  store.replies["DEL"] = FakeRedisNode::Int(1);
  ASSERT_TRUE(redislib::InitRedis("alone", "", store.node.addr()).ok());
  TokenStep step = TokenStep::kNone;
  // No owners are given, so no set commands appear among those sent. The error returned is that of
  // the failed EXPIRE, not the outcome of the clean-up DEL.
  Status st = SaveTokenInfo("tok", "{}", {}, &step);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message(), "ERR out of luck");
  EXPECT_EQ(step, TokenStep::kExpire);
  EXPECT_EQ(store.Sent(), (std::vector<FakeRedisNode::Command>{
                              {"HSET", "tok", "tok", "{}"}, {"EXPIRE", "tok", "86400"}, {"DEL", "tok"}}));

  // EXPIRE is still scripted to fail, so both steps fail now and the step reported is the first.
  // EXPIRE and DEL are sent even after a failed HSET; the record of commands also holds the first
  // save's, hence the look at the last two.
  store.replies["HSET"] = FakeRedisNode::Error("OOM command not allowed");
  EXPECT_FALSE(SaveTokenInfo("tok2", "{}", {}, &step).ok());
  EXPECT_EQ(step, TokenStep::kHset);
  const std::vector<FakeRedisNode::Command> sent = store.Sent();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[sent.size() - 2], (FakeRedisNode::Command{"EXPIRE", "tok2", "86400"}));
  EXPECT_EQ(sent.back(), (FakeRedisNode::Command{"DEL", "tok2"}));
}

}  // namespace
}  // namespace kelmoadmin::redis
