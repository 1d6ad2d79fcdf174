// The answer envelope: {"data":...,"msg":...,"ret":...}.
//
// Every API handler and the access filter answer through it. This unit
// renders the answer; the HTTP engine sends it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "platform/json/writer.h"

namespace kelmoadmin::app {

// The outcome of one request: "ret" 0 for success, else a code; "msg" its text.
struct Result {
  std::int64_t Code = 0;  // JSON key "ret"
  std::string Msg;        // JSON key "msg"
};

// A new Result with code 0 and an empty text.
Result GetResult();

inline constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";

// A rendered answer, ready for the HTTP layer.
struct Answer {
  int status = 0;
  std::string body;
  std::string content_type;
};

// Writes the value of "data". It writes exactly one JSON value; writing
// nothing gives "data":null (a null record or list).
using DataWriter = std::function<void(platform::json::Writer&)>;

// Without data: a missing result gives status 500 with the body null;
// otherwise the given status with {"msg":...,"ret":...}.
Answer RenderResponse(int httpStatus, const Result* res);

// With data: a missing result gives status 500 with the body null; otherwise
// {"data":...,"msg":...,"ret":...}. An empty DataWriter, or one that writes
// nothing, gives "data":null.
Answer RenderResponse(int httpStatus, const Result* res, const DataWriter& data);

// With data held as a Boost.JSON value (objects are written with their keys
// sorted, as maps are).
Answer RenderResponse(int httpStatus, const Result* res, const boost::json::value& data);

// A plain JSON answer outside the envelope, such as {"msg":...,"ret":...}
// built by a handler as a map: objects are written with sorted keys.
Answer RenderJSON(int httpStatus, const boost::json::value& body);

}  // namespace kelmoadmin::app
