/*
 * Answers RPC calls sent as HTTP posts of protobuf messages and keeps a record of them. Handle
 * takes the operation from a header, decodes the body into that operation's request type, picks a
 * scripted reply by command or operation, records the call and then builds the answer or the
 * failure. calls_ is shared between connection threads and tests under mu_; the etcd registration
 * has its own lock, reg_mu_. Start listens before it registers, and Stop deregisters before it
 * closes the listener.
 */
#include "support/fake_cluster.h"

#include <algorithm>
#include <atomic>
#include <list>

#include <boost/json.hpp>
#include <google/protobuf/descriptor.h>
#include <unistd.h>

#include "api/cluster/cluster.h"
#include "platform/micro/registry.h"
#include "platform/micro/rpc_client.h"
#include "proto/cluster/rpc_server.pb.h"

namespace kelmoadmin::testsupport {

namespace {

// Operations and commands share one script, so the prefix keeps their keys apart. The separator
// does the same for the parts of a command: ("ab", "c") and ("a", "bc") would otherwise give one
// key.
std::string OperationKey(const std::string& operation) { return "op\x1f" + operation; }
std::string CommandKey(const std::string& rpc_type, const std::string& cmd) {
  return "cmd\x1f" + rpc_type + "\x1f" + cmd;
}

// Looks the operation up in the proto file that declares CommonRequest; null for an unknown name,
// which Handle answers with 404.
const google::protobuf::MethodDescriptor* FindMethod(const std::string& operation) {
  const auto* service = ::proto::CommonRequest::descriptor()->file()->FindServiceByName("ClusterMcuService");
  return service == nullptr ? nullptr : service->FindMethodByName(operation);
}

// Reads the fields the tests look at from whatever request type arrived.
void Summarise(RecordedCall& call) {
  const auto* m = call.request.get();
  if (m == nullptr) return;
  const auto* d = m->GetDescriptor();
  const auto* r = m->GetReflection();
  // A field that the type lacks, or that is no string, leaves the output as it was; reflection
  // must not read a field as another type. present becomes true only for non-empty text.
  auto str = [&](const char* name, std::string* out, bool* present = nullptr) {
    const auto* f = d->FindFieldByName(name);
    if (f == nullptr || f->type() != google::protobuf::FieldDescriptor::TYPE_STRING) return;
    *out = r->GetString(*m, f);
    if (present != nullptr) *present = !out->empty();
  };
  if (const auto* f = d->FindFieldByName("id");
      f != nullptr && f->type() == google::protobuf::FieldDescriptor::TYPE_INT32) {
    call.id = r->GetInt32(*m, f);
  }
  str("siteId", &call.site_id, &call.has_site_id_field);
  str("boxCode", &call.box_code);
  str("userId", &call.user_id);
  str("req", &call.req);
  // HasField tells an unset info from an empty one; unset leaves room_id empty.
  if (const auto* f = d->FindFieldByName("info");
      f != nullptr && f->type() == google::protobuf::FieldDescriptor::TYPE_MESSAGE && r->HasField(*m, f)) {
    const auto& info = r->GetMessage(*m, f);
    if (const auto* rf = info.GetDescriptor()->FindFieldByName("roomId")) {
      call.room_id = info.GetReflection()->GetString(info, rf);
    }
  }
  if (!call.req.empty()) {
    // With an error code parse does not throw, so text that is no JSON just leaves command null.
    boost::system::error_code ec;
    auto v = boost::json::parse(call.req, ec);
    if (!ec) call.command = std::move(v);
  }
}

// Strings come without their quotes and other values as JSON text, so "cmd":5 and "cmd":"5" both
// match a reply scripted for "5". A missing member gives "".
std::string JsonText(const boost::json::value* v) {
  if (v == nullptr) return "";
  if (v->is_string()) return std::string(v->get_string());
  return boost::json::serialize(*v);
}

}  // namespace

FakeCluster::FakeCluster(Options options)
    : options_(std::move(options)),
      server_(FakeHttpServer::Options{"fake cluster", options_.listen_host, options_.port, std::nullopt, true},
              [this](const FakeHttpRequest& req) { return Handle(req); }) {
  // The process id and the low 24 bits of the object's address tell apart fakes that share a
  // service name.
  node_id_ = options_.service_name + "-fake-" + std::to_string(::getpid()) + "-" +
             std::to_string(reinterpret_cast<uintptr_t>(this) & 0xffffff);
}

FakeCluster::~FakeCluster() { Stop(); }

Status FakeCluster::Start() {
  // Listening comes first because the record in etcd carries the address, and with port 0 the port
  // is known only once bound.
  if (Status st = server_.Start(); !st.ok()) return st;
  if (!options_.etcd_addr.empty()) return Register();
  return Status::Ok();
}

std::string FakeCluster::address() const { return server_.address(); }

FakeHttpResponse FakeCluster::Handle(const FakeHttpRequest& req) {
  RecordedCall call;
  call.received = std::chrono::steady_clock::now();
  call.headers = req.headers;
  call.body = req.body;
  // Header names arrive in lower case from the server. A missing header reads as "", which names
  // no method and so ends in a 404.
  std::string endpoint = call.headers["micro-endpoint"];
  const std::string prefix = "ClusterMcuService.";
  // rfind at position 0 tests for the prefix: "ClusterMcuService.CommonUseRequest" becomes
  // "CommonUseRequest", anything else is kept whole.
  call.operation = endpoint.rfind(prefix, 0) == 0 ? endpoint.substr(prefix.size()) : endpoint;

  FakeHttpResponse rsp;
  auto fail = [&](int code, const std::string& detail) {
    // A code outside 100 to 599 cannot be sent as an HTTP status: 408 goes out as 408, 1000 as
    // 500. The Micro-Error header carries the code unchanged in both cases.
    rsp.status = code >= 100 && code <= 599 ? code : 500;
    platform::micro::RpcError e{options_.service_name, code, detail, platform::micro::StatusText(code)};
    rsp.headers = {{"Micro-Error", e.ToString()}, {"Content-Type", "application/protobuf"}};
  };

  const auto* method = FindMethod(call.operation);
  bool decoded = false;
  if (method != nullptr) {
    const auto* proto_type = google::protobuf::MessageFactory::generated_factory()->GetPrototype(method->input_type());
    // The call owns the new message through a shared_ptr, so copies of the record share one
    // decoded request.
    call.request.reset(proto_type->New());
    decoded = call.request->ParseFromString(call.body);
    if (decoded) Summarise(call);
  }
  FakeReply reply;
  if (method == nullptr) {
    reply.rpc_status = 404;
  } else if (!decoded) {
    reply.rpc_status = 400;
  } else {
    // Only a decoded request consults the script, so unknown or unreadable calls use up no queued
    // reply.
    reply = Choose(call);
  }
  // Calls that end in 404 or 400 are recorded as well, and before the delay, so a test can see a
  // call that is still waiting for its answer.
  if (options_.record_calls) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      calls_.push_back(call);
    }
    cv_.notify_all();
  }

  // A stop during the delay drops the connection, as a scripted drop does once its delay has
  // passed.
  if ((reply.delay.count() > 0 && !server_.SleepFor(reply.delay)) || reply.drop_connection) {
    rsp.drop_connection = true;
    return rsp;
  }
  // The first match wins: a reply with both rpc_status and http_status set fails with the
  // Micro-Error.
  if (method == nullptr) {
    fail(404, "unknown endpoint " + endpoint);
  } else if (!decoded) {
    fail(400, "cannot decode request");
  } else if (reply.rpc_status != 0) {
    fail(reply.rpc_status, "scripted failure");
  } else if (reply.http_status != 0) {
    rsp.status = reply.http_status;
    rsp.headers = {{"Content-Type", "text/plain"}};
    rsp.body = "scripted status";
  } else {
    rsp.status = 200;
    rsp.headers = {{"Content-Type", "application/protobuf"}};
    if (reply.undecodable_body) {
      // Every byte has the varint continuation bit set, so the first field tag never ends and
      // decoding fails. The length is passed along with the bytes.
      rsp.body = std::string("\xff\xff\xff\xff", 4);
    } else {
      ::proto::CommonResponse out;
      out.set_id(reply.id);
      out.set_result(reply.result);
      rsp.body = out.SerializeAsString();
    }
  }
  return rsp;
}

void FakeCluster::Stop() {
  // Wakes delayed handlers and lets just one caller go on; it is also false when the server never
  // started. The listener stays up while the record is removed, so clients are not sent to a
  // closed port.
  if (!server_.BeginStop()) return;
  // A record that cannot be removed (etcd gone) ends with its lease; a test
  // that needs the removal calls Deregister and reads its status.
  (void)Deregister();
  server_.Stop();
}

// Keys go from the most specific to the least: a CommonUseRequest whose command is a JSON object
// tries its rpc_type and cmd first, then the operation. Other calls have the operation key alone.
FakeReply FakeCluster::Choose(const RecordedCall& call) {
  std::vector<std::string> keys;
  if (call.operation == "CommonUseRequest" && call.command.is_object()) {
    const auto& o = call.command.get_object();
    keys.push_back(CommandKey(JsonText(o.if_contains("rpc_type")), JsonText(o.if_contains("cmd"))));
  }
  keys.push_back(OperationKey(call.operation));
  return script_.Choose(keys);
}

void FakeCluster::SetDefault(FakeReply reply) { script_.SetDefault(std::move(reply)); }

void FakeCluster::On(const std::string& operation, FakeReply reply) {
  script_.On(OperationKey(operation), std::move(reply));
}

void FakeCluster::Once(const std::string& operation, FakeReply reply) {
  script_.Once(OperationKey(operation), std::move(reply));
}

void FakeCluster::OnCommand(const std::string& rpc_type, const std::string& cmd, FakeReply reply) {
  script_.On(CommandKey(rpc_type, cmd), std::move(reply));
}

void FakeCluster::OnceCommand(const std::string& rpc_type, const std::string& cmd, FakeReply reply) {
  script_.Once(CommandKey(rpc_type, cmd), std::move(reply));
}

void FakeCluster::ClearScript() { script_.Clear(); }

std::vector<RecordedCall> FakeCluster::Calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

std::vector<RecordedCall> FakeCluster::Calls(const std::string& operation) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<RecordedCall> out;
  std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(out),
               [&](const RecordedCall& c) { return c.operation == operation; });
  return out;
}

size_t FakeCluster::CallCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_.size();
}

void FakeCluster::ClearCalls() {
  std::lock_guard<std::mutex> lock(mu_);
  calls_.clear();
}

// Counts what is in the record now, so ClearCalls starts the count again, and with record_calls
// off a wait for one call or more runs into the timeout.
bool FakeCluster::WaitForCalls(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return calls_.size() >= n; });
}

// Holds the fake's record in etcd, renewed by a thread of its own, the way
// the platform's services keep theirs.
class FakeCluster::Registration {
 public:
  Registration(const std::string& etcd, platform::micro::Service service, int ttl)
      : registry_({etcd}), service_(std::move(service)), ttl_(ttl) {}
  // As in Stop: a record left behind ends with its lease.
  ~Registration() { (void)Remove(); }

  // The first registration runs on the caller's thread, so its failure is returned and no keeper
  // starts. Later renewals ignore failures and try again at the next turn.
  Status Put() {
    Status st = registry_.Register(service_, std::chrono::seconds(ttl_));
    if (!st.ok()) return st;
    keeper_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mu_);
      // Renews after a third of the lease: a ttl of 10 s gives 3333 ms, so one missed renewal does
      // not end the record. The wait returns true once done_ is set, which ends the loop.
      while (!cv_.wait_for(lock, std::chrono::milliseconds(ttl_ * 1000 / 3), [this] { return done_; })) {
        // The lock is released during the etcd call so that Remove can set done_ meanwhile.
        lock.unlock();
        (void)registry_.Register(service_, std::chrono::seconds(ttl_));
        lock.lock();
      }
    });
    return Status::Ok();
  }

  Status Remove() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Makes a second call harmless: the destructor calls Remove again after Deregister has done
      // so.
      if (done_) return Status::Ok();
      done_ = true;
    }
    cv_.notify_all();
    // The keeper must have ended before the record is removed, or a renewal under way could put it
    // back.
    if (keeper_.joinable()) keeper_.join();
    return registry_.Deregister(service_);
  }

 private:
  platform::micro::EtcdRegistry registry_;
  platform::micro::Service service_;
  int ttl_;
  // Joined by Remove, which the destructor calls, before the mutex and condition below are
  // destroyed.
  std::thread keeper_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
};

Status FakeCluster::Register() {
  if (options_.etcd_addr.empty()) return Status::Error("fake cluster: no etcd address");
  std::lock_guard<std::mutex> lock(reg_mu_);
  // The old registration goes first: it uses the same node id, so removing it later would take the
  // new record away.
  registration_.reset();
  platform::micro::Service service;
  service.name = options_.service_name;
  service.nodes.push_back({node_id_, address(), {{"protocol", "http"}, {"transport", "http"}}});
  auto reg = std::make_unique<Registration>(options_.etcd_addr, std::move(service), options_.register_ttl_seconds);
  Status st = reg->Put();
  // On failure reg is destroyed here, which tries to remove whatever was written, and
  // registration_ stays null.
  if (!st.ok()) return st;
  registration_ = std::move(reg);
  return Status::Ok();
}

Status FakeCluster::Deregister() {
  std::lock_guard<std::mutex> lock(reg_mu_);
  if (!registration_) return Status::Ok();
  Status st = registration_->Remove();
  // Dropped even when the removal failed; the caller gets that status once, and a further
  // Deregister returns Ok.
  registration_.reset();
  return st;
}

std::shared_ptr<platform::micro::RpcClient> UseFakeCluster(const FakeCluster& fake, const std::string& etcd_addr,
                                                           platform::micro::ClientOptions options) {
  auto client = platform::micro::NewRpcClient(options, {etcd_addr});
  // This replaces a shared variable, so the client stays in use after the fake is gone, until
  // another is assigned.
  api::cluster::clusterServiceClient = api::cluster::NewClusterMcuService(fake.service_name(), client);
  return client;
}

std::string UniqueServiceName(const std::string& prefix) {
  // The counter is atomic, so threads get different numbers, and the pid separates processes:
  // prefix "x" in process 42 gives "x-42-1", then "x-42-2".
  static std::atomic<int> n{0};
  return prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(++n);
}

}  // namespace kelmoadmin::testsupport
