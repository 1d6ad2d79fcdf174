#include "redislib/pool.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <iterator>
#include <span>
#include <utility>
#include <vector>

#include "log/log.h"
#include "platform/fiber/fiber.h"

namespace kelmoadmin::redislib {

namespace fiber = platform::fiber;

namespace {

std::atomic<uint64_t> next_pool_id{1};

// The lanes of the calling thread, by the id of their pool. A pool's id is
// never given again, so the entry of a pool gone is never found again.
thread_local std::vector<std::pair<uint64_t, void*>> thread_lanes;

}  // namespace

// One caller's reads on a lane, and what came back for them.
struct Pool::Pending {
  fiber::Fiber* fiber = nullptr;
  std::span<const std::vector<std::string>> cmds;
  fiber::Clock::time_point deadline = fiber::Clock::time_point::max();
  std::vector<Reply> replies;
  std::string error;  // set: the commands failed, replies are void
  bool done = false;
  bool parked = false;  // suspended until done or made the driver
};

// One link of a lane and the callers whose reads stand on it. Only the
// lane's thread touches it, and a fiber runs until it waits, so nothing
// here needs a lock.
struct Pool::Link {
  struct Entry {
    Pending* caller;  // null: the caller's time ran out, its replies are dropped
    size_t left;      // replies still to come for it
  };
  // In the order their commands stand on the link; the first gets the next reply.
  std::deque<Entry> queue;
  std::unique_ptr<PooledConn> lent;  // held while the queue is not empty
  Pending* driver = nullptr;         // the one fiber that writes and reads the link
  bool ping_first = false;           // the next reply is that of the link's test
  bool untested = false;             // lent untested and no reply read yet

  Entry* FirstWaiting() {
    for (Entry& e : queue)
      if (e.caller != nullptr) return &e;
    return nullptr;
  }
  // Callers whose replies are still to come are gone: the link is out of
  // step, of no use to anyone else.
  bool HasGone() const {
    for (const Entry& e : queue)
      if (e.caller == nullptr) return true;
    return false;
  }
};

// The reads of one thread's fibers: on the current link, made when a read
// comes and none is there. A link whose callers' time ran out keeps the
// callers still on it, but takes no new reads.
struct Pool::Lane {
  std::shared_ptr<Link> current;
};

namespace {

bool Named(const std::string& word, const char* name) {
  if (word.size() != std::strlen(name)) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(word[i])) != name[i]) return false;
  return true;
}

}  // namespace

bool IsRead(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  static constexpr const char* kReads[] = {"GET", "HGET", "HGETALL", "HMGET", "MGET", "EXISTS", "HEXISTS",
                                           "TTL", "PTTL", "TYPE",    "SCAN",  "PING", "ROLE",   "STRLEN"};
  for (const char* name : kReads)
    if (Named(argv[0], name)) return true;
  // CLUSTER SLOTS (the slot map) reads too.
  return argv.size() == 2 && Named(argv[0], "CLUSTER") && Named(argv[1], "SLOTS");
}

// A lent link in name only: its reads go on the lane of the calling thread,
// its other commands on a link of its own, borrowed at the first of them.
class LaneConn final : public Conn {
 public:
  explicit LaneConn(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}
  Result<Reply> Do(const std::vector<std::string>& argv) override {
    if (!IsRead(argv)) {
      PooledConn* own = Own();
      if (own == nullptr) return Result<Reply>::Error(lost_);
      return own->Do(argv);
    }
    auto replies = pool_->RunOnLane(std::span<const std::vector<std::string>>(&argv, 1));
    if (!replies.ok()) return replies.status();
    return std::move(replies->front());
  }
  Result<std::vector<Reply>> DoAll(const std::vector<std::vector<std::string>>& cmds) override {
    if (cmds.empty()) return std::vector<Reply>();
    for (const auto& argv : cmds) {
      if (IsRead(argv)) continue;
      PooledConn* own = Own();
      if (own == nullptr) return Result<std::vector<Reply>>::Error(lost_);
      return own->DoAll(cmds);
    }
    return pool_->RunOnLane(cmds);
  }

 private:
  PooledConn* Own() {
    if (own_ && !own_->broken()) return own_.get();
    own_.reset();
    auto lent = pool_->Lend();
    if (!lent.ok()) {
      lost_ = lent.error();
      return nullptr;
    }
    own_ = std::move(lent).value();
    return own_.get();
  }

  std::shared_ptr<Pool> pool_;
  std::unique_ptr<PooledConn> own_;
  std::string lost_;
};

PooledConn::PooledConn(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn, State state)
    : pool_(std::move(pool)), conn_(std::move(conn)), state_(state) {}

PooledConn::~PooledConn() {
  if (conn_) pool_->Put(std::move(conn_));
}

// A link that failed its test, or broke while it sat idle, is closed and
// the next idle link or a new one takes the command. If the command did
// reach the failed link, running it again does no harm: the pools serve
// GET, HGET, HGETALL, SCAN and CLUSTER SLOTS (reads), SET and HSET of the
// same value, HDEL and DEL (the field or key is gone either way), EXPIRE (the
// same time-to-live, set a moment later) and ASKING, and callers treat the
// counts of HSET, HDEL and DEL alike. Only a borrow error reaches the
// caller, as it would from Get.
Result<Reply> PooledConn::Do(const std::vector<std::string>& argv) {
  for (;;) {
    if (!conn_) return Result<Reply>::Error(lost_);
    switch (state_) {
      case State::kReady:
        return conn_->Do(argv);
      case State::kPingFirst: {
        Status ping;
        auto reply = conn_->DoAfterPing(argv, &ping);
        if (ping.ok()) {
          state_ = State::kReady;
          return reply;
        }
        break;
      }
      case State::kUntested: {
        auto reply = conn_->Do(argv);
        // A time-out is no sign of a dead link but of a slow server: the
        // command is not sent again to wait once more.
        if (reply.ok() || !conn_->broken() || conn_->timed_out()) {
          state_ = State::kReady;
          return reply;
        }
        break;
      }
    }
    if (!Replace()) return Result<Reply>::Error(lost_);
  }
}

Result<std::vector<Reply>> PooledConn::DoAll(const std::vector<std::vector<std::string>>& cmds) {
  std::vector<Reply> out;
  if (cmds.empty()) return out;
  std::span<const std::vector<std::string>> rest(cmds);
  if (state_ != State::kReady || !conn_) {
    auto first = Do(cmds.front());
    if (!first.ok()) return first.status();
    out.push_back(std::move(first).value());
    rest = rest.subspan(1);
  }
  if (rest.empty()) return out;
  auto replies = conn_->DoPipeline(rest);
  if (!replies.ok()) return replies.status();
  out.insert(out.end(), std::make_move_iterator(replies->begin()), std::make_move_iterator(replies->end()));
  return out;
}

bool PooledConn::Replace() {
  pool_->Discard(std::move(conn_));
  auto next = pool_->Borrow();
  if (!next.ok()) {
    lost_ = next.error();
    return false;
  }
  conn_ = std::move(next->conn);
  state_ = next->state;
  return true;
}

std::shared_ptr<Pool> Pool::Create(PoolOptions opts) { return std::shared_ptr<Pool>(new Pool(std::move(opts))); }

Pool::Pool(PoolOptions opts) : opts_(std::move(opts)), id_(next_pool_id.fetch_add(1, std::memory_order_relaxed)) {}

Pool::~Pool() = default;

PoolOptions::Clock::time_point Pool::Now() const { return opts_.now ? opts_.now() : PoolOptions::Clock::now(); }

Result<std::unique_ptr<PooledConn>> Pool::Lend(bool beyond_limit) {
  using R = Result<std::unique_ptr<PooledConn>>;
  auto b = Borrow(beyond_limit);
  if (!b.ok()) return R(b.status());
  return R(std::make_unique<PooledConn>(shared_from_this(), std::move(b->conn), b->state));
}

Result<std::unique_ptr<Conn>> Pool::Get() {
  if (opts_.share_in_fibers && fiber::InFiber()) {
    return Result<std::unique_ptr<Conn>>(std::unique_ptr<Conn>(new LaneConn(shared_from_this())));
  }
  auto lent = Lend();
  if (!lent.ok()) return Result<std::unique_ptr<Conn>>(lent.status());
  return Result<std::unique_ptr<Conn>>(std::unique_ptr<Conn>(std::move(lent).value()));
}

void Pool::Discard(std::unique_ptr<Connection> conn) {
  conn.reset();
  std::lock_guard lock(mu_);
  ReleasePlaceLocked();
}

void Pool::ReleasePlaceLocked() {
  // A place above the limit (a lane's) is no place to give.
  if (waiters_.empty() || (opts_.max_active > 0 && active_ > opts_.max_active)) {
    --active_;
    return;
  }
  Waiter* first = waiters_.front();
  waiters_.pop_front();
  first->may_dial = true;
  // Under the lock: once it is let go, the waiter may return and take its
  // condition variable with it.
  first->cv.notify_one();
}

void Pool::TakeExpiredLocked(PoolOptions::Clock::time_point now, std::vector<std::unique_ptr<Connection>>* out) {
  // The deque runs from the most recently given back to the longest idle,
  // so whatever is due sits at the back: first the links above max_idle,
  // then the resident ones.
  while (!idle_.empty()) {
    const bool surplus = static_cast<int>(idle_.size()) > opts_.max_idle;
    const auto idle_for = now - idle_.back().since;
    const bool due = surplus ? (opts_.surplus_idle_timeout.count() == 0 || idle_for > opts_.surplus_idle_timeout)
                             : (opts_.idle_timeout.count() > 0 && idle_for > opts_.idle_timeout);
    if (!due) return;
    out->push_back(std::move(idle_.back().conn));
    idle_.pop_back();
    ReleasePlaceLocked();
  }
}

std::optional<Pool::Borrowed> Pool::Check(std::unique_ptr<Connection> conn, bool fresh) {
  if (fresh) return Borrowed{std::move(conn), PooledConn::State::kUntested};
  if (opts_.ping_with_first_command) return Borrowed{std::move(conn), PooledConn::State::kPingFirst};
  if (!opts_.test_on_borrow || opts_.test_on_borrow(*conn).ok()) {
    return Borrowed{std::move(conn), PooledConn::State::kReady};
  }
  return std::nullopt;  // failed its test: closed here
}

Result<Pool::Borrowed> Pool::DialCounted() {
  dials_.fetch_add(1, std::memory_order_relaxed);
  auto dialed = opts_.dial();
  if (!dialed.ok()) {
    unreachable_.store(true, std::memory_order_relaxed);
    std::lock_guard lock(mu_);
    ReleasePlaceLocked();
    return Result<Borrowed>(dialed.status());
  }
  if (unreachable_.load(std::memory_order_relaxed) && unreachable_.exchange(false, std::memory_order_relaxed)) {
    log::Release("redis reachable again, host:%s", (*dialed)->addr());
  }
  return Result<Borrowed>(Borrowed{std::move(dialed).value(), PooledConn::State::kReady});
}

Result<Pool::Borrowed> Pool::Borrow(bool beyond_limit) {
  using R = Result<Borrowed>;
  std::unique_lock lock(mu_);
  for (;;) {
    const auto now = Now();
    {
      std::vector<std::unique_ptr<Connection>> expired;
      TakeExpiredLocked(now, &expired);
      if (!expired.empty()) {
        lock.unlock();
        expired.clear();
        lock.lock();
        continue;  // the idle set may have changed meanwhile
      }
    }
    std::unique_ptr<Connection> conn;
    bool fresh = false;
    if (!idle_.empty()) {
      conn = std::move(idle_.front().conn);
      fresh = now - idle_.front().since < opts_.test_idle_after;
      idle_.pop_front();
    } else if (opts_.max_active <= 0 || active_ < opts_.max_active || beyond_limit) {
      ++active_;
      lock.unlock();
      return DialCounted();
    } else if (opts_.max_wait.count() <= 0) {
      return R::Error(kErrPoolExhausted);
    } else {
      // Every link is lent: wait in line for one. The bound runs on the
      // real clock, whatever clock ages the idle links.
      Waiter self;
      waiters_.push_back(&self);
      const auto deadline = std::chrono::steady_clock::now() + opts_.max_wait;
      while (!self.conn && !self.may_dial) {
        if (self.cv.wait_until(lock, deadline) == std::cv_status::timeout && !self.conn && !self.may_dial) {
          waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &self));
          return R::Error(kErrPoolExhausted);
        }
      }
      if (self.may_dial) {
        lock.unlock();
        return DialCounted();
      }
      conn = std::move(self.conn);
      fresh = opts_.test_idle_after.count() > 0;  // given back this moment
    }
    lock.unlock();
    if (auto ready = Check(std::move(conn), fresh)) return R(std::move(*ready));
    lock.lock();
    ReleasePlaceLocked();  // the next candidate is tried
  }
}

void Pool::Put(std::unique_ptr<Connection> conn) {
  std::vector<std::unique_ptr<Connection>> to_close;  // closed after the lock is let go
  std::lock_guard lock(mu_);
  const auto now = Now();
  if (conn->broken() || (opts_.max_active > 0 && active_ > opts_.max_active)) {
    // Broken, or one more than the limit allows (a lane opened it): closed.
    to_close.push_back(std::move(conn));
    ReleasePlaceLocked();
  } else if (!waiters_.empty()) {
    Waiter* first = waiters_.front();
    waiters_.pop_front();
    first->conn = std::move(conn);
    first->cv.notify_one();
  } else {
    idle_.push_front(Idle{std::move(conn), now});
  }
  TakeExpiredLocked(now, &to_close);
}

int Pool::ActiveCount() const {
  std::lock_guard lock(mu_);
  return active_;
}

int Pool::IdleCount() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(idle_.size());
}

int Pool::WaitingCount() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(waiters_.size());
}

size_t Pool::LaneCount() const {
  std::lock_guard lock(lanes_mu_);
  return lanes_.size();
}

Pool::Lane& Pool::LaneOfThisThread() {
  for (const auto& [id, lane] : thread_lanes)
    if (id == id_) return *static_cast<Lane*>(lane);
  auto lane = std::make_unique<Lane>();
  Lane* mine = lane.get();
  {
    std::lock_guard lock(lanes_mu_);
    lanes_.push_back(std::move(lane));
  }
  thread_lanes.emplace_back(id_, mine);
  return *mine;
}

Result<std::vector<Reply>> Pool::RunOnLane(std::span<const std::vector<std::string>> cmds) {
  using R = Result<std::vector<Reply>>;
  Lane& lane = LaneOfThisThread();
  if (!lane.current) lane.current = std::make_shared<Link>();
  const std::shared_ptr<Link> l = lane.current;  // mine, whatever the lane goes on with
  Pending mine;
  mine.fiber = fiber::detail::Current();
  mine.cmds = cmds;
  mine.deadline = fiber::DeadlineAfter(opts_.command_timeout);
  mine.replies.reserve(cmds.size());
  l->queue.push_back(Link::Entry{&mine, cmds.size()});
  if (l->driver == nullptr) {
    l->driver = &mine;
    // The fibers this thread has ready now add their commands to the same
    // write before it leaves.
    Drive(lane, l, mine, /*fresh=*/true);
  } else {
    // A failure to queue breaks the link; the driver finds it on its next write.
    if (l->lent)
      if (Pipe* p = l->lent->link()->pipe())
        for (const auto& argv : cmds)
          if (!p->Queue(argv).ok()) break;
    mine.parked = true;
    fiber::detail::Suspend();
    // Woken with the replies (or the error), or to drive the link for the queue.
    if (!mine.done) Drive(lane, l, mine, /*fresh=*/false);
  }
  if (!mine.error.empty()) return R::Error(mine.error);
  return R(std::move(mine.replies));
}

void Pool::Drive(Lane& lane, const std::shared_ptr<Link>& l, Pending& mine, bool fresh) {
  bool yielded = !fresh;
  while (!mine.done) {
    if (!l->lent && !OpenLink(*l)) break;  // every command on the link failed
    Pipe* p = l->lent->link()->pipe();
    if (p == nullptr) {
      // A link that cannot be shared serves the queue one caller after another.
      Pending* head = l->queue.front().caller;
      auto replies = l->lent->DoAll(std::vector<std::vector<std::string>>(head->cmds.begin(), head->cmds.end()));
      if (l->lent->broken()) l->lent.reset();
      l->queue.pop_front();
      if (replies.ok()) head->replies = std::move(replies).value();
      Finish(head, replies.ok() ? std::string() : replies.error());
      continue;
    }
    // A command that could not be queued (no memory) left the link broken:
    // what stands on it no longer matches the callers, who fail with it
    // (another link would meet the same want of memory).
    bool failed = l->lent->broken();
    if (failed) l->ping_first = l->untested = false;
    while (l->lent && !failed) {
      auto reply = p->Take();
      if (!reply.ok()) {
        failed = true;
        break;
      }
      if (!*reply) break;
      Deliver(*l, std::move(**reply));
    }
    if (failed) LinkFailed(*l);
    if (mine.done || !l->lent) continue;
    if (!yielded) {
      yielded = true;
      fiber::Yield();
    }
    if (p->Unsent() && !p->Send().ok()) {
      LinkFailed(*l);
      continue;
    }
    // Deadlines grow along the queue: the first caller still waiting has
    // the nearest one.
    const Link::Entry* first = l->FirstWaiting();
    const auto deadline = first != nullptr ? first->caller->deadline : fiber::Clock::time_point::max();
    const int events = fiber::kReadable | (p->Unsent() ? fiber::kWritable : 0);
    switch (fiber::WaitFd(p->Fd(), events, deadline)) {
      case fiber::Ready::kReady:
        if (!p->Receive().ok()) LinkFailed(*l);
        break;
      case fiber::Ready::kTimedOut:
        Expire(lane, l);
        break;
      case fiber::Ready::kFailed:
        LinkFailed(*l);
        break;
    }
  }
  // Mine is done: the first still waiting drives on, or the link goes back.
  l->driver = nullptr;
  if (Link::Entry* next = l->FirstWaiting()) {
    l->driver = next->caller;
    next->caller->parked = false;
    fiber::detail::Wake(next->caller->fiber);
    return;
  }
  if (l->lent && l->HasGone()) {
    // Replies are still due to callers that are gone: no one else can use
    // the link, which is closed.
    (void)l->lent->link()->pipe()->Fail(true);
  }
  l->queue.clear();
  l->lent.reset();
  l->ping_first = l->untested = false;
}

bool Pool::OpenLink(Link& l) {
  // Nothing waits for the replies of callers that are gone.
  std::erase_if(l.queue, [](const Link::Entry& e) { return e.caller == nullptr; });
  // Beyond the limit if need be: every link may be held by writes that a
  // paused server holds back, and the reads must not wait for them.
  auto lent = Lend(/*beyond_limit=*/true);
  if (!lent.ok()) {
    // The borrow failed for everyone waiting on the link, as it would have
    // failed each of them.
    while (!l.queue.empty()) {
      Pending* p = l.queue.front().caller;
      l.queue.pop_front();
      Finish(p, lent.error());
    }
    return false;
  }
  l.lent = std::move(lent).value();
  Pipe* p = l.lent->link()->pipe();
  if (p == nullptr) return true;
  l.ping_first = l.lent->state() == PooledConn::State::kPingFirst;
  l.untested = l.lent->state() == PooledConn::State::kUntested;
  if (l.ping_first) (void)p->Queue({"PING"});
  for (Link::Entry& e : l.queue) {
    e.caller->replies.clear();
    e.left = e.caller->cmds.size();
    for (const auto& argv : e.caller->cmds) (void)p->Queue(argv);
  }
  return true;
}

void Pool::Deliver(Link& l, Reply reply) {
  if (l.ping_first) {
    if (reply.is_error()) {
      LinkFailed(l);  // failed its test: the commands go on another link
      return;
    }
    l.ping_first = false;
    return;
  }
  l.untested = false;
  if (l.queue.empty()) {
    // A reply no command asked for: the link is out of step.
    LinkFailed(l);
    return;
  }
  Link::Entry& head = l.queue.front();
  if (head.caller != nullptr) head.caller->replies.push_back(std::move(reply));
  if (--head.left > 0) return;
  Pending* done = head.caller;
  l.queue.pop_front();
  if (done != nullptr) Finish(done, std::string());
}

// The link failed the commands on it. While it is still being tested (its
// PING unanswered), or it was lent untested and broke before its first
// reply, nothing of theirs has run for sure and they go on the next link, as
// a borrow tests links; otherwise each fails with the link's error.
void Pool::LinkFailed(Link& l) {
  const std::string why = l.lent->link()->pipe()->Fail(false);
  const bool again = l.ping_first || l.untested;
  l.lent.reset();  // broken: closed, its place freed
  l.ping_first = l.untested = false;
  if (again) return;
  while (!l.queue.empty()) {
    Pending* p = l.queue.front().caller;
    l.queue.pop_front();
    if (p != nullptr) Finish(p, why);
  }
}

void Pool::Expire(Lane& lane, const std::shared_ptr<Link>& l) {
  const auto now = fiber::Clock::now();
  const std::string why = "redis " + l->lent->link()->addr() + ": i/o timeout";
  for (Link::Entry& e : l->queue) {
    if (e.caller == nullptr || e.caller->deadline > now) continue;
    Pending* p = e.caller;
    e.caller = nullptr;
    Finish(p, why);
  }
  // The reads that come next do not queue behind what the server has not
  // answered: they go on a link of their own.
  if (lane.current == l) lane.current.reset();
}

void Pool::Finish(Pending* p, const std::string& error) {
  p->error = error;
  if (!error.empty()) p->replies.clear();
  p->done = true;
  if (p->parked) {
    p->parked = false;
    fiber::detail::Wake(p->fiber);
  }
}

}  // namespace kelmoadmin::redislib
