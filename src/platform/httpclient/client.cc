#include "platform/httpclient/client.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "common/text.h"
#include "platform/fiber/cond_var.h"
#include "platform/fiber/task_pool.h"
#include "platform/httpclient/transfer.h"

namespace kelmoadmin::platform::httpclient {

namespace {

// The peer of a URL, as connections are shared: scheme and authority
// (credentials, host and port) in lower case. URLs of other forms fail
// before they need one.
std::string PeerOf(std::string_view url) {
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::string(url);
  const size_t end = url.find_first_of("/?#", sep + 3);
  std::string peer(url.substr(0, end));
  for (char& c : peer) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return peer;
}

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* res = static_cast<Response*>(user);
  std::string_view line(data, size * n);
  if (line.substr(0, 5) == "HTTP/") {
    res->headers.clear();  // a new answer (after 100 Continue) starts over
    return size * n;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return size * n;
  std::string_view name = line.substr(0, colon), value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
    value.remove_suffix(1);
  res->headers.emplace_back(std::string(name), std::string(value));
  return size * n;
}

bool AllowedScheme(std::string_view url) {
  auto starts = [&](std::string_view p) {
    return url.size() >= p.size() && common::EqualsIgnoreCase(url.substr(0, p.size()), p);
  };
  return starts("http://") || starts("https://");
}

struct SList {
  curl_slist* list = nullptr;
  ~SList() {
    if (list) curl_slist_free_all(list);
  }
};

struct Mime {
  curl_mime* mime = nullptr;
  ~Mime() {
    if (mime) curl_mime_free(mime);
  }
};

// Where a file part's sending has got to in its file.
struct FileSource {
  int fd = -1;
  std::uint64_t size = 0;
  std::uint64_t pos = 0;
};

// Runs in the middle of the exchange; the read goes to the file pool while
// the exchange's fiber waits (nothing else uses its handles meanwhile).
size_t ReadFilePart(char* buf, size_t size, size_t n, void* arg) {
  auto* src = static_cast<FileSource*>(arg);
  const std::uint64_t want = std::min<std::uint64_t>(static_cast<std::uint64_t>(size) * n, src->size - src->pos);
  if (want == 0) return 0;
  const ssize_t got = fiber::FilePool().Run([&] {
    for (;;) {
      const ssize_t r = ::pread(src->fd, buf, static_cast<size_t>(want), static_cast<off_t>(src->pos));
      if (r < 0 && errno == EINTR) continue;
      return r;
    }
  });
  // The file lost bytes it was to send: the body cannot be completed.
  if (got <= 0) return CURL_READFUNC_ABORT;
  src->pos += static_cast<std::uint64_t>(got);
  return static_cast<size_t>(got);
}

int SeekFilePart(void* arg, curl_off_t offset, int origin) {
  auto* src = static_cast<FileSource*>(arg);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > src->size) return CURL_SEEKFUNC_CANTSEEK;
  src->pos = static_cast<std::uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

}  // namespace

std::string Response::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (common::EqualsIgnoreCase(k, name)) return v;
  return {};
}

// Each Transfer serves one peer and holds at most one connection, so the
// transfers of a peer are its connections: lent to one exchange at a time,
// kept (most recently given back lent first) or closed.
struct Pool::Impl {
  using Clock = std::chrono::steady_clock;
  struct Kept {
    Transfer* transfer;
    Clock::time_point since;
  };
  struct Peer {
    std::vector<Kept> idle;  // back: given back last
    int open = 0;            // transfers lent and kept
    int waiting = 0;
    fiber::CondVar freed;  // a fiber waits for one without holding its thread
  };

  explicit Impl(PoolOptions o) : opts(o) {}
  ~Impl() {
    for (auto& [key, peer] : peers)
      for (auto& k : peer->idle) delete k.transfer;
  }

  // Moves the peer's handles unused for too long into *out (closed by the
  // caller, outside the lock).
  void TakeExpiredLocked(Peer& p, Clock::time_point now, std::vector<Transfer*>* out) {
    // The front was given back first.
    while (!p.idle.empty() && now - p.idle.front().since > opts.idle_timeout) {
      out->push_back(p.idle.front().transfer);
      p.idle.erase(p.idle.begin());
      --p.open;
    }
  }

  // A transfer for the peer; nothing when none is free before the deadline
  // (*timed_out) or none can be made.
  Transfer* Take(const std::string& key, Clock::time_point deadline, bool* timed_out) {
    std::vector<Transfer*> closing;
    Transfer* got = nullptr;
    {
      std::unique_lock lock(mu);
      auto& slot = peers[key];
      if (!slot) slot = std::make_unique<Peer>();
      Peer& p = *slot;
      for (;;) {
        const auto now = Clock::now();
        TakeExpiredLocked(p, now, &closing);
        if (!p.idle.empty()) {
          got = p.idle.back().transfer;
          p.idle.pop_back();
          break;
        }
        if (opts.max_per_peer <= 0 || p.open < opts.max_per_peer) {
          ++p.open;
          lock.unlock();
          got = new Transfer;
          if (!got->ok()) {
            delete got;
            got = nullptr;
            lock.lock();
            --p.open;
            p.freed.notify_one();
          }
          break;
        }
        if (now >= deadline) {
          *timed_out = true;
          break;
        }
        ++p.waiting;
        p.freed.wait_until(lock, deadline);
        --p.waiting;
      }
    }
    for (Transfer* t : closing) delete t;
    return got;
  }

  void Give(const std::string& key, Transfer* transfer) {
    std::vector<Transfer*> closing;
    {
      std::lock_guard lock(mu);
      const auto now = Clock::now();
      Peer& p = *peers[key];
      if (static_cast<int>(p.idle.size()) < opts.max_idle_per_peer) {
        p.idle.push_back(Kept{transfer, now});
      } else {
        closing.push_back(transfer);
        --p.open;
      }
      p.freed.notify_one();
      // Now and then the peers nobody asks for any more give up their
      // connections too.
      if (now - last_sweep >= std::chrono::seconds(1)) {
        last_sweep = now;
        for (auto it = peers.begin(); it != peers.end();) {
          TakeExpiredLocked(*it->second, now, &closing);
          if (it->second->open == 0 && it->second->waiting == 0) {
            it = peers.erase(it);
          } else {
            ++it;
          }
        }
      }
    }
    for (Transfer* t : closing) delete t;
  }

  PoolOptions opts;
  std::mutex mu;
  std::unordered_map<std::string, std::unique_ptr<Peer>> peers;
  Clock::time_point last_sweep{};
};

Pool::Pool(PoolOptions opts) : impl_(std::make_unique<Impl>(opts)) {}
Pool::~Pool() = default;

Pool& SharedPool() {
  // Never destroyed: threads may still run exchanges while the process ends.
  static Pool* shared = new Pool(PoolOptions{});
  return *shared;
}

Result<Response> Do(const Request& req) { return SharedPool().Do(req); }

Result<Response> Pool::Do(const Request& req) {
  if (!AllowedScheme(req.url)) return Result<Response>::Error("unsupported protocol scheme in URL");
  const auto deadline = Impl::Clock::now() + req.timeout;
  const std::string peer = PeerOf(req.url);
  bool timed_out = false;
  Transfer* transfer = impl_->Take(peer, deadline, &timed_out);
  if (timed_out) {
    return Result<Response>::Error(req.method + " " + req.url.substr(0, req.url.find('?')) +
                                   ": no connection free within the time limit");
  }
  if (!transfer) return Result<Response>::Error("cannot create a connection handle");
  struct GiveBack {
    Impl* pool;
    const std::string& peer;
    Transfer* transfer;
    ~GiveBack() { pool->Give(peer, transfer); }
  } give_back{impl_.get(), peer, transfer};
  CURL* curl = transfer->easy();
  curl_easy_reset(curl);
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Impl::Clock::now());

  Response res;
  char errbuf[CURL_ERROR_SIZE] = {0};
  SList headers;
  Mime mime;
  curl_easy_setopt(curl, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // The whole exchange, the wait for a connection included.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(left.count(), 1)));
  if (req.connect_timeout.count() > 0)
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &res.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &res);
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);

  for (const auto& [k, v] : req.headers) {
    std::string line = k + ": " + v;
    for (auto& c : line)
      if (c == '\r' || c == '\n') c = ' ';
    headers.list = curl_slist_append(headers.list, line.c_str());
  }
  // Large bodies are sent at once, without waiting for "100 Continue".
  headers.list = curl_slist_append(headers.list, "Expect:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);

  // Outlives the exchange: the file parts read through it.
  std::vector<FileSource> sources;
  sources.reserve(req.parts.size());
  if (!req.parts.empty()) {
    mime.mime = curl_mime_init(curl);
    for (const auto& p : req.parts) {
      curl_mimepart* part = curl_mime_addpart(mime.mime);
      curl_mime_name(part, p.name.c_str());
      if (p.file_fd >= 0) {
        FileSource& src = sources.emplace_back(FileSource{p.file_fd, p.file_size, 0});
        curl_mime_data_cb(part, static_cast<curl_off_t>(p.file_size), ReadFilePart, SeekFilePart, nullptr, &src);
      } else {
        curl_mime_data(part, p.data.data(), p.data.size());
      }
      if (!p.filename.empty()) curl_mime_filename(part, p.filename.c_str());
      if (!p.content_type.empty()) curl_mime_type(part, p.content_type.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime.mime);
    if (req.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else if (req.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    if (req.method == "POST" || !req.body.empty()) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, req.body.data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    }
    if (req.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  CURLcode rc = transfer->Perform(deadline);
  // The handle keeps the connection cache but must not keep pointers to our buffers.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  if (rc != CURLE_OK) {
    std::string msg = req.method + " " + req.url.substr(0, req.url.find('?')) + ": " +
                      (errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
    return Result<Response>::Error(std::move(msg));
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &res.status);
  return res;
}

Result<Response> Get(const std::string& url, std::chrono::milliseconds timeout) {
  Request r;
  r.url = url;
  r.timeout = timeout;
  return Do(r);
}

Result<Response> PostJson(const std::string& url, std::string body, std::chrono::milliseconds timeout) {
  Request r;
  r.method = "POST";
  r.url = url;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", "application/json");
  r.timeout = timeout;
  return Do(r);
}

Result<Response> PostForm(const std::string& url, const Pairs& fields, std::chrono::milliseconds timeout) {
  Request r;
  r.method = "POST";
  r.url = url;
  r.body = BuildQuery(fields);
  r.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  r.timeout = timeout;
  return Do(r);
}

std::string EscapeQueryValue(std::string_view v) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(v.size());
  for (unsigned char c : v) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string BuildQuery(const Pairs& params) {
  std::string out;
  for (const auto& [k, v] : params) {
    if (!out.empty()) out.push_back('&');
    out += EscapeQueryValue(k);
    out.push_back('=');
    out += EscapeQueryValue(v);
  }
  return out;
}

}  // namespace kelmoadmin::platform::httpclient
