// The server's time limits, its bound on answers a client leaves unread,
// its I/O threads, its cap on fibers and its drain at a stop, on a loopback
// port: a slow but steady peer gets its answer, a silent or non-reading one
// is closed (with a debug line naming it and the limit); I/O threads held by
// handlers keep no new connection from the one left; a request past the
// fiber cap is answered 503 and closed; and each kind of connection ends as
// it must when the server drains.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/fiber/cond_var.h"
#include "platform/http/server.h"
#include "support/http_fixture.h"
#include "support/log_capture.h"

namespace kelmoadmin {
namespace {

using namespace std::chrono_literals;
using platform::http::Context;
using testsupport::Get;
using testsupport::RawConnection;

bool Eventually(std::chrono::milliseconds within, const std::function<bool()>& pred) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The bytes in `pieces` parts, `gap` apart.
bool Trickle(RawConnection& c, std::string_view bytes, size_t pieces, std::chrono::milliseconds gap) {
  const size_t step = (bytes.size() + pieces - 1) / pieces;
  for (size_t at = 0; at < bytes.size(); at += step) {
    if (at > 0) std::this_thread::sleep_for(gap);
    if (!c.Send(bytes.substr(at, step))) return false;
  }
  return true;
}

bool Logged(const testsupport::LogCapture& log, const std::string& part) { return !log.LinesWith(part).empty(); }

// A client socket whose receive buffer is small, connected to the port.
int SmallBufferSocket(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(ServerLimitsTest, TimeLimitsRunFromTheLastByteReceived) {
  testsupport::LogCapture log;
  platform::http::ServerOptions opts;
  opts.idle_timeout = 2s;
  opts.body_limit = 1024;
  opts.spill_paths = {"/spill"};
  std::atomic<int> served{0};
  testsupport::TestServer server(
      [&](Context& c) {
        served++;
        c.String(200, std::string(c.Path()) + ":" + std::string(c.Body()));
      },
      opts);

  // Each takes about 5 s, more than twice the limit, with no pause as long.
  const std::string body(1000, 'b');
  const std::string spilled(2000, 's');  // above the body limit: into a file
  std::string chunks;
  for (size_t at = 0; at < body.size(); at += 100) chunks += "64\r\n" + body.substr(at, 100) + "\r\n";
  chunks += "0\r\n\r\n";
  struct Steady {
    const char* what;
    std::string head;      // sent at once
    std::string trickled;  // then in 20 pieces, 250 ms apart
    std::string answer;
  };
  const std::vector<Steady> steady = {
      {"header", "", Get("/h", "X-Pad: " + std::string(400, 'p') + "\r\n"), "/h:"},
      {"body", "POST /b HTTP/1.1\r\nHost: h\r\nContent-Length: 1000\r\n\r\n", body, "/b:" + body},
      {"chunked body", "POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n", chunks, "/c:" + body},
      {"body into a file", "POST /spill HTTP/1.1\r\nHost: h\r\nContent-Length: 2000\r\n\r\n", spilled,
       "/spill:" + spilled},
  };
  // Silent for longer than the limit after these bytes.
  struct Stalled {
    const char* what;
    std::string sent;
    bool answered_first;  // a whole request before the silence
  };
  const std::vector<Stalled> stalled = {
      {"header", "GET /h HTTP/1.1\r\nHost: h\r\n", false},
      {"body", "POST /b HTTP/1.1\r\nHost: h\r\nContent-Length: 1000\r\n\r\n" + body.substr(0, 500), false},
      {"idle", Get("/i"), true},
  };

  std::vector<std::string> stalled_peers(stalled.size());
  std::vector<std::thread> clients;
  for (const auto& c : steady)
    clients.emplace_back([&server, &c] {
      RawConnection conn(server.port());
      ASSERT_TRUE(conn.Send(c.head)) << c.what;
      ASSERT_TRUE(Trickle(conn, c.trickled, 20, 250ms)) << c.what;
      auto r = conn.Read();
      EXPECT_EQ(r.status, 200) << c.what;
      EXPECT_EQ(r.body, c.answer) << c.what;
    });
  for (size_t i = 0; i < stalled.size(); ++i)
    clients.emplace_back([&server, &c = stalled[i], &peer = stalled_peers[i]] {
      RawConnection conn(server.port());
      peer = conn.LocalAddress();
      ASSERT_TRUE(conn.Send(c.sent)) << c.what;
      if (c.answered_first) {
        EXPECT_EQ(conn.Read().status, 200) << c.what;
      }
      EXPECT_TRUE(Eventually(10s, [&] { return conn.PeerClosed(); })) << c.what;
    });
  for (auto& t : clients) t.join();

  // The stalled requests never reached the handler.
  EXPECT_EQ(served.load(), static_cast<int>(steady.size()) + 1);
  for (size_t i = 0; i < stalled.size(); ++i)
    EXPECT_TRUE(Logged(log, "closing the connection of " + stalled_peers[i] + ": " + stalled[i].what + " time limit"))
        << stalled[i].what << "\n"
        << log.Text();
}

TEST(ServerLimitsTest, CapsThatCloseAConnectionAreLoggedWithThePeer) {
  testsupport::LogCapture log;
  auto ok = [](Context& c) { c.String(200, "ok"); };
  platform::http::ServerOptions opts;
  opts.header_limit = 1024;
  opts.body_limit = 1024;
  testsupport::TestServer server(ok, opts);
  struct Case {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"header size limit", Get("/", "X-Pad: " + std::string(2000, 'p') + "\r\n"), 431},
      {"body size limit", testsupport::Post("/", "text/plain", std::string(2000, 'b')), 413},
  };
  for (const auto& c : cases) {
    RawConnection conn(server.port());
    EXPECT_EQ(conn.Exchange(c.request).status, c.status) << c.what;
    EXPECT_TRUE(Logged(log, "closing the connection of " + conn.LocalAddress() + ": " + c.what)) << log.Text();
  }

  platform::http::ServerOptions capped;
  capped.max_connections = 2;
  testsupport::TestServer few(ok, capped);
  RawConnection a(few.port()), b(few.port());
  for (auto* conn : {&a, &b}) EXPECT_EQ(conn->Exchange(Get("/")).status, 200);
  RawConnection over(few.port());
  EXPECT_TRUE(over.PeerClosed());
  EXPECT_TRUE(Logged(log, "closing the connection of " + over.LocalAddress() + ": open connections limit"))
      << log.Text();
}

TEST(ServerLimitsTest, ClientThatReadsNoAnswersIsReadNoFurther) {
  testsupport::LogCapture log;
  platform::http::ServerOptions opts;
  opts.idle_timeout = 2s;
  std::atomic<int> served{0};
  testsupport::TestServer server(
      [&](Context& c) {
        served++;
        c.String(200, c.Query("i") + ";" + std::string(1000, '.'));
      },
      opts);

  // Sends requests as long as they are taken and reads nothing; its receive
  // buffer is small, so the server's socket soon holds what it cannot send.
  const int fd = SmallBufferSocket(server.port());
  ASSERT_GE(fd, 0);
  std::string batch;
  for (int i = 0; i < 1000; ++i) batch += Get("/n?i=0");
  size_t at = 0, sent = 0;
  while (sent < (size_t{64} << 20)) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 1000) <= 0) break;  // nothing taken for a second
    ssize_t n = ::send(fd, batch.data() + at, batch.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n <= 0) continue;
    sent += static_cast<size_t>(n);
    at = (at + static_cast<size_t>(n)) % batch.size();
  }
  // A server that went on reading would have answered every request that
  // fits in the kernel's buffers on both sides, thousands of them.
  EXPECT_LT(served.load(), 500) << sent / Get("/n?i=0").size() << " requests sent";
  // The write time limit closes it; the requests it never read reset it.
  EXPECT_TRUE(Eventually(10s, [&] {
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLRDHUP)) != 0;
  }));
  sockaddr_in me{};
  socklen_t len = sizeof me;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len);
  const std::string peer = "127.0.0.1:" + std::to_string(ntohs(me.sin_port));
  EXPECT_TRUE(Logged(log, "reading no more from " + peer)) << log.Text();
  EXPECT_TRUE(Logged(log, "closing the connection of " + peer + ": write time limit")) << log.Text();
  ::close(fd);

  // One that sends many requests at once and reads its answers late, within
  // the limit, gets every one, in order.
  RawConnection late(server.port());
  constexpr int kRequests = 2000;
  std::string requests;
  for (int i = 0; i < kRequests; ++i) requests += Get("/n?i=" + std::to_string(i));
  auto sending = std::async(std::launch::async, [&] { return late.Send(requests); });
  std::this_thread::sleep_for(500ms);
  int in_order = 0;
  for (int i = 0; i < kRequests; ++i) in_order += late.Read().body.starts_with(std::to_string(i) + ";");
  EXPECT_EQ(in_order, kRequests);
  EXPECT_TRUE(sending.get());
  EXPECT_TRUE(Logged(log, "reading no more from " + late.LocalAddress())) << "the wait for the reader never began";
}

// A handler that holds "/hold" requests until released, in their fibers;
// "/forever" waits on a condition nobody announces.
class DrainTest : public ::testing::Test {
 protected:
  DrainTest()
      : server_([this](Context& c) {
          if (c.Path() == "/hold") {
            std::unique_lock lock(mu_);
            ++held_;
            cv_.notify_all();
            cv_.wait(lock, [this] { return released_; });
          }
          if (c.Path() == "/forever") {
            std::unique_lock lock(mu_);
            ++held_;
            cv_.notify_all();
            // Until the stop's deadline ends the wait.
            if (cv_.wait_until(lock, platform::fiber::Clock::time_point::max()) == std::cv_status::timeout)
              return c.String(503, "the wait ended");
          }
          c.String(200, std::string(c.Path()));
        }) {}
  ~DrainTest() override { Release(); }

  void Release() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }
  bool Held(int n) {
    for (int i = 0; i < 250; ++i) {
      {
        std::lock_guard lock(mu_);
        if (held_ >= n) return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // The server itself, for Drain.
  platform::http::Server& Server() { return server_.server(); }

  std::mutex mu_;
  platform::fiber::CondVar cv_;
  int held_ = 0;
  bool released_ = false;
  testsupport::TestServer server_;
};

TEST_F(DrainTest, AnswersEveryRequestThatReachesItAndClosesTheRestCleanly) {
  const uint16_t port = server_.port();
  RawConnection idle(port);
  ASSERT_EQ(idle.Exchange(Get("/quick")).status, 200);
  RawConnection kept(port);  // its next request comes just after the stop
  ASSERT_EQ(kept.Exchange(Get("/quick")).status, 200);
  RawConnection silent(port);  // connected, nothing sent
  RawConnection held(port);
  ASSERT_TRUE(held.Send(Get("/hold")));
  RawConnection pipelined(port);  // a second request behind the held one
  ASSERT_TRUE(pipelined.Send(Get("/hold") + Get("/after")));
  RawConnection partial(port);  // half a request when the stop comes
  const std::string split = Get("/partial");
  ASSERT_TRUE(partial.Send(split.substr(0, 10)));
  ASSERT_TRUE(Held(2));

  const auto start = std::chrono::steady_clock::now();
  auto drained = std::async(std::launch::async, [&] { return Server().Drain(10s); });
  // A kept-alive connection's next request is answered, with "Connection:
  // close", not met by a close.
  std::this_thread::sleep_for(150ms);
  auto r = kept.Exchange(Get("/next"));
  EXPECT_EQ(r.body, "/next");
  EXPECT_EQ(r.Header("Connection"), "close");
  EXPECT_TRUE(kept.PeerClosed());
  // Nothing new is taken; what waits for a request is closed after the
  // grace, without a reset.
  EXPECT_TRUE(Eventually(5s, [&] { return !RawConnection(port).Connected(); }));
  EXPECT_TRUE(idle.PeerClosed(5s));
  EXPECT_TRUE(silent.PeerClosed(5s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s) << "closed before the grace";

  // What was read is answered, each connection's last answer with
  // "Connection: close", and then closed.
  ASSERT_TRUE(partial.Send(split.substr(10)));
  r = partial.Read();
  EXPECT_EQ(r.body, "/partial");
  EXPECT_EQ(r.Header("Connection"), "close");
  Release();
  r = held.Read();
  EXPECT_EQ(r.body, "/hold");
  EXPECT_EQ(r.Header("Connection"), "close");
  r = pipelined.Read();
  EXPECT_EQ(r.body, "/hold");
  EXPECT_EQ(r.Header("Connection"), "");
  r = pipelined.Read();
  EXPECT_EQ(r.body, "/after");
  EXPECT_EQ(r.Header("Connection"), "close");
  for (auto* c : {&partial, &held, &pipelined}) EXPECT_TRUE(c->PeerClosed());
  EXPECT_TRUE(drained.get());
}

TEST_F(DrainTest, AWaitWithoutADeadlineEndsBeforeTheBound) {
  auto waiting = std::make_unique<RawConnection>(server_.port());
  ASSERT_TRUE(waiting->Send(Get("/forever")));
  ASSERT_TRUE(Held(1));
  const auto start = std::chrono::steady_clock::now();
  auto drained = std::async(std::launch::async, [&] { return Server().Drain(2s); });
  auto r = waiting->Read(false, 5s);
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "the wait ended");
  EXPECT_EQ(r.Header("Connection"), "close");
  waiting.reset();  // as a client does after "Connection: close"
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 1500ms);
  EXPECT_LT(took, 2s);
  EXPECT_TRUE(drained.get()) << "the answer came after the bound";
}

TEST_F(DrainTest, GivesUpAtItsBound) {
  RawConnection held(server_.port());
  ASSERT_TRUE(held.Send(Get("/hold")));
  ASSERT_TRUE(Held(1));
  // The held handler's wait is in a predicate loop: it ends only when told.
  EXPECT_FALSE(Server().Drain(300ms));
  Release();
  auto r = held.Read();
  EXPECT_EQ(r.Header("Connection"), "close");
}

// Handlers that hold their I/O thread itself ("/stuck", as a blocking call
// would) or wait in their fiber ("/wait") until released.
class ThreadsTest : public ::testing::Test {
 protected:
  static platform::http::ServerOptions Options() {
    platform::http::ServerOptions o;
    o.io_threads = 4;
    o.idle_timeout = 1s;
    return o;
  }
  ThreadsTest()
      : server_(platform::http::PlacedHandler{[this](Context& c) { Serve(c); },
                                              [](const Context& c) {
                                                return c.Path() == "/stuck" ? platform::http::RunOn::kIoThread
                                                                            : platform::http::RunOn::kFiber;
                                              }},
                Options()) {}
  ~ThreadsTest() override { Release(); }

  void Serve(Context& c) {
    std::unique_lock lock(mu_);
    if (c.Path() == "/stuck") {
      ++stuck_;
      threads_.insert(std::this_thread::get_id());
      stuck_cv_.wait(lock, [this] { return released_; });
    } else if (c.Path() == "/where") {
      served_on_[c.RemoteAddr()] = std::this_thread::get_id();
    } else if (c.Path() == "/wait") {
      ++waiting_;
      cv_.wait(lock, [this] { return released_; });
    }
    c.String(200, std::string(c.Path()));
  }
  void Release() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    stuck_cv_.notify_all();
    cv_.notify_all();
  }
  template <class F>
  bool Until(F f) {
    return Eventually(5s, [&] {
      std::lock_guard lock(mu_);
      return f();
    });
  }

  std::mutex mu_;
  std::condition_variable stuck_cv_;
  platform::fiber::CondVar cv_;
  int stuck_ = 0, waiting_ = 0;
  std::set<std::thread::id> threads_;
  std::map<std::string, std::thread::id> served_on_;  // by the client's address
  bool released_ = false;
  testsupport::TestServer server_;
};

TEST_F(ThreadsTest, ThreadsHeldByHandlersKeepNoConnectionFromTheOneLeft) {
  const uint16_t port = server_.port();
  // Three of the four I/O threads held, one after the other: each request
  // is taken by a thread still free, and no thread hands it to a held one.
  std::vector<std::unique_ptr<RawConnection>> stuck;
  for (int i = 1; i <= 3; ++i) {
    stuck.push_back(std::make_unique<RawConnection>(port));
    ASSERT_TRUE(stuck.back()->Send(Get("/stuck")));
    ASSERT_TRUE(Until([&] { return stuck_ == i; })) << "held thread " << i << " was not reached";
    // A thread counts as held once its slice has passed the stall bound.
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(threads_.size(), 3u);
  // New connections are accepted and answered by the fourth, and its own
  // sweep closes the one that stays silent.
  RawConnection silent(port);
  int answered = 0;
  for (int i = 0; i < 200; ++i) {
    RawConnection c(port);
    auto r = c.Exchange(Get("/ping"));
    answered += r.status == 200 && r.body == "/ping";
  }
  EXPECT_EQ(answered, 200);
  EXPECT_TRUE(silent.PeerClosed(4s)) << "the free thread's idle sweep did not run";
  std::printf("new connections answered while 3 of 4 I/O threads were held: %d of 200\n", answered);
  Release();
  for (auto& c : stuck) EXPECT_EQ(c->Read().body, "/stuck");
}

// The I/O threads take 16 connections each, in order, before the
// connections spread over all of them (the least held first).
TEST_F(ThreadsTest, ConnectionsFillAThreadBeforeTheNext) {
  const uint16_t port = server_.port();
  std::vector<std::unique_ptr<RawConnection>> open;
  auto threads_for = [&](size_t n) {
    while (open.size() < n) {
      open.push_back(std::make_unique<RawConnection>(port));
      EXPECT_EQ(open.back()->Exchange(Get("/where")).status, 200);
    }
    std::map<std::thread::id, size_t> per_thread;
    std::lock_guard lock(mu_);
    for (const auto& [addr, id] : served_on_) ++per_thread[id];
    std::vector<size_t> counts;
    for (const auto& [id, k] : per_thread) counts.push_back(k);
    std::sort(counts.rbegin(), counts.rend());
    return counts;
  };
  EXPECT_EQ(threads_for(20), (std::vector<size_t>{16, 4}));
  EXPECT_EQ(threads_for(64), (std::vector<size_t>{16, 16, 16, 16}));
  // All four full: the next ones go to the least held, one each.
  EXPECT_EQ(threads_for(68), (std::vector<size_t>{17, 17, 17, 17}));
}

TEST_F(ThreadsTest, ARequestPastTheFiberCapIsAnswered503AndClosed) {
  const uint16_t port = server_.port();
  // The cap counts every fiber of the process: those of earlier tests end first.
  ASSERT_TRUE(Eventually(5s, [] { return platform::fiber::LiveFibers() == 0; })) << platform::fiber::LiveFibers();
  platform::fiber::SetMaxFibers(20);
  std::vector<std::unique_ptr<RawConnection>> conns;
  for (int i = 0; i < 100; ++i) {
    conns.push_back(std::make_unique<RawConnection>(port));
    ASSERT_TRUE(conns.back()->Send(Get("/wait")));
  }
  EXPECT_TRUE(Until([&] { return waiting_ == 20; })) << waiting_;
  std::this_thread::sleep_for(300ms);  // the refusals are on their way
  int refused = 0;
  for (auto& c : conns) {
    pollfd p{c->fd(), POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) continue;  // waiting in its fiber
    auto r = c->Read();
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.Header("Connection"), "close");
    EXPECT_TRUE(c->PeerClosed());
    ++refused;
  }
  Release();
  int answered = 0;
  for (auto& c : conns) {
    if (c->PeerClosed(0ms)) continue;
    auto r = c->Read();
    answered += r.status == 200;
  }
  EXPECT_EQ(answered, 20);
  EXPECT_EQ(refused, 80);
  // The server goes on serving once fibers are free again.
  EXPECT_EQ(RawConnection(port).Exchange(Get("/wait")).status, 200);
  platform::fiber::SetMaxFibers(0);
}

}  // namespace
}  // namespace kelmoadmin
