#include "handler/rpc.h"

#include <cstdio>
#include <string>

#include <boost/json/parse.hpp>

#include "internal/controller/router/access_filter.h"
#include "internal/dao/room_dao.h"
#include "internal/model/model.h"
#include "internal/pkg/ecode/codes.h"
#include "platform/json/writer.h"
#include "platform/orm/record_json.h"
#include "redislib/redislib.h"

namespace kelmoadmin::handler {

namespace {

// The record as the account's own JSON object, or why it is none.
Result<model::RtcAccount> DecodeAccount(const std::string& text) {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(text, ec);
  if (ec) return Result<model::RtcAccount>::Error(ec.message());
  if (!v.is_object()) {
    const char* kind = v.is_string()  ? "string"
                       : v.is_array() ? "array"
                       : v.is_bool()  ? "bool"
                       : v.is_null()  ? "null"
                                      : "number";
    return Result<model::RtcAccount>::Error(std::string("json: cannot unmarshal ") + kind + " into an account record");
  }
  model::RtcAccount account;
  if (auto st = platform::orm::DecodeRecord(v.get_object(), account); !st.ok()) return st;
  return account;
}

}  // namespace

void GetRoomInfo(platform::http::Context& c) {
  auto room = dao::RoomDao().GetRoomWithId(c.FormValue("room_id"));
  if (!room.ok() || room->ID == 0) {
    c.SetStatus(404);
    return;
  }
  c.SetHeader("X-Content-Type-Options", "nosniff");
  c.Data(200, "", platform::orm::RecordJson(*room));
}

void CheckAuth(platform::http::Context& c) {
  const std::string token = c.FormValue("access_token");
  if (token.empty()) {
    c.SetStatus(404);
    return;
  }
  auto stored = redislib::RedisHget(token, token);
  if (!stored.ok() || stored->empty()) {
    c.SetStatus(404);
    return;
  }
  auto account = DecodeAccount(*stored);
  if (!account.ok()) {
    std::printf("error Unmarshal: %s\n", account.error().c_str());
    std::fflush(stdout);
    c.SetStatus(500);
    return;
  }
  // Another hash with a field of its own name (a room's parameters under a
  // room id, say) is no token, and a token whose holder is gone (a deleted or
  // disabled user, a deleted or stopped site) answers for nothing: the access
  // filter's own decision. A database that cannot tell is no answer either.
  if (std::int64_t code = controller::router::TokenRefusal(*stored); code != 0) {
    c.SetStatus(code == ecode::sdk::kAccessTokenInvalid ? 404 : 500);
    return;
  }
  std::string out;
  platform::json::Writer w(out);
  w.BeginObject();
  w.Key("account");
  platform::orm::WriteRecord(w, *account);
  w.EndObject();
  c.JSON(200, std::move(out));
}

}  // namespace kelmoadmin::handler
