// Service registry in etcd, in the layout the platform's other services read:
//   key   "/micro/registry/" + service name + "/" + node id
//   value {"name":...,"version":...,"metadata":{},"endpoints":[],
//          "nodes":[{"id":...,"address":"ip:port","metadata":{...}}]}
// One record per node, held by a lease of the registration TTL.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/status.h"
#include "platform/micro/etcd.h"

namespace kelmoadmin::platform::micro {

inline constexpr std::string_view kRegistryPrefix = "/micro/registry/";

struct Node {
  std::string id;
  std::string address;  // "ip:port"
  std::map<std::string, std::string> metadata;
};

struct Service {
  std::string name;
  std::string version = "latest";
  std::map<std::string, std::string> metadata;
  std::vector<Node> nodes;
};

std::string EncodeService(const Service& s);
Result<Service> DecodeService(std::string_view text);
std::string NodeKey(const std::string& service, const std::string& node_id);

class EtcdRegistry {
 public:
  explicit EtcdRegistry(std::vector<std::string> addresses);

  // Writes one record per node of s under a lease of ttl. Called again, it
  // keeps the node's lease alive and writes the record once more; a lease
  // that is gone is granted anew.
  Status Register(const Service& s, std::chrono::seconds ttl);
  // Keeps the leases of s's nodes alive without writing the records; a node
  // whose lease is gone (or was never granted) is registered anew.
  Status KeepAlive(const Service& s, std::chrono::seconds ttl);
  // When the leases should next be kept alive: a third of the TTL after the
  // earliest of their grants or last renewals (timed from when the request
  // was sent), so that a late or failed renewal still leaves time for
  // another before the record would expire.
  std::chrono::steady_clock::time_point NextRenewal(std::chrono::seconds ttl) const;
  // Deletes the records of s's nodes and revokes their leases.
  Status Deregister(const Service& s);
  // Every registered node of the service name, one Service per record.
  Result<std::vector<Service>> GetService(const std::string& name);

  // The lease held for a node (0 when none), for inspection.
  int64_t LeaseOf(const std::string& node_id) const;
  EtcdClient& client() { return client_; }

 private:
  struct Lease {
    int64_t id = 0;
    std::chrono::steady_clock::time_point renewed;  // when the grant or last renewal was sent
  };
  // Keeps the node's lease alive: false when it has none or it is gone.
  Result<bool> Renew(const Node& node);
  // Renews each node's lease, or grants a new one and writes the record;
  // write_records writes the records of renewed leases too.
  Status Renewal(const Service& s, std::chrono::seconds ttl, bool write_records);
  Status PutRecord(const Service& s, const Node& node, int64_t lease);
  Lease LeaseFor(const std::string& node_id) const;
  void Keep(const std::string& node_id, Lease lease);

  EtcdClient client_;
  mutable std::mutex mu_;
  std::map<std::string, Lease> leases_;  // node id -> lease
};

}  // namespace kelmoadmin::platform::micro
