// RPC client of the platform's services: finds the peer's nodes in the etcd
// registry and sends protobuf requests over HTTP/1.1, the way the platform's
// other services expect them (POST "/", Micro-* headers, Micro-Error answers).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <google/protobuf/message_lite.h>

#include "common/status.h"
#include "platform/fiber/cond_var.h"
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
  // A call to the node at address failed on the way (refused, reset, closed
  // before the answer): the node may be gone.
  virtual void NodeFailed(const std::string& /*service*/, const std::string& /*address*/) {}
  // The node at address answered a call.
  virtual void NodeAnswered(const std::string& /*service*/, const std::string& /*address*/) {}
};

// One POST of the wire.
struct WireRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds timeout{0};  // whole exchange
};

struct WireReply {
  bool delivered = false;  // an HTTP answer arrived
  bool timed_out = false;  // the exchange hit its time limit
  std::string error;       // transport error text when not delivered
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
  RpcClient(ClientOptions options, std::shared_ptr<Discovery> discovery, std::shared_ptr<Transport> transport);

  const ClientOptions& options() const { return options_; }

  // Calls endpoint ("Service.Operation") of the named service. On success
  // fills *response and returns nothing; otherwise the error. Safe to call
  // from any number of threads and fibers. In a fiber every wait of a call
  // (the registry, the retries and their pauses, the exchange) suspends the
  // fiber only; on any other thread it blocks that thread.
  std::optional<RpcError> Call(const CallContext& ctx, const std::string& service, const std::string& endpoint,
                               const google::protobuf::MessageLite& request, google::protobuf::MessageLite* response,
                               const CallOptions& call_options = {}) const;

  // Replaces the random choice of a node (tests); given the number of nodes,
  // returns the index to use.
  void SetNodePicker(std::function<size_t(size_t)> picker) { picker_ = std::move(picker); }

 private:
  RpcError Attempt(const std::string& service, const std::string& endpoint, const std::string& body,
                   Clock::time_point deadline, google::protobuf::MessageLite* response, bool* done,
                   std::string* node_address) const;

  ClientOptions options_;
  std::shared_ptr<Discovery> discovery_;
  std::shared_ptr<Transport> transport_;
  std::function<size_t(size_t)> picker_;
};

// A node whose call failed on the way is left out of the lists handed out
// for this long (about the time its record takes to run out of the
// registry when it is gone for good), unless every node of the list failed.
inline constexpr std::chrono::seconds kFailedNodeRest{5};

// Keeps the last node list that another Discovery (the registry) gave for
// each service. A list younger than ttl serves as it is; an older one still
// serves while one refresh runs in the background, and goes on serving while
// the registry does not answer (asked again every ttl), so calls go on
// reaching the nodes that are up while etcd is away. The first lookup of a
// service asks the registry on the caller's thread, once for all callers
// that come meanwhile. An empty answer is not kept: the next call asks
// again, so a service that registers late is found at once. A node whose
// call failed is skipped as kFailedNodeRest says, the list is refreshed,
// and when no node of the kept list is left the registry is asked at once.
// The first answer of a node that failed is logged.
class CachingDiscovery : public Discovery {
 public:
  CachingDiscovery(std::shared_ptr<Discovery> inner, std::chrono::milliseconds ttl);
  ~CachingDiscovery() override;
  Result<std::shared_ptr<const std::vector<Node>>> Lookup(const std::string& service) override;
  void NodeFailed(const std::string& service, const std::string& address) override;
  void NodeAnswered(const std::string& service, const std::string& address) override;

 private:
  using NodeList = std::shared_ptr<const std::vector<Node>>;
  struct Entry {
    NodeList nodes;                                   // the last non-empty list; null when there is none
    Clock::time_point fetched;                        // when the registry gave it
    Clock::time_point next_try;                       // no refresh before this, after a failed one
    bool refreshing = false;                          // a refresh is queued or under way
    bool loading = false;                             // a caller asks the registry; the others wait for it
    uint64_t loads = 0;                               // lookups of callers finished so far
    std::string load_error;                           // how the last of them failed; empty when it did not
    std::map<std::string, Clock::time_point> failed;  // node address -> left out until
  };
  // The kept list without the nodes that rest; null when none is left.
  NodeList UsableLocked(Entry& e, Clock::time_point now) const;
  // Asks the registry on the caller's thread (one caller for all).
  Result<NodeList> LoadLocked(std::unique_lock<std::mutex>& lock, const std::string& service);
  // Takes in an answer of the registry.
  void StoreLocked(Entry& e, const Result<NodeList>& answer, Clock::time_point now);
  void RefreshLoop();

  std::shared_ptr<Discovery> inner_;
  std::chrono::milliseconds ttl_;
  std::mutex mu_;
  fiber::CondVar loaded_;  // callers of a first lookup, fibers among them
  std::condition_variable wake_;
  std::deque<std::string> due_;  // services whose lists the refresher reads next
  bool stopping_ = false;
  std::thread refresher_;        // started with the first refresh
  std::atomic<int> resting_{0};  // failed nodes remembered, over all services
  std::unordered_map<std::string, Entry> cache_;
};

// The client of the process: peers found in the etcd registry at the given
// addresses ("host:port"; none means "127.0.0.1:2379"), requests sent over
// HTTP/1.1 keep-alive connections.
std::shared_ptr<RpcClient> NewRpcClient(ClientOptions options, std::vector<std::string> etcd_addrs);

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
