/*
 * Sends protobuf requests to a service's nodes and turns what comes back into a filled response or
 * an RpcError. RpcClient::Call fixes one deadline, then runs attempts, each of which gets a node
 * list from the Discovery, picks a node, posts through the Transport and reports back whether the
 * node answered or failed. Those reports let CachingDiscovery rest failed nodes and refresh its
 * lists, with a background thread and calling threads sharing its cache under one mutex.
 * CurlTransport pools libcurl transfers to reuse connections, and EtcdDiscovery reads the
 * registry. The option parsers at the end supply time-out and retry settings.
 */
#include "platform/micro/rpc_client.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

#include <boost/json.hpp>
#include <curl/curl.h>

#include "log/log.h"
#include "platform/fiber/fiber.h"
#include "platform/httpclient/transfer.h"
#include "platform/json/writer.h"

namespace kelmoadmin::platform::micro {

namespace {

constexpr const char* kClientId = "go.micro.client";

// Builds the errors made on this side of the wire, including those for HTTP answers without a
// readable Micro-Error. An error parsed from a peer keeps the peer's id instead, so the id tells
// the two apart in a log.
RpcError ClientError(int32_t code, std::string detail) {
  return RpcError{kClientId, code, std::move(detail), StatusText(code)};
}

// The node that took the call, when one was chosen, so the line that
// reports the time-out says which node kept it waiting.
RpcError TimeoutError(const std::string& node) {
  std::string detail = "call timeout: context deadline exceeded";
  if (!node.empty()) detail += " (node " + node + ")";
  return ClientError(408, std::move(detail));
}

// A fresh random id per request, in the UUID text form the peers log.
std::string NewRequestId() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  uint64_t hi = rng(), lo = rng();
  // With hi = 0x123456789abcdef0 the third group's first digit d is replaced by 4, and the text
  // starts "12345678-9abc-4ef0-". In lo only the top two bits are fixed, so the fourth group
  // starts with 8, 9, a or b.
  hi = (hi & 0xffffffffffff0fffULL) | 0x0000000000004000ULL;  // version 4
  lo = (lo & 0x3fffffffffffffffULL) | 0x8000000000000000ULL;  // variant 10
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 32; ++i) {
    uint64_t word = i < 16 ? hi : lo;
    // Takes the highest four bits first: shift 60 for digit 0 of a word, 0 for digit 15. The
    // dashes follow digits 8, 12, 16 and 20, which makes 36 characters in all.
    int shift = 60 - 4 * (i % 16);
    out.push_back(hex[(word >> shift) & 0xf]);
    if (i == 7 || i == 11 || i == 15 || i == 19) out.push_back('-');
  }
  return out;
}

// n must be at least 1, since n - 1 would wrap around for 0; Attempt turns an empty list away
// before it picks. The generator belongs to the thread, so concurrent calls need no lock.
size_t RandomIndex(size_t n) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::uniform_int_distribution<size_t>(0, n - 1)(rng);
}

// Looks at the code alone, wherever the error came from: a 500 sent by the peer is tried again
// just like a failed connection. With retries on, a peer can therefore receive the same operation
// more than once.
bool Retriable(int32_t code) { return code == 408 || code == 500; }

}  // namespace

// A code outside the table gives an empty text, so an error with code 418, for instance, carries
// an empty status.
std::string StatusText(int code) {
  switch (code) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 413:
      return "Request Entity Too Large";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

std::string RpcError::ToString() const {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("id");
  w.String(id);
  w.Key("code");
  w.Int(code);
  w.Key("detail");
  w.String(detail);
  w.Key("status");
  w.String(status);
  w.EndObject();
  return out;
}

// Only text that is not a JSON object is refused. A field that is absent or of the wrong type
// keeps its default, so "{}" parses to an error with code 0 and empty texts.
std::optional<RpcError> RpcError::Parse(std::string_view text) {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(text, ec);
  if (ec || !v.is_object()) return std::nullopt;
  const auto& o = v.get_object();
  RpcError e;
  if (auto* p = o.if_contains("id"); p && p->is_string()) e.id = p->get_string();
  // The JSON library keeps 408 as an integer and 408.0 as a double, so each numeric kind is read
  // by its own accessor; both give 408.
  if (auto* p = o.if_contains("code")) {
    if (p->is_int64())
      e.code = static_cast<int32_t>(p->get_int64());
    else if (p->is_uint64())
      e.code = static_cast<int32_t>(p->get_uint64());
    else if (p->is_double())
      e.code = static_cast<int32_t>(p->get_double());
  }
  if (auto* p = o.if_contains("detail"); p && p->is_string()) e.detail = p->get_string();
  if (auto* p = o.if_contains("status"); p && p->is_string()) e.status = p->get_string();
  return e;
}

RpcClient::RpcClient(ClientOptions options, std::shared_ptr<Discovery> discovery, std::shared_ptr<Transport> transport)
    : options_(options), discovery_(std::move(discovery)), transport_(std::move(transport)), picker_(RandomIndex) {}

std::optional<RpcError> RpcClient::Call(const CallContext& ctx, const std::string& service, const std::string& endpoint,
                                        const google::protobuf::MessageLite& request,
                                        google::protobuf::MessageLite* response,
                                        const CallOptions& call_options) const {
  const auto start = Clock::now();
  const auto timeout = call_options.request_timeout.value_or(options_.request_timeout);
  // One deadline covers all attempts, pauses and lookups together. With a time-out of 5 s and one
  // retry, a first attempt that fails after 3 s leaves the second about 2 s, not another 5.
  const auto deadline = ctx.deadline ? *ctx.deadline : start + std::chrono::duration_cast<Clock::duration>(timeout);
  // Counts the attempts after the first. A negative setting acts as 0, so there is still one
  // attempt.
  const int retries = std::max(0, call_options.retries.value_or(options_.retries));

  std::string body;
  // Encoded once, before the loop, so every attempt sends the same bytes. A message that cannot be
  // encoded would fail the same way again, so this 500 returns without a retry.
  if (!request.SerializeToString(&body)) return ClientError(500, "failed to encode request");

  RpcError last;
  // Attempt sets this only once it has picked a node. If a later attempt fails in the lookup, the
  // address of the earlier one remains for the time-out text.
  std::string node;  // of the last attempt
  for (int attempt = 0; attempt <= retries; ++attempt) {
    if (attempt > 0) {
      auto wake = Clock::now() + options_.retry_backoff;
      // When the pause would reach the deadline there is no time for another attempt. With 6 ms
      // left and a pause of 10 ms, the call waits those 6 ms and then reports the time-out rather
      // than the previous error.
      if (wake >= deadline) {
        fiber::SleepUntil(deadline);
        return TimeoutError(node);
      }
      fiber::SleepUntil(wake);
    }
    // Covers a caller's deadline that has passed before the first attempt, and a wake-up from the
    // pause that came late.
    if (Clock::now() >= deadline) return TimeoutError(node);
    // Success has its own flag because the returned RpcError cannot show it: a peer's error may
    // also carry code 0. Such an error is returned to the caller, not taken for success.
    bool done = false;
    last = Attempt(service, endpoint, body, deadline, response, &done, &node);
    if (done) return std::nullopt;
    if (!Retriable(last.code)) return last;
  }
  return last;
}

// Makes one exchange with one node. Sets *done only when the response was decoded; on every other
// path the returned error says what happened, and Call decides from its code whether to go on.
RpcError RpcClient::Attempt(const std::string& service, const std::string& endpoint, const std::string& body,
                            Clock::time_point deadline, google::protobuf::MessageLite* response, bool* done,
                            std::string* node_address) const {
  auto nodes = discovery_->Lookup(service);
  if (!nodes.ok()) {
    return ClientError(500, "error selecting " + service + " node: " + nodes.error());
  }
  const std::vector<Node>& list = **nodes;
  if (list.empty()) return ClientError(404, "service " + service + ": not found");
  // The remainder keeps a picker installed through SetNodePicker inside the list, whatever index
  // it returns: 7 with three nodes gives index 1.
  const Node& node = list[picker_(list.size()) % list.size()];
  *node_address = node.address;

  // Measured after the lookup, which may have waited on the registry and used up part of the time.
  auto remaining = deadline - Clock::now();
  if (remaining <= Clock::duration::zero()) return TimeoutError(node.address);
  WireRequest req;
  req.url = "http://" + node.address + "/";
  // The headers are built per attempt: a retry gets a new Micro-Id, and Timeout tells the peer the
  // time left now, in nanoseconds, so 2 s is sent as "2000000000".
  req.headers = {
      {"Content-Type", "application/protobuf"},
      {"Accept", "application/protobuf"},
      {"Micro-Service", service},
      {"Micro-Endpoint", endpoint},
      {"Micro-Method", endpoint},
      {"Micro-Id", NewRequestId()},
      {"Timeout", std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(remaining).count())},
  };
  req.body = body;
  // Round up, so a deadline a fraction of a millisecond away still bounds the exchange.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(remaining);
  // The limit must not become 0, which libcurl takes as no limit at all. A remainder of 0.3 ms is
  // sent as 1 ms.
  req.timeout = std::max(ms, std::chrono::milliseconds(1));

  WireReply reply = transport_->Post(req);
  if (!reply.delivered) {
    // A time-out does not mark the node as failed, since a slow node may still be up. Only a
    // transport error before the deadline takes it out of the lists.
    if (reply.timed_out || Clock::now() >= deadline) return TimeoutError(node.address);
    // The node may be gone: the next attempt goes to another one.
    discovery_->NodeFailed(service, node.address);
    return ClientError(500, reply.error.empty() ? "transport error" : reply.error);
  }
  // Any HTTP answer counts, even one with an error status, because it proves that the node is
  // reachable.
  discovery_->NodeAnswered(service, node.address);
  // The header is looked at before the HTTP status. If its text is not a JSON object, it becomes
  // the detail, with the HTTP status as code; a 200 is replaced by 500 there so that the error
  // does not carry a success code.
  if (reply.micro_error) {
    if (auto parsed = RpcError::Parse(*reply.micro_error)) return *parsed;
    int code = reply.status != 200 ? reply.status : 500;
    return ClientError(code, *reply.micro_error);
  }
  if (reply.status != 200) return ClientError(reply.status, reply.body);
  if (!response->ParseFromString(reply.body)) {
    return ClientError(500, "failed to decode response");
  }
  *done = true;
  return RpcError{};
}

CachingDiscovery::CachingDiscovery(std::shared_ptr<Discovery> inner, std::chrono::milliseconds ttl)
    : inner_(std::move(inner)), ttl_(ttl) {}

CachingDiscovery::~CachingDiscovery() {
  {
    // Setting the flag under the mutex keeps it from falling between the refresher's check and its
    // wait, where the wake-up would be lost. The join then waits for a lookup under way; services
    // still queued are dropped.
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (refresher_.joinable()) refresher_.join();
}

// Suppose B of A, B and C failed at second 10 and rests until 15. At second 12 this returns a new
// list of A and C. From 15 on it returns the kept list itself, without a copy, although B's mark
// stays until B answers or is no longer listed.
CachingDiscovery::NodeList CachingDiscovery::UsableLocked(Entry& e, Clock::time_point now) const {
  if (!e.nodes || e.failed.empty()) return e.nodes;
  auto usable = std::make_shared<std::vector<Node>>();
  for (const Node& n : *e.nodes) {
    auto it = e.failed.find(n.address);
    if (it == e.failed.end() || it->second <= now) usable->push_back(n);
  }
  if (usable->empty()) return nullptr;
  if (usable->size() == e.nodes->size()) return e.nodes;
  return usable;
}

// Both the refresher and a calling thread bring their answers here, with mu_ held. Lists are
// replaced, never edited, so a caller still holding an older one can go on reading it without the
// lock.
void CachingDiscovery::StoreLocked(Entry& e, const Result<NodeList>& answer, Clock::time_point now) {
  if (!answer.ok()) {
    // fetched stays as it was, so the list still counts as old and the first lookup after this
    // time queues another refresh.
    e.next_try = now + ttl_;  // the kept list serves on
    return;
  }
  if (!*answer || (*answer)->empty()) {
    e.nodes.reset();
    // resting_ must equal the total size of the failed maps, because NodeAnswered skips its work
    // when it reads 0. Each change to a map therefore adjusts the count too.
    resting_ -= static_cast<int>(e.failed.size());
    e.failed.clear();
    return;
  }
  e.nodes = *answer;
  e.fetched = now;
  // Failed nodes the registry no longer lists are forgotten.
  for (auto it = e.failed.begin(); it != e.failed.end();) {
    const bool listed =
        std::any_of(e.nodes->begin(), e.nodes->end(), [&](const Node& n) { return n.address == it->first; });
    if (listed) {
      ++it;
    } else {
      it = e.failed.erase(it);
      --resting_;
    }
  }
}

Result<CachingDiscovery::NodeList> CachingDiscovery::LoadLocked(std::unique_lock<std::mutex>& lock,
                                                                const std::string& service) {
  Entry& e = cache_[service];
  if (e.loading) {
    // Waiters watch the counter rather than the loading flag. Another caller may start a new load
    // before a waiter wakes, and the flag would then be true again although the load it waited for
    // has finished.
    const uint64_t seen = e.loads;
    loaded_.wait(lock, [&] { return e.loads != seen; });
    if (!e.load_error.empty()) return Result<NodeList>::Error(e.load_error);
    return e.nodes ? e.nodes : std::make_shared<const std::vector<Node>>();
  }
  e.loading = true;
  // The registry is asked without the mutex, so lookups of other services go on meanwhile. The
  // reference e stays valid: a rehash of the unordered_map does not move its elements, and no
  // entry is ever erased.
  lock.unlock();
  auto answer = inner_->Lookup(service);
  lock.lock();
  e.loading = false;
  ++e.loads;
  e.load_error = answer.ok() ? std::string() : answer.error();
  StoreLocked(e, answer, Clock::now());
  loaded_.notify_all();
  return answer;
}

Result<std::shared_ptr<const std::vector<Node>>> CachingDiscovery::Lookup(const std::string& service) {
  std::unique_lock<std::mutex> lock(mu_);
  Entry& e = cache_[service];
  if (e.nodes) {
    const auto now = Clock::now();
    // The refreshing flag allows one queued refresh per service, however many callers find the
    // list old. next_try spaces out the requests while the registry is failing.
    if (now - e.fetched >= ttl_ && !e.refreshing && now >= e.next_try) {
      e.refreshing = true;
      due_.push_back(service);
      if (!refresher_.joinable()) refresher_ = std::thread([this] { RefreshLoop(); });
      wake_.notify_one();
    }
    if (NodeList usable = UsableLocked(e, now)) return usable;
    // Every kept node failed just now: the registry may know of others.
  }
  // Reached without a kept list or with all its nodes resting. An error here does not reach the
  // caller while an old list is still kept; the code below falls back on that list.
  auto answer = LoadLocked(lock, service);
  if (!e.nodes) return answer;  // nothing kept: the registry's word, error or empty list
  if (NodeList usable = UsableLocked(e, Clock::now())) return usable;
  return e.nodes;  // only failed nodes are known: they are all there is to try
}

void CachingDiscovery::NodeFailed(const std::string& service, const std::string& address) {
  std::lock_guard<std::mutex> lock(mu_);
  Entry& e = cache_[service];
  const auto now = Clock::now();
  // A repeated failure moves the end of the rest forward but is not counted again, as added is
  // false then.
  auto [it, added] = e.failed.insert_or_assign(address, now + kFailedNodeRest);
  if (added) ++resting_;
  // Backdated by a full ttl so the age test in Lookup passes at once; next_try can still hold the
  // refresh back after a failed one.
  e.fetched = now - ttl_;  // the next lookup refreshes the list
}

void CachingDiscovery::NodeAnswered(const std::string& service, const std::string& address) {
  // Spares successful calls the mutex while no failed node is remembered, which is the usual case.
  if (resting_.load(std::memory_order_relaxed) == 0) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto e = cache_.find(service);
    if (e == cache_.end()) return;
    auto it = e->second.failed.find(address);
    if (it == e->second.failed.end()) return;
    e->second.failed.erase(it);
    --resting_;
  }
  log::Release("rpc: %s node %s reachable again", service, address);
}

// Runs on one thread for all services and asks the registry for one at a time, with the mutex
// released. The wait has no condition of its own; going round the loop checks stopping_ and due_
// again after any wake-up, including a spurious one.
void CachingDiscovery::RefreshLoop() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    if (due_.empty()) {
      wake_.wait(lock);
      continue;
    }
    std::string service = std::move(due_.front());
    due_.pop_front();
    lock.unlock();
    auto answer = inner_->Lookup(service);
    lock.lock();
    Entry& e = cache_[service];
    e.refreshing = false;
    StoreLocked(e, answer, Clock::now());
  }
}

// Adds up number and unit pairs: "1m30s" gives 60e9 + 30e9 = 90e9 ns. The sign applies to the
// whole sum, so "-1m30s" is minus 90 s, and a fraction of a nanosecond is cut off.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  // The platform's syntax: an optional sign, then one or more decimal numbers
  // each followed by a unit (ns, us, µs, ms, s, m, h); "0" alone is allowed.
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return Result<std::chrono::nanoseconds>::Error("invalid duration \"" + std::string(text) + "\"");
  long double total = 0;
  while (!s.empty()) {
    size_t i = 0;
    long double value = 0;
    bool digits = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      value = value * 10 + (s[i] - '0');
      ++i;
      digits = true;
    }
    if (i < s.size() && s[i] == '.') {
      ++i;
      long double scale = 0.1L;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        value += (s[i] - '0') * scale;
        scale /= 10;
        ++i;
        digits = true;
      }
    }
    // A number may lack digits on one side of the point, as in ".5s" or "5.s", but not on both.
    if (!digits) return Result<std::chrono::nanoseconds>::Error("invalid duration \"" + std::string(text) + "\"");
    // The unit runs up to the next digit or point, so in "1h30m" the first one is "h" and the rest
    // starts at "30m".
    size_t u = i;
    while (u < s.size() && !(s[u] >= '0' && s[u] <= '9') && s[u] != '.') ++u;
    std::string_view unit = s.substr(i, u - i);
    long double mult;
    if (unit == "ns")
      mult = 1;
    else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs")
      mult = 1e3L;
    else if (unit == "ms")
      mult = 1e6L;
    else if (unit == "s")
      mult = 1e9L;
    else if (unit == "m")
      mult = 60e9L;
    else if (unit == "h")
      mult = 3600e9L;
    else if (unit.empty())
      return Result<std::chrono::nanoseconds>::Error("missing unit in duration \"" + std::string(text) + "\"");
    else
      return Result<std::chrono::nanoseconds>::Error("unknown unit \"" + std::string(unit) + "\" in duration \"" +
                                                     std::string(text) + "\"");
    total += value * mult;
    // Tested after each term, this keeps the sum below the int64_t limit of about 9.22e18, so the
    // cast at the end cannot overflow. It allows roughly 290 years.
    if (total > 9.2e18L)
      return Result<std::chrono::nanoseconds>::Error("invalid duration \"" + std::string(text) + "\"");
    s.remove_prefix(u);
  }
  auto ns = static_cast<int64_t>(total);
  return std::chrono::nanoseconds(negative ? -ns : ns);
}

Result<ClientOptions> ClientOptionsFrom(const std::optional<std::string>& request_timeout,
                                        const std::optional<std::string>& retries) {
  ClientOptions options;
  auto from_env = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    // A variable set to nothing counts as unset. An option given as an empty text does not fall
    // back to the environment; it fails to parse below.
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
  };
  auto timeout_text = request_timeout ? request_timeout : from_env("MICRO_CLIENT_REQUEST_TIMEOUT");
  auto retries_text = retries ? retries : from_env("MICRO_CLIENT_RETRIES");
  if (timeout_text) {
    auto d = ParseDuration(*timeout_text);
    if (!d.ok()) return Result<ClientOptions>::Error("client_request_timeout: " + d.error());
    // With zero or less, the deadline of a call without its own would have passed before its first
    // attempt.
    if (d->count() <= 0) {
      return Result<ClientOptions>::Error("client_request_timeout: must be positive: \"" + *timeout_text + "\"");
    }
    options.request_timeout = *d;
  }
  if (retries_text) {
    const std::string& t = *retries_text;
    int64_t n = 0;
    // Nine digits at most keep the value, up to 999999999, within int and std::stoll free of range
    // errors. Signs and spaces are refused.
    bool valid = !t.empty() && t.size() <= 9;
    for (char c : t) valid = valid && c >= '0' && c <= '9';
    if (valid) n = std::stoll(t);
    if (!valid) return Result<ClientOptions>::Error("client_retries: not a whole number >= 0: \"" + t + "\"");
    options.retries = static_cast<int>(n);
  }
  return options;
}

namespace {

// The transfers kept between calls, each with its kept-alive connection.
// Beyond these, a transfer closes when its call ends: a burst of calls does
// not leave a connection (and a descriptor or two) open for each of them.
constexpr size_t kKeptTransfers = 256;

// Connections stay open in the transfers, and the transfers in this pool,
// so every call after the first to a node reuses a kept-alive connection.
// A call in a fiber waits on non-blocking sockets (httpclient::Transfer):
// thousands of calls waiting on a slow cluster cost no thread each.
class CurlTransport final : public Transport {
 public:
  CurlTransport() = default;
  ~CurlTransport() override = default;

  // Sets up everything that belongs to one call on a pooled transfer. The handle keeps pointers to
  // this call's headers, body and reply after it returns to the pool, so each Post must set all of
  // them again before Perform.
  WireReply Post(const WireRequest& request) override {
    std::unique_ptr<httpclient::Transfer> t = Take();
    WireReply reply;
    if (!t) {
      reply.error = std::string("Post \"") + request.url + "\": " + curl_easy_strerror(CURLE_FAILED_INIT);
      return reply;
    }
    CURL* h = t->easy();
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) {
      headers = curl_slist_append(headers, (name + ": " + value).c_str());
    }
    // The peers do not answer "100 Continue"; waiting for it would only stall.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // The body comes from a reader that cannot rewind. libcurl on its own would
    // send a request again when a kept-alive connection dies before the
    // answer; the peer may have acted on the first copy already, so that
    // decision belongs to the caller's retry setting instead.
    Body body{request.body, 0};
    // The length is given apart because the data comes through a callback; without it libcurl
    // would have to send the body in chunked encoding.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &CurlTransport::OnRead);
    curl_easy_setopt(h, CURLOPT_READDATA, &body);
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &CurlTransport::OnSeek);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CurlTransport::OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &CurlTransport::OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &reply);
    // No time limit set: none for the backstop either.
    const auto deadline = request.timeout.count() > 0 ? Clock::now() + request.timeout : Clock::time_point::max();
    CURLcode rc = t->Perform(deadline);
    // libcurl does not copy the header list, so it may be freed only after Perform has returned.
    curl_slist_free_all(headers);
    // CURLE_OK means that an HTTP exchange completed, whatever its status; Attempt judges the
    // status.
    if (rc == CURLE_OK) {
      long status = 0;
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
      reply.delivered = true;
      reply.status = static_cast<int>(status);
    } else {
      reply.delivered = false;
      reply.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
      reply.error = std::string("Post \"") + request.url + "\": " + curl_easy_strerror(rc);
      // An exchange that broke off may have stored part of an answer already, so it is dropped.
      reply.body.clear();
      reply.micro_error.reset();
    }
    Give(std::move(t));
    return reply;
  }

 private:
  struct Body {
    const std::string& data;
    size_t pos;
  };

  static size_t OnRead(char* out, size_t size, size_t n, void* user) {
    auto* b = static_cast<Body*>(user);
    // Hands out what fits and moves on: a body of 100000 bytes with a buffer of 65536 goes out as
    // 65536 and then 34464. Once all is sent the result is 0, which libcurl takes as the end.
    size_t len = std::min(size * n, b->data.size() - b->pos);
    std::memcpy(out, b->data.data() + b->pos, len);
    b->pos += len;
    return len;
  }

  static int OnSeek(void*, curl_off_t, int) { return CURL_SEEKFUNC_FAIL; }

  static size_t OnBody(char* data, size_t size, size_t n, void* user) {
    static_cast<WireReply*>(user)->body.append(data, size * n);
    return size * n;
  }

  // libcurl calls this once per header line, without a terminating zero. Returning anything but
  // the full size would abort the transfer, so lines of no interest are reported as consumed too.
  static size_t OnHeader(char* data, size_t size, size_t n, void* user) {
    std::string_view line(data, size * n);
    auto* reply = static_cast<WireReply*>(user);
    if (line.rfind("HTTP/", 0) == 0) {  // a new answer (after a 1xx): forget the last one's
      reply->micro_error.reset();
      return size * n;
    }
    // HTTP header names ignore case, so the line is lowered before it is compared. The colon is
    // part of the match, which keeps out longer names that merely start the same.
    constexpr std::string_view kName = "micro-error:";
    if (line.size() >= kName.size()) {
      bool match = true;
      for (size_t i = 0; i < kName.size() && match; ++i) {
        match = std::tolower(static_cast<unsigned char>(line[i])) == kName[i];
      }
      if (match) {
        std::string_view v = line.substr(kName.size());
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
        while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ')) v.remove_suffix(1);
        reply->micro_error = std::string(v);
      }
    }
    return size * n;
  }

  std::unique_ptr<httpclient::Transfer> Take() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!idle_.empty()) {
        // Takes the transfer returned last, whose connection has been idle the shortest and is the
        // likeliest to be open still.
        std::unique_ptr<httpclient::Transfer> t = std::move(idle_.back());
        idle_.pop_back();
        return t;
      }
    }
    auto t = std::make_unique<httpclient::Transfer>();
    if (!t->ok()) return nullptr;
    CURL* h = t->easy();
    // These settings are the same for every call and stay on the handle while it is pooled, so
    // they are made once, here. NOSIGNAL keeps libcurl from using signals for time-outs, which do
    // not suit a process with many threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    return t;
  }

  void Give(std::unique_ptr<httpclient::Transfer> t) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (idle_.size() < kKeptTransfers) {
        idle_.push_back(std::move(t));
        return;
      }
    }
    t.reset();  // closes its connection, outside the lock
  }

  std::mutex mu_;
  std::vector<std::unique_ptr<httpclient::Transfer>> idle_;
};

// The nodes of a service from the registry's records in etcd.
class EtcdDiscovery final : public Discovery {
 public:
  explicit EtcdDiscovery(std::vector<std::string> addrs) : registry_(std::move(addrs)) {}

  Result<std::shared_ptr<const std::vector<Node>>> Lookup(const std::string& service) override {
    auto records = registry_.GetService(service);
    if (!records.ok()) return records.status();
    auto nodes = std::make_shared<std::vector<Node>>();
    for (auto& record : *records) {
      for (auto& node : record.nodes) {
        // Each record becomes part of one flat list. A node without an address is left out, as no
        // URL could be built for it.
        if (!node.address.empty()) nodes->push_back(std::move(node));
      }
    }
    return std::shared_ptr<const std::vector<Node>>(std::move(nodes));
  }

 private:
  EtcdRegistry registry_;
};

}  // namespace

std::shared_ptr<Transport> NewHttpTransport() { return std::make_shared<CurlTransport>(); }

// Every call builds a client with its own node cache, refresher thread and connection pool, so one
// client should be shared rather than made per request. Node lists older than one second are
// refreshed in the background.
std::shared_ptr<RpcClient> NewRpcClient(ClientOptions options, std::vector<std::string> etcd_addrs) {
  auto transport = NewHttpTransport();
  auto discovery = std::make_shared<CachingDiscovery>(std::make_shared<EtcdDiscovery>(std::move(etcd_addrs)),
                                                      std::chrono::seconds(1));
  return std::make_shared<RpcClient>(options, std::move(discovery), std::move(transport));
}

std::shared_ptr<RpcClient> NewDefaultRpcClient() { return NewRpcClient(ClientOptions{}, {}); }

}  // namespace kelmoadmin::platform::micro
