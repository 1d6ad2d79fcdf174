#include "internal/controller/handler/token.h"

#include "common/util.h"
#include "platform/orm/record_json.h"

namespace kelmoadmin::controller::handler {

namespace {
constexpr std::string_view kScopeKey = "scope";
constexpr std::string_view kRoomScope = "room";
}  // namespace

std::string TokenText(std::string_view message, std::string_view secret_key) {
  return common::Base64Encode(common::Dohmac(message, secret_key));
}

std::string MintToken(std::string_view secret_key) {
  std::string message = common::GetUUID();
  message.push_back(':');
  message += common::GetUUID();
  return TokenText(message, secret_key);
}

std::string TokenRecordJson(const model::RtcAccount& account, TokenScope scope) {
  std::string json = platform::orm::RecordJson(account);
  if (scope == TokenScope::kRoom) {
    // The record is an object of its own writing: it ends in "}".
    json.pop_back();
    json.append(",\"").append(kScopeKey).append("\":\"").append(kRoomScope).append("\"}");
  }
  return json;
}

Status StoreToken(const std::string& token, const model::RtcAccount& account, TokenScope scope,
                  redis::TokenStep* failed_step) {
  return redis::SaveTokenInfo(token, TokenRecordJson(account, scope), failed_step);
}

Result<std::string> IssueToken(const model::RtcAccount& account, TokenScope scope, redis::TokenStep* failed_step) {
  std::string token = MintToken(account.SecretKey);
  if (Status st = StoreToken(token, account, scope, failed_step); !st.ok()) return st;
  return token;
}

bool IsRoomToken(const boost::json::object& record) {
  const boost::json::value* v = record.if_contains(kScopeKey);
  return v != nullptr && v->is_string() && v->get_string() == kRoomScope;
}

}  // namespace kelmoadmin::controller::handler
