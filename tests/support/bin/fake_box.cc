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
#include <string>

#include <boost/json.hpp>

#include "support/fake_box.h"
#include "support/fake_main.h"

namespace {

using kelmoadmin::testsupport::BoxReply;
using kelmoadmin::testsupport::FakeBox;
namespace ts = kelmoadmin::testsupport;

BoxReply ReplyFrom(const boost::json::value& v) {
  const ts::ScriptFields o(v);
  BoxReply r;
  if (auto n = o.Number("status")) r.status = static_cast<int>(*n);
  if (auto n = o.Number("delay_ms")) r.delay = std::chrono::milliseconds(*n);
  if (auto t = o.Text("body")) r.body = std::move(*t);
  if (auto t = o.Text("content_type")) r.content_type = std::move(*t);
  r.never_answer = o.Flag("never_answer");
  r.drop_connection = o.Flag("drop");
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  FakeBox::Options options;
  std::string script_path;
  if (!ts::ParseFlags(argc, argv, ts::ListenAndScript(options.listen_host, options.port, script_path))) {
    return ts::Usage("fake_box [--listen HOST:PORT] [--script FILE]");
  }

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
  return ts::Serve(
      "fake_box", signals, box, [&box] { return box.host() + ":" + std::to_string(box.port()); },
      [&box](size_t printed) {
        box.WaitForRequests(printed + 1, std::chrono::milliseconds(200));
        return ts::LinesAfter(box.Requests(), printed, [](const kelmoadmin::testsupport::BoxRequest& r) {
          boost::json::array files;
          for (const auto& f : r.files) {
            files.push_back(boost::json::object{{"field", f.field}, {"filename", f.filename}, {"size", f.data.size()}});
          }
          boost::json::object fields;
          for (const auto& [k, v] : r.fields) fields[k] = v;
          return boost::json::object{{"method", r.method},
                                     {"target", r.target},
                                     {"files", std::move(files)},
                                     {"fields", std::move(fields)},
                                     {"body_size", r.body.size()}};
        });
      });
}
