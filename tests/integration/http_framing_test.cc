// Requests whose body length a proxy in front could read otherwise than the
// server does: each gets one 400, the connection closes, and the request
// hidden behind it never reaches a handler.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "support/http_fixture.h"

namespace kelmoadmin {
namespace {

using platform::http::Context;
using testsupport::RawConnection;

// Each test here writes raw HTTP bytes to a live server whose one handler counts requests for
// /smuggled and echoes the body it was given. The first test appends a complete second request to
// one whose framing must be refused, and the counter shows whether the server ever took those
// trailing bytes as a request. The second test sends acceptable framings one after another over a
// single connection, where the echo shows how the body was decoded.
class FramingTest : public ::testing::Test {
 protected:
  FramingTest()
      : server_([this](Context& c) {
          if (c.Path() == "/smuggled") smuggled_.fetch_add(1);
          c.String(200, "body=" + std::string(c.Body()));
        }) {}

  // Declared ahead of the server because the handler uses it through the captured this: it is
  // built before the server starts and destroyed after the server is gone.
  std::atomic<int> smuggled_{0};
  testsupport::TestServer server_;
};

TEST_F(FramingTest, AmbiguousLengthIsRefusedAndClosesTheConnection) {
  const std::string hidden = "GET /smuggled HTTP/1.1\r\nHost: h\r\n\r\n";
  struct Case {
    const char* what;
    std::string headers;
    std::string body;
  };
  // By its Content-Length of 5 the body "0\r\n\r\n" in "length beside chunked" ends exactly where
  // the chunked reading ends, and the request is refused all the same: both fields together are
  // enough. The last case adds a second Host to the one that each request already carries.
  const std::vector<Case> cases = {
      {"gzip only", "Transfer-Encoding: gzip\r\n", ""},
      {"identity", "Transfer-Encoding: identity\r\n", ""},
      {"chunked not last", "Transfer-Encoding: chunked, gzip\r\n", "0\r\n\r\n"},
      {"chunked not last over two fields", "Transfer-Encoding: chunked\r\nX-Other: 1\r\nTransfer-Encoding: gzip\r\n",
       "0\r\n\r\n"},
      {"chunked twice", "Transfer-Encoding: chunked, chunked\r\n", "0\r\n\r\n"},
      {"empty coding", "Transfer-Encoding: \r\n", ""},
      {"length beside chunked", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", "0\r\n\r\n"},
      {"length before chunked", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n"},
      {"length beside gzip", "Transfer-Encoding: gzip\r\nContent-Length: 0\r\n", ""},
      {"two hosts", "Host: other\r\n", ""},
  };
  for (const auto& c : cases) {
    // A connection per case, since the expected answer closes it.
    RawConnection conn(server_.port());
    ASSERT_TRUE(conn.Send("POST /form HTTP/1.1\r\nHost: h\r\n" + c.headers + "\r\n" + c.body + hidden)) << c.what;
    auto r = conn.Read();
    EXPECT_EQ(r.status, 400) << c.what;
    EXPECT_EQ(r.Header("Connection"), "close") << c.what;
    EXPECT_TRUE(conn.PeerClosed()) << c.what;
  }
  EXPECT_EQ(smuggled_.load(), 0);
}

TEST_F(FramingTest, SoundFramingIsServedAndKeepsTheConnection) {
  RawConnection conn(server_.port());
  // chunked last, over one field or two
  for (const std::string te :
       {"Transfer-Encoding: gzip, chunked\r\n", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n",
        "Transfer-Encoding: Chunked\r\n"}) {
    // The body abc is no gzip data, yet the handler must see it unchanged: the chunks are joined,
    // and the gzip coding is left undecoded.
    auto r = conn.Exchange("POST /form HTTP/1.1\r\nHost: h\r\n" + te + "\r\n3\r\nabc\r\n0\r\n\r\n");
    EXPECT_EQ(r.status, 200) << te;
    EXPECT_EQ(r.body, "body=abc") << te;
  }
  auto r = conn.Exchange("POST /form HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nok");
  EXPECT_EQ(r.body, "body=ok");
}

}  // namespace
}  // namespace kelmoadmin
