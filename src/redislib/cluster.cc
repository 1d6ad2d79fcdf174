/*
 * Sends each command to the node that owns its key's slot and keeps the slot map that decides
 * this. RetryConn asks the Cluster for the node, borrows a link from that node's pool and reads
 * the reply; a MOVED reply corrects one slot of the map, and a failed link may have the whole map
 * loaded again. The map and the table of pools are shared by all connections of a Cluster, each
 * under its own mutex. While the map is empty, commands go to the first start node.
 */
#include "redislib/cluster.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <optional>
#include <mutex>
#include <thread>

#include "platform/fiber/fiber.h"

namespace kelmoadmin::redislib {
namespace {

// Entry i is what the byte i leaves after eight shifts, high bit first, so Crc16 can take a byte
// per step. For i = 1, seven shifts turn 0x0100 into 0x8000 and the eighth drops the top bit and
// leaves 0x1021.
constexpr std::array<uint16_t, 256> MakeCrcTable() {
  std::array<uint16_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i << 8);
    for (int b = 0; b < 8; ++b)
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    t[i] = crc;
  }
  return t;
}
constexpr auto kCrcTable = MakeCrcTable();

// The start value is 0, so an empty key hashes to 0 and falls into slot 0. The byte is read as
// unsigned because a negative char would spoil the table index.
uint16_t Crc16(std::string_view s) {
  uint16_t crc = 0;
  for (unsigned char c : s) crc = static_cast<uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ c) & 0xff]);
  return crc;
}

// The index of a node address in the list, added when it is new.
int NodeIndex(std::vector<std::string>& nodes, const std::string& addr) {
  auto it = std::find(nodes.begin(), nodes.end(), addr);
  if (it != nodes.end()) return static_cast<int>(it - nodes.begin());
  // New addresses go at the end, so the indexes already stored in a slot table stay valid.
  nodes.push_back(addr);
  return static_cast<int>(nodes.size()) - 1;
}

// slot and addr are filled for kMoved and kAsk alone; kNone also stands for a redirection that
// could not be parsed.
struct Redirect {
  enum Kind { kNone, kMoved, kAsk, kTryAgain } kind = kNone;
  int slot = -1;
  std::string addr;
};

// "MOVED 3999 127.0.0.1:6381", "ASK 3999 127.0.0.1:6381", "TRYAGAIN ...".
// A node without a known address of its own names just ":port"; the host
// is then the one we reached it on.
Redirect ParseRedirect(const std::string& err, const std::string& current_addr) {
  Redirect r;
  if (err.rfind("TRYAGAIN", 0) == 0) {
    r.kind = Redirect::kTryAgain;
    return r;
  }
  Redirect::Kind kind;
  if (err.rfind("MOVED ", 0) == 0) {
    kind = Redirect::kMoved;
  } else if (err.rfind("ASK ", 0) == 0) {
    kind = Redirect::kAsk;
  } else {
    return r;
  }
  auto sp1 = err.find(' ');
  auto sp2 = err.find(' ', sp1 + 1);
  if (sp2 == std::string::npos) return r;
  int slot = -1;
  auto [p, ec] = std::from_chars(err.data() + sp1 + 1, err.data() + sp2, slot);
  // The number must fill the whole field and be a slot that exists: "MOVED 3999x host:1" or slot
  // 16384 stays kNone, and the caller gets the server's error as it came.
  if (ec != std::errc() || p != err.data() + sp2 || slot < 0 || slot >= kClusterSlots) return r;
  std::string addr = err.substr(sp2 + 1);
  if (addr.empty()) return r;
  if (addr.front() == ':') {
    std::string host;
    int port = 0;
    // addr still begins with its colon here: ":6381" from a node reached as "node-a:6379" becomes
    // "node-a:6381".
    if (SplitHostPort(current_addr, &host, &port)) addr = host + addr;
  }
  r.kind = kind;
  r.slot = slot;
  r.addr = std::move(addr);
  return r;
}

// Holds one link at a time together with the address it leads to, so a following command for the
// same node goes over it without asking the pool again. The two fields change together and have no
// lock of their own.
class RetryConn final : public Conn {
 public:
  explicit RetryConn(std::shared_ptr<Cluster> cluster) : cluster_(std::move(cluster)) {}

  Result<Reply> Do(const std::vector<std::string>& argv) override {
    const ClusterOptions& opts = cluster_->options();
    std::optional<int> slot;
    // The second word is taken as the key whatever the command is; a command of one word has no
    // slot and may go to any node.
    if (argv.size() > 1) slot = KeySlot(argv[1]);
    std::string addr = Route(slot);
    bool asking = false;
    std::string last_err = kErrTooManyAttempts;
    // Failed links, redirections and TRYAGAIN waits all draw on the same count of attempts.
    for (int attempt = 0; attempt < opts.max_attempts; ++attempt) {
      if (addr.empty()) return Result<Reply>::Error("redislib: no node known for the command");
      if (!link_ || link_->broken() || link_addr_ != addr) {
        link_.reset();  // back to its node's pool
        auto lent = cluster_->PoolFor(addr)->Lend();
        if (!lent.ok()) {
          // The node's links stayed busy for the whole wait: the node is
          // there, and another slot map would send the command to it again.
          if (lent.error() == kErrPoolExhausted) return Result<Reply>::Error(lent.error());
          // A node that cannot be reached sends no redirection: it may have
          // died and been replaced, so ask the cluster where the slot lives now.
          last_err = lent.error();
          cluster_->RefreshSoon();
          addr = Route(slot);
          asking = false;
          continue;
        }
        link_ = std::move(lent).value();
        link_addr_ = addr;
      }
      Result<Reply> reply = asking ? DoAsking(argv) : link_->Do(argv);
      if (!reply.ok()) {
        if (link_->timed_out()) return reply;  // retrying a silent node would only multiply the wait
        last_err = reply.error();
        link_.reset();
        cluster_->RefreshSoon();
        addr = Route(slot);
        asking = false;
        continue;
      }
      if (!reply->is_error()) return reply;
      Redirect redirect = ParseRedirect(reply->str, addr);
      switch (redirect.kind) {
        case Redirect::kNone:
          return reply;
        case Redirect::kMoved:
          // MOVED is lasting, so the new owner is recorded for every connection of the cluster.
          cluster_->SetSlot(redirect.slot, redirect.addr);
          addr = redirect.addr;
          asking = false;
          break;
        case Redirect::kAsk:
          addr = redirect.addr;
          // ASK holds for this one command while the slot is being moved, so the map keeps the old
          // owner and just the next attempt is announced with ASKING.
          asking = true;
          break;
        case Redirect::kTryAgain:
          // addr and asking stay as they are: after the pause the same node gets the same command.
          platform::fiber::SleepFor(opts.tryagain_delay);
          break;
      }
      // The node did answer, so an error left from an earlier attempt must not be reported if the
      // attempts run out now.
      last_err = kErrTooManyAttempts;
    }
    return Result<Reply>::Error(last_err);
  }

  // The commands of each node's slots go to that node in one pipeline; a
  // command that meets a redirection (a slot moved or moving meanwhile) is
  // sent again on its own, as Do sends it. A node that cannot be reached or
  // breaks the pipeline fails the whole call, after which the slot map is
  // loaded again: sending each of its commands on its own would try that
  // node once per command.
  Result<std::vector<Reply>> DoAll(const std::vector<std::vector<std::string>>& cmds) override {
    using R = Result<std::vector<Reply>>;
    // One place for each command, in the caller's order; a place still empty after the pipelines
    // marks a command to send again.
    std::vector<std::optional<Reply>> replies(cmds.size());
    std::map<std::string, std::vector<size_t>> by_node;
    for (size_t i = 0; i < cmds.size(); ++i) {
      std::optional<int> slot;
      if (cmds[i].size() > 1) slot = KeySlot(cmds[i][1]);
      // With commands 0 and 2 for node A and 1 for node B, this gives A: {0, 2} and B: {1}. The
      // indexes later lead each reply back to its command.
      by_node[Route(slot)].push_back(i);
    }
    for (const auto& [addr, indexes] : by_node) {
      if (addr.empty()) return R::Error("redislib: no node known for the command");
      auto lent = cluster_->PoolFor(addr)->Lend();
      if (!lent.ok()) {
        cluster_->RefreshSoon();
        return lent.status();
      }
      std::vector<std::vector<std::string>> group;
      group.reserve(indexes.size());
      for (size_t i : indexes) group.push_back(cmds[i]);
      auto got = (*lent)->DoAll(group);
      if (!got.ok()) {
        cluster_->RefreshSoon();
        return got.status();
      }
      for (size_t k = 0; k < indexes.size(); ++k) {
        Reply& r = (*got)[k];
        // Just the redirected replies are left out; other errors are kept as the reply of their
        // command and do not fail the call.
        if (r.is_error() && ParseRedirect(r.str, addr).kind != Redirect::kNone) continue;
        replies[indexes[k]] = std::move(r);
      }
    }
    std::vector<Reply> out;
    out.reserve(cmds.size());
    for (size_t i = 0; i < cmds.size(); ++i) {
      // These go out one at a time in the caller's order, once every node's pipeline has been
      // read.
      if (!replies[i]) {
        auto again = Do(cmds[i]);
        if (!again.ok()) return again.status();
        replies[i] = std::move(again).value();
      }
      out.push_back(std::move(*replies[i]));
    }
    return out;
  }

 private:
  // A known slot decides first; a command without one stays on the link at hand if that still
  // works. A slot without a known owner goes to any node, whose MOVED reply then names the owner.
  // The result is empty only when there is no node in the map and no start node.
  std::string Route(std::optional<int> slot) const {
    std::string addr;
    if (slot) {
      addr = cluster_->NodeForSlot(*slot);
    } else if (link_ && !link_->broken()) {
      addr = link_addr_;
    }
    return addr.empty() ? cluster_->AnyNode() : addr;
  }

  // The server honours ASKING for the next command on the same connection only, so both must use
  // the same link. If ASKING itself fails, its result stands for the command's, and Do handles it
  // like any other.
  Result<Reply> DoAsking(const std::vector<std::string>& argv) {
    auto a = link_->Do({"ASKING"});
    if (!a.ok()) return a;
    if (a->is_error()) return a;
    return link_->Do(argv);
  }

  std::shared_ptr<Cluster> cluster_;
  std::unique_ptr<PooledConn> link_;
  std::string link_addr_;
};

}  // namespace

int KeySlot(std::string_view key) {
  auto open = key.find('{');
  if (open != std::string_view::npos) {
    auto close = key.find('}', open + 1);
    // Only the first '{' and the first '}' after it count. "{user1}.a" and "{user1}.b" both hash
    // "user1" and share a slot; "{}x" has nothing between the braces and is hashed whole.
    if (close != std::string_view::npos && close > open + 1) key = key.substr(open + 1, close - open - 1);
  }
  // The mask equals a modulo because the number of slots is a power of two.
  return Crc16(key) & (kClusterSlots - 1);
}

std::shared_ptr<Cluster> Cluster::Create(ClusterOptions opts) {
  // The constructor is private, which rules out make_shared. A shared_ptr must own the object,
  // since Lend calls shared_from_this.
  return std::shared_ptr<Cluster>(new Cluster(std::move(opts)));
}

Cluster::Cluster(ClusterOptions opts) : opts_(std::move(opts)), slots_(kClusterSlots, -1) {}

ClusterOptions::Clock::time_point Cluster::Now() const {
  return opts_.now ? opts_.now() : ClusterOptions::Clock::now();
}

std::shared_ptr<Pool> Cluster::PoolFor(const std::string& addr) {
  {
    std::shared_lock lock(pools_mu_);
    auto it = pools_.find(addr);
    if (it != pools_.end()) return it->second;
  }
  std::unique_lock lock(pools_mu_);
  // Another thread may have made the pool between the two locks, so the entry is looked up again.
  // create_pool runs under the exclusive lock and must not call PoolFor of this cluster.
  auto& p = pools_[addr];
  if (!p) p = opts_.create_pool(addr);
  return p;
}

Status Cluster::LoadFrom(const std::string& addr) {
  auto conn = PoolFor(addr)->Get();
  if (!conn.ok()) return conn.status();
  auto r = (*conn)->Do({"CLUSTER", "SLOTS"});
  if (!r.ok()) return r.status();
  if (r->is_error()) return Status::Error(r->str);
  if (r->type != Reply::Type::kArray) return Status::Error("redislib: unexpected CLUSTER SLOTS reply from " + addr);
  std::string asked_host;
  int asked_port = 0;
  SplitHostPort(addr, &asked_host, &asked_port);

  std::vector<std::string> nodes;
  std::vector<int> slots(kClusterSlots, -1);
  for (const Reply& range : r->elements) {
    // Each range is an array of first slot, last slot, master and then replicas, which are not
    // used. An entry of another shape is skipped and its slots stay unknown.
    if (range.type != Reply::Type::kArray || range.elements.size() < 3) continue;
    const Reply& lo = range.elements[0];
    const Reply& hi = range.elements[1];
    const Reply& master = range.elements[2];
    if (lo.type != Reply::Type::kInteger || hi.type != Reply::Type::kInteger) continue;
    if (master.type != Reply::Type::kArray || master.elements.size() < 2) continue;
    if (master.elements[1].type != Reply::Type::kInteger) continue;
    std::string host = master.elements[0].str;
    // The node did not name its own host, so the one we asked it on is used.
    if (host.empty() || host == "?") host = asked_host;
    std::string node = host + ":" + std::to_string(master.elements[1].integer);
    int index = NodeIndex(nodes, node);
    for (long long s = std::max(0LL, lo.integer); s <= hi.integer && s < kClusterSlots; ++s) {
      slots[static_cast<size_t>(s)] = index;
    }
  }
  if (nodes.empty()) return Status::Error("redislib: CLUSTER SLOTS of " + addr + " names no slot");
  // Both vectors are replaced under one lock, because the slots are indexes into this very list of
  // nodes. The network part is over by now, so no reader waits for it.
  std::unique_lock lock(map_mu_);
  nodes_ = std::move(nodes);
  slots_ = std::move(slots);
  return Status::Ok();
}

Status Cluster::Refresh() {
  // The time is set before the load, so a slow or failed one also holds back RefreshSoon.
  last_load_.store(Now().time_since_epoch().count(), std::memory_order_relaxed);
  loads_.fetch_add(1, std::memory_order_relaxed);
  std::vector<std::string> candidates = opts_.start_nodes;
  {
    // The addresses are copied out and the lock is released before the loads: LoadFrom takes the
    // same mutex exclusively and would block on it.
    std::shared_lock lock(map_mu_);
    for (const auto& n : nodes_) {
      if (std::find(candidates.begin(), candidates.end(), n) == candidates.end()) candidates.push_back(n);
    }
  }
  std::string last_err = "no start node";
  for (const auto& addr : candidates) {
    Status st = LoadFrom(addr);
    if (st.ok()) return st;
    last_err = st.message();
  }
  return Status::Error("redislib: cannot load the cluster slots: " + last_err);
}

void Cluster::RefreshSoon() {
  const auto now = Now().time_since_epoch().count();
  auto last = last_load_.load(std::memory_order_relaxed);
  const auto interval = std::chrono::duration_cast<ClusterOptions::Clock::duration>(opts_.reload_interval).count();
  // The minimum is tested first because subtracting it from now would overflow.
  if (last != std::numeric_limits<ClusterOptions::Clock::rep>::min() && now - last < interval) return;
  // Of the callers that find the interval over, one loads; the others go on
  // with the map as it stands.
  if (!last_load_.compare_exchange_strong(last, now, std::memory_order_relaxed)) return;
  // A failed load keeps the map as it stands: the caller follows the
  // redirection it was given either way, and a later one loads again.
  (void)Refresh();
}

Result<std::unique_ptr<Conn>> Cluster::Get() {
  std::string addr = AnyNode();
  if (addr.empty()) return Result<std::unique_ptr<Conn>>::Error("redislib: no cluster node known");
  return PoolFor(addr)->Get();
}

std::unique_ptr<Conn> Cluster::Lend() { return std::make_unique<RetryConn>(shared_from_this()); }

std::string Cluster::NodeForSlot(int slot) const {
  if (slot < 0 || slot >= kClusterSlots) return {};
  std::shared_lock lock(map_mu_);
  int i = slots_[static_cast<size_t>(slot)];
  return i < 0 ? std::string() : nodes_[static_cast<size_t>(i)];
}

std::vector<std::string> Cluster::Masters() const {
  std::shared_lock lock(map_mu_);
  std::vector<std::string> masters;
  // A node can be in the list without a slot, once SetSlot has given its last one to another node;
  // such a node is left out.
  for (size_t i = 0; i < nodes_.size(); ++i)
    if (std::find(slots_.begin(), slots_.end(), static_cast<int>(i)) != slots_.end()) masters.push_back(nodes_[i]);
  return masters;
}

Status ClusterClient::EachMaster(const std::function<Status(Conn&)>& fn) {
  if (Status st = cluster_->Refresh(); !st.ok()) return st;
  // Masters returns a copy, so no lock is held while fn runs, and a map changed meanwhile does not
  // alter this round.
  for (const std::string& addr : cluster_->Masters()) {
    auto conn = cluster_->PoolFor(addr)->Get();
    if (!conn.ok()) return conn.status();
    if (Status st = fn(**conn); !st.ok()) return st;
  }
  return Status::Ok();
}

std::string Cluster::AnyNode() const {
  {
    std::shared_lock lock(map_mu_);
    if (!nodes_.empty()) return nodes_.front();
  }
  return opts_.start_nodes.empty() ? std::string() : opts_.start_nodes.front();
}

void Cluster::SetSlot(int slot, const std::string& addr) {
  if (slot < 0 || slot >= kClusterSlots) return;
  std::unique_lock lock(map_mu_);
  // An address not seen before joins the list. The former owner stays listed until the next
  // successful load replaces the map.
  slots_[static_cast<size_t>(slot)] = NodeIndex(nodes_, addr);
}

}  // namespace kelmoadmin::redislib
