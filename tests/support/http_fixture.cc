/*
 * Carries test requests over real loopback sockets and reads the answers back. TestServer runs a
 * handler on a port chosen by the kernel; RawConnection sends bytes unaltered and feeds what
 * arrives to a Beast parser, keeping any surplus in buffer_ for the next Read. Get and Post only
 * build request text for it to send. MakeContext skips the network and fills a Context directly.
 */
#include "http_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <stdexcept>

#include "platform/http/beast_parser.h"  // before every header that includes the parser
#include <boost/beast/http/string_body.hpp>

namespace kelmoadmin::testsupport {

namespace beast_http = boost::beast::http;

// The first match wins, whatever its letter case. A missing header and an empty one both give an
// empty string.
std::string RawResponse::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k.size() != name.size()) continue;
    bool same = true;
    // tolower is undefined for negative values other than EOF, hence the casts to unsigned char.
    for (size_t i = 0; i < k.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(k[i])) == std::tolower(static_cast<unsigned char>(name[i]));
    if (same) return v;
  }
  return {};
}

TestServer::TestServer(platform::http::HandlerFunc handler, platform::http::ServerOptions opts) {
  opts.host = "127.0.0.1";
  // Port 0 lets the kernel pick a free port, so the number is known only after Listen has
  // succeeded.
  opts.port = 0;
  // A count of 256 is cut to 8; another count, such as the handler suite's 16, is kept.
  if (opts.workers == 256) opts.workers = 8;
  server_ = std::make_unique<platform::http::Server>(opts, std::move(handler));
  auto st = server_->Listen();
  if (!st.ok()) throw std::runtime_error(st.message());
  server_->Start();
  port_ = server_->Port();
}

TestServer::~TestServer() { server_->Stop(); }

RawConnection::RawConnection(uint16_t port, std::string_view source_ip) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (!source_ip.empty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // inet_pton needs a terminated string, which a string_view does not promise.
    const std::string ip(source_ip);
    // Binding before connect fixes the source address; the port stays 0, so the kernel picks it.
    // On failure fd_ goes back to -1, which Connected reports.
    if (::inet_pton(AF_INET, ip.c_str(), &local.sin_addr) != 1 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, so the loop goes on with the rest. MSG_NOSIGNAL turns
    // a write to a closed peer into an error instead of a SIGPIPE that would end the test process.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The wait applies to each poll, not to the whole answer, so a slow but steady peer can take
// longer. On an early return ok is false and nothing of a partial answer is handed out.
RawResponse RawConnection::Read(bool head, std::chrono::milliseconds wait) {
  RawResponse out;
  beast_http::response_parser<beast_http::string_body> parser;
  // Raised to 1 GiB, since Beast's default limit would refuse large bodies.
  parser.body_limit(1ull << 30);
  // An answer to HEAD may state a length yet send no body; without this the parser would wait for
  // it.
  parser.skip(head);
  for (;;) {
    // Left-over bytes come first: they may already hold the next answer, and polling for more
    // would then time out.
    if (!buffer_.empty()) {
      boost::beast::error_code ec;
      size_t used = parser.put(boost::asio::buffer(buffer_), ec);
      // An unfinished header is no error here; more bytes are read below.
      if (ec == beast_http::error::need_more) ec = {};
      if (ec) return out;
      buffer_.erase(0, used);
      if (parser.is_done()) break;
      // The parser can stop after the header with body bytes still buffered, so it is called again
      // until it takes nothing.
      if (used > 0) continue;
    }
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return out;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == ECONNRESET) out.reset = true;
    if (n <= 0) {
      // Closed before a byte of an answer: no answer (the parser would take
      // the end for a whole one).
      if (!parser.got_some()) return out;
      boost::beast::error_code ec;
      // A body without a stated length ends with the connection, and this completes it; one cut
      // short of its length gives an error.
      parser.put_eof(ec);
      if (ec || !parser.is_done()) return out;
      break;
    }
    buffer_.append(buf, static_cast<size_t>(n));
  }
  auto& msg = parser.get();
  out.status = static_cast<int>(msg.result_int());
  for (const auto& f : msg) out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  out.body = msg.body();
  out.ok = true;
  return out;
}

bool RawConnection::PeerClosed(std::chrono::milliseconds wait) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
  char c;
  // Peeking leaves a waiting byte for a later Read. Only an orderly close returns 0; waiting data
  // or a reset gives false.
  return ::recv(fd_, &c, 1, MSG_PEEK) == 0;
}

std::string RawConnection::LocalAddress() const {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return {};
  char ip[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &sa.sin_addr, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(ntohs(sa.sin_port));
}

RawResponse RawExchange(uint16_t port, std::string_view bytes) {
  RawConnection c(port);
  return c.Exchange(bytes);
}

std::string Get(std::string_view target, std::string_view extra) {
  std::string r = "GET ";
  // Each extra line brings its own line end, because the last one here closes the header block.
  r.append(target).append(" HTTP/1.1\r\nHost: test.local:9050\r\n").append(extra).append("\r\n");
  return r;
}

std::string Post(std::string_view target, std::string_view content_type, std::string_view body,
                 std::string_view extra) {
  std::string r = "POST ";
  r.append(target).append(" HTTP/1.1\r\nHost: test.local:9050\r\n");
  if (!content_type.empty()) r.append("Content-Type: ").append(content_type).append("\r\n");
  // The length is counted from body, so extra should not state another.
  r.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n").append(extra).append("\r\n");
  r.append(body);
  return r;
}

std::unique_ptr<platform::http::Context> MakeContext(std::string_view method, std::string_view target,
                                                     const std::vector<std::pair<std::string, std::string>>& headers,
                                                     std::string body, std::string_view remote) {
  platform::http::RequestHeader h;
  h.method_string(boost::beast::string_view(method.data(), method.size()));
  h.target(boost::beast::string_view(target.data(), target.size()));
  h.version(11);
  h.set(beast_http::field::host, "test.local:9050");
  // set replaces an earlier value: a given Host overrides the default, and of two equal names the
  // last one stays.
  for (const auto& [k, v] : headers) h.set(k, v);
  auto c = std::make_unique<platform::http::Context>();
  auto st = c->Start(std::move(h), std::move(body), "", remote);
  if (!st.ok()) throw std::runtime_error(st.message());
  return c;
}

}  // namespace kelmoadmin::testsupport
