/*
 * Accepts TCP connections on loopback, splits the bytes into Redis commands, records them and
 * sends back whatever the handler chooses. One thread accepts and starts a worker for each
 * connection; a worker keeps its own input buffer, while the command log is shared under mu_. The
 * handler runs on the worker threads without that lock, so with several connections it must cope
 * with concurrent calls. A byte in the stop pipe ends the threads, and the destructor joins them.
 */
#include "fake_redis_node.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace kelmoadmin::testsupport {
namespace {

// Reads one RESP array of bulk strings from buf; returns false when incomplete.
bool ParseCommand(std::string& buf, FakeRedisNode::Command* out) {
  out->clear();
  if (buf.empty()) return false;
  size_t pos = 0;
  auto line = [&](std::string* l) {
    size_t e = buf.find("\r\n", pos);
    if (e == std::string::npos) return false;
    *l = buf.substr(pos, e - pos);
    pos = e + 2;
    return true;
  };
  std::string l;
  if (buf[0] != '*') {  // inline command
    if (!line(&l)) return false;
    size_t s = 0;
    while (s < l.size()) {
      size_t e = l.find(' ', s);
      if (e == std::string::npos) e = l.size();
      if (e > s) out->push_back(l.substr(s, e - s));
      s = e + 1;
    }
    buf.erase(0, pos);
    return true;
  }
  if (!line(&l)) return false;
  long n = std::stol(l.substr(1));
  for (long i = 0; i < n; ++i) {
    if (!line(&l)) return false;
    size_t len = std::stoul(l.substr(1));
    // A bulk string needs its bytes and the closing CRLF: for "$3" that is 5 bytes past pos.
    // Falling short leaves buf untouched, so the next call parses the command again from its
    // start.
    if (buf.size() < pos + len + 2) return false;
    out->push_back(buf.substr(pos, len));
    pos += len + 2;
  }
  buf.erase(0, pos);
  return true;
}

}  // namespace

std::string FakeRedisNode::Array(const std::vector<std::string>& encoded) {
  std::string s = Line('*', std::to_string(encoded.size()));
  for (const auto& e : encoded) s += e;
  return s;
}

std::string FakeRedisNode::AllSlotsReply() const {
  return Array({Array({Int(0), Int(16383), Array({Bulk("127.0.0.1"), Int(port_), Bulk("fakenode")})})});
}

FakeRedisNode::FakeRedisNode(Handler handler) : handler_(std::move(handler)) {
  if (pipe(stop_pipe_) != 0) throw std::runtime_error("pipe");
  listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname below reads it back for port_.
  a.sin_port = 0;
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_fd_, 128) != 0) {
    throw std::runtime_error("fake redis node: cannot listen");
  }
  socklen_t len = sizeof a;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

FakeRedisNode::~FakeRedisNode() {
  // Nobody reads this byte, so the pipe stays readable and one write wakes the acceptor and all
  // workers.
  char c = 'x';
  (void)!write(stop_pipe_[1], &c, 1);
  // The acceptor goes first because it appends to workers_; after this join the loop below sees
  // the final list.
  acceptor_.join();
  for (auto& t : workers_) t.join();
  close(listen_fd_);
  close(stop_pipe_[0]);
  close(stop_pipe_[1]);
}

std::vector<FakeRedisNode::Command> FakeRedisNode::Commands() const {
  std::lock_guard lock(mu_);
  return commands_;
}

std::vector<FakeRedisNode::Command> FakeRedisNode::CommandsNamed(const std::string& name) const {
  std::vector<Command> out;
  for (auto& c : Commands()) {
    if (c.empty()) continue;
    std::string n = c[0];
    std::transform(n.begin(), n.end(), n.begin(), [](unsigned char ch) { return std::toupper(ch); });
    if (n == name) out.push_back(c);
  }
  return out;
}

void FakeRedisNode::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    if (fds[0].revents & POLLIN) {
      int fd = accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      ++connections_;
      workers_.emplace_back([this, fd] { Serve(fd); });
    }
  }
}

void FakeRedisNode::Serve(int fd) {
  std::string buf;
  char chunk[4096];
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) break;
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    buf.append(chunk, static_cast<size_t>(n));
    Command cmd;
    while (ParseCommand(buf, &cmd)) {
      {
        // Logged before the handler replies, so a client that has its answer finds the command in
        // Commands(). The lock ends before the handler runs, which may therefore call Commands()
        // itself.
        std::lock_guard lock(mu_);
        commands_.push_back(cmd);
      }
      std::optional<std::string> reply = handler_(cmd);
      if (reply) (void)!send(fd, reply->data(), reply->size(), MSG_NOSIGNAL);
    }
  }
  close(fd);
}

}  // namespace kelmoadmin::testsupport
