// HTTP test fixtures: a server on a free loopback port, a raw client that
// sends bytes exactly as written (so malformed requests can be tried), and
// contexts made without a network for handler-level tests.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/context.h"
#include "platform/http/server.h"

namespace kelmoadmin::testsupport {

struct RawResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool ok = false;     // a complete answer was read
  bool reset = false;  // the peer reset the connection before one was
  std::string Header(std::string_view name) const;
};

// A server running handler on 127.0.0.1 and a free port.
class TestServer {
 public:
  explicit TestServer(platform::http::HandlerFunc handler, platform::http::ServerOptions opts = {});
  ~TestServer();
  uint16_t port() const { return port_; }
  platform::http::Server& server() { return *server_; }

 private:
  std::unique_ptr<platform::http::Server> server_;
  uint16_t port_ = 0;
};

// One connection that sends raw request bytes and reads answers one by one.
class RawConnection {
 public:
  // From source_ip when given (another loopback address, such as
  // "127.0.0.2", to be a caller outside a network list).
  explicit RawConnection(uint16_t port, std::string_view source_ip = "");
  ~RawConnection();
  // False when the connection could not be made (refused).
  bool Connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  bool Send(std::string_view bytes);
  // Reads one complete answer (HEAD: without body), giving up when nothing
  // arrives for wait.
  RawResponse Read(bool head = false, std::chrono::milliseconds wait = std::chrono::milliseconds(5000));
  RawResponse Exchange(std::string_view bytes) {
    Send(bytes);
    return Read();
  }
  // True when the peer has closed the connection (reads EOF within `wait`).
  bool PeerClosed(std::chrono::milliseconds wait = std::chrono::milliseconds(1000));
  // "127.0.0.1:<port>": this end, as the server names its peer.
  std::string LocalAddress() const;

 private:
  int fd_ = -1;
  std::string buffer_;
};

// One request on a fresh connection.
RawResponse RawExchange(uint16_t port, std::string_view bytes);
// "GET target HTTP/1.1" with Host and the given extra header lines.
std::string Get(std::string_view target, std::string_view extra = "");
std::string Post(std::string_view target, std::string_view content_type, std::string_view body,
                 std::string_view extra = "");

// A context holding one request, as the server would hand it to a handler.
std::unique_ptr<platform::http::Context> MakeContext(
    std::string_view method, std::string_view target,
    const std::vector<std::pair<std::string, std::string>>& headers = {}, std::string body = "",
    std::string_view remote = "127.0.0.1:40000");

}  // namespace kelmoadmin::testsupport
