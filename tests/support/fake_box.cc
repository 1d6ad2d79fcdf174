#include "support/fake_box.h"

#include <list>
#include <set>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "platform/http/form.h"
#include "platform/http/url.h"

namespace kelmoadmin::testsupport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

struct FakeBox::Impl {
  asio::io_context io;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::thread accept_thread;
  std::mutex conn_mu;
  std::list<std::thread> threads;
  std::set<std::shared_ptr<tcp::socket>> sockets;
};

std::string BoxRequest::Query(const std::string& name) const {
  for (const auto& [k, v] : query)
    if (k == name) return v;
  return {};
}

FakeBox::FakeBox(Options options) : options_(std::move(options)), impl_(std::make_unique<Impl>()) {}

FakeBox::~FakeBox() { Stop(); }

Status FakeBox::Start() {
  try {
    tcp::endpoint ep(asio::ip::make_address(options_.listen_host), options_.port);
    impl_->acceptor = std::make_unique<tcp::acceptor>(impl_->io, ep);
    port_ = impl_->acceptor->local_endpoint().port();
  } catch (const std::exception& e) {
    return Status::Error(std::string("fake box listen: ") + e.what());
  }
  impl_->accept_thread = std::thread([this] { Accept(); });
  return Status::Ok();
}

void FakeBox::Accept() {
  for (;;) {
    auto socket = std::make_shared<tcp::socket>(impl_->io);
    boost::system::error_code ec;
    impl_->acceptor->accept(*socket, ec);
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) return;
    }
    if (ec) continue;
    std::lock_guard<std::mutex> lock(impl_->conn_mu);
    impl_->sockets.insert(socket);
    impl_->threads.emplace_back([this, socket] { Serve(socket); });
  }
}

bool FakeBox::SleepFor(std::chrono::milliseconds d) {
  std::unique_lock<std::mutex> lock(mu_);
  return !cv_.wait_for(lock, d, [this] { return stopping_; });
}

void FakeBox::Serve(std::shared_ptr<void> opaque) {
  auto socket = std::static_pointer_cast<tcp::socket>(opaque);
  beast::flat_buffer buffer;
  for (;;) {
    bhttp::request_parser<bhttp::string_body> parser;
    parser.body_limit(1ull << 32);
    boost::system::error_code ec;
    bhttp::read(*socket, buffer, parser, ec);
    if (ec) break;
    auto& req = parser.get();

    BoxRequest r;
    r.received = std::chrono::steady_clock::now();
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    const size_t q = r.target.find('?');
    r.path = r.target.substr(0, q);
    if (q != std::string::npos) {
      platform::http::Values values;
      (void)platform::http::ParseQuery(std::string_view(r.target).substr(q + 1), values);
      r.query = values.pairs();
    }
    for (const auto& h : req) {
      std::string name(h.name_string());
      for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      r.headers[name] = std::string(h.value());
    }
    r.body = req.body();
    const std::string content_type = r.headers.count("content-type") ? r.headers["content-type"] : "";
    auto media = platform::http::ParseMediaType(content_type);
    if (media.ok() && media->type == "multipart/form-data") {
      platform::http::Form form;
      if (platform::http::ParseBodyForm(content_type, r.body, form).ok()) {
        r.multipart = true;
        r.fields = form.values.pairs();
        for (const auto& f : form.files) r.files.push_back({f.field, f.filename, f.content_type, std::string(f.data)});
      }
    }
    const bool keep_alive = req.keep_alive();
    BoxReply reply = Choose(r.path);
    {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(std::move(r));
    }
    cv_.notify_all();

    if (reply.never_answer) {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [this] { return stopping_; });
      break;
    }
    if (reply.delay.count() > 0 && !SleepFor(reply.delay)) break;
    if (reply.drop_connection) break;
    bhttp::response<bhttp::string_body> rsp;
    rsp.version(11);
    rsp.keep_alive(keep_alive);
    rsp.result(static_cast<unsigned>(reply.status));
    if (!reply.content_type.empty()) rsp.set(bhttp::field::content_type, reply.content_type);
    rsp.body() = reply.body;
    rsp.prepare_payload();
    bhttp::write(*socket, rsp, ec);
    if (ec || !keep_alive) break;
  }
  boost::system::error_code ignored;
  socket->shutdown(tcp::socket::shutdown_both, ignored);
  socket->close(ignored);
  std::lock_guard<std::mutex> lock(impl_->conn_mu);
  impl_->sockets.erase(socket);
}

void FakeBox::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_ || !impl_->acceptor) return;
    stopping_ = true;
  }
  cv_.notify_all();
  boost::system::error_code ec;
  {
    // Wakes the blocking accept.
    tcp::socket poke(impl_->io);
    poke.connect(impl_->acceptor->local_endpoint(), ec);
  }
  if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
  impl_->acceptor->close(ec);
  std::list<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(impl_->conn_mu);
    for (auto& s : impl_->sockets) s->shutdown(tcp::socket::shutdown_both, ec);
    threads.swap(impl_->threads);
  }
  for (auto& t : threads) t.join();
}

BoxReply FakeBox::Choose(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  if (auto q = queued_.find(path); q != queued_.end() && !q->second.empty()) {
    BoxReply r = q->second.front();
    q->second.pop_front();
    return r;
  }
  if (auto s = standing_.find(path); s != standing_.end()) return s->second;
  return default_;
}

void FakeBox::SetDefault(BoxReply reply) {
  std::lock_guard<std::mutex> lock(mu_);
  default_ = std::move(reply);
}

void FakeBox::On(const std::string& path, BoxReply reply) {
  std::lock_guard<std::mutex> lock(mu_);
  standing_[path] = std::move(reply);
}

void FakeBox::Once(const std::string& path, BoxReply reply) {
  std::lock_guard<std::mutex> lock(mu_);
  queued_[path].push_back(std::move(reply));
}

void FakeBox::ClearScript() {
  std::lock_guard<std::mutex> lock(mu_);
  default_ = BoxReply{};
  standing_.clear();
  queued_.clear();
}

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

bool FakeBox::WaitForRequests(size_t n, std::chrono::milliseconds timeout, const std::string& path) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return CountLocked(path) >= n; });
}

}  // namespace kelmoadmin::testsupport
