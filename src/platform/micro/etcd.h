// etcd v3 client over the JSON gateway (POST /v3/... with base64 keys and
// values). Each call tries the configured addresses in order and takes the
// first that answers; an address is "host:port" or a full "http://host:port".
// No address at all means "127.0.0.1:2379". All clients of the process share
// at most kEtcdConnections kept-alive connections to each address.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/status.h"

namespace kelmoadmin::platform::micro {

// Connections open at once to one etcd address, under any load: the calls
// beyond them wait for one (within their time limit).
inline constexpr int kEtcdConnections = 8;

struct KeyValue {
  std::string key;
  std::string value;
  int64_t lease = 0;
  int64_t mod_revision = 0;
};

class EtcdClient {
 public:
  explicit EtcdClient(std::vector<std::string> addresses,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

  // A new lease of ttl seconds; its id.
  Result<int64_t> Grant(int64_t ttl_seconds);
  // Renews a lease once; the remaining TTL in seconds, 0 when the lease is gone.
  Result<int64_t> KeepAliveOnce(int64_t lease);
  // The lease's remaining TTL in seconds, -1 when it is gone.
  Result<int64_t> TimeToLive(int64_t lease);
  Status Revoke(int64_t lease);

  // lease 0: a key without a lease.
  Status Put(const std::string& key, const std::string& value, int64_t lease = 0);
  Result<std::optional<KeyValue>> Get(const std::string& key);
  // Every key that starts with prefix, in key order.
  Result<std::vector<KeyValue>> GetPrefix(const std::string& prefix);
  Status Delete(const std::string& key);

  const std::vector<std::string>& endpoints() const { return endpoints_; }

 private:
  // POSTs body to path on the first address that answers; the JSON answer text.
  Result<std::string> Call(const std::string& path, const std::string& body);

  std::vector<std::string> endpoints_;
  std::chrono::milliseconds timeout_;
};

}  // namespace kelmoadmin::platform::micro
