#include "internal/redis/session_store.h"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "common/decimal.h"
#include "config/config.h"
#include "log/log.h"
#include "redislib/redislib.h"

namespace kelmoadmin::redis {
namespace {

// Stored records are decoded the way the platform's clients decode free-form
// JSON: every number becomes a double.
void NumbersToDouble(boost::json::value& v) {
  if (v.is_int64()) {
    v = static_cast<double>(v.get_int64());
  } else if (v.is_uint64()) {
    v = static_cast<double>(v.get_uint64());
  } else if (v.is_object()) {
    for (auto& kv : v.get_object()) NumbersToDouble(kv.value());
  } else if (v.is_array()) {
    for (auto& e : v.get_array()) NumbersToDouble(e);
  }
}

std::optional<boost::json::object> DecodeRecord(const std::string& text) {
  if (text.empty()) return std::nullopt;
  boost::system::error_code ec;
  boost::json::value parsed = boost::json::parse(text, ec);
  if (ec || !parsed.is_object()) return std::nullopt;
  NumbersToDouble(parsed);
  return std::move(parsed.get_object());
}

using redislib::Reply;
using Commands = std::vector<std::vector<std::string>>;

// Members written longer ago than a token lives and this go at the next
// write of their set.
constexpr std::int64_t kTrimLagMs = 3600 * 1000;
// Members read and ended at a time when a set is ended.
constexpr int kEndStep = 1000;

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string Seconds(std::chrono::seconds s) { return std::to_string(s.count()); }

// The commands on one link of the client (each routed by its key in the
// mode "cluster"), one reply each.
Result<std::vector<Reply>> Pipeline(const Commands& cmds) {
  auto conn = redislib::getConn();
  if (!conn.ok()) return conn.status();
  return (*conn)->DoAll(cmds);
}

struct SetOf {
  std::string key;
  bool bounded = false;
};

std::vector<SetOf> SetsOf(const CredentialOwners& o) {
  std::vector<SetOf> sets;
  if (o.site) sets.push_back({SiteTokensKey(*o.site), false});
  if (o.account) sets.push_back({AccountTokensKey(*o.account), true});
  if (o.user) sets.push_back({UserCredentialsKey(*o.user), true});
  return sets;
}

// The writes that name member in the sets, after the commands of the
// credential itself. overflow gets, for each bounded set, the index of the
// reply that lists its members beyond the bound.
void AppendSetWrites(Commands& cmds, const std::vector<SetOf>& sets, const std::string& member,
                     std::vector<std::pair<std::size_t, std::string>>& overflow) {
  // Microseconds, so that the writes of one account in one millisecond
  // still keep their order (a score is exact up to 2^53).
  const std::int64_t now = NowUs();
  // An exclusive bound; appended, not concatenated onto a literal (GCC 12
  // takes that for an overlapping copy, -Wrestrict).
  std::string trim_below(1, '(');
  trim_below += std::to_string(now - (kTokenExpiry.count() * 1000 + kTrimLagMs) * 1000);
  for (const SetOf& set : sets) {
    cmds.push_back({"ZADD", set.key, std::to_string(now), member});
    cmds.push_back({"ZREMRANGEBYSCORE", set.key, "-inf", trim_below});
    if (set.bounded) {
      overflow.emplace_back(cmds.size(), set.key);
      cmds.push_back({"ZRANGE", set.key, "0", std::to_string(-(CredentialBound() + 1))});
    }
    cmds.push_back({"EXPIRE", set.key, Seconds(kTokenExpiry)});
  }
}

// The first error reply from index `from` on.
const Reply* FirstError(const std::vector<Reply>& replies, std::size_t from) {
  for (std::size_t i = from; i < replies.size(); ++i)
    if (replies[i].is_error()) return &replies[i];
  return nullptr;
}

// Ends the members that the bounded sets hold beyond their bound: their keys
// go, and their names in the set. The member just written is never one of
// them (a clock far behind could make it look oldest).
void EndOverflow(const std::vector<Reply>& replies, const std::vector<std::pair<std::size_t, std::string>>& overflow,
                 const std::string& written) {
  Commands cmds;
  for (const auto& [index, key] : overflow) {
    const Reply& r = replies[index];
    if (r.type != Reply::Type::kArray) continue;
    for (const Reply& m : r.elements) {
      if (m.type != Reply::Type::kString || m.str == written) continue;
      cmds.push_back({"DEL", m.str});
      cmds.push_back({"ZREM", key, m.str});
    }
  }
  if (cmds.empty()) return;
  auto ended = Pipeline(cmds);
  const Reply* err = ended.ok() ? FirstError(*ended, 0) : nullptr;
  if (!ended.ok() || err != nullptr) log::Error("error EndOverflow:", ended.ok() ? err->str : ended.status().message());
}

// Deletes every key the set names but keep, then the set itself unless keep
// stays named in it. Members are read a step at a time and leave the set
// only once their keys are gone, so a failure leaves what it did not end
// named for a later try.
Result<std::size_t> EndSet(const std::string& key, const std::string& keep) {
  std::size_t ended = 0;
  bool kept = false;
  for (;;) {
    auto page = Pipeline({{"ZRANGE", key, "0", std::to_string(kEndStep - 1)}});
    if (!page.ok()) return page.status();
    const Reply& r = page->front();
    if (r.is_error()) return Result<std::size_t>::Error(r.str);
    Commands cmds;
    std::vector<std::string> members;
    for (const Reply& m : r.elements) {
      if (m.type != Reply::Type::kString) continue;
      if (!keep.empty() && m.str == keep) {
        kept = true;
        continue;
      }
      cmds.push_back({"DEL", m.str});
      members.push_back(m.str);
    }
    if (members.empty()) break;
    std::vector<std::string> zrem = {"ZREM", key};
    zrem.insert(zrem.end(), members.begin(), members.end());
    auto dels = Pipeline(cmds);
    if (!dels.ok()) return dels.status();
    if (const Reply* err = FirstError(*dels, 0)) return Result<std::size_t>::Error(err->str);
    auto removed = Pipeline({zrem});
    if (!removed.ok()) return removed.status();
    if (removed->front().is_error()) return Result<std::size_t>::Error(removed->front().str);
    ended += members.size();
  }
  if (!kept) {
    auto gone = Pipeline({{"DEL", key}});
    if (!gone.ok()) return gone.status();
    if (gone->front().is_error()) return Result<std::size_t>::Error(gone->front().str);
  }
  return ended;
}

Result<std::size_t> EndSets(const std::vector<std::string>& keys) {
  std::size_t ended = 0;
  for (const std::string& key : keys) {
    auto n = EndSet(key, {});
    if (!n.ok()) return n;
    ended += *n;
  }
  return ended;
}

}  // namespace

std::string SiteTokensKey(std::int64_t site) { return "kelmoadmin_site_tokens:" + std::to_string(site); }
std::string AccountTokensKey(std::int64_t account) { return "kelmoadmin_account_tokens:" + std::to_string(account); }
std::string UserCredentialsKey(std::int64_t user) { return "kelmoadmin_user_credentials:" + std::to_string(user); }

std::int64_t CredentialBound() {
  return config::Conf.MaxTokensPerAccount > 0 ? config::Conf.MaxTokensPerAccount : config::kDefaultMaxTokensPerAccount;
}

Status SaveSessionInfo(const std::string& session_id, const std::string& data, std::optional<std::int64_t> user_id) {
  if (!user_id) {
    Status st = redislib::RedisSet(session_id, {data, kSessionExpiry});
    if (!st.ok()) log::Error("error set key (sessionId):", st);
    return st;
  }
  const std::vector<SetOf> sets = SetsOf(CredentialOwners{std::nullopt, std::nullopt, user_id});
  Commands cmds = {{"SET", session_id, data, "EX", Seconds(kSessionExpiry)}};
  std::vector<std::pair<std::size_t, std::string>> overflow;
  AppendSetWrites(cmds, sets, session_id, overflow);
  auto replies = Pipeline(cmds);
  Status st = Status::Ok();
  if (!replies.ok()) {
    st = replies.status();
  } else if (const Reply* err = FirstError(*replies, 0)) {
    st = Status::Error(err->str);
  }
  if (!st.ok()) {
    // A session its user's set does not name would outlive a change of the
    // user's password.
    (void)Pipeline({{"DEL", session_id}});
    log::Error("error set key (sessionId):", st);
    return st;
  }
  EndOverflow(*replies, overflow, session_id);
  return Status::Ok();
}

bool ValidSession(const std::string& session_id) {
  auto value = redislib::RedisGet(session_id);
  if (!value.ok()) {
    log::Error("error get key(sessionId):", value.status());
    return false;
  }
  return !value->empty();
}

std::optional<std::string> LiveTokenRecord(const std::string& token) {
  auto value = redislib::RedisHget(token, token);
  if (!value.ok()) {
    log::Error("error get key(token):", value.status());
    return std::nullopt;
  }
  if (value->empty()) return std::nullopt;
  return std::move(value).value();
}

bool ValidToken(const std::string& token) { return LiveTokenRecord(token).has_value(); }

std::optional<boost::json::object> GetTokenInfo(const std::string& token) {
  std::optional<std::string> value = LiveTokenRecord(token);
  if (!value) return std::nullopt;
  return DecodeRecord(*value);
}

std::optional<boost::json::object> DecodeTokenRecord(const std::string& text) {
  // Every request of an SDK client checks its token's record: each thread
  // keeps the records it decoded last, so a record read again (the same
  // text) is copied instead of parsed. The decoding is of the text alone.
  struct Decoded {
    std::string text;
    boost::json::object record;
  };
  constexpr size_t kKept = 16;
  constexpr size_t kLongest = 4096;
  thread_local std::vector<Decoded> kept;
  thread_local size_t next = 0;
  for (const Decoded& d : kept)
    if (d.text == text) return d.record;
  std::optional<boost::json::object> decoded = DecodeRecord(text);
  if (!decoded || text.size() > kLongest) return decoded;
  if (kept.size() < kKept) {
    kept.push_back(Decoded{text, *decoded});
  } else {
    kept[next] = Decoded{text, *decoded};
    next = (next + 1) % kKept;
  }
  return decoded;
}

Status SaveTokenInfo(const std::string& token, const std::string& record_json, const CredentialOwners& owners,
                     TokenStep* failed_step) {
  if (failed_step != nullptr) *failed_step = TokenStep::kNone;
  Commands cmds = {{"HSET", token, token, record_json}, {"EXPIRE", token, Seconds(kTokenExpiry)}};
  std::vector<std::pair<std::size_t, std::string>> overflow;
  AppendSetWrites(cmds, SetsOf(owners), token, overflow);
  auto replies = Pipeline(cmds);
  TokenStep step = TokenStep::kNone;
  Status st = Status::Ok();
  if (!replies.ok()) {
    step = TokenStep::kHset;
    st = replies.status();
  } else if (replies->front().is_error()) {
    step = TokenStep::kHset;
    st = Status::Error(replies->front().str);
  } else if (const Reply* err = FirstError(*replies, 1)) {
    step = TokenStep::kExpire;
    st = Status::Error(err->str);
  }
  if (!st.ok()) {
    // The answer is the first error either way: should the DEL fail too, the
    // hash it leaves holds a token that was never handed out.
    (void)Pipeline({{"DEL", token}});
    if (failed_step != nullptr) *failed_step = step;
    return st;
  }
  EndOverflow(*replies, overflow, token);
  return Status::Ok();
}

Result<TokenSweep> DeleteTokensWhere(const std::function<bool(const std::string& record)>& doomed) {
  TokenSweep sweep;
  Status st = redislib::RedisScan("hash", kTokenScanCount, [&](const std::vector<std::string>& keys) -> Status {
    std::vector<std::pair<std::string, std::string>> fields;
    fields.reserve(keys.size());
    for (const std::string& key : keys) fields.emplace_back(key, key);
    auto records = redislib::RedisHgets(fields);
    if (!records.ok()) return records.status();
    sweep.hashes += keys.size();
    std::vector<std::string> picked;
    for (size_t i = 0; i < keys.size(); ++i) {
      const std::optional<std::string>& record = (*records)[i];
      if (record && !record->empty() && doomed(*record)) picked.push_back(keys[i]);
    }
    if (Status del = redislib::RedisDel(picked); !del.ok()) return del;
    sweep.deleted += picked.size();
    return Status::Ok();
  });
  if (!st.ok()) return st;
  return sweep;
}

std::optional<boost::json::object> GetSessionUser(const std::string& session_id) {
  auto value = redislib::RedisGet(session_id);
  if (!value.ok()) return std::nullopt;
  auto record = DecodeRecord(*value);
  if (!record) return std::nullopt;
  const boost::json::value* id = record->if_contains("id");
  if (id == nullptr || !id->is_double() || id->get_double() == 0) return std::nullopt;
  return record;
}

Status RenewSession(const std::string& session_id) {
  if (!GetSessionUser(session_id)) return Status::Error("session holds no user record");
  return redislib::RedisExpire(session_id, kSessionExpiry);
}

Status RenewToken(const std::string& token,
                  const std::function<CredentialOwners(const std::string& record)>& owners_of) {
  auto value = redislib::RedisHget(token, token);
  if (!value.ok()) return value.status();
  if (value->empty()) return Status::Error("token is not live");
  const std::vector<SetOf> sets = owners_of ? SetsOf(owners_of(*value)) : std::vector<SetOf>{};
  if (sets.empty()) return redislib::RedisExpire(token, kTokenExpiry);
  // A token of before the sets joins them here, so a renewal never lets one
  // outlive what ends its owners' tokens.
  Commands cmds = {{"EXPIRE", token, Seconds(kTokenExpiry)}};
  std::vector<std::pair<std::size_t, std::string>> overflow;
  AppendSetWrites(cmds, sets, token, overflow);
  auto replies = Pipeline(cmds);
  if (!replies.ok()) return replies.status();
  if (const Reply* err = FirstError(*replies, 0)) return Status::Error(err->str);
  EndOverflow(*replies, overflow, token);
  return Status::Ok();
}

Result<std::size_t> EndSiteTokens(const std::vector<std::int64_t>& sites) {
  std::vector<std::string> keys;
  for (std::int64_t site : sites) keys.push_back(SiteTokensKey(site));
  return EndSets(keys);
}

Result<std::size_t> EndAccountTokens(const std::vector<std::int64_t>& accounts) {
  std::vector<std::string> keys;
  for (std::int64_t account : accounts) keys.push_back(AccountTokensKey(account));
  return EndSets(keys);
}

Result<std::size_t> EndUserCredentials(std::int64_t user, const std::string& keep) {
  return EndSet(UserCredentialsKey(user), keep);
}

Status MarkTokenSetsStart() {
  const std::string now = std::to_string(NowMs() / 1000);
  auto r = Pipeline({{"SET", kTokenSetsSinceKey, now, "NX"}});
  if (!r.ok()) return r.status();
  if (r->front().is_error()) return Status::Error(r->front().str);
  return Status::Ok();
}

bool PreSetTokensMayLive() {
  auto since = redislib::RedisGet(kTokenSetsSinceKey);
  if (!since.ok()) return true;
  const std::optional<std::int64_t> at = common::DecimalOf(*since);
  if (!at) return true;
  return NowMs() / 1000 - *at <= kTokenExpiry.count();
}

}  // namespace kelmoadmin::redis
