// Load for bench/harden/run.sh.
//
//   bench_harden_load get URL N LIMIT_MS
//       N GETs of URL at once, each limited to LIMIT_MS; prints one line:
//       "statuses=200:3,404:297 no_answer=0 max_ms=5021 median_ms=5012"
//   bench_harden_load hold PORT N SECONDS
//       opens N connections to 127.0.0.1:PORT, holds them SECONDS, and prints
//       "opened=N closed_by_server=K" (K: closed by the server meanwhile)
//   bench_harden_load box PORT OUT
//       a box's upload side on 127.0.0.1:PORT until killed: every request is
//       answered {"msg":"success","ret":0}; for each multipart request to
//       /uploadfile the line "bytes=B file_bytes=F md5=M" (the body's length,
//       its one file part's length and MD5, read as it arrives) is appended
//       to OUT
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

#include <fmt/format.h>
#include <openssl/evp.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string_view>

#include "platform/httpclient/client.h"

namespace {

using Clock = std::chrono::steady_clock;

// Starts one thread per request, so all N can be in flight together, and joins them before reading
// the shared results. A call without a usable result counts in no_answer but still adds its time,
// so the time figures cover all N requests.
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
      // Taken only after the call has returned: holding it during the request would make the GETs
      // run one after another.
      std::lock_guard lock(mu);
      took.push_back(ms);
      if (r.ok())
        ++statuses[r->status];
      else
        ++no_answer;
    });
  }
  for (auto& t : threads) t.join();
  // Sorting puts the maximum last and the median at index size/2, the upper of the two middle
  // values for an even count: of 4 times it is the third.
  std::sort(took.begin(), took.end());
  std::string st;
  for (auto& [code, count] : statuses) st += fmt::format("{}{}:{}", st.empty() ? "" : ",", code, count);
  std::printf("statuses=%s no_answer=%d max_ms=%ld median_ms=%ld\n", st.empty() ? "none" : st.c_str(), no_answer,
              took.empty() ? 0 : took.back(), took.empty() ? 0 : took[took.size() / 2]);
  return 0;
}

// Opens the connections one after another from a single thread, sends nothing on them, and looks
// at their state only once, after the whole wait.
int Hold(int port, int n, int seconds) {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
    // Each held connection costs a descriptor, so the soft limit is raised to the hard one, which
    // a process may do without privileges. If N still exceeds it, the run goes on with fewer
    // connections.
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
    // Without a descriptor the later attempts would most likely fail too, so the loop ends; a
    // refused connect below skips just that one. Either way "opened" reports what was really
    // reached.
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
    // A zero timeout makes poll a mere look. A readable socket whose recv gives 0 (orderly close)
    // or -1 (reset) counts as closed; one with unread data gives 1 and counts as open. MSG_PEEK
    // leaves that data in place.
    if (poll(&p, 1, 0) > 0 && recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) ++closed;
  }
  std::printf("opened=%zu closed_by_server=%d\n", fds.size(), closed);
  for (int fd : fds) close(fd);
  return 0;
}

// The value of a header (name in lower case) in the header block; "" when absent.
std::string HeaderValue(const std::string& head, const std::string& name) {
  // The search runs on a lowered copy because header names ignore case, while the value is cut
  // from the original: a multipart boundary is case-sensitive. Both strings have the same length,
  // so positions carry over.
  std::string lower(head);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t at = lower.find("\r\n" + name + ":");
  if (at == std::string::npos) return "";
  // Skips CR, LF, the name and the colon. For the last header no line end follows, end is npos,
  // and the value runs to the end of the block.
  at += name.size() + 3;
  size_t end = head.find("\r\n", at);
  const std::string_view v = std::string_view(head).substr(at, end - at);
  const size_t first = v.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string() : std::string(v.substr(first));
}

// Handles one request on fd and leaves closing it to the caller. A peer that stops before its
// header block or its announced body is complete gets no answer and no line in OUT.
void ServeUpload(int fd, const std::string& out_path, std::mutex& out_mu) {
  std::string buf;
  char chunk[1 << 16];
  size_t head_end;
  for (;;) {
    head_end = buf.find("\r\n\r\n");
    if (head_end != std::string::npos) break;
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return;
    buf.append(chunk, static_cast<size_t>(n));
  }
  const std::string head = buf.substr(0, head_end);
  // The text between the first two spaces of the request line: in "POST /uploadfile HTTP/1.1" they
  // are at 4 and 16, which gives 11 characters from position 5.
  const std::string target = head.substr(head.find(' ') + 1, head.find(' ', head.find(' ') + 1) - head.find(' ') - 1);
  const std::string type = HeaderValue(head, "content-type");
  const std::string length = HeaderValue(head, "content-length");
  // Without a Content-Length the body counts as empty and the answer goes out at once.
  const uint64_t total = length.empty() ? 0 : std::stoull(length);
  const size_t b = type.find("boundary=");
  const std::string boundary = b == std::string::npos ? "" : type.substr(b + 9);
  // The one file part lies between its header block and "\r\n--boundary--\r\n".
  const uint64_t tail = boundary.size() + 8;
  uint64_t part_begin = 0;  // 0 until the part's header block is read
  std::string start;        // the body's first bytes, until that block ends
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(md.get(), EVP_md5(), nullptr);
  uint64_t got = 0;
  // Consumes the next n body bytes, however recv split them. Up to the blank line that ends the
  // part's header block it goes byte by byte, since that marker may straddle two reads; after it,
  // whole runs are hashed.
  auto take = [&](const char* p, size_t n) {
    for (size_t i = 0; i < n;) {
      if (part_begin == 0) {
        start.push_back(p[i]);
        ++got, ++i;
        if (start.size() >= 4 && start.compare(start.size() - 4, 4, "\r\n\r\n") == 0) part_begin = got;
        continue;
      }
      // Body offset where the file's bytes stop. With total 1000 and a 20-character boundary, tail
      // is 28 and end is 972; bytes from there on are counted in got but kept out of the digest.
      const uint64_t end = total >= tail ? total - tail : 0;
      const uint64_t room = got < end ? std::min<uint64_t>(end - got, n - i) : 0;
      if (room > 0) EVP_DigestUpdate(md.get(), p + i, room);
      const uint64_t step = room > 0 ? room : n - i;
      got += step, i += step;
    }
  };
  // Body bytes that arrived together with the headers must be fed first; otherwise got would never
  // reach total and the loop below would wait for bytes already received.
  take(buf.data() + head_end + 4, buf.size() - head_end - 4);
  while (got < total) {
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return;
    take(chunk, static_cast<size_t>(n));
  }
  const std::string answer = R"({"msg":"success","ret":0})";
  const std::string reply =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(answer.size()) +
      "\r\nConnection: close\r\n\r\n" + answer;
  (void)!send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
  // Other requests, and those without a boundary, have had their answer by now and leave no line.
  if (target.rfind("/uploadfile", 0) != 0 || boundary.empty()) return;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(md.get(), digest, &len);
  char hex[2 * EVP_MAX_MD_SIZE + 1] = {0};
  for (unsigned i = 0; i < len; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  // With the numbers above and a part header block ending at offset 100, this is 1000 - 100 - 28 =
  // 872. A body too short for both ends gives 0.
  const uint64_t file_bytes = part_begin > 0 && total >= part_begin + tail ? total - part_begin - tail : 0;
  // Connections are served on separate threads; the lock keeps their lines from mixing.
  std::lock_guard lock(out_mu);
  std::ofstream(out_path, std::ios::app) << "bytes=" << total << " file_bytes=" << file_bytes << " md5=" << hex << "\n";
}

int Box(int port, const std::string& out_path) {
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  // Lets a restarted box bind its port while connections of the previous run are still in
  // TIME-WAIT.
  setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(ls, 64) != 0) {
    std::perror("box");
    return 1;
  }
  std::mutex out_mu;
  for (;;) {
    int fd = accept(ls, nullptr, nullptr);
    if (fd < 0) continue;
    // fd is copied because the loop moves on to the next one. The path and the mutex may be
    // referenced from detached threads since this loop never returns and both outlive it.
    std::thread([fd, &out_path, &out_mu] {
      ServeUpload(fd, out_path, out_mu);
      close(fd);
    }).detach();
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "get" && argc == 5) return Get(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  if (cmd == "hold" && argc == 5) return Hold(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
  if (cmd == "box" && argc == 4) return Box(std::atoi(argv[2]), argv[3]);
  std::fprintf(stderr, "usage: %s get URL N LIMIT_MS | hold PORT N SECONDS | box PORT OUT\n", argv[0]);
  return 2;
}
