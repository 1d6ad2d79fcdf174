// The HTTP road end to end on a loopback port: server, path cleaning, plain
// endpoints, engine matching and redirects, middleware, request parsing and
// answers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/http_fixture.h"
#include "log/log.h"
#include "platform/fiber/fiber.h"
#include <boost/beast/http/write.hpp>

#include "platform/http/answer.h"
#include "platform/http/binding.h"
#include "platform/http/engine.h"
#include "platform/http/middleware.h"
#include "platform/http/mux.h"
#include "platform/http/worker_pool.h"

namespace kelmoadmin {
namespace {

using platform::http::Context;
using testsupport::Get;
using testsupport::Post;
using testsupport::RawConnection;
using testsupport::RawExchange;

// Drives the HTTP layer mostly through real sockets and compares whole answers. A request passes
// the server's limits, then the Mux, which serves its own exact paths and hands the rest to the
// Engine, where middleware and the matched route run. EngineTest builds that stack for each test,
// and tables of raw requests go through it. Later tests build their own server, call the engine
// directly, or use a context in memory for parsing, binding, paths, log lines and answer bytes.
// Dump prints values in stored order, so the tables can check order and repeats.
std::string Dump(const platform::http::Values& v) {
  std::string out;
  for (const auto& [k, val] : v) out += k + "=" + val + ";";
  return out;
}

// Each test gets its own engine, mux and server on its own port. Handlers echo what they parsed or
// where they ran, so a test can judge by the answer alone.
class EngineTest : public ::testing::Test {
 protected:
  EngineTest() {
    // The header is set before Next, so it is there on every answer the chain touches, 404s
    // included. Its absence shows that an answer came from outside the chain: a redirect or a
    // plain endpoint.
    engine_.Use([](Context& c) {
      c.SetHeader("X-Chain", "ran");
      c.Next();
    });
    // Recovery stands ahead of the routes, because it can only catch what is thrown further down
    // the chain.
    engine_.Use(platform::http::Recovery());
    // The group's trailing slash and the route's leading one join into one: "/api/" and "/item"
    // serve /api/item.
    auto api = engine_.Group("/api/");
    api.GET("/item", [](Context& c) { c.String(200, "item a=" + c.Query("a") + " all=" + Dump(c.QueryValues())); });
    api.GET("/dir/", [](Context& c) { c.String(200, "dir"); });
    api.POST("/form", [](Context& c) {
      // ParseForm reports bad bodies here; its message is echoed so that the table can compare the
      // exact text.
      if (auto st = c.ParseForm(); !st.ok()) return c.String(400, "form error: " + st.message());
      std::string files;
      for (const auto& f : c.FormFiles()) files += f.field + ":" + f.filename + ":" + std::string(f.data) + ";";
      c.String(200, "post=" + Dump(c.PostFormValues()) + " merged=" + Dump(c.FormValues()) + " files=" + files);
    });
    api.POST("/post_only", [](Context& c) { c.String(200, "posted"); });
    api.GET("/panic", [](Context&) { throw std::runtime_error("boom"); });
    api.GET("/jsonp", [](Context& c) { c.JSONP(200, "{\"a\":1}"); });
    // The CR LF would start a new header if it were sent as given. The table expects the two bytes
    // to be dropped and the rest kept in Location.
    api.GET("/redirect", [](Context& c) { c.Redirect(302, "/elsewhere\r\nX-Injected: 1"); });
    api.GET("/empty", [](Context&) {});
    // 16 << 20 is 16777216 bytes.
    api.GET("/big", [](Context& c) { c.String(200, std::string(16 << 20, 'x')); });
    api.GET("/twice", [](Context& c) {
      c.String(201, "first");
      c.String(500, "second");
    });
    // The lookup is spelled "x-CuStOm" while the request sends "X-Custom", so it has to ignore
    // case.
    api.GET("/head_info", [](Context& c) {
      c.String(200, std::string(c.Host()) + "|" + c.ClientIP() + "|" + std::string(c.Header("x-CuStOm")));
    });
    // Where a request ran: a route runs where it was registered to, in a
    // fiber by default.
    auto where = [](Context& c) {
      c.String(200, platform::http::WorkerPool::OnWorkerThread() ? "worker"
                    : platform::fiber::InFiber()                 ? "fiber"
                                                                 : "inline");
    };
    // Placement belongs to method and path together: GET runs on the I/O thread, while POST on the
    // same path keeps the default.
    api.GET("/inline", where, platform::http::RunOn::kIoThread);
    api.POST("/inline", where);
    api.GET("/where", where);
    api.GET("/on_worker", where, platform::http::RunOn::kWorker);
    api.GET(
        "/big_inline", [](Context& c) { c.String(200, std::string(16 << 20, 'i')); }, platform::http::RunOn::kIoThread);
    api.GET(
        "/panic_inline", [](Context&) { throw std::runtime_error("boom"); }, platform::http::RunOn::kIoThread);
    mux_.Handle("/plain/unmarked", where);
    mux_.Handle("/plain/worker", where, platform::http::RunOn::kWorker);
    mux_.Handle("/plain/inline", where, platform::http::RunOn::kIoThread);
    mux_.Handle("/plain/exact", [](Context& c) {
      c.String(200, "plain " + std::string(c.Method()) + " " + std::to_string(c.Body().size()));
    });
    // The mux holds a pointer to the engine, so the engine has to outlive it.
    mux_.Mount(&engine_);
    platform::http::ServerOptions opts;
    // These limits are small so that the table can pass them: 5000 bytes of header exceed 4096,
    // and 70000 bytes of body exceed 65536. The spill path takes larger bodies.
    opts.header_limit = 4096;
    opts.body_limit = 1 << 16;
    opts.spill_paths = {"/plain/exact"};
    server_ = std::make_unique<testsupport::TestServer>(mux_.Handler(), opts);
  }

  // Members are destroyed in reverse order, so the server goes first, while the mux and engine its
  // handler uses still exist. Keep server_ last.
  platform::http::Engine engine_;
  platform::http::Mux mux_;
  std::unique_ptr<testsupport::TestServer> server_;
};

// One request and what its answer must be. A null header name skips the header check. An absent
// header reads as "", which is how a row states that a header must not be there.
struct Case {
  const char* name;
  std::string request;
  int status;
  const char* header;  // name, or nullptr
  const char* value;   // expected header value ("" = absent)
  std::string body;    // expected body ("*" = any)
};

// The rows are grouped by what they touch: matching, redirects, path cleaning, bodies, answers and
// limits. Redirects keep the query. A GET gets 301, while a POST gets 307, which tells the client
// to repeat the method and body.
TEST_F(EngineTest, RequestTable) {
  const std::string mp = "multipart/form-data; boundary=XyZ";
  // One plain field and one file. The row for a cut body keeps the first 60 bytes, which end right
  // after the second "--XyZ", so the closing boundary never comes and parsing must fail.
  const std::string mp_body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"k\"\r\n\r\nv1\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"up\"; filename=\"a.txt\"\r\nContent-Type: text/plain\r\n\r\n"
      "hello\r\n--XyZ--\r\n";
  // Queries and bodies follow different rules. In the first row the bad escape "%zz" and the pair
  // with a semicolon are dropped, the empty pair is skipped, and "e" gets an empty value. The same
  // mistakes in a URL-encoded body fail the whole form with 400.
  const Case cases[] = {
      {"matched GET with query rules", Get("/api/item?a=1&a=2&b=x+y&c=%41&bad=%zz&semi=1;2&&e"), 200, "X-Chain", "ran",
       "item a=1 all=a=1;a=2;b=x y;c=A;e=;"},
      {"wrong method is 404 after the chain", Post("/api/item", "", ""), 404, "Content-Type", "text/plain",
       "404 page not found"},
      {"unknown path runs the chain", Get("/api/nope"), 404, "X-Chain", "ran", "404 page not found"},
      {"unknown path outside groups", Get("/zzz"), 404, "Content-Type", "text/plain", "404 page not found"},
      {"trailing slash added for GET", Get("/api/dir?q=1"), 301, "Location", "/api/dir/?q=1", "*"},
      {"trailing slash removed for GET", Get("/api/item/?q=1"), 301, "Location", "/api/item?q=1", "*"},
      {"trailing slash for POST is 307", Post("/api/post_only/?z=2", "", ""), 307, "Location", "/api/post_only?z=2",
       ""},
      {"redirect runs no middleware", Get("/api/dir"), 301, "X-Chain", "", "*"},
      {"variant of another method is 404", Get("/api/post_only/"), 404, nullptr, nullptr, "404 page not found"},
      {"double slash cleaned", Get("/api//item?a=1"), 301, "Location", "/api/item?a=1", "*"},
      {"dot steps cleaned", Get("/api/./x/../item"), 301, "Location", "/api/item", "*"},
      {"escaped path is decoded before matching", Get("/api/%69tem?a=3"), 200, nullptr, nullptr, "item a=3 all=a=3;"},
      {"bad escape in path is 400", Get("/api/%zzitem"), 400, nullptr, nullptr, "400 Bad Request"},
      {"truncated escape in path is 400", Get("/api/item%4"), 400, nullptr, nullptr, "400 Bad Request"},
      {"URL-encoded body, post first in merged form",
       Post("/api/form?k=q&x=1", "application/x-www-form-urlencoded", "k=a+b&k=2&z=%21"), 200, nullptr, nullptr,
       "post=k=a b;k=2;z=!; merged=k=a b;k=2;z=!;k=q;x=1; files="},
      {"URL-encoded body with a bad pair fails", Post("/api/form", "application/x-www-form-urlencoded", "a=1&b=%zz"),
       400, nullptr, nullptr, "form error: invalid URL escape \"%zz\""},
      {"URL-encoded body with a semicolon fails",
       Post("/api/form", "application/x-www-form-urlencoded; charset=utf-8", "a=1;b=2"), 400, nullptr, nullptr,
       "form error: invalid semicolon separator in query"},
      {"multipart body", Post("/api/form", mp, mp_body), 200, nullptr, nullptr,
       "post=k=v1; merged=k=v1; files=up:a.txt:hello;"},
      {"multipart without boundary fails", Post("/api/form", "multipart/form-data", mp_body), 400, nullptr, nullptr,
       "form error: no multipart boundary param in Content-Type"},
      {"multipart cut short fails", Post("/api/form", mp, mp_body.substr(0, 60)), 400, nullptr, nullptr, "*"},
      {"other content type is an empty form", Post("/api/form?x=1", "application/json", "{\"k\":1}"), 200, nullptr,
       nullptr, "post= merged=x=1; files="},
      {"handler failure is 500", Get("/api/panic"), 500, nullptr, nullptr, ""},
      {"JSONP with a plain callback", Get("/api/jsonp?callback=cb.x_1$"), 200, "Content-Type",
       "application/json; charset=utf-8", "cb.x_1$({\"a\":1})"},
      {"JSONP with a bad callback is JSON", Get("/api/jsonp?callback=alert(1)"), 200, "X-Content-Type-Options",
       "nosniff", "{\"a\":1}"},
      {"redirect location loses CR LF", Get("/api/redirect"), 302, "Location", "/elsewhereX-Injected: 1", "*"},
      {"no answer is 200 empty", Get("/api/empty"), 200, "Content-Length", "0", ""},
      {"first answer wins", Get("/api/twice"), 201, nullptr, nullptr, "first"},
      {"host, client and headers", Get("/api/head_info", "X-Custom: yes\r\n"), 200, nullptr, nullptr,
       "test.local:9050|127.0.0.1|yes"},
      {"plain endpoint for any method, no middleware", Post("/plain/exact", "text/plain", "x"), 200, "X-Chain", "",
       "plain POST 1"},
      {"plain endpoint path is exact", Get("/plain/exact/"), 404, "X-Chain", "ran", "404 page not found"},
      {"HTTP/1.1 without Host is 400", "GET /api/item HTTP/1.1\r\n\r\n", 400, nullptr, nullptr, "*"},
      {"header over the limit is 431", Get("/api/item", "X-Big: " + std::string(5000, 'a') + "\r\n"), 431, nullptr,
       nullptr, "*"},
      {"body over the limit is 413", Post("/api/form", "text/plain", std::string(70000, 'b')), 413, nullptr, nullptr,
       "*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = RawExchange(server_->port(), c.request);
    // Without a complete answer the fields below mean nothing, so the test stops here.
    ASSERT_TRUE(res.ok);
    EXPECT_EQ(res.status, c.status);
    if (c.header) {
      EXPECT_EQ(res.Header(c.header), c.value);
    }
    if (c.body != "*") {
      EXPECT_EQ(res.body, c.body);
    }
  }
}

// All steps share one connection, so bytes left over from one answer would spoil the next. The
// order matters: "Connection: close" has to come last.
TEST_F(EngineTest, KeepAliveAndContinue) {
  RawConnection conn(server_->port());
  for (int i = 0; i < 3; ++i) {
    auto res = conn.Exchange(Get("/api/item?a=" + std::to_string(i)));
    ASSERT_TRUE(res.ok);
    EXPECT_EQ(res.body, "item a=" + std::to_string(i) + " all=a=" + std::to_string(i) + ";");
  }
  // Two requests sent at once are answered in order.
  ASSERT_TRUE(conn.Send(Get("/api/item?a=x") + Get("/api/item?a=y")));
  EXPECT_EQ(conn.Read().body, "item a=x all=a=x;");
  EXPECT_EQ(conn.Read().body, "item a=y all=a=y;");
  // "Expect: 100-continue": the interim answer comes before the body is sent.
  std::string head =
      "POST /api/form HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 3\r\nExpect: 100-continue\r\n\r\n";
  // Only the header goes out. The server must send the 100 before the three body bytes exist, or
  // both sides would wait for each other.
  ASSERT_TRUE(conn.Send(head));
  auto interim = conn.Read();
  ASSERT_TRUE(interim.ok);
  EXPECT_EQ(interim.status, 100);
  // These are the three bytes that Content-Length announced; the final answer follows on the same
  // connection.
  ASSERT_TRUE(conn.Send("a=1"));
  auto res = conn.Read();
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "post=a=1; merged=a=1; files=");
  // "Connection: close" ends the connection after the answer.
  res = conn.Exchange(Get("/api/item", "Connection: close\r\n"));
  EXPECT_EQ(res.status, 200);
  EXPECT_TRUE(conn.PeerClosed());
}

// One write cannot be counted on to take 16 MiB, so the server has to go on where the last one
// stopped. The second round on the same connection shows that the first answer ended exactly at
// its length.
TEST_F(EngineTest, AnswerLargerThanTheSocketBufferArrivesWhole) {
  RawConnection conn(server_->port());
  for (int i = 0; i < 2; ++i) {
    auto res = conn.Exchange(Get("/api/big"));
    ASSERT_TRUE(res.ok);
    EXPECT_EQ(res.body.size(), size_t{16} << 20);
  }
}

// The body names the place each handler ran in. A path that needs cleaning gets its redirect even
// when the clean path is marked for the I/O thread, and an exception thrown there still becomes a
// 500.
TEST_F(EngineTest, EachRequestRunsWhereItsRouteSays) {
  const Case cases[] = {
      {"marked route", Get("/api/inline?x=1"), 200, nullptr, nullptr, "inline"},
      {"same path, other method", Post("/api/inline", "", ""), 200, nullptr, nullptr, "fiber"},
      {"unmarked route", Get("/api/where"), 200, nullptr, nullptr, "fiber"},
      {"route marked for a worker", Get("/api/on_worker"), 200, nullptr, nullptr, "worker"},
      {"plain endpoint, as every route unless marked", Get("/plain/unmarked"), 200, nullptr, nullptr, "fiber"},
      {"plain endpoint marked for a worker", Get("/plain/worker"), 200, nullptr, nullptr, "worker"},
      {"plain endpoint marked for the I/O thread", Get("/plain/inline"), 200, nullptr, nullptr, "inline"},
      {"path to clean", Get("/api//inline"), 301, "Location", "/api/inline", "*"},
      {"failure on the I/O thread is 500", Get("/api/panic_inline"), 500, nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = RawExchange(server_->port(), c.request);
    ASSERT_TRUE(res.ok);
    EXPECT_EQ(res.status, c.status);
    if (c.header) {
      EXPECT_EQ(res.Header(c.header), c.value);
    }
    if (c.body != "*") {
      EXPECT_EQ(res.body, c.body);
    }
  }
  // An answer the socket cannot take at once is finished by the I/O thread,
  // and the connection goes on.
  RawConnection conn(server_->port());
  // The content is compared and not just the size, so a piece sent twice or out of order would
  // show.
  for (int i = 0; i < 2; ++i) {
    auto res = conn.Exchange(Get("/api/big_inline"));
    ASSERT_TRUE(res.ok);
    EXPECT_EQ(res.body, std::string(16 << 20, 'i'));
  }
  // A small answer after two large ones shows that the connection went back to normal service.
  EXPECT_EQ(conn.Exchange(Get("/api/inline")).body, "inline");
}

// A server given a handler that tells no place runs each request in a
// fiber, as an unmarked route and an unmarked plain endpoint do.
TEST(ServerPlacementTest, AHandlerThatTellsNoPlaceRunsInAFiber) {
  testsupport::TestServer server([](Context& c) {
    c.String(200, platform::http::WorkerPool::OnWorkerThread() ? "worker"
                  : platform::fiber::InFiber()                 ? "fiber"
                                                               : "inline");
  });
  // The place must not depend on the path, so several unrelated targets are tried.
  for (const char* target : {"/", "/kelmoadmin/uploadfile", "/any/path"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(RawExchange(server.port(), Get(target)).body, "fiber");
  }
}

// Both sizes, 200000 and 3145728 bytes, exceed the body limit of 65536 that gives 413 elsewhere.
// The handler still reports the full length from Body(), so it need not know where the bytes are
// kept.
TEST_F(EngineTest, LargeBodyOfSpillPathGoesToAFile) {
  for (size_t n : {200000u, 3u << 20}) {
    std::string big(n, 'z');
    auto res = RawExchange(server_->port(), Post("/plain/exact", "application/octet-stream", big));
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, "plain POST " + std::to_string(n));
  }
}

TEST(ContextTest, ParsedValuesAndAnswers) {
  auto c = testsupport::MakeContext("POST", "/x?b=2&a=1", {{"Content-Type", "application/x-www-form-urlencoded"}},
                                    "a=9&c=3");
  // "a" is in both places and the body's 9 wins over the query's 1. "b" is only in the query, so
  // FormValue finds it and PostForm gives an empty text.
  EXPECT_EQ(c->FormValue("a"), "9");
  EXPECT_EQ(c->FormValue("b"), "2");
  EXPECT_EQ(c->PostForm("b"), "");
  EXPECT_FALSE(c->GetQuery("zz").has_value());
  // The query's own values stay apart from the form: 1, without the body's 9.
  EXPECT_EQ(c->QueryArray("a"), std::vector<std::string>{"1"});
  // Aborting marks the context and sets the status in one call.
  c->AbortWithStatus(204);
  EXPECT_TRUE(c->IsAborted());
  EXPECT_EQ(c->ResponseStatus(), 204);
}

// Binding: required fields and decimal-integer rules.
struct BoxQuery {
  std::string box_code;
  int64_t site_id = -1;
  int32_t small = 0;
  uint32_t count = 0;
  bool on = false;
  double ratio = 0;
  std::vector<int64_t> ids;
};
// Ties each parameter name to a member. The member's type picks the parsing rule, and a vector
// collects all values of its name. Only box_code is required.
const platform::http::Binder<BoxQuery> kBoxQuery{
    {"box_code", &BoxQuery::box_code, platform::http::kRequired},
    {"site_id", &BoxQuery::site_id},
    {"small", &BoxQuery::small},
    {"count", &BoxQuery::count},
    {"on", &BoxQuery::on},
    {"ratio", &BoxQuery::ratio},
    {"ids", &BoxQuery::ids},
};

// An absent site_id keeps its -1, while a present but empty one becomes 0. For the required
// box_code, empty counts as missing. Of repeated values a single field takes the first, so 42 wins
// over 7.
TEST(BindingTest, RulesTable) {
  struct Row {
    const char* query;
    const char* error;  // "" = binds
    // Compared only in rows that bind; rows that fail check just the message.
    int64_t site_id;
  } rows[] = {
      {"box_code=b&site_id=42&site_id=7", "", 42},
      {"box_code=b&site_id=%2B5", "", 5},
      {"box_code=b&site_id=-9223372036854775808", "", INT64_MIN},
      {"box_code=b", "", -1},
      {"box_code=b&site_id=", "", 0},
      {"site_id=1", "field \"box_code\" is required", 1},
      {"box_code=&site_id=1", "field \"box_code\" is required", 1},
      {"box_code=b&site_id=0x10", "field \"site_id\": invalid decimal integer \"0x10\"", 0},
      {"box_code=b&site_id=1.5", "field \"site_id\": invalid decimal integer \"1.5\"", 0},
      {"box_code=b&site_id=%2B%205", "field \"site_id\": invalid decimal integer \"+ 5\"", 0},
      {"box_code=b&site_id=9223372036854775808", "field \"site_id\": invalid decimal integer \"9223372036854775808\"",
       0},
      {"box_code=b&small=2147483648", "field \"small\": invalid decimal integer \"2147483648\"", 0},
      {"box_code=b&count=-1", "field \"count\": invalid decimal integer \"-1\"", 0},
      {"box_code=b&count=%2B1", "field \"count\": invalid decimal integer \"+1\"", 0},
      {"box_code=b&on=yes", "field \"on\": invalid boolean \"yes\"", 0},
      {"box_code=b&ids=1&ids=x", "field \"ids\": invalid decimal integer \"x\"", 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.query);
    auto c = testsupport::MakeContext("GET", std::string("/b?") + r.query);
    BoxQuery q;
    auto st = kBoxQuery.Bind(*c, q);
    if (*r.error == '\0') {
      ASSERT_TRUE(st.ok()) << st.message();
      EXPECT_EQ(q.site_id, r.site_id);
    } else {
      EXPECT_EQ(st.message(), r.error);
    }
  }
  // The accepted forms the table leaves out: "True" with a capital, a fraction, a list with a
  // negative number, and 4294967295, the largest 32-bit unsigned value.
  auto c = testsupport::MakeContext("GET", "/b?box_code=x&on=True&ratio=0.25&ids=3&ids=-4&count=4294967295");
  BoxQuery q;
  ASSERT_TRUE(kBoxQuery.Bind(*c, q).ok());
  EXPECT_TRUE(q.on);
  EXPECT_DOUBLE_EQ(q.ratio, 0.25);
  EXPECT_EQ(q.ids, (std::vector<int64_t>{3, -4}));
  EXPECT_EQ(q.count, 4294967295u);
}

TEST(UrlTest, CleanPath) {
  using platform::http::CleanPath;
  EXPECT_EQ(CleanPath(""), "/");
  EXPECT_EQ(CleanPath("a/b"), "/a/b");
  // The doubled slash collapses, "." goes away and ".." removes "c", which leaves /a/b.
  EXPECT_EQ(CleanPath("/a//b/./c/.."), "/a/b");
  // A trailing slash is kept, because routes with and without one are different.
  EXPECT_EQ(CleanPath("/a/b/"), "/a/b/");
  // ".." at the root has nothing to remove and stays there.
  EXPECT_EQ(CleanPath("/../.."), "/");
  EXPECT_EQ(CleanPath("/a/./"), "/a/");
}

// The router's quick test of a clean path says what comparing with the
// clean form would.
TEST(UrlTest, IsCleanPathAgreesWithCleanPath) {
  // The list mixes real dot steps with names that only look like them: ".b", "..b", "b." and "..."
  // are ordinary names and must count as clean.
  for (std::string_view p :
       {"",    "/",     "//",      "/a",    "a",      "/a/",   "/a//", "/a//b",  "/.",  "/./",
        "/..", "/a/..", "/a/../b", "/a/.b", "/a/..b", "/a/b.", "/...", "/a/./b", "///", "/kelmoadmin/sdkapi/v2/room/x"})
    EXPECT_EQ(platform::http::IsCleanPath(p), platform::http::CleanPath(p) == p) << "\"" << p << "\"";
}

}  // namespace
}  // namespace kelmoadmin

namespace kelmoadmin {
namespace {

// Three connections cover three states: one that never sends, one stuck inside its header, and one
// that was served and then fell silent. The timeout has to end all of them.
TEST(ServerTest, IdleAndSlowConnectionsAreClosed) {
  platform::http::ServerOptions opts;
  opts.idle_timeout = std::chrono::seconds(1);
  testsupport::TestServer server([](Context& c) { c.String(200, "ok"); }, opts);
  RawConnection idle(server.port());
  RawConnection slow(server.port());
  ASSERT_TRUE(slow.Send("GET / HTTP/1.1\r\nHost: h\r\n"));  // the header never ends
  RawConnection served(server.port());
  EXPECT_EQ(served.Exchange(Get("/")).body, "ok");
  // 2.2 seconds is more than twice the one-second timeout, which leaves room for a late timer.
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  EXPECT_TRUE(idle.PeerClosed());
  EXPECT_TRUE(slow.PeerClosed());
  EXPECT_TRUE(served.PeerClosed());
}

}  // namespace
}  // namespace kelmoadmin

namespace kelmoadmin {
namespace {

TEST(AccessLogTest, LatencyFiguresReadAsThePrintfFormsWouldWriteThem) {
  char buf[32];
  // The unit changes at exactly 1000 and 1000000 nanoseconds, so the values on both sides of each
  // step are listed: 999 is still "999ns", 1000 is already "1.000µs".
  const std::vector<std::pair<long long, std::string>> cases = {
      {0, "0ns"},           {999, "999ns"},       {1000, "1.000µs"},      {12345, "12.345µs"}, {999999, "999.999µs"},
      {1000000, "1.000ms"}, {3500000, "3.500ms"}, {1250000000, "1.250s"},
  };
  for (const auto& [ns, text] : cases)
    EXPECT_EQ(platform::http::LatencyText(std::chrono::nanoseconds(ns), buf), text) << ns;
  // Every figure under a millisecond as "%.3fµs" gives it.
  for (long long ns = 1000; ns < 1000000; ns += 7) {
    char want[32];
    std::snprintf(want, sizeof want, "%.3fµs", static_cast<double>(ns) / 1e3);
    // ASSERT ends the test at the first mismatch; this loop makes more than 140000 comparisons.
    ASSERT_EQ(platform::http::LatencyText(std::chrono::nanoseconds(ns), buf), want) << ns;
  }
}

TEST(AccessLogTest, OneLinePerRequestWithoutQueryAndEscaped) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The log's standard output now goes into the pipe, where the test can read it back.
  log::SetStdFdsForTest(fds[1], STDERR_FILENO);
  platform::http::Engine engine;
  engine.Use(platform::http::AccessLog());
  // The route holds a real newline, which is what "%0A" in the target decodes to. Written raw, it
  // would split the log entry in two.
  engine.Handle("GET", "/a\nb", [](Context& c) { c.String(202, "x"); });
  auto c = testsupport::MakeContext("GET", "/a%0Ab?token=secret");
  engine.Serve(*c);
  log::SetStdFdsForTest(STDOUT_FILENO, STDERR_FILENO);  // the line is written to the pipe first
  char buf[512];
  ssize_t n = ::read(fds[0], buf, sizeof buf);
  ASSERT_GT(n, 0);
  std::string line(buf, static_cast<size_t>(n));
  EXPECT_TRUE(line.starts_with("[HTTP] ")) << line;
  EXPECT_NE(line.find("| 202 |"), std::string::npos) << line;
  // The method is padded to eight columns, the newline shows as \x0a, and the line ends right
  // after the quoted path, so nothing of the query follows.
  EXPECT_NE(line.find("127.0.0.1 | GET     \"/a\\x0ab\"\n"), std::string::npos) << line;
  EXPECT_EQ(line.find("secret"), std::string::npos);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace kelmoadmin

namespace kelmoadmin {
namespace {

// With a cap of two, the third connection is closed without an answer. The cap counts open
// connections, so closing one has to free a place.
TEST(ServerTest, ConnectionsOverTheCapAreClosedAtOnce) {
  platform::http::ServerOptions opts;
  opts.max_connections = 2;
  testsupport::TestServer server([](Context& c) { c.String(200, "ok"); }, opts);
  // Held by pointer so that it can be closed in the middle of the test.
  auto first = std::make_unique<RawConnection>(server.port());
  RawConnection second(server.port());
  // An answer on each of the first two proves that the server has accepted and counted them before
  // the third one connects.
  EXPECT_EQ(first->Exchange(Get("/")).body, "ok");
  EXPECT_EQ(second.Exchange(Get("/")).body, "ok");
  RawConnection third(server.port());
  EXPECT_TRUE(third.PeerClosed());
  first.reset();
  // Once one is gone, a new one is served again.
  bool served = false;
  // The server learns of the closed connection at its own pace, so the test retries with pauses of
  // 20 ms, about a second in all. Each failed attempt closes its connection at the end of the
  // round and does not hold a place.
  for (int i = 0; i < 50 && !served; ++i) {
    RawConnection next(server.port());
    served = next.Exchange(Get("/")).body == "ok";
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(served);
}

// The server writes answers from its own buffer: the bytes must be what
// Beast's serializer writes for the same answer, whatever its status, reason,
// version, fields and body.
TEST(HttpAnswerBytes, SameAsTheSerializer) {
  namespace bh = boost::beast::http;
  // An answer described by plain values. An empty reason means that the standard text for the code
  // is used.
  struct Case {
    unsigned version;
    unsigned code;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string body;
  };
  // The rows cover both HTTP versions, an empty field value, a lower-case field name, a reason of
  // its own, and answers with no body.
  const std::vector<Case> cases = {
      {11, 200, "", {{"Content-Type", "application/json; charset=utf-8"}, {"Content-Length", "7"}}, "{\"a\":1}"},
      {11, 404, "", {{"Content-Length", "0"}}, ""},
      {10, 302, "", {{"Location", "/x?a=%20"}, {"Connection", "close"}, {"Content-Length", "0"}}, ""},
      {11, 299, "Own Reason", {{"X-Odd", ""}, {"x-lower", "v"}}, "body"},
      {11, 599, "", {{"Content-Length", "3"}}, "abc"},  // no standard reason
      {11, 204, "", {{"Date", "Thu, 01 Jan 2026 00:00:00 GMT"}}, ""},
  };
  for (const auto& c : cases) {
    platform::http::Response res;
    res.version(c.version);
    res.result(c.code);
    if (!c.reason.empty()) res.reason(c.reason);
    // insert adds fields in the given order, and nothing computes a Content-Length, so both
    // outputs hold just the fields listed.
    for (const auto& [k, v] : c.fields) res.insert(k, v);
    res.body() = c.body;
    std::ostringstream beast_bytes;
    beast_bytes << res;
    // The buffer already holds text when AppendAnswer is called. It must add to the end and leave
    // what is there, since the expected value begins with the same "kept:".
    std::string ours = "kept:";
    platform::http::AppendAnswer(ours, res);
    EXPECT_EQ(ours, "kept:" + beast_bytes.str()) << c.code;
  }
}

}  // namespace
}  // namespace kelmoadmin
