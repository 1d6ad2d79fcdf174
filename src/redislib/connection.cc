#include "redislib/connection.h"

#include <arpa/inet.h>
#include <hiredis/hiredis.h>
#include <hiredis/sds.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/fiber/fiber.h"

namespace kelmoadmin::redislib {
namespace {

// hiredis writes with write(2): a peer that went away would raise SIGPIPE
// and end the process. A server must live through that, so the signal is
// ignored unless someone already installed a handler of their own.
void IgnoreSigpipeOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction old {};
    if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
      signal(SIGPIPE, SIG_IGN);
    }
  });
}

namespace fiber = platform::fiber;

std::atomic<RedisAllocation> failing_allocation{RedisAllocation::kNone};
std::atomic<int> failures_left{0};

// The test seam: true for the allocations named, as many times as asked.
bool AllocationFails(RedisAllocation which) {
  if (failing_allocation.load(std::memory_order_relaxed) != which) return false;
  const int left = failures_left.fetch_sub(1);
  if (left <= 1) failing_allocation.store(RedisAllocation::kNone);
  return left >= 1;
}

Reply Copy(const redisReply* r) {
  Reply out;
  switch (r->type) {
    case REDIS_REPLY_STATUS:
    case REDIS_REPLY_ERROR:
    case REDIS_REPLY_STRING:
      out.type = r->type == REDIS_REPLY_STATUS  ? Reply::Type::kStatus
                 : r->type == REDIS_REPLY_ERROR ? Reply::Type::kError
                                                : Reply::Type::kString;
      out.str.assign(r->str, r->len);
      break;
    case REDIS_REPLY_INTEGER:
      out.type = Reply::Type::kInteger;
      out.integer = r->integer;
      break;
    case REDIS_REPLY_ARRAY:
      out.type = Reply::Type::kArray;
      out.elements.reserve(r->elements);
      for (size_t i = 0; i < r->elements; ++i) out.elements.push_back(Copy(r->element[i]));
      break;
    default:
      out.type = Reply::Type::kNil;
      break;
  }
  return out;
}

// The commands sent one by one, each after the reply of the one before.
template <class Link>
Result<std::vector<Reply>> OneAfterAnother(Link& link, std::span<const std::vector<std::string>> cmds) {
  std::vector<Reply> out;
  out.reserve(cmds.size());
  for (const auto& argv : cmds) {
    auto reply = link.Do(argv);
    if (!reply.ok()) return reply.status();
    out.push_back(std::move(reply).value());
  }
  return out;
}

// A link over a non-blocking socket: a command is written, then its reply
// read, and whenever the socket would block the link waits on it the way
// the calling thread of execution waits (a fiber is suspended, any other
// thread polls), each wait at most the read/write time-out.
class HiredisConnection final : public Connection, public Pipe {
 public:
  HiredisConnection(std::string addr, redisContext* ctx, std::optional<std::chrono::milliseconds> rw_timeout)
      : addr_(std::move(addr)), ctx_(ctx), rw_timeout_(rw_timeout) {}
  ~HiredisConnection() override { redisFree(ctx_); }

  Result<Reply> Do(const std::vector<std::string>& argv) override {
    if (broken_) return Result<Reply>::Error("redis " + addr_ + ": use of broken connection");
    void* raw = nullptr;
    Reply out;
    if (!Append(argv) || !Read(&raw) || !Copied(raw, &out)) return Result<Reply>::Error(ErrorText());
    return out;
  }

  // Both commands leave in one write and the server answers both in one
  // round trip, where PING and command one after the other take two.
  Result<Reply> DoAfterPing(const std::vector<std::string>& argv, Status* ping) override {
    if (broken_) {
      *ping = Status::Error("redis " + addr_ + ": use of broken connection");
      return Result<Reply>::Error(ping->message());
    }
    if (redisAppendCommand(ctx_, "PING") != REDIS_OK || !Append(argv)) {
      broken_ = true;
      *ping = Status::Error(ErrorText());
      return Result<Reply>::Error(ping->message());
    }
    void* raw = nullptr;
    if (!Read(&raw)) {
      *ping = Status::Error(ErrorText());
      return Result<Reply>::Error(ping->message());
    }
    auto* pong = static_cast<redisReply*>(raw);
    if (pong->type == REDIS_REPLY_ERROR) {
      *ping = Status::Error(std::string(pong->str, pong->len));
      freeReplyObject(pong);
      // The command's reply is still on its way: the link is out of step
      // and must not be lent again.
      broken_ = true;
      return Result<Reply>::Error(ping->message());
    }
    freeReplyObject(pong);
    *ping = Status::Ok();
    Reply out;
    if (!Read(&raw) || !Copied(raw, &out)) return Result<Reply>::Error(ErrorText());
    return out;
  }

  Result<std::vector<Reply>> DoPipeline(std::span<const std::vector<std::string>> cmds) override {
    using R = Result<std::vector<Reply>>;
    if (broken_) return R::Error("redis " + addr_ + ": use of broken connection");
    for (const auto& argv : cmds)
      if (!Append(argv)) return R::Error(ErrorText());
    std::vector<Reply> out;
    out.reserve(cmds.size());
    for (size_t i = 0; i < cmds.size(); ++i) {
      void* raw = nullptr;
      Reply reply;
      if (!Read(&raw) || !Copied(raw, &reply)) return R::Error(ErrorText());
      out.push_back(std::move(reply));
    }
    return out;
  }

  bool broken() const override { return broken_; }
  bool timed_out() const override { return timed_out_; }
  const std::string& addr() const override { return addr_; }
  Pipe* pipe() override { return this; }

  // ---- Pipe ----
  int Fd() const override { return ctx_->fd; }
  std::optional<std::chrono::milliseconds> Timeout() const override { return rw_timeout_; }
  Status Queue(const std::vector<std::string>& argv) override {
    if (broken_) return Status::Error("redis " + addr_ + ": use of broken connection");
    return Append(argv) ? Status::Ok() : Status::Error(ErrorText());
  }
  bool Unsent() const override { return ctx_->obuf != nullptr && sdslen(ctx_->obuf) > 0; }
  Status Send() override {
    int done = 0;
    if (redisBufferWrite(ctx_, &done) != REDIS_OK) {
      broken_ = true;
      return Status::Error(ErrorText());
    }
    return Status::Ok();
  }
  Status Receive() override {
    if (redisBufferRead(ctx_) != REDIS_OK) {
      broken_ = true;
      return Status::Error(ErrorText());
    }
    return Status::Ok();
  }
  Result<std::optional<Reply>> Take() override {
    void* raw = nullptr;
    if (GetReply(&raw) != REDIS_OK) {
      broken_ = true;
      return Result<std::optional<Reply>>::Error(ErrorText());
    }
    if (raw == nullptr) return std::optional<Reply>();
    Reply out;
    if (!Copied(raw, &out)) return Result<std::optional<Reply>>::Error(ErrorText());
    return std::optional<Reply>(std::move(out));
  }
  std::string Fail(bool timed_out) override {
    broken_ = true;
    if (timed_out) timed_out_ = true;
    return ErrorText();
  }

 private:
  // Queues a command in the output buffer; it leaves with the next read.
  // Memory that runs out on the way (the library formats the command into a
  // buffer of its own) breaks the link: what stands queued is then unknown.
  bool Append(const std::vector<std::string>& argv) {
    if (AllocationFails(RedisAllocation::kCommand)) return OutOfMemory();
    try {
      std::vector<const char*> args;
      std::vector<size_t> lens;
      args.reserve(argv.size());
      lens.reserve(argv.size());
      for (const auto& a : argv) {
        args.push_back(a.data());
        lens.push_back(a.size());
      }
      if (redisAppendCommandArgv(ctx_, static_cast<int>(args.size()), args.data(), lens.data()) == REDIS_OK)
        return true;
    } catch (const std::bad_alloc&) {
      return OutOfMemory();
    }
    broken_ = true;
    return false;
  }

  // A reply read whole, if there is one; the library's reply objects are
  // allocated as they are read.
  int GetReply(void** raw) {
    if (AllocationFails(RedisAllocation::kReply)) {
      (void)OutOfMemory();
      return REDIS_ERR;
    }
    return redisGetReplyFromReader(ctx_, raw);
  }

  bool OutOfMemory() {
    ctx_->err = REDIS_ERR_OOM;
    std::snprintf(ctx_->errstr, sizeof ctx_->errstr, "%s", "Out of memory");
    return Fail();
  }

  // The library's reply copied out and freed; false (the link broken) when
  // there is no memory for the copy.
  bool Copied(void* raw, Reply* out) {
    auto* reply = static_cast<redisReply*>(raw);
    bool ok = true;
    try {
      *out = Copy(reply);
    } catch (const std::bad_alloc&) {
      ok = OutOfMemory();
    }
    freeReplyObject(reply);
    return ok;
  }

  // Writes what is queued and reads the next reply; a transport failure marks the link broken.
  bool Read(void** raw) {
    if (!Flush()) return false;
    for (;;) {
      if (GetReply(raw) != REDIS_OK) return Fail();
      if (*raw != nullptr) return true;
      // The reply takes a round trip: the wait comes before the read.
      if (!Wait(fiber::kReadable)) return false;
      if (redisBufferRead(ctx_) != REDIS_OK) return Fail();
    }
  }

  bool Flush() {
    int done = 0;
    for (;;) {
      if (redisBufferWrite(ctx_, &done) != REDIS_OK) return Fail();
      if (done) return true;
      if (!Wait(fiber::kWritable)) return false;
    }
  }

  bool Wait(int events) {
    switch (fiber::WaitFd(ctx_->fd, events, fiber::DeadlineAfter(rw_timeout_))) {
      case fiber::Ready::kReady:
        return true;
      case fiber::Ready::kTimedOut:
        timed_out_ = true;
        return Fail();
      case fiber::Ready::kFailed:
        break;
    }
    if (ctx_->errstr[0] == '\0') std::snprintf(ctx_->errstr, sizeof ctx_->errstr, "%s", std::strerror(errno));
    return Fail();
  }

  bool Fail() {
    broken_ = true;
    return false;
  }

  std::string ErrorText() const {
    if (timed_out_) return "redis " + addr_ + ": i/o timeout";
    std::string why = ctx_->errstr[0] != '\0' ? ctx_->errstr : "connection failed";
    return "redis " + addr_ + ": " + why;
  }

  std::string addr_;
  redisContext* ctx_;
  std::optional<std::chrono::milliseconds> rw_timeout_;
  bool broken_ = false;
  bool timed_out_ = false;
};

}  // namespace

Result<Reply> Connection::DoAfterPing(const std::vector<std::string>& argv, Status* ping) {
  auto pong = Do({"PING"});
  if (!pong.ok()) {
    *ping = pong.status();
    return pong;
  }
  if (pong->is_error()) {
    *ping = Status::Error(pong->str);
    return Result<Reply>::Error(pong->str);
  }
  *ping = Status::Ok();
  return Do(argv);
}

Result<std::vector<Reply>> Connection::DoPipeline(std::span<const std::vector<std::string>> cmds) {
  return OneAfterAnother(*this, cmds);
}

Result<std::vector<Reply>> Conn::DoAll(const std::vector<std::vector<std::string>>& cmds) {
  return OneAfterAnother(*this, cmds);
}

void FailNextRedisAllocationForTest(RedisAllocation which, int times) {
  failures_left.store(times);
  failing_allocation.store(which);
}

bool SplitHostPort(const std::string& addr, std::string* host, int* port) {
  auto colon = addr.rfind(':');
  if (colon == std::string::npos) return false;
  std::string h = addr.substr(0, colon);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  const char* first = addr.data() + colon + 1;
  const char* last = addr.data() + addr.size();
  int p = 0;
  auto [end, ec] = std::from_chars(first, last, p);
  if (first == last || ec != std::errc() || end != last || p < 0 || p > 65535) return false;
  *host = std::move(h);
  *port = p;
  return true;
}

Result<std::unique_ptr<Connection>> Dial(const std::string& addr, const DialOptions& opts) {
  using R = Result<std::unique_ptr<Connection>>;
  IgnoreSigpipeOnce();
  std::string host;
  int port = 0;
  if (!SplitHostPort(addr, &host, &port)) return R::Error("dial tcp " + addr + ": missing or invalid port in address");
  // Go-style dialing of an empty host means the local machine.
  if (host.empty()) host = "127.0.0.1";
  const auto deadline = fiber::DeadlineAfter(opts.connect_timeout);
  // The connect begins here and completes below. A name is looked up by the
  // system's resolver, which blocks: a fiber hands that to a worker.
  in6_addr numeric{};
  const bool is_numeric =
      inet_pton(AF_INET, host.c_str(), &numeric) == 1 || inet_pton(AF_INET6, host.c_str(), &numeric) == 1;
  redisContext* ctx = is_numeric ? redisConnectNonBlock(host.c_str(), port)
                                 : fiber::Blocking([&] { return redisConnectNonBlock(host.c_str(), port); });
  if (ctx != nullptr && AllocationFails(RedisAllocation::kContext)) {
    redisFree(ctx);
    ctx = nullptr;
  }
  // No context at all: the library found no memory for one.
  if (ctx == nullptr) return R::Error("dial tcp " + addr + ": out of memory");
  auto failed = [&](std::string why) {
    redisFree(ctx);
    return R::Error("dial tcp " + addr + ": " + why);
  };
  if (ctx->err != 0) return failed(ctx->errstr);
  switch (fiber::WaitFd(ctx->fd, fiber::kWritable, deadline)) {
    case fiber::Ready::kReady:
      break;
    case fiber::Ready::kTimedOut:
      return failed(std::strerror(ETIMEDOUT));
    case fiber::Ready::kFailed:
      return failed(std::strerror(errno));
  }
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(ctx->fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  if (err != 0) return failed(std::strerror(err));
  redisEnableKeepAlive(ctx);
  std::unique_ptr<HiredisConnection> conn(new (std::nothrow) HiredisConnection(addr, ctx, opts.rw_timeout));
  if (conn == nullptr) return failed("out of memory");
  if (!opts.password.empty()) {
    auto r = conn->Do({"AUTH", opts.password});
    if (!r.ok()) return R(r.status());
    if (r->is_error()) return R::Error(r->str);
  }
  return R(std::unique_ptr<Connection>(std::move(conn)));
}

}  // namespace kelmoadmin::redislib
