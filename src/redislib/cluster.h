// Mode "cluster": slot routing over the nodes of a Redis Cluster.
#pragma once

#include <chrono>
#include <functional>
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

struct ClusterOptions {
  std::vector<std::string> start_nodes;
  DialOptions dial;
  // Makes the pool of one node; these pools serve the slot-map loads and the start-up check.
  std::function<std::shared_ptr<Pool>(const std::string& addr)> create_pool;
  int max_attempts = 5;
  std::chrono::milliseconds tryagain_delay{100};
};

class Cluster : public std::enable_shared_from_this<Cluster> {
 public:
  static std::shared_ptr<Cluster> Create(ClusterOptions opts);

  // Loads the slot map with CLUSTER SLOTS, asking the start nodes first and
  // then the other known nodes, until one answers.
  Status Refresh();

  // A pooled link to some node (the start-up PING goes through it).
  Result<std::unique_ptr<Conn>> Get();

  // A connection of its own: each command opens a link to the node of its
  // key's slot and follows MOVED, ASK and TRYAGAIN, at most max_attempts times.
  std::unique_ptr<Conn> Dial();

  // The node that owns a slot in the current map, empty when none is known.
  std::string NodeForSlot(int slot) const;
  // Any known node: one of the map, else the first start node.
  std::string AnyNode() const;
  void SetSlot(int slot, const std::string& addr);

  const ClusterOptions& options() const { return opts_; }

 private:
  explicit Cluster(ClusterOptions opts);
  std::shared_ptr<Pool> PoolFor(const std::string& addr);
  Status LoadFrom(const std::string& addr);

  ClusterOptions opts_;
  mutable std::shared_mutex map_mu_;
  std::vector<std::string> nodes_;      // addresses named in the map
  std::vector<int> slots_;              // slot -> index into nodes_, -1 when unknown
  std::mutex pools_mu_;
  std::map<std::string, std::shared_ptr<Pool>> pools_;
};

class ClusterClient final : public Client {
 public:
  explicit ClusterClient(std::shared_ptr<Cluster> cluster) : cluster_(std::move(cluster)) {}
  // A new retrying connection, not from the node pools.
  Result<std::unique_ptr<Conn>> GetConn() override { return cluster_->Dial(); }
  Cluster& cluster() { return *cluster_; }

 private:
  std::shared_ptr<Cluster> cluster_;
};

}  // namespace kelmoadmin::redislib
