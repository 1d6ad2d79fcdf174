// The answers every API handler writes.
//
// The envelope {"data":...,"msg":...,"ret":...} with the text of a code from
// the code table of the handler's package:
//
//   Respond(c, Errcode, kelmo::kArgsRequired);                // {"msg":"args required","ret":10001}
//   RespondData(c, Errcode, kSuccess, [&](Writer& w) {...});  // {"data":...,"msg":"success","ret":0}
//
// and the flat objects that some handlers answer instead ("ret" and "msg"
// beside their own members, every key in byte order, as maps are written):
//
//   Flat f;
//   f.Set("room_token", token).Set("room_servers", boost::json::array{host});
//   f.Code(Errcode, kSuccess).Send(c);             // {"msg":"success","ret":0,"room_servers":[...],...}
//
// A member whose value is a record (written in its field order) is set with
// SetWriter; nothing else a handler writes needs a writer.
//
// Codes are written by their names (internal/pkg/ecode/codes.h): kelmo:: for
// the client table, sdk:: for the SDK table. A handler that answers early
// returns the answer: `return Respond(...);`.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "internal/pkg/app/app.h"
#include "internal/pkg/ecode/codes.h"
#include "internal/pkg/ecode/ecode.h"
#include "platform/http/context.h"
#include "platform/json/writer.h"

namespace kelmoadmin::controller::handler {

namespace kelmo = ecode::kelmo;
namespace sdk = ecode::sdk;
using ecode::kSuccess;

// The envelope without data: {"msg": text of code, "ret": code}.
void Respond(platform::http::Context& c, const ecode::Ecode& table, std::int64_t code);
// The envelope with a text of the handler's own instead of the table's.
void RespondText(platform::http::Context& c, std::int64_t code, std::string_view msg);
// The envelope with "data" written by the writer (nothing written: null).
void RespondData(platform::http::Context& c, const ecode::Ecode& table, std::int64_t code, const app::DataWriter& data);
// The envelope with "data" held as a JSON value (objects with sorted keys).
void RespondData(platform::http::Context& c, const ecode::Ecode& table, std::int64_t code,
                 const boost::json::value& data);

// A flat JSON object built member by member and written with its keys in
// byte order. Setting a key again replaces its value.
class Flat {
 public:
  Flat& Set(std::string_view key, boost::json::value v);
  Flat& SetWriter(std::string_view key, std::function<void(platform::json::Writer&)> write);
  // "ret" = code and "msg" = the code's text in the table.
  Flat& Code(const ecode::Ecode& table, std::int64_t code);
  // "ret" = code and "msg" = msg.
  Flat& Code(std::int64_t code, std::string_view msg);
  bool Has(std::string_view key) const;

  // The object's compact JSON text.
  std::string Json() const;
  // As an ordinary JSON answer (HTTP 200).
  void Send(platform::http::Context& c) const;
  // Wrapped in the request's "callback" when it is a plain identifier path.
  void SendJSONP(platform::http::Context& c) const;

 private:
  struct Member {
    std::string key;
    boost::json::value value;
    std::function<void(platform::json::Writer&)> write;  // set: used instead of value
  };
  Member& Slot(std::string_view key);
  std::vector<Member> members_;
};

}  // namespace kelmoadmin::controller::handler
