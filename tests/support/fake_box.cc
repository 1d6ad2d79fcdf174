/*
 * Records each request as a BoxRequest and answers it with the reply that the script holds for its
 * path. Handle runs on the server's connection threads while tests read the record, so requests_
 * is touched only under mu_. A request enters the record before its reply is delayed, withheld or
 * dropped, so WaitForRequests can return while the sender still waits. Stop ends such waits
 * through the server.
 */
#include "support/fake_box.h"

#include "platform/http/form.h"
#include "platform/http/url.h"

namespace kelmoadmin::testsupport {

// Of a repeated name the first wins: a=1&a=2 gives "1" for a. An empty value and a missing name
// look the same.
std::string BoxRequest::Query(const std::string& name) const {
  for (const auto& [k, v] : query)
    if (k == name) return v;
  return {};
}

// The body limit of 2^32 bytes (4 GiB) replaces the parser's own default, so large uploads get
// through.
FakeBox::FakeBox(Options options)
    : options_(std::move(options)),
      server_(FakeHttpServer::Options{"fake box", options_.listen_host, options_.port, 1ull << 32, false},
              [this](const FakeHttpRequest& req) { return Handle(req); }) {}

FakeBox::~FakeBox() { Stop(); }

Status FakeBox::Start() { return server_.Start(); }

void FakeBox::Stop() { server_.Stop(); }

FakeHttpResponse FakeBox::Handle(const FakeHttpRequest& req) {
  BoxRequest r;
  r.received = std::chrono::steady_clock::now();
  r.method = req.method;
  r.target = req.target;
  // Without a '?' q is npos and substr keeps the whole target; "/a?x=1" splits into path "/a" and
  // the query x=1.
  const size_t q = r.target.find('?');
  r.path = r.target.substr(0, q);
  if (q != std::string::npos) {
    platform::http::Values values;
    (void)platform::http::ParseQuery(std::string_view(r.target).substr(q + 1), values);
    r.query = values.pairs();
  }
  r.headers = req.headers;
  r.body = req.body;
  // The count check keeps operator[] from adding an empty content-type to the recorded headers.
  const std::string content_type = r.headers.count("content-type") ? r.headers["content-type"] : "";
  auto media = platform::http::ParseMediaType(content_type);
  // A body that fails to parse leaves multipart false and stays readable in body.
  if (media.ok() && media->type == "multipart/form-data") {
    platform::http::Form form;
    if (platform::http::ParseBodyForm(content_type, r.body, form).ok()) {
      r.multipart = true;
      r.fields = form.values.pairs();
      for (const auto& f : form.files) r.files.push_back({f.field, f.filename, f.content_type, std::string(f.data)});
    }
  }
  // Chosen before the move below, which empties r.path.
  BoxReply reply = script_.Choose({r.path});
  {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(std::move(r));
  }
  cv_.notify_all();

  FakeHttpResponse rsp;
  if (reply.never_answer) {
    // Holds this connection's thread until the server stops, then drops the connection so that no
    // late answer goes out.
    server_.WaitForStop();
    rsp.drop_connection = true;
    return rsp;
  }
  // With both a delay and a drop, the delay passes first. SleepFor is false when the server
  // stopped meanwhile, and then nothing is answered.
  if ((reply.delay.count() > 0 && !server_.SleepFor(reply.delay)) || reply.drop_connection) {
    rsp.drop_connection = true;
    return rsp;
  }
  rsp.status = reply.status;
  if (!reply.content_type.empty()) rsp.headers.emplace_back("Content-Type", reply.content_type);
  rsp.body = std::move(reply.body);
  return rsp;
}

void FakeBox::SetDefault(BoxReply reply) { script_.SetDefault(std::move(reply)); }

void FakeBox::On(const std::string& path, BoxReply reply) { script_.On(path, std::move(reply)); }

void FakeBox::Once(const std::string& path, BoxReply reply) { script_.Once(path, std::move(reply)); }

void FakeBox::ClearScript() { script_.Clear(); }

std::vector<BoxRequest> FakeBox::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

std::vector<BoxRequest> FakeBox::Requests(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<BoxRequest> out;
  for (const auto& r : requests_)
    if (r.path == path) out.push_back(r);
  return out;
}

// The caller holds mu_, which is not recursive; the wait predicate below relies on this. An empty
// path counts every request.
size_t FakeBox::CountLocked(const std::string& path) const {
  if (path.empty()) return requests_.size();
  size_t n = 0;
  for (const auto& r : requests_) n += r.path == path ? 1 : 0;
  return n;
}

size_t FakeBox::RequestCount(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mu_);
  return CountLocked(path);
}

void FakeBox::ClearRequests() {
  std::lock_guard<std::mutex> lock(mu_);
  requests_.clear();
}

// The record is counted before the first wait, so requests that came earlier count too, unless
// ClearRequests removed them.
bool FakeBox::WaitForRequests(size_t n, std::chrono::milliseconds timeout, const std::string& path) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return CountLocked(path) >= n; });
}

}  // namespace kelmoadmin::testsupport
