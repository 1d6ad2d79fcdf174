#include "internal/redis/session_store.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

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

}  // namespace

Status SaveSessionInfo(const std::string& session_id, const std::string& data) {
  Status st = redislib::RedisSet(session_id, {data, kSessionExpiry});
  if (!st.ok()) log::Error("error set key (sessionId):", st);
  return st;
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

std::optional<boost::json::object> DecodeTokenRecord(const std::string& text) { return DecodeRecord(text); }

Status SaveTokenInfo(const std::string& token, const std::string& record_json, TokenStep* failed_step) {
  if (failed_step != nullptr) *failed_step = TokenStep::kNone;
  if (Status st = redislib::RedisHset(token, token, record_json); !st.ok()) {
    if (failed_step != nullptr) *failed_step = TokenStep::kHset;
    return st;
  }
  if (Status st = redislib::RedisExpire(token, kTokenExpiry); !st.ok()) {
    // The only field goes, and the hash with it. The answer is the EXPIRE's
    // error either way: should the HDEL fail too, the hash it leaves holds a
    // token that was never handed out.
    (void)redislib::RedisHdel(token, token);
    if (failed_step != nullptr) *failed_step = TokenStep::kExpire;
    return st;
  }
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

Status RenewToken(const std::string& token) {
  auto value = redislib::RedisHget(token, token);
  if (!value.ok()) return value.status();
  if (value->empty()) return Status::Error("token is not live");
  return redislib::RedisExpire(token, kTokenExpiry);
}

}  // namespace kelmoadmin::redis
