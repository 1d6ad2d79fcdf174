/*
 * Drives many HTTP GETs from one background thread with non-blocking sockets and epoll. The
 * constructor starts the thread, which opens the connections, then sends and reads as sockets
 * become ready until all have ended or the deadline passes. The sent count grows while it runs,
 * but the status counts appear in one step at the end, so they are empty before then.
 */
#include "support/burst.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace kelmoadmin::testsupport {

namespace {

struct Conn {
  int fd = -1;
  size_t written = 0;
  std::string got;
  bool done = false;
};

// "HTTP/1.1 200" is 12 characters with the code at offset 9, and atoi stops at the space after it.
// Anything shorter or not HTTP counts as 0.
int StatusOf(const std::string& answer) {
  // "HTTP/1.1 200 OK"
  if (answer.size() < 12 || answer.compare(0, 5, "HTTP/") != 0) return 0;
  return std::atoi(answer.c_str() + 9);
}

}  // namespace

Burst::Burst(int port, const std::string& target, int n, std::chrono::seconds limit) {
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  // The request is captured by value because the thread outlives this constructor's locals.
  thread_ = std::thread([this, port, request, n, limit] { Run(port, request, n, limit); });
}

Burst::~Burst() { Wait(); }

void Burst::Wait() {
  // The check lets the destructor call this again after an explicit Wait.
  if (thread_.joinable()) thread_.join();
}

std::map<int, int> Burst::Statuses() const {
  std::lock_guard lock(mu_);
  return statuses_;
}

void Burst::Run(int port, const std::string& request, int n, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const int ep = ::epoll_create1(EPOLL_CLOEXEC);
  std::vector<Conn> conns(static_cast<size_t>(n));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int open = 0;
  for (int i = 0; i < n; ++i) {
    Conn& c = conns[static_cast<size_t>(i)];
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c.fd < 0) {
      c.done = true;
      continue;
    }
    // A non-blocking connect normally reports EINPROGRESS; EPOLLOUT later signals the outcome.
    if (::connect(c.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
      ::close(c.fd);
      c.fd = -1;
      c.done = true;
      continue;
    }
    epoll_event ev{};
    ev.events = EPOLLOUT | EPOLLIN;
    ev.data.u32 = static_cast<uint32_t>(i);
    ::epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &ev);
    ++open;
  }
  std::vector<epoll_event> events(256);
  char buf[4096];
  while (open > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const int got = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), static_cast<int>(left.count()));
    for (int e = 0; e < got; ++e) {
      Conn& c = conns[events[static_cast<size_t>(e)].data.u32];
      if (c.done) continue;
      if ((events[static_cast<size_t>(e)].events & EPOLLOUT) && c.written < request.size()) {
        const ssize_t w = ::send(c.fd, request.data() + c.written, request.size() - c.written, MSG_NOSIGNAL);
        if (w > 0) c.written += static_cast<size_t>(w);
        // A partial send resumes at written on the next event. Once all is out, EPOLLOUT is
        // dropped, since a writable socket would otherwise wake the loop constantly.
        if (c.written == request.size()) {
          ++sent_;
          epoll_event ev{};
          ev.events = EPOLLIN;
          ev.data.u32 = events[static_cast<size_t>(e)].data.u32;
          ::epoll_ctl(ep, EPOLL_CTL_MOD, c.fd, &ev);
        }
      }
      for (;;) {
        const ssize_t r = ::recv(c.fd, buf, sizeof buf, 0);
        if (r > 0) {
          c.got.append(buf, static_cast<size_t>(r));
          continue;
        }
        // Nothing more to read for now; epoll is level-triggered, so remaining data is reported
        // again.
        if (r < 0 && (errno == EAGAIN || errno == EINTR)) break;
        c.done = true;  // the end of the answer, or a failed connection
        ::close(c.fd);
        c.fd = -1;
        --open;
        break;
      }
    }
  }
  std::map<int, int> statuses;
  for (Conn& c : conns) {
    // Counts every connection, so the values add up to n. One cut off by the deadline still counts
    // under its status if the status line had arrived.
    ++statuses[StatusOf(c.got)];
    if (c.fd >= 0) ::close(c.fd);
  }
  ::close(ep);
  std::lock_guard lock(mu_);
  statuses_ = std::move(statuses);
}

}  // namespace kelmoadmin::testsupport
