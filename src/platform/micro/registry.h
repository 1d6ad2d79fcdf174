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
  // Deletes the records of s's nodes and revokes their leases.
  Status Deregister(const Service& s);
  // Every registered node of the service name, one Service per record.
  Result<std::vector<Service>> GetService(const std::string& name);

  // The lease held for a node (0 when none), for inspection.
  int64_t LeaseOf(const std::string& node_id) const;
  EtcdClient& client() { return client_; }

 private:
  EtcdClient client_;
  mutable std::mutex mu_;
  std::map<std::string, int64_t> leases_;  // node id -> lease
};

}  // namespace kelmoadmin::platform::micro
