// The fake box as a process, for trying uploads, downloads and the online
// monitor by hand.
//
//   fake_box [--listen HOST:PORT] [--script FILE]
//
// The script file is a JSON object:
//   {"default": REPLY, "paths": {"/uploadfile": REPLY, "/get_site_id": REPLY, ...}}
// with REPLY = {"status": n, "body": text, "content_type": text,
//               "delay_ms": n, "never_answer": bool, "drop": bool}.
// Every request is printed to standard output as one JSON line. SIGINT or
// SIGTERM ends the process.
#include <iostream>
#include <string>
#include <thread>

#include <boost/json.hpp>

#include "platform/json/writer.h"
#include "support/fake_box.h"
#include "support/fake_main.h"

namespace {

using kelmoadmin::testsupport::BoxReply;
using kelmoadmin::testsupport::FakeBox;
namespace ts = kelmoadmin::testsupport;

BoxReply ReplyFrom(const boost::json::value& v) {
  BoxReply r;
  if (!v.is_object()) return r;
  const auto& o = v.get_object();
  auto text = [&](const char* k, std::string& out) {
    if (const auto* p = o.if_contains(k); p != nullptr && p->is_string()) out = std::string(p->get_string());
  };
  auto flag = [&](const char* k) {
    const auto* p = o.if_contains(k);
    return p != nullptr && p->is_bool() && p->get_bool();
  };
  if (const auto* p = o.if_contains("status"); p != nullptr && p->is_number()) r.status = p->to_number<int>();
  if (const auto* p = o.if_contains("delay_ms"); p != nullptr && p->is_number()) {
    r.delay = std::chrono::milliseconds(p->to_number<int64_t>());
  }
  text("body", r.body);
  text("content_type", r.content_type);
  r.never_answer = flag("never_answer");
  r.drop_connection = flag("drop");
  return r;
}

int Usage() {
  std::cerr << "usage: fake_box [--listen HOST:PORT] [--script FILE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  FakeBox::Options options;
  std::string script_path;
  const bool flags_ok = ts::ParseFlags(
      argc, argv,
      {{"--listen", [&](const std::string& v) { return ts::SplitListen(v, options.listen_host, options.port); }},
       {"--script", [&](const std::string& v) { return script_path = v, true; }}});
  if (!flags_ok) return Usage();

  ts::StopSignals signals;
  FakeBox box(options);
  if (!script_path.empty()) {
    boost::json::value script;
    if (!ts::ReadScript("fake_box", script_path, script)) return 2;
    const auto& o = script.get_object();
    if (const auto* d = o.if_contains("default")) box.SetDefault(ReplyFrom(*d));
    if (const auto* paths = o.if_contains("paths"); paths != nullptr && paths->is_object()) {
      for (const auto& kv : paths->get_object()) box.On(std::string(kv.key()), ReplyFrom(kv.value()));
    }
  }
  if (auto st = box.Start(); !st.ok()) {
    std::cerr << "fake_box: " << st.message() << "\n";
    return 1;
  }
  std::cout << "listening " << box.host() << ":" << box.port() << std::endl;

  std::thread printer = ts::StartPrinter([&box](size_t printed) {
    box.WaitForRequests(printed + 1, std::chrono::milliseconds(200));
    auto requests = box.Requests();
    std::vector<std::string> lines;
    for (size_t i = printed; i < requests.size(); ++i) {
      const auto& r = requests[i];
      boost::json::array files;
      for (const auto& f : r.files) {
        files.push_back(boost::json::object{{"field", f.field}, {"filename", f.filename}, {"size", f.data.size()}});
      }
      boost::json::object fields;
      for (const auto& [k, v] : r.fields) fields[k] = v;
      boost::json::object line{{"method", r.method},
                               {"target", r.target},
                               {"files", std::move(files)},
                               {"fields", std::move(fields)},
                               {"body_size", r.body.size()}};
      lines.push_back(kelmoadmin::platform::json::Dump(line));
    }
    return lines;
  });
  signals.Wait();
  box.Stop();
  std::_Exit(0);  // the printer thread ends with the process
}
