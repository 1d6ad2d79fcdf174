// The fake MCU cluster service as a process, for trying the service by hand
// and for tests that run the real binary.
//
//   fake_cluster --etcd 127.0.0.1:2379 [--name NAME] [--listen HOST:PORT] [--script FILE]
//
// The script file is a JSON object:
//   {"default": REPLY, "operations": {"GetRoomUserList": REPLY, ...},
//    "commands": [{"rpc_type": "room", "cmd": "get_room_ids", "reply": REPLY}, ...]}
// with REPLY = {"result": text, "id": n, "rpc_status": n, "http_status": n,
//               "delay_ms": n, "drop": bool, "undecodable": bool}.
// Every call is printed to standard output as one JSON line. SIGINT or
// SIGTERM deregisters and ends the process.
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include <boost/json.hpp>

#include "platform/json/writer.h"
#include "support/fake_cluster.h"
#include "support/fake_main.h"

namespace {

using kelmoadmin::testsupport::FakeCluster;
using kelmoadmin::testsupport::FakeReply;
namespace ts = kelmoadmin::testsupport;

FakeReply ReplyFrom(const boost::json::value& v) {
  FakeReply r;
  if (!v.is_object()) return r;
  const auto& o = v.get_object();
  auto num = [&](const char* k) -> int64_t {
    const auto* p = o.if_contains(k);
    return p != nullptr && p->is_number() ? p->to_number<int64_t>() : 0;
  };
  auto flag = [&](const char* k) {
    const auto* p = o.if_contains(k);
    return p != nullptr && p->is_bool() && p->get_bool();
  };
  if (const auto* p = o.if_contains("result"); p != nullptr && p->is_string()) {
    r.result = std::string(p->get_string());
  }
  r.id = static_cast<int32_t>(num("id"));
  r.rpc_status = static_cast<int>(num("rpc_status"));
  r.http_status = static_cast<int>(num("http_status"));
  r.delay = std::chrono::milliseconds(num("delay_ms"));
  r.drop_connection = flag("drop");
  r.undecodable_body = flag("undecodable");
  return r;
}

std::string Text(const boost::json::value* v) {
  return v != nullptr && v->is_string() ? std::string(v->get_string()) : "";
}

int Usage() {
  std::cerr << "usage: fake_cluster --etcd HOST:PORT [--name NAME] [--listen HOST:PORT] [--script FILE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  FakeCluster::Options options;
  std::string script_path;
  const bool flags_ok = ts::ParseFlags(
      argc, argv,
      {{"--etcd", [&](const std::string& v) { return options.etcd_addr = v, true; }},
       {"--name", [&](const std::string& v) { return options.service_name = v, true; }},
       {"--listen", [&](const std::string& v) { return ts::SplitListen(v, options.listen_host, options.port); }},
       {"--script", [&](const std::string& v) { return script_path = v, true; }}});
  if (!flags_ok || options.etcd_addr.empty()) return Usage();

  ts::StopSignals signals;  // every thread; Wait below takes them
  FakeCluster fake(options);
  if (!script_path.empty()) {
    boost::json::value script;
    if (!ts::ReadScript("fake_cluster", script_path, script)) return 2;
    const auto& o = script.get_object();
    if (const auto* d = o.if_contains("default")) fake.SetDefault(ReplyFrom(*d));
    if (const auto* ops = o.if_contains("operations"); ops != nullptr && ops->is_object()) {
      for (const auto& kv : ops->get_object()) fake.On(std::string(kv.key()), ReplyFrom(kv.value()));
    }
    if (const auto* cmds = o.if_contains("commands"); cmds != nullptr && cmds->is_array()) {
      for (const auto& c : cmds->get_array()) {
        if (!c.is_object()) continue;
        const auto& co = c.get_object();
        const auto* reply = co.if_contains("reply");
        fake.OnCommand(Text(co.if_contains("rpc_type")), Text(co.if_contains("cmd")),
                       reply != nullptr ? ReplyFrom(*reply) : FakeReply{});
      }
    }
  }
  auto st = fake.Start();
  if (!st.ok()) {
    std::cerr << "fake_cluster: " << st.message() << "\n";
    return 1;
  }
  std::cout << "listening " << fake.address() << " as " << fake.service_name() << std::endl;

  std::thread printer = ts::StartPrinter([&fake](size_t printed) {
    fake.WaitForCalls(printed + 1, std::chrono::milliseconds(200));
    auto calls = fake.Calls();
    std::vector<std::string> lines;
    for (size_t i = printed; i < calls.size(); ++i) {
      const auto& c = calls[i];
      boost::json::object line{
          {"operation", c.operation}, {"id", c.id},          {"siteId", c.site_id}, {"boxCode", c.box_code},
          {"roomId", c.room_id},      {"userId", c.user_id}, {"req", c.req}};
      lines.push_back(kelmoadmin::platform::json::Dump(line));
    }
    return lines;
  });
  signals.Wait();
  fake.Stop();
  std::_Exit(0);  // the printer thread ends with the process
}
