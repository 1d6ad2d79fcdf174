// How the RPC client reads the wire's answers and which failures it repeats,
// against a scripted transport; the timing against a real peer is in the
// integration tests.
#include "platform/micro/rpc_client.h"

#include <deque>
#include <mutex>

#include <gtest/gtest.h>

#include "proto/cluster/rpc_server.pb.h"

namespace micro = kelmoadmin::platform::micro;
using namespace std::chrono_literals;

namespace {

class ListDiscovery : public micro::Discovery {
 public:
  std::vector<micro::Node> nodes{{"n1", "127.0.0.1:1", {}}};
  int lookups = 0, invalidations = 0;
  kelmoadmin::Result<std::shared_ptr<const std::vector<micro::Node>>> Lookup(const std::string&) override {
    ++lookups;
    return std::make_shared<const std::vector<micro::Node>>(nodes);
  }
  void Invalidate(const std::string&) override { ++invalidations; }
};

class ScriptTransport : public micro::Transport {
 public:
  std::deque<micro::WireReply> replies;
  std::vector<micro::WireRequest> seen;
  micro::WireReply Post(const micro::WireRequest& r) override {
    std::lock_guard<std::mutex> lock(mu);
    seen.push_back(r);
    micro::WireReply rep = replies.front();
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
micro::WireReply Status(int status, std::optional<std::string> micro_error = std::nullopt) {
  micro::WireReply r;
  r.delivered = true;
  r.status = status;
  r.micro_error = std::move(micro_error);
  r.body = "oops";
  return r;
}
micro::WireReply Broken() {
  micro::WireReply r;
  r.error = "Connection refused";
  return r;
}

struct Case {
  const char* name;
  micro::WireReply first;
  int want_code;  // 0: success
  size_t want_attempts;
};

TEST(RpcClient, ClassifiesAnswersAndRepeatsOnlyTimeoutsAndInternalErrors) {
  const Case cases[] = {
      {"success", Ok("{}"), 0, 1},
      {"micro error 408", Status(408, R"({"id":"x","code":408,"detail":"d","status":"Request Timeout"})"), 408, 2},
      {"micro error 500", Status(500, R"({"id":"x","code":500,"detail":"d","status":"Internal Server Error"})"), 500, 2},
      {"micro error code wins over status", Status(500, R"({"id":"x","code":409,"detail":"d"})"), 409, 1},
      {"micro error on status 200", Status(200, R"({"id":"x","code":503})"), 503, 1},
      {"unreadable micro error", Status(502, std::string("not json")), 502, 1},
      {"plain 500", Status(500), 500, 2},
      {"plain 404", Status(404), 404, 1},
      {"plain 503", Status(503), 503, 1},
      {"transport failure", Broken(), 500, 2},
      {"undecodable body", [] { auto r = Ok(""); r.body = "\xff\xff"; return r; }(), 500, 2},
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
  client.SetNodePicker([](size_t n) { return n - 1; });
  proto::CommonRequest req;
  req.set_req("x");
  proto::CommonResponse rsp;
  micro::CallOptions opts;
  opts.request_timeout = 15s;
  ASSERT_FALSE(client.Call({}, "nimbo.kelmo.srv.kelmocluster", "ClusterMcuService.CommonUseRequest",
                           req, &rsp, opts));
  EXPECT_EQ(rsp.result(), R"({"ret":0})");
  ASSERT_EQ(transport->seen.size(), 1u);
  const auto& w = transport->seen[0];
  EXPECT_EQ(w.url, "http://10.0.0.2:2/");
  EXPECT_EQ(w.body, req.SerializeAsString());
  std::map<std::string, std::string> h(w.headers.begin(), w.headers.end());
  EXPECT_EQ(h["Content-Type"], "application/protobuf");
  EXPECT_EQ(h["Accept"], "application/protobuf");
  EXPECT_EQ(h["Micro-Service"], "nimbo.kelmo.srv.kelmocluster");
  EXPECT_EQ(h["Micro-Endpoint"], "ClusterMcuService.CommonUseRequest");
  EXPECT_EQ(h["Micro-Method"], "ClusterMcuService.CommonUseRequest");
  EXPECT_EQ(h["Micro-Id"].size(), 36u);
  int64_t timeout_ns = std::stoll(h["Timeout"]);
  EXPECT_GT(timeout_ns, 14'000'000'000);
  EXPECT_LE(timeout_ns, 15'000'000'000);
  EXPECT_LE(w.timeout, 15000ms);
  EXPECT_GT(w.timeout, 14000ms);
}

TEST(RpcClient, NoNodeFailsAtOnceAndATransportFailureForgetsTheNodes) {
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
  EXPECT_EQ(discovery->lookups, 1);
  EXPECT_TRUE(transport->seen.empty());

  discovery->nodes = {{"n", "127.0.0.1:1", {}}};
  err = client.Call({}, "svc", "E.F", req, &rsp);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->code, 500);
  EXPECT_EQ(discovery->invalidations, 2);
  EXPECT_EQ(err->ToString().substr(0, 36), R"({"id":"go.micro.client","code":500,")");
}

TEST(RpcClient, ClientOptionsFromFlags) {
  auto d = micro::ClientOptionsFrom(std::nullopt, std::nullopt);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->request_timeout, 5s);
  EXPECT_EQ(d->retries, 1);

  struct {
    const char* text;
    std::optional<std::chrono::nanoseconds> want;
  } durations[] = {{"5s", 5s},       {"1500ms", 1500ms}, {"1m30s", 90s}, {"1.5s", 1500ms},
                   {"250us", 250us}, {"2h", 2h},         {"0", 0ns},     {"5", std::nullopt},
                   {"", std::nullopt}, {"s", std::nullopt}, {"5x", std::nullopt}};
  for (const auto& c : durations) {
    SCOPED_TRACE(c.text);
    auto r = micro::ParseDuration(c.text);
    EXPECT_EQ(r.ok(), c.want.has_value());
    if (r.ok() && c.want) {
      EXPECT_EQ(*r, *c.want);
    }
  }

  auto set = micro::ClientOptionsFrom(std::string("2s"), std::string("0"));
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(set->request_timeout, 2s);
  EXPECT_EQ(set->retries, 0);
  EXPECT_FALSE(micro::ClientOptionsFrom(std::string("0"), std::nullopt).ok());
  EXPECT_FALSE(micro::ClientOptionsFrom(std::nullopt, std::string("-1")).ok());
  EXPECT_FALSE(micro::ClientOptionsFrom(std::nullopt, std::string("two")).ok());
}

TEST(RpcClient, ErrorJsonRoundTrip) {
  micro::RpcError e{"go.micro.client", 408, "call timeout: <x> & \"y\"", "Request Timeout"};
  auto back = micro::RpcError::Parse(e.ToString());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->id, e.id);
  EXPECT_EQ(back->code, 408);
  EXPECT_EQ(back->detail, e.detail);
  EXPECT_EQ(back->status, e.status);
  EXPECT_FALSE(micro::RpcError::Parse("[1]"));
}

}  // namespace
