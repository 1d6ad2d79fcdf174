#include "platform/http/server.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <sys/socket.h>
#include <ctime>
#include <optional>
#include <thread>
#include <unordered_set>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/file_body.hpp>
#include "platform/http/beast_parser.h"  // before every header that includes the parser
#include <boost/beast/http/read.hpp>

#include "common/text.h"
#include "log/log.h"
#include "platform/fiber/cores.h"
#include "platform/fiber/fiber.h"
#include "platform/http/answer.h"
#include "platform/http/worker_pool.h"

namespace kelmoadmin::platform::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace beast_http = boost::beast::http;
using asio::ip::tcp;

namespace {

// The HTTP date, formatted once per second per thread.
std::string_view HttpDate() {
  thread_local std::time_t last = -1;
  thread_local char buf[40];
  std::time_t now = std::time(nullptr);
  if (now != last) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    last = now;
  }
  return buf;
}

std::string FormatEndpoint(const tcp::endpoint& ep) {
  auto addr = ep.address();
  std::string a = addr.is_v6() && !addr.to_v6().is_v4_mapped() ? "[" + addr.to_string() + "]"
                  : addr.is_v6()                               ? addr.to_v6().to_v4().to_string()
                                                               : addr.to_string();
  return a + ":" + std::to_string(ep.port());
}

std::string_view RawPathOf(std::string_view target) {
  if (target.substr(0, 7) == "http://" || target.substr(0, 8) == "https://") {
    size_t slash = target.find('/', target.find("://") + 3);
    target = slash == std::string_view::npos ? std::string_view() : target.substr(slash);
  }
  return target.substr(0, target.find('?'));
}

bool IsHttpError(const beast::error_code& ec) {
  return ec.category() == beast_http::make_error_code(beast_http::error::bad_target).category();
}

std::string_view TrimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// False for a header whose body length a server and a proxy in front of it
// could read differently: every coding of Transfer-Encoding (all its fields
// in order) must end with chunked, once; no Content-Length beside it; one
// Host at most.
bool FramingSound(const RequestHeader& h) {
  size_t hosts = 0;
  bool coded = false, chunked_last = false, has_te = false, has_length = false;
  for (const auto& f : h) {
    if (f.name() == beast_http::field::host) ++hosts;
    if (f.name() == beast_http::field::content_length) has_length = true;
    if (f.name() != beast_http::field::transfer_encoding) continue;
    has_te = true;
    std::string_view list(f.value().data(), f.value().size());
    while (!list.empty()) {
      size_t comma = list.find(',');
      std::string_view coding = TrimOws(list.substr(0, comma));
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      coding = TrimOws(coding.substr(0, coding.find(';')));
      if (coding.empty()) continue;    // empty list elements count for nothing
      if (chunked_last) return false;  // a coding after chunked, or chunked twice
      coded = true;
      chunked_last = common::EqualsIgnoreCase(coding, "chunked");
    }
  }
  if (hosts > 1) return false;
  if (!has_te) return true;
  return coded && chunked_last && !has_length;
}

// After an error answer the connection is closed; what the client still
// sends meanwhile is read and dropped for this long (and up to this much),
// so the close does not reset the connection before the answer is read.
constexpr int64_t kLingerMs = 500;
// The same after a drain's close: a kept-alive client's next request that
// crosses the close is read and dropped for this long, so the client reads
// the end of the stream (its request was not taken) instead of a reset, even
// when it is slow to send.
constexpr int64_t kDrainLingerMs = 2000;
constexpr size_t kLingerBytes = 1 << 20;

// How often the idle sweep runs; while the server drains, the connections
// that wait for a request are looked for more often, so a stop is not held
// up by the sweep.
constexpr std::chrono::milliseconds kSweepEvery{1000};
constexpr std::chrono::milliseconds kDrainSweepEvery{100};
// While the server drains, a kept-alive connection is closed only once it
// has waited this long for a request: a client that sends its next request
// as soon as it has an answer has it answered (with "Connection: close")
// instead of meeting the close.
constexpr int64_t kDrainIdleGraceMs = 2000;
// The waits of the requests still running at a drain end this long before
// its bound (a fifth of the bound at most), so their answers are written
// before the connections are dropped.
constexpr std::chrono::milliseconds kAnswerMargin{1000};

// A client that sends requests but reads no answers: once this many answers
// in a row still wait unsent in the socket, the connection is read no
// further until they are taken, so the write time limit closes it. Checked
// once per this many answers, so a connection pays one system call for them.
constexpr unsigned kUnsentAnswers = 32;

// A socket filter for the listener that drops every SYN without ACK: the
// first packet of a new handshake. Classic BPF on the TCP header, whose flags
// are byte 13.
sock_filter kDropSynCode[] = {
    BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 13),
    BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0x12),        // SYN and ACK
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0x02, 0, 1),  // SYN alone
    BPF_STMT(BPF_RET | BPF_K, 0),                     // dropped
    BPF_STMT(BPF_RET | BPF_K, 0xffffffff),            // kept
};
const sock_fprog kDropNewHandshakes = {static_cast<unsigned short>(std::size(kDropSynCode)), kDropSynCode};
// How long handshakes under way get to finish when the listener closes.
constexpr std::chrono::milliseconds kHandshakesFinish{100};

// Back-off after a failed accept.
constexpr auto kAcceptBackoffMin = std::chrono::milliseconds(5);
constexpr auto kAcceptBackoffMax = std::chrono::seconds(1);

// Connections an I/O thread takes before the next one is given any (see
// Server::Impl::Place).
constexpr size_t kFillConnections = 16;

// The room for answers a connection keeps between requests.
constexpr size_t kKeptAnswerBytes = 64 << 10;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

std::string PlainError(std::string_view status_line) {
  std::string r = "HTTP/1.1 ";
  r += status_line;
  r += "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: ";
  r += std::to_string(status_line.size());
  r += "\r\n\r\n";
  r += status_line;
  return r;
}

}  // namespace

namespace {
class Connection;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// True at most once a second per gate: a flood of refusals logs one line.
bool OncePerSecond(std::atomic<int64_t>& gate) {
  const int64_t now = NowMs();
  int64_t last = gate.load(std::memory_order_relaxed);
  return now - last >= 1000 && gate.compare_exchange_strong(last, now, std::memory_order_relaxed);
}
}  // namespace

// One I/O thread: its context, its fibers, its own descriptor of the one
// listening socket and its own idle sweep. Every I/O thread accepts, so a
// thread held up by a request never keeps a new connection from the others:
// the system wakes each thread's wait on the listener, and whichever is free
// takes the connection and serves it.
struct IoLoop {
  IoLoop(Server::Impl& c, size_t i) : core(c), index(i), ioc(1), guard(asio::make_work_guard(ioc)) {}
  Server::Impl& core;
  size_t index;
  // This thread's connections, for its idle sweep. A connection leaves the
  // set in its destructor (on whatever thread it ends), so the sweep never
  // sees one that is gone; the set outlives the context, whose queued
  // handlers may hold the last connections.
  std::mutex tracked_mu;
  std::unordered_set<Connection*> tracked;
  // Its connections, and those handed to it on their way.
  std::atomic<size_t> held{0};
  asio::io_context ioc;
  asio::executor_work_guard<asio::io_context::executor_type> guard;
  std::unique_ptr<fiber::Scheduler> sched;
  std::optional<tcp::acceptor> acceptor;
  std::optional<asio::steady_timer> accept_timer;
  std::chrono::milliseconds accept_backoff{0};
  bool accept_pending = false;
  std::optional<asio::steady_timer> sweep;

  void Track(Connection* c);
  void Untrack(Connection* c);
  void Sweep();
  void Accept();
  void OnAccept(beast::error_code ec, tcp::socket socket);
  // Lets no new handshake begin, serves the connections the system has
  // taken, then closes this thread's descriptor of the listener.
  void StopAccepting();
  void AcceptClosed();
};

struct Server::Impl {
  ServerOptions opts;
  HandlerFunc serve;
  // Where each request runs (see PlacedHandler); unset: in a fiber.
  std::function<RunOn(const Context&)> placement;
  std::unordered_set<std::string> spill_paths;
  // Open connections of every thread: the cap is one count for the process.
  std::atomic<size_t> open{0};
  std::vector<std::unique_ptr<IoLoop>> loops;
  std::vector<std::thread> threads;
  std::unique_ptr<WorkerPool> pool;
  size_t max_connections = 0;
  std::atomic<int64_t> cap_logged_ms{0};
  std::atomic<int64_t> no_fiber_logged_ms{0};
  bool started = false;
  bool stopped = false;
  // Set by Drain: answers close their connections, connections that wait
  // for a request past the grace are closed, nothing new is accepted.
  std::atomic<bool> draining{false};

  // While draining: told when the last connection has gone and every
  // thread's listener is closed, so no more can come.
  std::mutex drain_mu;
  std::condition_variable drained;
  size_t accept_closed = 0;  // threads whose listener is closed; guarded by drain_mu
  // Connections handed from the thread that accepted them to another, on their way.
  std::atomic<size_t> handing{0};
  bool Drained() { return accept_closed == loops.size() && open.load() == 0 && handing.load() == 0; }
  void ConnectionGone() {
    if (open.fetch_sub(1) != 1 || !draining.load()) return;
    std::lock_guard lock(drain_mu);
    if (Drained()) drained.notify_all();
  }

  // Hands a connection that `from` accepted to an I/O thread that is not
  // held up by a slice longer than the stall bound: the first with fewer
  // than kFillConnections, else the one with the fewest, so a held thread
  // gets none.
  void Place(IoLoop& from, tcp::socket socket);
  void Admit(IoLoop& loop, tcp::socket socket);
};

void IoLoop::Track(Connection* c) {
  held.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard lock(tracked_mu);
  tracked.insert(c);
}

void IoLoop::Untrack(Connection* c) {
  held.fetch_sub(1, std::memory_order_relaxed);
  {
    std::lock_guard lock(tracked_mu);
    tracked.erase(c);
  }
  core.ConnectionGone();
}

namespace {

// The time limit that a connection's deadline stands for; the line written
// when the sweep closes a connection names it.
enum class Limit : uint8_t { kNone, kIdle, kHeader, kBody, kWrite, kLinger };

const char* LimitName(Limit l) {
  switch (l) {
    case Limit::kIdle:
      return "idle";
    case Limit::kHeader:
      return "header";
    case Limit::kBody:
      return "body";
    case Limit::kWrite:
      return "write";
    case Limit::kLinger:
      return "linger";
    case Limit::kNone:
      break;
  }
  return "no";
}

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, IoLoop& loop)
      : stream_(std::move(socket)), reader_(*this), loop_(loop), core_(loop.core) {
    core_.open.fetch_add(1);
    loop_.Track(this);
    beast::error_code ec;
    auto ep = stream_.remote_endpoint(ec);
    if (!ec) remote_ = FormatEndpoint(ep);
    stream_.set_option(tcp::no_delay(true), ec);
    // Workers write answers straight to the socket and must never wait on it.
    stream_.non_blocking(true, ec);
  }

  ~Connection() { loop_.Untrack(this); }

  // Called by the sweep with the tracking lock held: a connection past its
  // deadline is shut down, which ends its pending read or write with an error
  // on its own thread; the fd itself is closed there.
  void Expire(int64_t now_ms) {
    int64_t d = deadline_ms_.load(std::memory_order_relaxed);
    if (d == 0 || d > now_ms) return;
    std::lock_guard lock(close_mu_);
    if (closed_) return;
    // Once; a connection that has just moved on keeps its new deadline.
    if (!deadline_ms_.compare_exchange_strong(d, 0, std::memory_order_relaxed)) return;
    const Limit l = limit_.load(std::memory_order_relaxed);
    if (l != Limit::kLinger) log::Debug("http: closing the connection of %s: %s time limit", remote_, LimitName(l));
    ::shutdown(stream_.native_handle(), SHUT_RDWR);
  }

  // While the server drains (the sweep, with the tracking lock held): a
  // connection that has waited for its next request for the grace and has
  // received nothing of one is closed, on its own thread.
  void EndIfIdle(int64_t now_ms) {
    if (limit_.load(std::memory_order_relaxed) != Limit::kIdle) return;
    const int64_t since = idle_since_ms_.load(std::memory_order_relaxed);
    if (now_ms - since < kDrainIdleGraceMs) return;
    // The set holds the connection until its destructor has left it, so a
    // connection that is going cannot be taken.
    auto self = weak_from_this().lock();
    if (!self) return;
    asio::post(stream_.get_executor(), [self = std::move(self), since] {
      // It may have moved on meanwhile (and be waiting for its next request
      // since just now), or its next request may be arriving.
      if (self->limit_.load(std::memory_order_relaxed) != Limit::kIdle ||
          self->idle_since_ms_.load(std::memory_order_relaxed) != since || self->RequestWaiting())
        return;
      beast::error_code ec;
      self->stream_.cancel(ec);  // the wait ends as aborted, and OnHeader closes
    });
  }

  // Waits for the next request. Called on the I/O thread, or on the worker
  // once the answer is out, when nothing else touches this connection.
  void ReadHeader() {
    // A large answer's room is not kept for the connection's whole life.
    if (answer_.capacity() > kKeptAnswerBytes) std::string().swap(answer_);
    ctx_.Reset();
    sparser_.reset();
    fparser_.reset();
    hparser_.emplace();
    hparser_->header_limit(static_cast<std::uint32_t>(core_.opts.header_limit));
    // The header parser would refuse a declared length above its own default
    // limit of 1 MiB; the limits of this server are applied once the header is in.
    hparser_->body_limit(boost::none);
    reading_body_ = false;
    // While the server drains, the wait for the next request goes on too:
    // the sweep ends it once the grace has passed without one.
    beast_http::async_read_header(reader_, buffer_, *hparser_,
                                  [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
  }

 private:
  // The socket as the request reader sees it: each read it starts renews the
  // time limit, so the limit runs from the last byte received and a peer
  // that keeps sending, however slowly, is never cut off, while one that
  // falls silent for the limit is.
  class Reader {
   public:
    using executor_type = tcp::socket::executor_type;
    explicit Reader(Connection& c) : c_(c) {}
    executor_type get_executor() noexcept { return c_.stream_.get_executor(); }
    template <class Buffers, class Handler>
    decltype(auto) async_read_some(const Buffers& buffers, Handler&& handler) {
      c_.Arm(c_.reading_body_ ? Limit::kBody : c_.buffer_.size() > 0 ? Limit::kHeader : Limit::kIdle);
      return c_.stream_.async_read_some(buffers, std::forward<Handler>(handler));
    }

   private:
    Connection& c_;
  };

  // True when the socket holds bytes not read yet: a request on its way in.
  bool RequestWaiting() {
    int waiting = 0;
    return ::ioctl(stream_.native_handle(), FIONREAD, &waiting) == 0 && waiting > 0;
  }

  void OnHeader(beast::error_code ec) {
    if (ec == beast_http::error::end_of_stream || ec == asio::error::eof) return Close();
    if (ec == beast_http::error::header_limit) {
      log::Debug("http: closing the connection of %s: header size limit", remote_);
      return FailWith("431 Request Header Fields Too Large");
    }
    // Only a drain cancels the wait for a request; a client whose next
    // request crosses the close reads the end of the stream, not a reset.
    if (ec == asio::error::operation_aborted) return core_.draining.load() ? Linger() : Close();
    if (ec) {
      if (IsHttpError(ec)) return FailWith("400 Bad Request");
      return Close();
    }
    // No longer waiting for a request: a stop lets this one finish.
    limit_.store(Limit::kHeader, std::memory_order_relaxed);
    auto& req = hparser_->get();
    if (!FramingSound(req)) return FailWith("400 Bad Request");
    std::string_view target(req.target().data(), req.target().size());
    spill_ = false;
    uint64_t limit = core_.opts.body_limit;
    auto length = hparser_->content_length();
    if (!core_.spill_paths.empty() && core_.spill_paths.count(std::string(RawPathOf(target))) &&
        (!length || *length > core_.opts.body_limit)) {
      spill_ = true;
      limit = core_.opts.spill_body_limit;
    }
    if (length && *length > limit) return BodyTooLarge();

    if (hparser_->is_done()) return Dispatch();
    auto expect = req[beast_http::field::expect];
    if (common::EqualsIgnoreCase(std::string_view(expect.data(), expect.size()), "100-continue")) {
      Arm(Limit::kWrite);
      asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                        [self = shared_from_this(), limit](beast::error_code ec, size_t) {
                          if (ec) return self->Close();
                          self->ReadBody(limit);
                        });
      return;
    }
    ReadBody(limit);
  }

  void BodyTooLarge() {
    log::Debug("http: closing the connection of %s: body size limit", remote_);
    FailWith("413 Request Entity Too Large");
  }

  void ReadBody(uint64_t limit) {
    reading_body_ = true;
    auto done = [self = shared_from_this()](beast::error_code ec, size_t) { self->OnBody(ec); };
    if (spill_) {
      std::string dir = core_.opts.spill_dir;
      if (dir.empty()) {
        const char* t = std::getenv("TMPDIR");
        dir = t && *t ? t : "/tmp";
      }
      std::string tmpl = dir + "/kelmo-body-XXXXXX";
      int fd = ::mkstemp(tmpl.data());
      if (fd < 0) return FailWith("500 Internal Server Error");
      ::close(fd);
      spill_path_ = tmpl;
      fparser_.emplace(std::move(*hparser_));
      fparser_->body_limit(limit);
      beast::error_code ec;
      fparser_->get().body().open(spill_path_.c_str(), beast::file_mode::write, ec);
      if (ec) {
        ::unlink(spill_path_.c_str());
        spill_path_.clear();
        return FailWith("500 Internal Server Error");
      }
      beast_http::async_read(reader_, buffer_, *fparser_, std::move(done));
    } else {
      sparser_.emplace(std::move(*hparser_));
      sparser_->body_limit(limit);
      beast_http::async_read(reader_, buffer_, *sparser_, std::move(done));
    }
  }

  void OnBody(beast::error_code ec) {
    if (ec) {
      DropSpill();
      if (ec == beast_http::error::body_limit) return BodyTooLarge();
      if (IsHttpError(ec)) return FailWith("400 Bad Request");
      return Close();
    }
    Dispatch();
  }

  void DropSpill() {
    if (!spill_path_.empty()) ::unlink(spill_path_.c_str());
    spill_path_.clear();
  }

  void Dispatch() {
    RequestHeader header;
    std::string body;
    std::string body_file;
    if (fparser_) {
      keep_alive_ = fparser_->keep_alive();
      auto msg = fparser_->release();
      msg.body().close();
      header = std::move(msg.base());
      body_file = std::move(spill_path_);
      spill_path_.clear();
    } else if (sparser_) {
      keep_alive_ = sparser_->keep_alive();
      auto msg = sparser_->release();
      header = std::move(msg.base());
      body = std::move(msg.body());
    } else {
      keep_alive_ = hparser_->keep_alive();
      header = std::move(hparser_->release().base());
    }
    hparser_.reset();
    sparser_.reset();
    fparser_.reset();
    Arm(Limit::kNone);  // a handler takes the time it needs
    if (!ctx_.Start(std::move(header), std::move(body), std::move(body_file), remote_).ok())
      return FailWith("400 Bad Request");

    const RunOn on = core_.placement ? core_.placement(ctx_) : kDefaultPlacement;
    // What runs, for the stall detector: the method and the path, no query.
    label_.assign(ctx_.Method()).append(" ").append(ctx_.Path());
    // A request that waits on nothing is answered here: even a fiber would
    // cost more than the answer.
    if (on == RunOn::kIoThread) {
      const auto start = fiber::Clock::now();
      loop_.sched->SliceBegins(start);
      RunHandler();
      loop_.sched->SliceEnds();
      fiber::NoteSlice(label_, fiber::Clock::now() - start);
      return Write(false);
    }
    if (on == RunOn::kFiber) {
      if (fiber::Scheduler* sched = fiber::Scheduler::Current()) {
        // The fiber holds the connection until it has answered.
        in_fiber_ = shared_from_this();
        if (sched->TrySpawn(&Connection::ServeInFiber, this, label_)) return;
        in_fiber_.reset();
        // No fiber to be had (the cap of live fibers, no memory for a
        // stack): refused, never run here, where its waits would hold up
        // every connection of this thread.
        if (OncePerSecond(core_.no_fiber_logged_ms))
          log::Error("http: no fiber for %s (%d live, at most %d): answered 503", label_, fiber::LiveFibers(),
                     fiber::MaxFibers());
        return FailWith("503 Service Unavailable");
      }
    }
    core_.pool->Post([self = shared_from_this()] {
      self->RunHandler();
      self->Write(true);
    });
  }

  // A request's fiber: the handler, then the answer, written where it ran.
  static void ServeInFiber(void* arg) {
    auto* c = static_cast<Connection*>(arg);
    std::shared_ptr<Connection> self = std::move(c->in_fiber_);
    self->RunHandler();
    self->Write(false);
  }

  // Runs on a worker thread, in a fiber, or on the I/O thread for a request
  // that waits on nothing.
  void RunHandler() {
    try {
      core_.serve(ctx_);
    } catch (const std::exception& e) {
      log::Error("request on %s failed: %s", ctx_.Path(), e.what());
      if (!ctx_.Written()) ctx_.SetStatus(500);
    } catch (...) {
      if (!ctx_.Written()) ctx_.SetStatus(500);
    }
    // While the server drains, the last request read is the last answered:
    // requests the client sent before it are still in the buffer and are
    // answered first.
    if (core_.draining.load(std::memory_order_relaxed) && buffer_.size() == 0) keep_alive_ = false;
    Response& res = ctx_.response();
    res.keep_alive(keep_alive_);
    res.set(beast_http::field::date, HttpDate());
    unsigned code = res.result_int();
    send_file_ = false;
    if (code < 200 || code == 204 || code == 304) {
      res.body().clear();
      res.erase(beast_http::field::content_length);
    } else if (ctx_.AnswerFile() >= 0) {
      res.body().clear();
      res.content_length(ctx_.AnswerFileSize());
      send_file_ = ctx_.Method() != "HEAD" && ctx_.AnswerFileSize() > 0;
    } else {
      res.content_length(res.body().size());
      if (ctx_.Method() == "HEAD") res.body().clear();
    }
  }

  // Runs where the handler ran: the answer usually fits the socket buffer at
  // once, so it is written there, in one send of one buffer, without a round
  // trip through the I/O thread; only what the socket does not take now is
  // left to the I/O thread.
  void Write(bool on_worker) {
    answer_.clear();
    AppendAnswer(answer_, ctx_.response());
    answer_sent_ = 0;
    const int fd = stream_.native_handle();
    while (answer_sent_ < answer_.size()) {
      const ssize_t n = ::send(fd, answer_.data() + answer_sent_, answer_.size() - answer_sent_, MSG_NOSIGNAL);
      if (n > 0) {
        answer_sent_ += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      return OnWrite(beast::error_code(n < 0 ? errno : EPIPE, beast::system_category()));
    }
    written_ += answer_sent_;
    if (answer_sent_ == answer_.size()) return AfterHead(on_worker);
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      self->Arm(Limit::kWrite);
      asio::async_write(
          self->stream_,
          asio::buffer(self->answer_.data() + self->answer_sent_, self->answer_.size() - self->answer_sent_),
          [self](beast::error_code ec, size_t n) {
            self->written_ += n;
            if (ec) return self->OnWrite(ec);
            self->AfterHead(false);
          });
    });
  }

  // The answer's header (and any body held in memory) is out; a file to
  // send goes from a worker.
  void AfterHead(bool on_worker) {
    if (!send_file_) return OnWrite({});
    file_sent_ = 0;
    if (on_worker) return SendFile();
    core_.pool->Post([self = shared_from_this()] { self->SendFile(); });
  }

  // Sends the answer's file straight from disk, as much as the socket takes
  // now; runs on a worker, so disk reads never hold up an I/O thread. When
  // the socket is full, the I/O thread waits until it drains and hands the
  // rest back to a worker.
  void SendFile() {
    const int fd = ctx_.AnswerFile();
    const uint64_t size = ctx_.AnswerFileSize();
    while (file_sent_ < size) {
      off_t off = static_cast<off_t>(file_sent_);
      const size_t want = static_cast<size_t>(std::min<uint64_t>(size - file_sent_, 1u << 30));
      const ssize_t n = ::sendfile(stream_.native_handle(), fd, &off, want);
      if (n > 0) {
        file_sent_ = static_cast<uint64_t>(off);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        asio::post(stream_.get_executor(), [self = shared_from_this()] {
          self->Arm(Limit::kWrite);
          self->stream_.async_wait(tcp::socket::wait_write, [self](beast::error_code ec) {
            if (ec) return self->Close();
            self->core_.pool->Post([self] { self->SendFile(); });
          });
        });
        return;
      }
      // The file shrank or cannot be read any more: the length is already
      // promised, so the client learns of it by the close.
      if (n == 0 || (errno != EPIPE && errno != ECONNRESET))
        log::Error("sending %s stopped after %d of %d bytes", ctx_.Path(), file_sent_, size);
      return Close();
    }
    send_file_ = false;
    written_ += size;
    OnWrite({});
  }

  void OnWrite(beast::error_code ec) {
    if (ec) return Close();
    // The last answer of a stop: what the client still sends is not
    // answered, and the close must not reset the answer before it is read.
    if (!keep_alive_) return core_.draining.load(std::memory_order_relaxed) ? Linger() : Close();
    if (++answers_ == kUnsentAnswers) return CheckUnsent();
    ReadHeader();
  }

  // Once every kUnsentAnswers answers: when the socket still holds all of
  // them unsent, the client reads none, and the connection is read no
  // further until the socket has sent what it holds; the write time limit
  // ends the wait of a client that never reads.
  void CheckUnsent() {
    const uint64_t bytes = written_;
    answers_ = 0;
    written_ = 0;
    const int fd = stream_.native_handle();
    int unsent = 0;
    if (::ioctl(fd, SIOCOUTQNSD, &unsent) != 0 || unsent <= 0 || static_cast<uint64_t>(unsent) < bytes)
      return ReadHeader();
    log::Debug("http: reading no more from %s: its last %d answers wait unsent", remote_, kUnsentAnswers);
    // The socket counts as writable again once it has sent all it holds.
    SetUnsentMark(1);
    Arm(Limit::kWrite);
    stream_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](beast::error_code ec) {
      self->SetUnsentMark(0);  // the system's default again
      if (ec) return self->Close();
      self->ReadHeader();
    });
  }

  void SetUnsentMark(int bytes) {
    ::setsockopt(stream_.native_handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &bytes, sizeof bytes);
  }

  void FailWith(std::string_view status_line) {
    error_answer_ = PlainError(status_line);
    Arm(Limit::kWrite);
    asio::async_write(stream_, asio::buffer(error_answer_), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->Close();
      self->Linger();
    });
  }

  // The answer is out (or, at a drain, none is due): no more is sent, and
  // what the client still sends is dropped until it closes, kLingerBytes have
  // come or kLingerMs (kDrainLingerMs) have passed (the idle sweep ends the
  // wait).
  void Linger() {
    beast::error_code ec;
    stream_.shutdown(tcp::socket::shutdown_send, ec);
    lingered_ = 0;
    limit_.store(Limit::kLinger, std::memory_order_relaxed);
    const bool draining = core_.draining.load(std::memory_order_relaxed);
    deadline_ms_.store(NowMs() + (draining ? kDrainLingerMs : kLingerMs), std::memory_order_relaxed);
    Drain();
  }

  void Drain() {
    buffer_.clear();
    stream_.async_read_some(buffer_.prepare(16 << 10), [self = shared_from_this()](beast::error_code ec, size_t n) {
      self->lingered_ += n;
      if (ec || self->lingered_ > kLingerBytes) return self->Close();
      self->Drain();
    });
  }

  void Close() {
    {
      std::lock_guard lock(close_mu_);
      if (!closed_) {
        closed_ = true;
        beast::error_code ec;
        stream_.shutdown(tcp::socket::shutdown_send, ec);
        stream_.close(ec);
      }
    }
    ctx_.Reset();
    DropSpill();
  }

  // The deadline of what the connection waits for now: the time limit from
  // now, or none while a handler runs.
  void Arm(Limit l) {
    const int64_t now = l == Limit::kNone ? 0 : NowMs();
    if (l == Limit::kIdle && limit_.load(std::memory_order_relaxed) != Limit::kIdle)
      idle_since_ms_.store(now, std::memory_order_relaxed);
    limit_.store(l, std::memory_order_relaxed);
    deadline_ms_.store(l == Limit::kNone ? 0 : now + core_.opts.idle_timeout.count() * 1000, std::memory_order_relaxed);
  }

  tcp::socket stream_;
  Reader reader_;
  IoLoop& loop_;
  std::atomic<int64_t> deadline_ms_{0};
  // Since when the connection waits for its next request.
  std::atomic<int64_t> idle_since_ms_{0};
  std::atomic<Limit> limit_{Limit::kNone};
  std::mutex close_mu_;
  bool closed_ = false;
  Server::Impl& core_;
  beast::flat_buffer buffer_;
  std::optional<beast_http::request_parser<beast_http::empty_body>> hparser_;
  std::optional<beast_http::request_parser<beast_http::string_body>> sparser_;
  std::optional<beast_http::request_parser<beast_http::file_body>> fparser_;
  // The answer being written (its header and any body held in memory), and
  // how much of it is out.
  std::string answer_;
  size_t answer_sent_ = 0;
  bool reading_body_ = false;
  bool spill_ = false;
  std::string spill_path_;
  bool send_file_ = false;
  uint64_t file_sent_ = 0;
  size_t lingered_ = 0;
  // Answers written since the last look at the socket's unsent bytes, and
  // their bytes.
  unsigned answers_ = 0;
  uint64_t written_ = 0;
  bool keep_alive_ = true;
  std::string remote_;
  std::string label_;
  std::string error_answer_;
  std::shared_ptr<Connection> in_fiber_;  // handed to the request's fiber
  Context ctx_;
};

}  // namespace

void IoLoop::Sweep() {
  sweep->expires_after(core.draining.load() ? kDrainSweepEvery : kSweepEvery);
  sweep->async_wait([this](beast::error_code ec) {
    // Drain cancels the wait to look at the connections at once.
    const bool drain = core.draining.load();
    if (ec && !drain) return;
    const int64_t now = NowMs();
    {
      std::lock_guard lock(tracked_mu);
      for (Connection* c : tracked) {
        c->Expire(now);
        if (drain) c->EndIfIdle(now);
      }
    }
    Sweep();
  });
}

void IoLoop::Accept() {
  accept_pending = true;
  acceptor->async_accept([this](beast::error_code ec, tcp::socket socket) { OnAccept(ec, std::move(socket)); });
}

void IoLoop::OnAccept(beast::error_code ec, tcp::socket socket) {
  accept_pending = false;
  if (!acceptor->is_open()) {
    // Closed by a drain; a connection taken just before is served too.
    if (!ec) core.Admit(*this, std::move(socket));
    return AcceptClosed();
  }
  if (ec == asio::error::operation_aborted) return;
  if (ec) {
    // Out of descriptors or memory: trying again at once would only spin
    // until some are given back.
    accept_backoff = accept_backoff.count() == 0
                         ? kAcceptBackoffMin
                         : std::min<std::chrono::milliseconds>(accept_backoff * 2, kAcceptBackoffMax);
    log::Error("http: Accept error: %v; retrying in %dms", ec.message(), accept_backoff.count());
    accept_timer->expires_after(accept_backoff);
    accept_timer->async_wait([this](beast::error_code ec) {
      if (!ec) Accept();
    });
    return;
  }
  accept_backoff = std::chrono::milliseconds(0);
  core.Place(*this, std::move(socket));
  Accept();
}

void Server::Impl::Place(IoLoop& from, tcp::socket socket) {
  // The threads fill up in order, kFillConnections each, and only then do
  // the connections spread over all of them, the least held first: a thread
  // that serves a few busy connections pays a wake-up for nearly every
  // request, where one with more finds several ready at each look. A thread
  // held past the stall bound gets none.
  IoLoop* target = nullptr;  // the first with room, else the least held
  size_t target_held = 0;
  for (const auto& l : loops) {
    if (l.get() != &from && l->sched->InSliceFor() > fiber::StallBound()) continue;
    const size_t held = l->held.load(std::memory_order_relaxed);
    if (held < kFillConnections) {
      target = l.get();
      break;
    }
    if (target == nullptr || held < target_held) {
      target = l.get();
      target_held = held;
    }
  }
  if (target == nullptr) target = &from;
  if (target == &from) return Admit(from, std::move(socket));
  target->held.fetch_add(1, std::memory_order_relaxed);  // on its way: counted at once
  beast::error_code ec;
  const auto protocol = socket.local_endpoint(ec).protocol();
  if (ec) return;  // gone already
  // The descriptor is closed with the handler should the target's context
  // end before it runs; a stop waits for the hand-over as for a connection.
  std::shared_ptr<int> fd(new int(socket.release(ec)), [](int* p) {
    if (*p >= 0) ::close(*p);
    delete p;
  });
  if (ec) return;
  handing.fetch_add(1);
  asio::post(target->ioc, [this, target, fd, protocol] {
    tcp::socket s(target->ioc);
    beast::error_code ec;
    s.assign(protocol, *fd, ec);
    target->held.fetch_sub(1, std::memory_order_relaxed);  // its connection counts from here
    if (!ec) {
      *fd = -1;
      Admit(*target, std::move(s));
    }
    if (handing.fetch_sub(1) == 1 && draining.load()) {
      std::lock_guard lock(drain_mu);
      if (Drained()) drained.notify_all();
    }
  });
}

void Server::Impl::Admit(IoLoop& loop, tcp::socket socket) {
  if (open.load() < max_connections) {
    std::make_shared<Connection>(std::move(socket), loop)->ReadHeader();
    return;
  }
  beast::error_code ignored;
  if (log::detail::min_level.load(std::memory_order_relaxed) <= log::kDebugLevel) {
    auto ep = socket.remote_endpoint(ignored);
    log::Debug("http: closing the connection of %s: open connections limit", ignored ? "?" : FormatEndpoint(ep));
  }
  socket.close(ignored);
  // One line a second at most, however many are turned away.
  if (OncePerSecond(cap_logged_ms))
    log::Error("http: %d connections open, the most allowed: closing new ones", max_connections);
}

void IoLoop::StopAccepting() {
  accept_timer->cancel();  // a back-off ends: the close below follows at once
  if (!acceptor || !acceptor->is_open()) {
    if (!accept_pending) AcceptClosed();
    return;
  }
  // Closing the listener would reset every connection whose handshake the
  // system has finished and nobody has accepted yet, and a client sends its
  // request as soon as its handshake is done. So no new handshake is begun
  // (a client's first SYN is dropped, and its next one, a second later, finds
  // the port closed: refused); those under way get a moment to finish; what
  // has come is accepted and served, then the listener is closed. The filter
  // is the socket's, which every thread's descriptor shares.
  ::setsockopt(acceptor->native_handle(), SOL_SOCKET, SO_ATTACH_FILTER, &kDropNewHandshakes, sizeof kDropNewHandshakes);
  accept_timer->expires_after(kHandshakesFinish);
  accept_timer->async_wait([this](beast::error_code) {
    beast::error_code ec;
    acceptor->non_blocking(true, ec);
    while (!ec) {
      tcp::socket socket(ioc);
      acceptor->accept(socket, ec);
      if (ec) break;
      core.Admit(*this, std::move(socket));
    }
    acceptor->close(ec);
    // An accept under way ends with the close, and says so itself.
    if (!accept_pending) AcceptClosed();
  });
}

void IoLoop::AcceptClosed() {
  std::lock_guard lock(core.drain_mu);
  ++core.accept_closed;
  if (core.Drained()) core.drained.notify_all();
}

Server::Server(ServerOptions options, HandlerFunc serve) : impl_(std::make_unique<Impl>()) {
  impl_->opts = std::move(options);
  impl_->serve = std::move(serve);
  if (const auto* placed = impl_->serve.target<PlacedHandler>()) impl_->placement = placed->placement;
  for (auto& p : impl_->opts.spill_paths) impl_->spill_paths.insert(p);
  size_t n = impl_->opts.io_threads;
  if (n == 0) n = fiber::UsableCores();
  for (size_t i = 0; i < n; ++i) impl_->loops.push_back(std::make_unique<IoLoop>(*impl_, i));
}

Server::~Server() {
  Stop();
  // Each loop's context goes before its tracking set (see IoLoop): the
  // connections still queued on it end with it and leave the set as they go.
  impl_->loops.clear();
}

kelmoadmin::Status Server::Listen() {
  auto& o = impl_->opts;
  std::string where = "listen tcp " + o.host + ":" + std::to_string(o.port);
  beast::error_code ec;
  auto addr = o.host.empty() ? asio::ip::address(asio::ip::address_v4::any()) : asio::ip::make_address(o.host, ec);
  if (ec) return kelmoadmin::Status::Error(where + ": " + ec.message());
  tcp::endpoint ep(addr, o.port);
  IoLoop& first = *impl_->loops[0];
  first.acceptor.emplace(first.ioc);
  auto& a = *first.acceptor;
  a.open(ep.protocol(), ec);
  if (!ec) a.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) a.bind(ep, ec);
  if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
  // Every other I/O thread waits on a descriptor of its own for the same
  // socket (each descriptor is registered with its own thread's poller).
  for (size_t i = 1; i < impl_->loops.size() && !ec; ++i) {
    const int fd = ::fcntl(a.native_handle(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
      ec = beast::error_code(errno, boost::system::system_category());
      break;
    }
    IoLoop& loop = *impl_->loops[i];
    loop.acceptor.emplace(loop.ioc);
    loop.acceptor->assign(ep.protocol(), fd, ec);
    if (ec) ::close(fd);
  }
  if (ec) {
    for (auto& loop : impl_->loops) loop->acceptor.reset();
    return kelmoadmin::Status::Error(where + ": " + ec.message());
  }
  return kelmoadmin::Status::Ok();
}

uint16_t Server::Port() const {
  if (impl_->loops.empty() || !impl_->loops[0]->acceptor) return 0;
  const auto& a = impl_->loops[0]->acceptor;
  beast::error_code ec;
  auto ep = a->local_endpoint(ec);
  return ec ? 0 : ep.port();
}

void Server::Start() {
  if (impl_->started || !impl_->loops[0]->acceptor) return;
  impl_->started = true;
  // sendfile(2), unlike send(2), cannot be told not to raise SIGPIPE when a
  // client has gone; a server lives through that.
  struct sigaction old {};
  if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) signal(SIGPIPE, SIG_IGN);

  size_t cap = std::max<size_t>(1, impl_->opts.max_connections);
  rlimit nofile{};
  if (getrlimit(RLIMIT_NOFILE, &nofile) == 0 && nofile.rlim_cur != RLIM_INFINITY) {
    size_t share = std::max<size_t>(1, static_cast<size_t>(nofile.rlim_cur) * kConnectionShareOfDescriptors / 100);
    if (share < cap) {
      log::Release("http: at most %d open connections (descriptor limit %d)", share, nofile.rlim_cur);
      cap = share;
    }
  }
  impl_->max_connections = cap;
  if (impl_->opts.max_fibers != 0) fiber::SetMaxFibers(impl_->opts.max_fibers);
  const size_t workers = std::max<size_t>(1, impl_->opts.workers);
  impl_->pool = std::make_unique<WorkerPool>(workers, std::max(workers, impl_->opts.max_workers));
  WorkerPool* pool = impl_->pool.get();
  for (auto& loop : impl_->loops) {
    loop->sched =
        std::make_unique<fiber::Scheduler>(loop->ioc, [pool](fiber::Task task) { pool->Post(std::move(task)); });
    loop->accept_timer.emplace(loop->ioc);
    loop->sweep.emplace(loop->ioc);
    asio::post(loop->ioc, [l = loop.get()] {
      l->Accept();
      l->Sweep();
    });
  }
  for (auto& loop : impl_->loops)
    impl_->threads.emplace_back([l = loop.get()] {
      (void)pthread_setname_np(pthread_self(), "kelmo-io");
      // An I/O thread serves many connections: it never waits for a log output.
      log::NeverWaitOnThisThread();
      l->sched->Attach();
      // A handler that throws (no memory, say) costs its own work, never the
      // thread and every connection on it.
      for (;;) {
        try {
          l->ioc.run();
          return;
        } catch (const std::exception& e) {
          log::Error("http: an I/O thread's handler failed: %s", e.what());
        } catch (...) {
          log::Error("http: an I/O thread's handler failed");
        }
      }
    });
}

bool Server::Drain(std::chrono::milliseconds bound) {
  Impl& d = *impl_;
  if (!d.started || d.stopped) return true;
  d.draining.store(true);
  // The requests still waiting on a peer are answered (with the error of
  // their wait) before the bound, not dropped at it.
  const auto margin = std::min<std::chrono::milliseconds>(kAnswerMargin, bound / 5);
  const auto waits_end = fiber::Clock::now() + bound - margin;
  for (auto& loop : d.loops) {
    loop->sched->EndWaitsAt(waits_end);
    asio::post(loop->ioc, [l = loop.get()] {
      l->StopAccepting();
      l->sweep->cancel();
    });
  }
  std::unique_lock lock(d.drain_mu);
  if (d.drained.wait_for(lock, bound, [&d] { return d.Drained(); })) return true;
  log::Release("http: stopping with %d connections still open after %dms", d.open.load(), bound.count());
  return false;
}

void Server::Stop() {
  if (impl_->stopped) return;
  impl_->stopped = true;
  for (auto& loop : impl_->loops) {
    loop->guard.reset();
    loop->ioc.stop();
  }
  for (auto& t : impl_->threads) t.join();
  impl_->threads.clear();
  // Fibers still waiting stay suspended for good; their I/O threads are gone.
  for (auto& loop : impl_->loops) loop->sched.reset();
  for (auto& loop : impl_->loops) {
    beast::error_code ec;
    if (loop->acceptor) loop->acceptor->close(ec);
  }
  if (impl_->pool) {
    impl_->pool->Stop();
  }
  // Connections still queued on the contexts end with them.
}

}  // namespace kelmoadmin::platform::http
