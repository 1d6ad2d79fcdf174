/*
 * Accepts connections on one thread and gives each its own thread, which reads requests, calls the
 * handler and writes the replies until the connection ends. mu_ guards the started and stopping
 * flags and pairs with cv_ for waiting handlers; conn_mu guards the lists of sockets and threads.
 * Stop sets the flags, wakes the waiters and the accept call, shuts the sockets down and joins
 * every thread, so no handler runs once it has returned.
 */
#include "support/fake_http_server.h"

#include <cctype>
#include <list>
#include <set>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include "platform/http/beast_parser.h"  // before every header that includes the parser
#include <boost/beast/http.hpp>

namespace kelmoadmin::testsupport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using asio::ip::tcp;

// Keeps the Boost types out of the header. conn_mu covers threads and sockets, which the accept
// thread, the connection threads and Stop all change.
struct FakeHttpServer::Impl {
  asio::io_context io;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::thread accept_thread;
  std::mutex conn_mu;
  std::list<std::thread> threads;
  std::set<std::shared_ptr<tcp::socket>> sockets;
};

FakeHttpServer::FakeHttpServer(Options options, Handler handler)
    : options_(std::move(options)), handler_(std::move(handler)), impl_(std::make_unique<Impl>()) {}

FakeHttpServer::~FakeHttpServer() { Stop(); }

Status FakeHttpServer::Start() {
  try {
    tcp::endpoint ep(asio::ip::make_address(options_.listen_host), options_.port);
    impl_->acceptor = std::make_unique<tcp::acceptor>(impl_->io, ep);
    // With port 0 the system picks the port, so it is read back from the bound socket.
    auto local = impl_->acceptor->local_endpoint();
    port_ = local.port();
    address_ = local.address().to_string() + ":" + std::to_string(port_);
  } catch (const std::exception& e) {
    return Status::Error(options_.name + " listen: " + e.what());
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    started_ = true;
  }
  impl_->accept_thread = std::thread([this] { Accept(); });
  return Status::Ok();
}

std::string FakeHttpServer::address() const { return address_; }

void FakeHttpServer::Accept() {
  for (;;) {
    auto socket = std::make_shared<tcp::socket>(impl_->io);
    boost::system::error_code ec;
    impl_->acceptor->accept(*socket, ec);
    {
      // Checked after every accept, failed or not: the connection Stop makes to wake this thread
      // ends here unserved.
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) return;
    }
    if (ec) continue;
    if (options_.no_delay) socket->set_option(tcp::no_delay(true), ec);
    // Socket and thread are added under one lock, so Stop finds both or neither.
    std::lock_guard<std::mutex> lock(impl_->conn_mu);
    impl_->sockets.insert(socket);
    impl_->threads.emplace_back([this, socket] { Serve(socket); });
  }
}

bool FakeHttpServer::SleepFor(std::chrono::milliseconds d) {
  std::unique_lock<std::mutex> lock(mu_);
  // wait_for returns the predicate's value, so this is true only when the full time passed. Once
  // stopping, it returns false at once.
  return !cv_.wait_for(lock, d, [this] { return stopping_; });
}

void FakeHttpServer::WaitForStop() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return stopping_; });
}

void FakeHttpServer::Serve(std::shared_ptr<void> opaque) {
  auto socket = std::static_pointer_cast<tcp::socket>(opaque);
  // Lives as long as the connection: a read may take in bytes of the next request, which the next
  // turn needs.
  beast::flat_buffer buffer;
  for (;;) {
    bhttp::request_parser<bhttp::string_body> parser;
    if (options_.body_limit) parser.body_limit(*options_.body_limit);
    boost::system::error_code ec;
    bhttp::read(*socket, buffer, parser, ec);
    if (ec) break;
    auto& req = parser.get();

    FakeHttpRequest r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    for (const auto& h : req) {
      std::string name(h.name_string());
      // tolower is undefined for negative values, which a plain char may hold.
      for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      // Of a repeated header the last value stays.
      r.headers[name] = std::string(h.value());
    }
    r.body = std::move(req.body());
    const bool keep_alive = req.keep_alive();
    FakeHttpResponse reply = handler_(r);
    if (reply.drop_connection) break;

    bhttp::response<bhttp::string_body> rsp;
    rsp.version(11);
    rsp.keep_alive(keep_alive);
    rsp.result(static_cast<unsigned>(reply.status));
    for (const auto& [name, value] : reply.headers) rsp.set(name, value);
    rsp.body() = std::move(reply.body);
    // Sets the Content-Length from the body, so it must follow the body's assignment.
    rsp.prepare_payload();
    bhttp::write(*socket, rsp, ec);
    if (ec || !keep_alive) break;
  }
  {
    // Out of Stop's reach before it closes: Stop shuts the listed sockets
    // down, and a close beside that would race with it.
    std::lock_guard<std::mutex> lock(impl_->conn_mu);
    impl_->sockets.erase(socket);
  }
  boost::system::error_code ignored;
  socket->shutdown(tcp::socket::shutdown_both, ignored);
  socket->close(ignored);
}

bool FakeHttpServer::BeginStop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // started_ stays true here, so that the later Stop still does the teardown.
    if (stopping_ || !started_) return false;
    stopping_ = true;
  }
  cv_.notify_all();
  return true;
}

void FakeHttpServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!started_) return;
    started_ = false;
    stopping_ = true;
  }
  cv_.notify_all();
  boost::system::error_code ec;
  {
    // Wakes the blocking accept.
    tcp::socket poke(impl_->io);
    // A throwaway connection to the own port makes accept return; the accept thread then sees
    // stopping_ and ends.
    poke.connect(impl_->acceptor->local_endpoint(), ec);
  }
  if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
  // Closed only after the join, since an acceptor must not be used from two threads at once.
  impl_->acceptor->close(ec);
  std::list<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(impl_->conn_mu);
    // The shutdown makes blocked reads and writes fail, which ends each Serve loop; Serve itself
    // closes the socket.
    for (auto& s : impl_->sockets) s->shutdown(tcp::socket::shutdown_both, ec);
    threads.swap(impl_->threads);
  }
  // Joined without conn_mu, because each Serve takes that lock to remove its socket and holding it
  // here would deadlock.
  for (auto& t : threads) t.join();
}

}  // namespace kelmoadmin::testsupport
