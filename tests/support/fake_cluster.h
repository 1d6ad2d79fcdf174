// A scriptable stand-in for the MCU cluster service: it registers in etcd,
// speaks the platform's RPC wire over HTTP, answers from a script and records
// every call, so tests can see exactly what the service sent.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>
#include <google/protobuf/message.h>

#include "common/status.h"
#include "platform/micro/rpc_client.h"
#include "support/fake_http_server.h"
#include "support/reply_script.h"

namespace kelmoadmin::testsupport {

// One scripted answer.
struct FakeReply {
  std::string result = R"({"msg":"success","ret":0})";  // `result` of the CommonResponse
  int32_t id = 0;                                       // `id` of the CommonResponse
  int rpc_status = 0;                                   // non-zero: fail with a Micro-Error of this code
  int http_status = 0;                                  // non-zero: answer this status without Micro-Error
  std::chrono::milliseconds delay{0};                   // wait before answering
  bool drop_connection = false;                         // close the connection without an answer
  bool undecodable_body = false;                        // status 200, but bytes that are no CommonResponse

  static FakeReply Text(std::string result_text) {
    FakeReply r;
    r.result = std::move(result_text);
    return r;
  }
  static FakeReply Status(int rpc_code) {
    FakeReply r;
    r.rpc_status = rpc_code;
    return r;
  }
  static FakeReply Delay(std::chrono::milliseconds d, std::string result_text = R"({"msg":"success","ret":0})") {
    FakeReply r;
    r.delay = d;
    r.result = std::move(result_text);
    return r;
  }
  static FakeReply Drop() {
    FakeReply r;
    r.drop_connection = true;
    return r;
  }
  static FakeReply Garbage() {
    FakeReply r;
    r.undecodable_body = true;
    return r;
  }
};

// One call as the fake received it.
struct RecordedCall {
  std::string operation;                               // "CommonUseRequest", from the Micro-Endpoint header
  std::map<std::string, std::string> headers;          // names in lower case
  std::string body;                                    // the request bytes as sent
  std::shared_ptr<google::protobuf::Message> request;  // decoded, of the operation's type
  // Read from the decoded request where it has these fields.
  int32_t id = 0;
  std::string site_id, box_code, room_id, user_id;
  bool has_site_id_field = false;  // field 2 present on the wire
  std::string req;                 // CommonRequest.req, the command text
  boost::json::value command;      // req decoded (null when not JSON)
  std::chrono::steady_clock::time_point received;
};

class FakeCluster {
 public:
  struct Options {
    std::string service_name = "nimbo.kelmo.srv.kelmocluster";
    std::string etcd_addr;  // "host:port"; empty: do not register
    std::string listen_host = "127.0.0.1";
    uint16_t port = 0;  // 0: any free port
    int register_ttl_seconds = 10;
    bool record_calls = true;  // false: keep no record (long benchmark runs)
  };

  explicit FakeCluster(Options options);
  ~FakeCluster();
  FakeCluster(const FakeCluster&) = delete;
  FakeCluster& operator=(const FakeCluster&) = delete;

  // Listens and, with an etcd address, registers.
  Status Start();
  // Deregisters and closes every connection; calls in flight end.
  void Stop();

  // Registration in etcd, apart from Start and Stop.
  Status Register();
  Status Deregister();

  std::string address() const;  // "host:port" it listens on
  const std::string& service_name() const { return options_.service_name; }
  const std::string& node_id() const { return node_id_; }

  // Script. Lookup order: queued replies of the command, standing reply of the
  // command, queued replies of the operation, standing reply of the operation,
  // the default ({"msg":"success","ret":0}). Commands are the "rpc_type" and
  // "cmd" of a CommonUseRequest packet.
  void SetDefault(FakeReply reply);
  void On(const std::string& operation, FakeReply reply);
  void Once(const std::string& operation, FakeReply reply);
  void OnCommand(const std::string& rpc_type, const std::string& cmd, FakeReply reply);
  void OnceCommand(const std::string& rpc_type, const std::string& cmd, FakeReply reply);
  void ClearScript();

  // Record.
  std::vector<RecordedCall> Calls() const;
  std::vector<RecordedCall> Calls(const std::string& operation) const;
  size_t CallCount() const;
  void ClearCalls();
  // Waits until at least n calls arrived or the time is up; true when they did.
  bool WaitForCalls(size_t n, std::chrono::milliseconds timeout) const;

 private:
  class Registration;
  FakeReply Choose(const RecordedCall& call);
  FakeHttpResponse Handle(const FakeHttpRequest& req);

  Options options_;
  std::string node_id_;
  std::mutex reg_mu_;
  std::unique_ptr<Registration> registration_;
  ReplyScript<FakeReply> script_;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<RecordedCall> calls_;
  FakeHttpServer server_;  // last: stopped and destroyed before the state it serves
};

// Points api::cluster::clusterServiceClient at the fake (by its service name,
// found through its etcd registry) and returns the RPC client used.
std::shared_ptr<platform::micro::RpcClient> UseFakeCluster(const FakeCluster& fake, const std::string& etcd_addr,
                                                           platform::micro::ClientOptions options = {});

// A name no other test run uses at the same time ("<prefix>-<pid>-<n>").
std::string UniqueServiceName(const std::string& prefix);

}  // namespace kelmoadmin::testsupport
