// A stand-in for a media box's HTTP side: it records every request it gets
// (the multipart copies of uploads, the online probes) and answers from a
// script: a status and body, after a delay, not at all, or by dropping the
// connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/status.h"
#include "support/fake_http_server.h"
#include "support/reply_script.h"

namespace kelmoadmin::testsupport {

struct BoxReply {
  int status = 200;
  std::string body = R"({"msg":"success","ret":0})";
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};  // wait before answering
  bool never_answer = false;           // keep the connection open and silent until Stop
  bool drop_connection = false;        // close the connection without an answer

  static BoxReply Status(int status, std::string body = "") {
    BoxReply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = "text/plain";
    return r;
  }
  static BoxReply Text(std::string body, std::string content_type = "text/html") {
    BoxReply r;
    r.body = std::move(body);
    r.content_type = std::move(content_type);
    return r;
  }
  static BoxReply Hang() {
    BoxReply r;
    r.never_answer = true;
    return r;
  }
  static BoxReply Drop() {
    BoxReply r;
    r.drop_connection = true;
    return r;
  }
};

// One file part of a request's multipart body.
struct BoxFile {
  std::string field;
  std::string filename;
  std::string content_type;
  std::string data;
};

// One request as the fake received it.
struct BoxRequest {
  std::string method;
  std::string target;                                      // as sent
  std::string path;                                        // the target without its query
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  std::map<std::string, std::string> headers;              // names in lower case
  std::string body;
  bool multipart = false;  // the body read as multipart/form-data
  std::vector<BoxFile> files;
  std::vector<std::pair<std::string, std::string>> fields;  // text parts
  std::chrono::steady_clock::time_point received;

  // The first decoded query value of name; "" when absent.
  std::string Query(const std::string& name) const;
};

class FakeBox {
 public:
  struct Options {
    std::string listen_host = "127.0.0.1";
    uint16_t port = 0;  // 0: any free port
  };

  FakeBox() : FakeBox(Options{}) {}
  explicit FakeBox(Options options);
  ~FakeBox();
  FakeBox(const FakeBox&) = delete;
  FakeBox& operator=(const FakeBox&) = delete;

  Status Start();
  // Closes the listener and every connection; silent requests end. The port
  // refuses connections afterwards.
  void Stop();

  const std::string& host() const { return options_.listen_host; }
  uint16_t port() const { return server_.port(); }

  // Script. Lookup: the queued replies of the path, its standing reply, the
  // default (200 {"msg":"success","ret":0}).
  void SetDefault(BoxReply reply);
  void On(const std::string& path, BoxReply reply);
  void Once(const std::string& path, BoxReply reply);
  void ClearScript();

  std::vector<BoxRequest> Requests() const;
  std::vector<BoxRequest> Requests(const std::string& path) const;
  size_t RequestCount(const std::string& path = "") const;
  void ClearRequests();
  // Waits until at least n requests (of path, when given) arrived; true when
  // they did in time.
  bool WaitForRequests(size_t n, std::chrono::milliseconds timeout, const std::string& path = "") const;

 private:
  FakeHttpResponse Handle(const FakeHttpRequest& req);
  size_t CountLocked(const std::string& path) const;

  Options options_;
  ReplyScript<BoxReply> script_;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<BoxRequest> requests_;
  FakeHttpServer server_;  // last: stopped and destroyed before the state it serves
};

}  // namespace kelmoadmin::testsupport
