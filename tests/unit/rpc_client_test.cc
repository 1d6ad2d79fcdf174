// How the RPC client reads the wire's answers and which failures it repeats,
// against a scripted transport; the timing against a real peer is in the
// integration tests.
#include "platform/micro/rpc_client.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "proto/cluster/rpc_server.pb.h"

namespace micro = kelmoadmin::platform::micro;
using namespace std::chrono_literals;

namespace {

// Hands out whatever `nodes` holds at the time of the call, so a test can change the list between
// two calls of one client. Reports are kept in call order, repeats included. It has no lock and so
// suits tests that call from one thread.
class ListDiscovery : public micro::Discovery {
 public:
  std::vector<micro::Node> nodes{{"n1", "127.0.0.1:1", {}}};
  int lookups = 0;
  std::vector<std::string> failed, answered;
  kelmoadmin::Result<std::shared_ptr<const std::vector<micro::Node>>> Lookup(const std::string&) override {
    ++lookups;
    // A fresh copy each time: a later change to `nodes` does not reach a list already handed out.
    return std::make_shared<const std::vector<micro::Node>>(nodes);
  }
  void NodeFailed(const std::string&, const std::string& address) override { failed.push_back(address); }
  void NodeAnswered(const std::string&, const std::string& address) override { answered.push_back(address); }
};

// Plays `replies` in order and keeps each request. The last reply is not used up, so a script of
// one entry answers the repeats as well.
class ScriptTransport : public micro::Transport {
 public:
  std::deque<micro::WireReply> replies;
  std::vector<micro::WireRequest> seen;
  micro::WireReply Post(const micro::WireRequest& r) override {
    std::lock_guard<std::mutex> lock(mu);
    seen.push_back(r);
    // front() needs at least one entry, so a test must fill the script before a call can reach
    // Post.
    micro::WireReply rep = replies.front();
    // With {A, B} the posts get A, B, B and so on.
    if (replies.size() > 1) replies.pop_front();
    return rep;
  }
  std::mutex mu;
};

micro::WireReply Ok(const std::string& result) {
  proto::CommonResponse rsp;
  rsp.set_result(result);
  micro::WireReply r;
  r.delivered = true;
  r.status = 200;
  r.body = rsp.SerializeAsString();
  return r;
}
// Without `micro_error` the HTTP status alone decides the code; a given but unreadable one is a
// different case, see "unreadable micro error" below.
micro::WireReply Status(int status, std::optional<std::string> micro_error = std::nullopt) {
  micro::WireReply r;
  r.delivered = true;
  r.status = status;
  r.micro_error = std::move(micro_error);
  r.body = "oops";
  return r;
}
// `delivered` stays at its default: no answer came, which the client reports as code 500 and as a
// failed node.
micro::WireReply Broken() {
  micro::WireReply r;
  r.error = "Connection refused";
  return r;
}

struct Case {
  const char* name;
  micro::WireReply first;
  int want_code;  // 0: success
  // Counts posts. The repeat meets the same reply, so 2 means one retry that failed too.
  size_t want_attempts;
};

TEST(RpcClient, ClassifiesAnswersAndRepeatsOnlyTimeoutsAndInternalErrors) {
  // A readable micro error decides the code, even on status 200; otherwise the status does. Only
  // the resulting 408 or 500 is repeated: status 500 with code 409 is posted once, a plain 500
  // twice.
  const Case cases[] = {
      {"success", Ok("{}"), 0, 1},
      {"micro error 408", Status(408, R"({"id":"x","code":408,"detail":"d","status":"Request Timeout"})"), 408, 2},
      {"micro error 500", Status(500, R"({"id":"x","code":500,"detail":"d","status":"Internal Server Error"})"), 500,
       2},
      {"micro error code wins over status", Status(500, R"({"id":"x","code":409,"detail":"d"})"), 409, 1},
      {"micro error on status 200", Status(200, R"({"id":"x","code":503})"), 503, 1},
      {"unreadable micro error", Status(502, std::string("not json")), 502, 1},
      {"plain 500", Status(500), 500, 2},
      {"plain 404", Status(404), 404, 1},
      {"plain 503", Status(503), 503, 1},
      {"transport failure", Broken(), 500, 2},
      {"undecodable body",
       [] {
         // Both bytes have the varint continuation bit set, so the field tag never ends and
         // protobuf refuses the body although the status is 200.
         auto r = Ok("");
         r.body = "\xff\xff";
         return r;
       }(),
       500, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto discovery = std::make_shared<ListDiscovery>();
    auto transport = std::make_shared<ScriptTransport>();
    transport->replies.push_back(c.first);
    micro::RpcClient client({}, discovery, transport);
    proto::CommonRequest req;
    req.set_id(-3);
    proto::CommonResponse rsp;
    auto err = client.Call({}, "svc", "ClusterMcuService.CommonUseRequest", req, &rsp);
    // Call returns an empty error on success, which the table writes as 0.
    EXPECT_EQ(err ? err->code : 0, c.want_code);
    EXPECT_EQ(transport->seen.size(), c.want_attempts);
  }
}

TEST(RpcClient, SendsTheWireHeaders) {
  auto discovery = std::make_shared<ListDiscovery>();
  discovery->nodes = {{"a", "10.0.0.1:1", {}}, {"b", "10.0.0.2:2", {}}};
  auto transport = std::make_shared<ScriptTransport>();
  transport->replies.push_back(Ok(R"({"ret":0})"));
  micro::RpcClient client({}, discovery, transport);
  // The picker gets the number of nodes and returns an index. Here 2 - 1 = 1 fixes the choice on
  // node b, so the URL below can be compared exactly.
  client.SetNodePicker([](size_t n) { return n - 1; });
  proto::CommonRequest req;
  req.set_req("x");
  proto::CommonResponse rsp;
  micro::CallOptions opts;
  opts.request_timeout = 15s;
  ASSERT_FALSE(client.Call({}, "nimbo.kelmo.srv.kelmocluster", "ClusterMcuService.CommonUseRequest", req, &rsp, opts));
  EXPECT_EQ(rsp.result(), R"({"ret":0})");
  ASSERT_EQ(transport->seen.size(), 1u);
  const auto& w = transport->seen[0];
  EXPECT_EQ(w.url, "http://10.0.0.2:2/");
  EXPECT_EQ(w.body, req.SerializeAsString());
  // A header that was not sent reads as an empty string through h[...] and fails its comparison.
  // If a name came twice, the map would keep the first.
  std::map<std::string, std::string> h(w.headers.begin(), w.headers.end());
  EXPECT_EQ(h["Content-Type"], "application/protobuf");
  EXPECT_EQ(h["Accept"], "application/protobuf");
  EXPECT_EQ(h["Micro-Service"], "nimbo.kelmo.srv.kelmocluster");
  EXPECT_EQ(h["Micro-Endpoint"], "ClusterMcuService.CommonUseRequest");
  EXPECT_EQ(h["Micro-Method"], "ClusterMcuService.CommonUseRequest");
  EXPECT_EQ(h["Micro-Id"].size(), 36u);
  // The header carries the time left in nanoseconds, so 15s is at most 15'000'000'000 and a little
  // less once the call is under way. The range leaves one second for that; the transport's own
  // limit below is held to the same range.
  int64_t timeout_ns = std::stoll(h["Timeout"]);
  EXPECT_GT(timeout_ns, 14'000'000'000);
  EXPECT_LE(timeout_ns, 15'000'000'000);
  EXPECT_LE(w.timeout, 15000ms);
  EXPECT_GT(w.timeout, 14000ms);
}

// One client makes three calls while the test changes the discovery between them; the recorded
// lists add up over all three.
TEST(RpcClient, NoNodeFailsAtOnceAndATransportFailureReportsTheNode) {
  auto discovery = std::make_shared<ListDiscovery>();
  discovery->nodes.clear();
  auto transport = std::make_shared<ScriptTransport>();
  transport->replies.push_back(Broken());
  micro::RpcClient client({}, discovery, transport);
  proto::CommonRequest req;
  proto::CommonResponse rsp;
  auto err = client.Call({}, "svc", "E.F", req, &rsp);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->code, 404);
  // A missing node is not repeated: one lookup, no post.
  EXPECT_EQ(discovery->lookups, 1);
  EXPECT_TRUE(transport->seen.empty());

  // The Broken() reply is still in the script, since the first call never got as far as the
  // transport.
  discovery->nodes = {{"n", "127.0.0.1:1", {}}};
  err = client.Call({}, "svc", "E.F", req, &rsp);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->code, 500);
  // Both attempts went to the only node, and each one reports it.
  EXPECT_EQ(discovery->failed, (std::vector<std::string>{"127.0.0.1:1", "127.0.0.1:1"}));
  EXPECT_TRUE(discovery->answered.empty());
  // The 36 characters end with the quote that opens the key after the code, so the order of id and
  // code is fixed here but not the detail text.
  EXPECT_EQ(err->ToString().substr(0, 36), R"({"id":"go.micro.client","code":500,")");

  // An answer, even a refusal, tells that the node is there.
  transport->replies = {Status(404)};
  // The result does not matter here. A 404 is not repeated, hence one entry in `answered`, while
  // `failed` keeps its two from the call before.
  client.Call({}, "svc", "E.F", req, &rsp);
  EXPECT_EQ(discovery->answered, (std::vector<std::string>{"127.0.0.1:1"}));
  EXPECT_EQ(discovery->failed.size(), 2u);
}

TEST(RpcClient, ATimeOutNamesTheNodeThatKeptTheCallWaiting) {
  auto discovery = std::make_shared<ListDiscovery>();
  discovery->nodes = {{"a", "10.0.0.7:7", {}}};
  auto transport = std::make_shared<ScriptTransport>();
  micro::WireReply late;
  // Only this flag tells the reply from a broken connection: it gives 408 instead of 500 and no
  // NodeFailed.
  late.timed_out = true;
  transport->replies.push_back(late);
  micro::RpcClient client({}, discovery, transport);
  proto::CommonRequest req;
  proto::CommonResponse rsp;
  auto err = client.Call({}, "svc", "E.F", req, &rsp);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->code, 408);
  EXPECT_EQ(err->detail, "call timeout: context deadline exceeded (node 10.0.0.7:7)");
  EXPECT_TRUE(discovery->failed.empty()) << "a slow node is not a lost one";
}

// A registry that answers as it is told (nothing: it does not answer) and
// counts the questions; with hold set, answers wait until it is cleared.
class Registry : public micro::Discovery {
 public:
  kelmoadmin::Result<std::shared_ptr<const std::vector<micro::Node>>> Lookup(const std::string&) override {
    std::unique_lock lock(mu);
    // Counted before the wait, so a test can see through Lookups() that a question has arrived
    // while its answer is still held back.
    ++lookups;
    // The wait gives up `mu`, so Answer, Hold and Lookups work meanwhile. `nodes` is read only
    // after waking, so the latest Answer counts.
    released.wait(lock, [&] { return !hold; });
    if (!nodes) return kelmoadmin::Status::Error("etcd: connection refused");
    return std::make_shared<const std::vector<micro::Node>>(*nodes);
  }
  // nullopt makes lookups fail, while an empty list is a good answer without nodes; the cache
  // treats the two differently.
  void Answer(std::optional<std::vector<std::string>> addrs) {
    std::lock_guard lock(mu);
    if (!addrs) {
      nodes.reset();
      return;
    }
    nodes.emplace();
    for (const auto& a : *addrs) nodes->push_back({"id-" + a, a, {}});
  }
  void Hold(bool on) {
    {
      // The inner block frees the lock before the notify, so that woken lookups do not run
      // straight into it.
      std::lock_guard lock(mu);
      hold = on;
    }
    released.notify_all();
  }
  int Lookups() {
    std::lock_guard lock(mu);
    return lookups;
  }

 private:
  // Guards all the fields below: the cache may ask from other threads while the test changes the
  // answer.
  std::mutex mu;
  std::condition_variable released;
  bool hold = false;
  int lookups = 0;
  std::optional<std::vector<micro::Node>> nodes;
};

// Turns a failure into a one-element list, so that both outcomes compare with ==. Each call is a
// real lookup and can itself set off a refresh.
std::vector<std::string> Addrs(micro::Discovery& d) {
  auto r = d.Lookup("svc");
  if (!r.ok()) return {"error: " + r.error()};
  std::vector<std::string> out;
  for (const auto& n : **r) out.push_back(n.address);
  return out;
}
using Addresses = std::vector<std::string>;

// Runs `pred` every 5ms for up to 10s and once more after that, so its side effects repeat. Used
// where a background refresh decides when the state changes.
bool Eventually(const std::function<bool()>& pred) {
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

TEST(CachingDiscovery, KeepsTheLastListWhileTheRegistryDoesNotAnswer) {
  auto registry = std::make_shared<Registry>();
  registry->Answer(Addresses{"a:1", "b:1"});
  micro::CachingDiscovery d(registry, 0ms);  // every list is due for a refresh at once
  EXPECT_EQ(Addrs(d), (Addresses{"a:1", "b:1"}));

  registry->Answer(std::nullopt);
  // Asked again and again in the background, it never answers; the calls keep the list.
  EXPECT_TRUE(Eventually([&] {
    EXPECT_EQ(Addrs(d), (Addresses{"a:1", "b:1"}));
    // The first load is one question, so more than 3 means that refreshes went on after failing.
    return registry->Lookups() > 3;
  }));

  registry->Answer(Addresses{"c:1"});
  // The first calls may still get the old list, because a due list is served while the refresh
  // runs.
  EXPECT_TRUE(Eventually([&] { return Addrs(d) == Addresses{"c:1"}; }));
}

TEST(CachingDiscovery, AsksOnceForAllFirstCallersAndKeepsNoEmptyAnswer) {
  auto registry = std::make_shared<Registry>();
  // With an hour to live no list gets old during the test, so each further question has another
  // cause.
  micro::CachingDiscovery d(registry, std::chrono::hours(1));
  registry->Answer(Addresses{});
  EXPECT_EQ(Addrs(d), Addresses{});
  registry->Answer(std::nullopt);
  EXPECT_EQ(Addrs(d), Addresses{"error: etcd: connection refused"});
  // Had the empty answer been kept, the second call would have returned it and the count would be
  // 1.
  EXPECT_EQ(registry->Lookups(), 2);

  registry->Answer(Addresses{"a:1"});
  registry->Hold(true);
  std::vector<std::future<Addresses>> callers;
  // The async policy gives each caller its own thread; a deferred one would not start until get(),
  // after the hold is over.
  for (int i = 0; i < 8; ++i) callers.push_back(std::async(std::launch::async, [&] { return Addrs(d); }));
  ASSERT_TRUE(Eventually([&] { return registry->Lookups() == 3; }));
  // A caller that comes later still finds the kept list, so a slow machine does not break the
  // count.
  std::this_thread::sleep_for(50ms);  // the others come meanwhile
  registry->Hold(false);
  for (auto& c : callers) EXPECT_EQ(c.get(), Addresses{"a:1"});
  EXPECT_EQ(registry->Lookups(), 3) << "one question for all";
  EXPECT_EQ(Addrs(d), Addresses{"a:1"});
  EXPECT_EQ(registry->Lookups(), 3) << "a list younger than its time is not asked again";
}

TEST(CachingDiscovery, AFailedNodeIsSkippedAndTheRegistryAskedWhenNoKeptNodeIsLeft) {
  auto registry = std::make_shared<Registry>();
  registry->Answer(Addresses{"a:1", "b:1"});
  micro::CachingDiscovery d(registry, std::chrono::hours(1));
  ASSERT_EQ(Addrs(d), (Addresses{"a:1", "b:1"}));

  // The service name must be the one Addrs asks for.
  d.NodeFailed("svc", "a:1");
  EXPECT_EQ(Addrs(d), Addresses{"b:1"});
  EXPECT_TRUE(Eventually([&] { return registry->Lookups() == 2; })) << "the failure makes the list due";
  EXPECT_EQ(Addrs(d), Addresses{"b:1"}) << "still listed, still resting";

  // Set before the failure is reported, since the next lookup has to find the new answer without a
  // wait for a refresh.
  registry->Answer(Addresses{"c:1"});
  d.NodeFailed("svc", "b:1");
  EXPECT_EQ(Addrs(d), Addresses{"c:1"}) << "no kept node left: the registry was asked at once";

  // Only failed nodes known and the registry away: they are tried all the same.
  registry->Answer(std::nullopt);
  d.NodeFailed("svc", "c:1");
  EXPECT_EQ(Addrs(d), Addresses{"c:1"});
  // Ends the rest of c; otherwise c and d would both be resting and neither preferred.
  d.NodeAnswered("svc", "c:1");
  registry->Answer(Addresses{"c:1", "d:1"});
  d.NodeFailed("svc", "d:1");
  EXPECT_TRUE(Eventually([&] { return Addrs(d) == Addresses{"c:1"}; })) << "c answered, d rests";
}

TEST(RpcClient, ClientOptionsFromFlags) {
  auto d = micro::ClientOptionsFrom(std::nullopt, std::nullopt);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->request_timeout, 5s);
  EXPECT_EQ(d->retries, 1);

  // nullopt marks a text that must be refused. Parts add up (1m30s is 60 + 30 = 90s), and a unit
  // is required except for a bare 0.
  struct {
    const char* text;
    std::optional<std::chrono::nanoseconds> want;
  } durations[] = {{"5s", 5s},         {"1500ms", 1500ms},  {"1m30s", 90s},      {"1.5s", 1500ms},
                   {"250us", 250us},   {"2h", 2h},          {"0", 0ns},          {"5", std::nullopt},
                   {"", std::nullopt}, {"s", std::nullopt}, {"5x", std::nullopt}};
  for (const auto& c : durations) {
    SCOPED_TRACE(c.text);
    auto r = micro::ParseDuration(c.text);
    EXPECT_EQ(r.ok(), c.want.has_value());
    // Where the two disagree, the line above has already failed, and the empty one must not be
    // read.
    if (r.ok() && c.want) {
      EXPECT_EQ(*r, *c.want);
    }
  }

  auto set = micro::ClientOptionsFrom(std::string("2s"), std::string("0"));
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(set->request_timeout, 2s);
  EXPECT_EQ(set->retries, 0);
  // "0" is a valid duration but not a valid request timeout, whereas 0 retries is accepted above.
  EXPECT_FALSE(micro::ClientOptionsFrom(std::string("0"), std::nullopt).ok());
  EXPECT_FALSE(micro::ClientOptionsFrom(std::nullopt, std::string("-1")).ok());
  EXPECT_FALSE(micro::ClientOptionsFrom(std::nullopt, std::string("two")).ok());
}

TEST(RpcClient, ErrorJsonRoundTrip) {
  // The detail holds quotes and characters that JSON writers may escape; they must come back
  // unchanged.
  micro::RpcError e{"go.micro.client", 408, "call timeout: <x> & \"y\"", "Request Timeout"};
  auto back = micro::RpcError::Parse(e.ToString());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->id, e.id);
  EXPECT_EQ(back->code, 408);
  EXPECT_EQ(back->detail, e.detail);
  EXPECT_EQ(back->status, e.status);
  // Valid JSON, but not an object.
  EXPECT_FALSE(micro::RpcError::Parse("[1]"));
}

}  // namespace
