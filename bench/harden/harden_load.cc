// Load for bench/harden/run.sh.
//
//   bench_harden_load get URL N LIMIT_MS
//       N GETs of URL at once, each limited to LIMIT_MS; prints one line:
//       "statuses=200:3,404:297 no_answer=0 max_ms=5021 median_ms=5012"
//   bench_harden_load hold PORT N SECONDS
//       opens N connections to 127.0.0.1:PORT, holds them SECONDS, and prints
//       "opened=N closed_by_server=K" (K: closed by the server meanwhile)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/httpclient/client.h"

namespace {

using Clock = std::chrono::steady_clock;

int Get(const std::string& url, int n, int limit_ms) {
  std::mutex mu;
  std::map<long, int> statuses;
  int no_answer = 0;
  std::vector<long> took;
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&] {
      auto start = Clock::now();
      auto r = kelmoadmin::platform::httpclient::Get(url, std::chrono::milliseconds(limit_ms));
      long ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      std::lock_guard lock(mu);
      took.push_back(ms);
      if (r.ok())
        ++statuses[r->status];
      else
        ++no_answer;
    });
  }
  for (auto& t : threads) t.join();
  std::sort(took.begin(), took.end());
  std::string st;
  for (auto& [code, count] : statuses) st += (st.empty() ? "" : ",") + std::to_string(code) + ":" + std::to_string(count);
  std::printf("statuses=%s no_answer=%d max_ms=%ld median_ms=%ld\n", st.empty() ? "none" : st.c_str(), no_answer,
              took.empty() ? 0 : took.back(), took.empty() ? 0 : took[took.size() / 2]);
  return 0;
}

int Hold(int port, int n, int seconds) {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<int> fds;
  for (int i = 0; i < n; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) break;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      continue;
    }
    fds.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  int closed = 0;
  for (int fd : fds) {
    pollfd p{fd, POLLIN, 0};
    char c;
    if (poll(&p, 1, 0) > 0 && recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) ++closed;
  }
  std::printf("opened=%zu closed_by_server=%d\n", fds.size(), closed);
  for (int fd : fds) close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "get" && argc == 5) return Get(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  if (cmd == "hold" && argc == 5) return Hold(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
  std::fprintf(stderr, "usage: %s get URL N LIMIT_MS | hold PORT N SECONDS\n", argv[0]);
  return 2;
}
