// Outgoing HTTP for boxes, the registry and the platform's services.
//
// Every exchange has a time limit for the whole of it; only http and https
// URLs are fetched; redirects are never followed (a 3xx comes back as it is);
// values placed in a URL go through EscapeQueryValue / BuildQuery. Each
// thread keeps one connection handle, so keep-alive connections to the same
// peer are reused between calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/status.h"

namespace kelmoadmin::platform::httpclient {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// One part of a multipart/form-data body: a field (data) or a file (data, or
// an open file), under filename when one is set.
struct Part {
  std::string name;
  std::string data;
  std::string filename;
  std::string content_type;
  // When file_fd >= 0 the part sends the first file_size bytes of that open
  // file instead of data, read from it as the body goes out: the body is
  // never held in memory. The file must hold them for the whole exchange
  // (one that shrinks meanwhile fails it); the caller keeps and closes fd.
  int file_fd = -1;
  std::uint64_t file_size = 0;
};

struct Request {
  std::string method = "GET";
  std::string url;
  Pairs headers;
  std::string body;            // sent as it is (set a Content-Type header)
  std::vector<Part> parts;     // when not empty: a multipart body instead of body
  std::chrono::milliseconds timeout{5000};  // the whole exchange
  std::chrono::milliseconds connect_timeout{0};  // the connection alone; 0: only the whole limit
};

struct Response {
  long status = 0;
  Pairs headers;  // names as the peer sent them
  std::string body;
  // The first value of a header, names without regard to case; "" when absent.
  std::string Header(std::string_view name) const;
};

// Runs one exchange. An error means no HTTP answer came (bad URL, refused
// scheme, connection, time limit); any HTTP status is a response.
Result<Response> Do(const Request& req);

Result<Response> Get(const std::string& url, std::chrono::milliseconds timeout);
Result<Response> PostJson(const std::string& url, std::string body, std::chrono::milliseconds timeout);
Result<Response> PostForm(const std::string& url, const Pairs& fields, std::chrono::milliseconds timeout);

// Query-component escape of one value (blank as "+").
std::string EscapeQueryValue(std::string_view v);
// "a=1&b=x+y": every name and value escaped, in the given order.
std::string BuildQuery(const Pairs& params);

}  // namespace kelmoadmin::platform::httpclient
