// The blocking HTTP/1.1 server under the fakes: it listens, serves every
// connection on a thread of its own and hands each request to a callback.
// Stop closes the listener and every live connection and wakes whatever
// waits in SleepFor or WaitForStop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/status.h"

namespace kelmoadmin::testsupport {

struct FakeHttpRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct FakeHttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // set in order
  std::string body;
  bool drop_connection = false;  // close the connection without an answer
};

class FakeHttpServer {
 public:
  using Handler = std::function<FakeHttpResponse(const FakeHttpRequest&)>;

  struct Options {
    std::string name = "fake http";  // prefixes the listen error
    std::string listen_host = "127.0.0.1";
    uint16_t port = 0;                   // 0: any free port
    std::optional<uint64_t> body_limit;  // the parser's default when unset
    bool no_delay = false;               // TCP_NODELAY on accepted sockets
  };

  FakeHttpServer(Options options, Handler handler);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  Status Start();
  // Marks the server stopping and wakes the sleepers; connections and the
  // listener stay until Stop. False when not started or already stopping.
  bool BeginStop();
  void Stop();

  uint16_t port() const { return port_; }
  std::string address() const;  // "host:port" it listens on; "" before Start

  // Waits d; false when the server stopped meanwhile.
  bool SleepFor(std::chrono::milliseconds d);
  void WaitForStop();

 private:
  struct Impl;
  void Accept();
  void Serve(std::shared_ptr<void> socket);

  Options options_;
  Handler handler_;
  uint16_t port_ = 0;
  std::string address_;
  std::unique_ptr<Impl> impl_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool started_ = false;
  bool stopping_ = false;
};

}  // namespace kelmoadmin::testsupport
