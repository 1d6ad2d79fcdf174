// The outgoing HTTP client against a local server.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/fiber/fiber.h"
#include "platform/httpclient/client.h"
#include "support/fiber_thread.h"
#include "support/http_fixture.h"
#include "support/proc_net.h"

namespace kelmoadmin::platform::httpclient {
namespace {

using namespace std::chrono_literals;

class ClientTest : public ::testing::Test {
 protected:
  ClientTest()
      : server_([](http::Context& c) {
          if (c.Path() == "/slow") {
            std::this_thread::sleep_for(500ms);
            return c.String(200, "late");
          }
          if (c.Path() == "/moved") return c.Redirect(302, "/elsewhere");
          if (c.Path() == "/peer") return c.String(200, c.RemoteAddr());  // names the connection
          std::string files;
          for (const auto& f : c.FormFiles()) files += f.field + "=" + f.filename + ":" + std::string(f.data) + ";";
          c.SetHeader("X-Echo", c.Header("X-Req"));
          c.String(201, std::string(c.Method()) + " " + std::string(c.Target()) + " form=" + c.PostForm("k") +
                            " files=" + files + " body=" + std::string(c.Body().substr(0, 20)));
        }) {}

  std::string Url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(server_.port()) + path; }
  testsupport::TestServer server_;
};

TEST_F(ClientTest, Exchanges) {
  Request r;
  r.url = Url("/a?" + BuildQuery({{"x", "a b&c"}, {"y", "é"}}));
  r.headers = {{"X-Req", "v\r\nX-Bad: 1"}};
  auto res = Do(r);
  ASSERT_TRUE(res.ok()) << res.error();
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->body, "GET /a?x=a+b%26c&y=%C3%A9 form= files= body=");
  EXPECT_EQ(res->Header("x-echo"), "v  X-Bad: 1");

  res = PostForm(Url("/f"), {{"k", "1 2"}}, 2s);
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res->body, "POST /f form=1 2 files= body=k=1+2");

  Request m;
  m.method = "POST";
  m.url = Url("/m");
  m.parts = {Part{"k", "v", "", ""}, Part{"up", "data!", "a.txt", "text/plain"}};
  res = Do(m);
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res->body.substr(0, 35), "POST /m form=v files=up=a.txt:data!");
}

// A file part is read from its open file as the body goes out; a file that
// holds fewer bytes than the part names fails the exchange.
TEST_F(ClientTest, FilePartsAreReadFromTheirOpenFile) {
  char path[] = "/tmp/httpclient_part_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ::unlink(path);
  const std::string content = "file content\r\n--not a boundary";
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));

  Request m;
  m.method = "POST";
  m.url = Url("/m");
  Part file{"up", "ignored", "a.txt", "text/plain"};
  file.file_fd = fd;
  file.file_size = content.size();
  m.parts = {Part{"k", "v", "", ""}, file};
  auto res = Do(m);
  ASSERT_TRUE(res.ok()) << res.error();
  EXPECT_EQ(res->body.rfind("POST /m form=v files=up=a.txt:" + content + "; body=", 0), 0u) << res->body;
  // Twice: the part starts again from the beginning of the file.
  res = Do(m);
  ASSERT_TRUE(res.ok()) << res.error();
  EXPECT_NE(res->body.find(content), std::string::npos) << res->body;

  m.parts[1].file_size = content.size() + 10;
  EXPECT_FALSE(Do(m).ok());
  ::close(fd);
}

TEST_F(ClientTest, NoRedirectsTimeLimitAndSchemes) {
  auto res = Get(Url("/moved"), 2s);
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res->status, 302);
  EXPECT_EQ(res->Header("Location"), "/elsewhere");

  auto slow = Get(Url("/slow"), 100ms);
  EXPECT_FALSE(slow.ok());

  EXPECT_FALSE(Get("file:///etc/passwd", 1s).ok());
  EXPECT_FALSE(Get("ftp://127.0.0.1/", 1s).ok());
  EXPECT_FALSE(Get("http://127.0.0.1:1/", 1s).ok());
}

// Connections belong to the pool, not to a thread: threads in turn reuse
// one kept connection, at most max_per_peer are open at once, and an
// exchange that finds none free within its time limit fails.
TEST_F(ClientTest, ThreadsShareThePoolsConnections) {
  std::set<std::string> seen;
  for (int i = 0; i < 10; ++i) {
    std::thread([&] {
      auto r = Get(Url("/peer"), 2s);
      ASSERT_TRUE(r.ok()) << r.error();
      seen.insert(r->body);
    }).join();
  }
  EXPECT_EQ(seen.size(), 1u) << "ten threads one after another, one connection";

  Pool capped(PoolOptions{2, 2, 30s});
  std::mutex mu;
  std::set<std::string> connections;
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&] {
      for (int n = 0; n < 5; ++n) {
        Request r;
        r.url = Url("/peer");
        auto res = capped.Do(r);
        if (!res.ok()) {
          ++failed;
          continue;
        }
        std::lock_guard lock(mu);
        connections.insert(res->body);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_LE(connections.size(), 2u);

  Pool one(PoolOptions{1, 1, 30s});
  auto slow = std::async(std::launch::async, [&] {
    Request r;
    r.url = Url("/slow");
    return one.Do(r);
  });
  std::this_thread::sleep_for(100ms);
  Request quick;
  quick.url = Url("/peer");
  quick.timeout = 100ms;
  auto res = one.Do(quick);
  ASSERT_FALSE(res.ok());
  EXPECT_NE(res.error().find("no connection free within the time limit"), std::string::npos) << res.error();
  auto late = slow.get();
  ASSERT_TRUE(late.ok()) << late.error();
  EXPECT_EQ(late->body, "late");
}

// In a fiber an exchange waits on its sockets, not on its thread: one I/O
// thread serves another fiber while an exchange waits for a slow answer, and
// many fibers of that one thread share a pool capped at two connections,
// taking turns on them (the wait for a free one suspends only its fiber),
// file parts read from their file meanwhile. The waiting exchanges hold no
// thread each.
TEST_F(ClientTest, InAFiberAnExchangeWaitsWithoutItsThread) {
  testsupport::FiberThread io;
  std::atomic<bool> answered{false};
  std::atomic<int> ticks{0};
  io.Start([&] {
    while (!answered) {
      ++ticks;
      fiber::SleepFor(10ms);
    }
  });
  io.Run([&] {
    auto r = Get(Url("/slow"), 5s);
    answered = true;
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->body, "late");
  });
  EXPECT_GT(ticks.load(), 5) << "the thread stood still while the exchange waited";

  char path[] = "/tmp/httpclient_fiber_part_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ::unlink(path);
  const std::string content(200000, 'x');
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));

  Pool capped(PoolOptions{2, 2, 30s});
  constexpr int kFibers = 48;
  const int threads_before = testsupport::ThreadsOf(::getpid());
  int threads_most = threads_before;
  std::mutex mu;
  std::set<std::string> connections;
  std::atomic<int> done{0}, failed{0};
  for (int i = 0; i < kFibers; ++i) {
    io.Start([&, i] {
      Request r;
      r.url = Url(i % 2 == 0 ? "/slow" : "/peer");
      if (i % 3 == 0) {
        r.method = "POST";
        r.url = Url("/m");
        Part file{"up", "", "a.txt", "text/plain"};
        file.file_fd = fd;
        file.file_size = content.size();
        r.parts = {file};
      }
      r.timeout = 20s;
      auto res = capped.Do(r);
      if (!res.ok() || (i % 3 == 0 && res->body.find(content.substr(0, 1000)) == std::string::npos)) ++failed;
      if (res.ok() && i % 2 == 1 && i % 3 != 0) {
        std::lock_guard lock(mu);
        connections.insert(res->body);
      }
      ++done;
    });
  }
  for (int waited = 0; done < kFibers && waited < 3000; ++waited) {
    threads_most = std::max(threads_most, testsupport::ThreadsOf(::getpid()));
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(done.load(), kFibers);
  // The file pool's few threads at most, not one per waiting exchange.
  EXPECT_LT(threads_most - threads_before, kFibers / 3);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_LE(connections.size(), 2u);
  ::close(fd);
}

}  // namespace
}  // namespace kelmoadmin::platform::httpclient
