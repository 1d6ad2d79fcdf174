// Mode "cluster": slot routing over the nodes of a Redis Cluster.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "redislib/client.h"
#include "redislib/pool.h"

namespace kelmoadmin::redislib {

inline constexpr int kClusterSlots = 16384;
inline constexpr char kErrTooManyAttempts[] = "redislib: too many attempts";

// The slot of a key: CRC16 of the key, or of its first non-empty {hash tag}.
int KeySlot(std::string_view key);

// The slot map is loaded again at most this often for the failures of
// commands (a node that cannot be reached, a broken link), so a lost node
// does not turn every failed command into a load from the nodes still up.
inline constexpr std::chrono::milliseconds kSlotMapReloadInterval{250};

struct ClusterOptions {
  using Clock = std::chrono::steady_clock;
  std::vector<std::string> start_nodes;
  // Makes the pool of one node; the commands, the slot-map loads and the
  // start-up check borrow their links from these pools.
  std::function<std::shared_ptr<Pool>(const std::string& addr)> create_pool;
  int max_attempts = 5;
  std::chrono::milliseconds tryagain_delay{100};
  std::chrono::milliseconds reload_interval = kSlotMapReloadInterval;
  std::function<Clock::time_point()> now;  // empty: the steady clock
};

class Cluster : public std::enable_shared_from_this<Cluster> {
 public:
  static std::shared_ptr<Cluster> Create(ClusterOptions opts);

  // Loads the slot map with CLUSTER SLOTS, asking the start nodes first and
  // then the other known nodes, until one answers.
  Status Refresh();
  // Refresh, unless a load began less than reload_interval ago (or another
  // caller is starting one right now).
  void RefreshSoon();
  // Loads of the slot map so far, at start-up included.
  long long LoadCount() const { return loads_.load(std::memory_order_relaxed); }

  // A pooled link to some node (the start-up PING goes through it).
  Result<std::unique_ptr<Conn>> Get();

  // A connection for commands: each command borrows a link to the node of
  // its key's slot from that node's pool, gives it back when done, and
  // follows MOVED, ASK and TRYAGAIN, at most max_attempts times.
  std::unique_ptr<Conn> Lend();

  // The masters named in the current map (each owns a slot or more).
  std::vector<std::string> Masters() const;
  // The node that owns a slot in the current map, empty when none is known.
  std::string NodeForSlot(int slot) const;
  // Any known node: one of the map, else the first start node.
  std::string AnyNode() const;
  void SetSlot(int slot, const std::string& addr);

  const ClusterOptions& options() const { return opts_; }
  std::shared_ptr<Pool> PoolFor(const std::string& addr);

 private:
  explicit Cluster(ClusterOptions opts);
  Status LoadFrom(const std::string& addr);
  ClusterOptions::Clock::time_point Now() const;

  ClusterOptions opts_;
  mutable std::shared_mutex map_mu_;
  std::vector<std::string> nodes_;  // addresses named in the map
  std::vector<int> slots_;          // slot -> index into nodes_, -1 when unknown
  std::shared_mutex pools_mu_;
  std::map<std::string, std::shared_ptr<Pool>> pools_;
  // When the last load began, as clock ticks; the minimum before the first.
  std::atomic<ClusterOptions::Clock::rep> last_load_{std::numeric_limits<ClusterOptions::Clock::rep>::min()};
  std::atomic<long long> loads_{0};
};

class ClusterClient final : public Client {
 public:
  explicit ClusterClient(std::shared_ptr<Cluster> cluster) : cluster_(std::move(cluster)) {}
  // A retrying connection over the node pools.
  Result<std::unique_ptr<Conn>> GetConn() override { return cluster_->Lend(); }
  // Every master of the slot map, loaded anew first so that a replica that
  // took over is among them; each link comes from its node's pool and
  // follows no redirection (a command without a key, such as SCAN, belongs
  // to the node it is sent to).
  Status EachMaster(const std::function<Status(Conn&)>& fn) override;
  Cluster& cluster() { return *cluster_; }

 private:
  std::shared_ptr<Cluster> cluster_;
};

}  // namespace kelmoadmin::redislib
