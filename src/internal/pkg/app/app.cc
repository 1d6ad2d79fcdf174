/*
 * Renders results into JSON answers by writing straight into the answer's body; the overload for
 * JSON values wraps them in a writer callback and so shares the path that adds "data".
 */
#include "internal/pkg/app/app.h"

namespace kelmoadmin::app {
namespace {

Answer Missing() { return Answer{500, "null", std::string(kJsonContentType)}; }

// Appends "msg" and "ret" and closes the envelope; keys go in byte order.
void Finish(platform::json::Writer& w, const Result& res) {
  w.Key("msg");
  w.String(res.Msg);
  w.Key("ret");
  w.Int(res.Code);
  w.EndObject();
}

}  // namespace

Result GetResult() { return Result{}; }

Answer RenderResponse(int httpStatus, const Result* res) {
  if (res == nullptr) return Missing();
  Answer a{httpStatus, {}, std::string(kJsonContentType)};
  // The fixed characters of {"msg":"","ret":} take 17 bytes, leaving 15 for the code's digits;
  // only escapes in the message can outgrow this.
  a.body.reserve(32 + res->Msg.size());
  platform::json::Writer w(a.body);
  w.BeginObject();
  Finish(w, *res);
  return a;
}

Answer RenderResponse(int httpStatus, const Result* res, const DataWriter& data) {
  if (res == nullptr) return Missing();
  Answer a{httpStatus, {}, std::string(kJsonContentType)};
  platform::json::Writer w(a.body);
  w.BeginObject();
  w.Key("data");
  // Measured after the key is written, so an unchanged size means that no value followed it and
  // null must be added to keep the JSON valid.
  const std::size_t before = a.body.size();
  if (data) data(w);
  if (a.body.size() == before) w.Null();
  Finish(w, *res);
  return a;
}

Answer RenderResponse(int httpStatus, const Result* res, const boost::json::value& data) {
  return RenderResponse(httpStatus, res, [&data](platform::json::Writer& w) { platform::json::WriteValue(w, data); });
}

Answer RenderJSON(int httpStatus, const boost::json::value& body) {
  return Answer{httpStatus, platform::json::Dump(body), std::string(kJsonContentType)};
}

}  // namespace kelmoadmin::app
