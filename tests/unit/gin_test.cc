// The envelope written through a request context.
#include <gtest/gtest.h>

#include <boost/json/value.hpp>

#include "internal/pkg/app/gin.h"
#include "support/http_fixture.h"

namespace kelmoadmin::app {
namespace {

// Runs several ways of calling Gin::Response, each on a fresh context, and compares status, body
// and headers. Without data the envelope leaves the "data" key out, and a null result turns the
// requested 200 into a 500 whose body is null.
TEST(GinTest, ResponseWritesTheEnvelope) {
  struct Row {
    const char* name;
    std::function<void(Gin&)> call;
    int status;
    const char* body;
  } rows[] = {
      {"no data",
       [](Gin& g) {
         g.Response(200, Result{10004, "session_id invalid or timeout"});
       },
       200, R"({"msg":"session_id invalid or timeout","ret":10004})"},
      {"absent status", [](Gin& g) { g.Response(200, nullptr); }, 500, "null"},
      {"data value",
       [](Gin& g) {
         // The keys go in as b, a and come out as a, b, so a data value is written in key order.
         g.Response(200, Result{0, "success"}, boost::json::value{{"b", 1}, {"a", "x"}});
       },
       200, R"({"data":{"a":"x","b":1},"msg":"success","ret":0})"},
      {"data writer",
       [](Gin& g) {
         // The writer's output becomes the value of "data", here 7.
         g.Response(201, Result{0, "success"}, DataWriter([](platform::json::Writer& w) { w.Int(7); }));
       },
       201, R"({"data":7,"msg":"success","ret":0})"},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto c = testsupport::MakeContext("GET", "/x");
    Gin g{c.get()};
    r.call(g);
    EXPECT_EQ(c->ResponseStatus(), r.status);
    EXPECT_EQ(c->response().body(), r.body);
    EXPECT_EQ(c->response()["Content-Type"], "application/json; charset=utf-8");
    EXPECT_EQ(c->response()["X-Content-Type-Options"], "nosniff");
  }
}

}  // namespace
}  // namespace kelmoadmin::app
