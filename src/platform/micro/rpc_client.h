// RPC client of the platform's services: finds the peer's nodes in the etcd
// registry and sends protobuf requests over HTTP/1.1, the way the platform's
// other services expect them (POST "/", Micro-* headers, Micro-Error answers).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <google/protobuf/message_lite.h>

#include "common/status.h"
#include "platform/micro/registry.h"

namespace kelmoadmin::platform::micro {

using Clock = std::chrono::steady_clock;

// One failed call, in the shape the platform's services exchange errors:
// {"id","code","detail","status"}; code is the RPC status (408 time-out,
// 500 internal error, 404 no node of the service, or what the peer sent).
struct RpcError {
  std::string id;
  int32_t code = 0;
  std::string detail;
  std::string status;

  // The compact JSON form, keys in the order above; this is the error text
  // that callers log.
  std::string ToString() const;
  // Reads the JSON form of a Micro-Error header; nothing when it is not one.
  static std::optional<RpcError> Parse(std::string_view text);
};

// The text that goes with an HTTP status code ("Request Timeout" ...).
std::string StatusText(int code);

// Finds the nodes of a service. Implementations must accept concurrent calls.
class Discovery {
 public:
  virtual ~Discovery() = default;
  // The nodes registered under the name; an empty list when there are none.
  virtual Result<std::shared_ptr<const std::vector<Node>>> Lookup(const std::string& service) = 0;
  // Forgets what is known about the service, after one of its nodes failed.
  virtual void Invalidate(const std::string& /*service*/) {}
};

// One POST of the wire.
struct WireRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds timeout{0};  // whole exchange
};

struct WireReply {
  bool delivered = false;    // an HTTP answer arrived
  bool timed_out = false;    // the exchange hit its time limit
  std::string error;         // transport error text when not delivered
  int status = 0;
  std::optional<std::string> micro_error;  // the "Micro-Error" header
  std::string body;
};

// Sends one HTTP POST; implementations must accept concurrent calls and keep
// connections alive between them.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual WireReply Post(const WireRequest& request) = 0;
};

// Client-wide settings; the start-up options "--client_request_timeout" and
// "--client_retries" replace the defaults.
struct ClientOptions {
  std::chrono::nanoseconds request_timeout = std::chrono::seconds(5);
  int retries = 1;
  std::chrono::milliseconds retry_backoff{10};
};

// Settings of one call; unset fields keep the client's.
struct CallOptions {
  std::optional<std::chrono::nanoseconds> request_timeout;
  std::optional<int> retries;
};

// The caller's context. A deadline of its own wins over the request time-out.
struct CallContext {
  std::optional<Clock::time_point> deadline;
};

class RpcClient {
 public:
  RpcClient(ClientOptions options, std::shared_ptr<Discovery> discovery,
            std::shared_ptr<Transport> transport);

  const ClientOptions& options() const { return options_; }

  // Calls endpoint ("Service.Operation") of the named service. On success
  // fills *response and returns nothing; otherwise the error. Safe to call
  // from any number of threads.
  std::optional<RpcError> Call(const CallContext& ctx, const std::string& service,
                               const std::string& endpoint,
                               const google::protobuf::MessageLite& request,
                               google::protobuf::MessageLite* response,
                               const CallOptions& call_options = {}) const;

  // Replaces the random choice of a node (tests); given the number of nodes,
  // returns the index to use.
  void SetNodePicker(std::function<size_t(size_t)> picker) { picker_ = std::move(picker); }

 private:
  RpcError Attempt(const std::string& service, const std::string& endpoint,
                   const std::string& body, Clock::time_point deadline,
                   google::protobuf::MessageLite* response, bool* done) const;

  ClientOptions options_;
  std::shared_ptr<Discovery> discovery_;
  std::shared_ptr<Transport> transport_;
  std::function<size_t(size_t)> picker_;
};

// Keeps the answers of another Discovery for a short time, so a busy client
// does not ask etcd on every call. Empty answers and errors are not kept:
// a service that registers late is found on the next call.
class CachingDiscovery : public Discovery {
 public:
  CachingDiscovery(std::shared_ptr<Discovery> inner, std::chrono::milliseconds ttl);
  Result<std::shared_ptr<const std::vector<Node>>> Lookup(const std::string& service) override;
  void Invalidate(const std::string& service) override;

 private:
  struct Entry {
    std::shared_ptr<const std::vector<Node>> nodes;
    Clock::time_point fetched;
  };
  std::shared_ptr<Discovery> inner_;
  std::chrono::milliseconds ttl_;
  std::mutex mu_;
  std::unordered_map<std::string, Entry> cache_;
};

// The client of the process: peers found in the etcd registry at the given
// addresses ("host:port"; none means "127.0.0.1:2379"), requests sent over
// HTTP/1.1 keep-alive connections.
std::shared_ptr<RpcClient> NewRpcClient(ClientOptions options,
                                        std::vector<std::string> etcd_addrs);

// The HTTP/1.1 transport NewRpcClient uses: libcurl, kept-alive connections
// shared by all threads, no redirects, plain http only.
std::shared_ptr<Transport> NewHttpTransport();

// NewRpcClient with the default options and the local registry
// ("127.0.0.1:2379"), for a caller that is handed no client. Start-up
// makes the service's client itself, with the configured registry.
std::shared_ptr<RpcClient> NewDefaultRpcClient();

// Reads "--client_request_timeout" (a duration such as "5s", "1500ms",
// "1m30s"; a bare number is seconds) and "--client_retries" (a whole number
// >= 0) over the defaults; unset values fall back to the environment
// variables MICRO_CLIENT_REQUEST_TIMEOUT and MICRO_CLIENT_RETRIES, then to
// the defaults. A value that does not parse is an error.
Result<ClientOptions> ClientOptionsFrom(const std::optional<std::string>& request_timeout,
                                        const std::optional<std::string>& retries);

// Parses a duration of the platform's option syntax.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

}  // namespace kelmoadmin::platform::micro
