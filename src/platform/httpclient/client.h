// Outgoing HTTP for boxes, the registry and the platform's services.
//
// Every exchange has a time limit for the whole of it; only http and https
// URLs are fetched; redirects are never followed (a 3xx comes back as it is);
// values placed in a URL go through EscapeQueryValue / BuildQuery. The
// connections are kept alive in pools shared by all threads (see Pool), so
// the next exchange with the same peer, from whatever thread, finds one
// open.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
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
  std::string body;                              // sent as it is (set a Content-Type header)
  std::vector<Part> parts;                       // when not empty: a multipart body instead of body
  std::chrono::milliseconds timeout{5000};       // the whole exchange
  std::chrono::milliseconds connect_timeout{0};  // the connection alone; 0: only the whole limit
};

struct Response {
  long status = 0;
  Pairs headers;  // names as the peer sent them
  std::string body;
  // The first value of a header, names without regard to case; "" when absent.
  std::string Header(std::string_view name) const;
};

struct PoolOptions {
  // Connections open at once to one peer, lent and kept; 0: no limit.
  int max_per_peer = 0;
  // Connections kept open between exchanges, per peer; those above close
  // when their exchange ends.
  int max_idle_per_peer = 8;
  // A kept connection unused this long is closed.
  std::chrono::milliseconds idle_timeout{30000};
};

// Connections shared by the threads that use one pool. A peer is the scheme,
// host and port of a URL; each exchange borrows a connection to its peer (a
// kept one when there is one) and gives it back when done. At the limit of
// open connections an exchange waits for one given back, within its own time
// limit, which keeps running meanwhile.
class Pool {
 public:
  explicit Pool(PoolOptions opts = {});
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Runs one exchange. An error means no HTTP answer came (bad URL, refused
  // scheme, connection, no connection free within the time limit, time
  // limit); any HTTP status is a response. In a fiber the exchange waits
  // on non-blocking sockets (see Transfer): a waiting exchange costs no
  // thread. Anywhere else it blocks the calling thread.
  Result<Response> Do(const Request& req);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The pool of the functions below, shared by the whole process: no limit on
// connections open at once, up to 8 kept per peer.
Pool& SharedPool();

// SharedPool().Do(req).
Result<Response> Do(const Request& req);

Result<Response> Get(const std::string& url, std::chrono::milliseconds timeout);
Result<Response> PostJson(const std::string& url, std::string body, std::chrono::milliseconds timeout);
Result<Response> PostForm(const std::string& url, const Pairs& fields, std::chrono::milliseconds timeout);

// Query-component escape of one value (blank as "+").
std::string EscapeQueryValue(std::string_view v);
// "a=1&b=x+y": every name and value escaped, in the given order.
std::string BuildQuery(const Pairs& params);

}  // namespace kelmoadmin::platform::httpclient
