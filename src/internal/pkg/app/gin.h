// Gin: the answer envelope bound to one request.
//
//   app::Gin g{&c};
//   app::Result res = app::GetResult();
//   res.Code = 10004;
//   res.Msg = ecode.GetErrorMsg(10004);
//   g.Response(200, &res);                  // {"msg":...,"ret":10004}
//   g.Response(200, &res, data_value);      // {"data":...,"msg":...,"ret":...}
//   g.Response(200, nullptr);               // 500, body null
//
// The members are defined here so that the answer goes straight to the
// engine's context from the handler's own code: this package renders, the
// HTTP layer sends.
#pragma once

#include <boost/json/value.hpp>

#include "internal/pkg/app/app.h"
#include "platform/http/context.h"

namespace kelmoadmin::app {

struct Gin {
  platform::http::Context* C = nullptr;

  // Without data; res may be absent (nullptr).
  void Response(int httpCode, const Result* res) const { Send(RenderResponse(httpCode, res)); }
  // With data written by a writer callback (see DataWriter).
  void Response(int httpCode, const Result* res, const DataWriter& data) const {
    Send(RenderResponse(httpCode, res, data));
  }
  // With data held as a JSON value.
  void Response(int httpCode, const Result* res, const boost::json::value& data) const {
    Send(RenderResponse(httpCode, res, data));
  }
  void Response(int httpCode, const Result& res) const { Response(httpCode, &res); }
  void Response(int httpCode, const Result& res, const DataWriter& data) const { Response(httpCode, &res, data); }
  void Response(int httpCode, const Result& res, const boost::json::value& data) const {
    Response(httpCode, &res, data);
  }

 private:
  void Send(Answer a) const { C->JSON(a.status, std::move(a.body)); }
};

}  // namespace kelmoadmin::app
