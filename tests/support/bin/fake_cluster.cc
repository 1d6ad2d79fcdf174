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
#include <string>

#include <boost/json.hpp>

#include "support/fake_cluster.h"
#include "support/fake_main.h"

namespace {

using kelmoadmin::testsupport::FakeCluster;
using kelmoadmin::testsupport::FakeReply;
namespace ts = kelmoadmin::testsupport;

FakeReply ReplyFrom(const boost::json::value& v) {
  const ts::ScriptFields o(v);
  FakeReply r;
  if (auto t = o.Text("result")) r.result = std::move(*t);
  r.id = static_cast<int32_t>(o.Number("id").value_or(0));
  r.rpc_status = static_cast<int>(o.Number("rpc_status").value_or(0));
  r.http_status = static_cast<int>(o.Number("http_status").value_or(0));
  r.delay = std::chrono::milliseconds(o.Number("delay_ms").value_or(0));
  r.drop_connection = o.Flag("drop");
  r.undecodable_body = o.Flag("undecodable");
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  FakeCluster::Options options;
  std::string script_path;
  ts::FlagSetters flags = ts::ListenAndScript(options.listen_host, options.port, script_path);
  flags["--etcd"] = [&](const std::string& v) { return options.etcd_addr = v, true; };
  flags["--name"] = [&](const std::string& v) { return options.service_name = v, true; };
  if (!ts::ParseFlags(argc, argv, flags) || options.etcd_addr.empty()) {
    return ts::Usage("fake_cluster --etcd HOST:PORT [--name NAME] [--listen HOST:PORT] [--script FILE]");
  }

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
        const ts::ScriptFields command(c);
        const auto* reply = c.get_object().if_contains("reply");
        fake.OnCommand(command.Text("rpc_type").value_or(""), command.Text("cmd").value_or(""),
                       reply != nullptr ? ReplyFrom(*reply) : FakeReply{});
      }
    }
  }
  return ts::Serve(
      "fake_cluster", signals, fake, [&fake] { return fake.address() + " as " + fake.service_name(); },
      [&fake](size_t printed) {
        fake.WaitForCalls(printed + 1, std::chrono::milliseconds(200));
        return ts::LinesAfter(fake.Calls(), printed, [](const kelmoadmin::testsupport::RecordedCall& c) {
          return boost::json::object{
              {"operation", c.operation}, {"id", c.id},          {"siteId", c.site_id}, {"boxCode", c.box_code},
              {"roomId", c.room_id},      {"userId", c.user_id}, {"req", c.req}};
        });
      });
}
