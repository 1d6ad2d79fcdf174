/*
 * Keeps service records in etcd, one key per node, each tied to a lease of its own so that the
 * record vanishes when renewals stop. Register and KeepAlive both run Renewal, which renews a
 * node's lease or, when there is none left, grants a new one and writes the record again. The
 * leases live in leases_ by node id; mu_ guards that map and is not held during calls to etcd.
 * Reading goes the other way: GetService fetches the keys under a service's prefix and decodes
 * each into a Service.
 */
#include "platform/micro/registry.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "platform/json/writer.h"

namespace kelmoadmin::platform::micro {

namespace bj = boost::json;

namespace {

void WriteMap(json::Writer& w, const std::map<std::string, std::string>& m) {
  w.BeginObject();
  for (const auto& [k, v] : m) {
    w.Key(k);
    w.String(v);
  }
  w.EndObject();
}

// A missing member and one that is not text both read as empty.
std::string Text(const bj::object& o, std::string_view name) {
  auto it = o.find(name);
  if (it == o.end() || !it->value().is_string()) return {};
  return std::string(it->value().as_string());
}

// Values that are not text are dropped one by one; the rest of the map is kept.
std::map<std::string, std::string> Map(const bj::object& o, std::string_view name) {
  std::map<std::string, std::string> m;
  auto it = o.find(name);
  if (it == o.end() || !it->value().is_object()) return m;
  for (const auto& kv : it->value().as_object())
    if (kv.value().is_string()) m.emplace(std::string(kv.key()), std::string(kv.value().as_string()));
  return m;
}

}  // namespace

std::string NodeKey(const std::string& service, const std::string& node_id) {
  return std::string(kRegistryPrefix) + service + "/" + node_id;
}

// Fields come in a fixed order and the maps are sorted by key, so equal services give equal text.
// The endpoints array is written empty, and DecodeService does not read it.
std::string EncodeService(const Service& s) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("name");
  w.String(s.name);
  w.Key("version");
  w.String(s.version);
  w.Key("metadata");
  WriteMap(w, s.metadata);
  w.Key("endpoints");
  w.BeginArray();
  w.EndArray();
  w.Key("nodes");
  w.BeginArray();
  for (const auto& n : s.nodes) {
    w.BeginObject();
    w.Key("id");
    w.String(n.id);
    w.Key("address");
    w.String(n.address);
    w.Key("metadata");
    WriteMap(w, n.metadata);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return out;
}

// Only text that is not a JSON object fails. Missing fields stay empty and node entries that are
// not objects are skipped, so callers must check the name or nodes they rely on.
Result<Service> DecodeService(std::string_view text) {
  boost::system::error_code ec;
  bj::value v = bj::parse(text, ec);
  if (ec || !v.is_object()) return Result<Service>::Error("registry: record is not a JSON object");
  const auto& o = v.as_object();
  Service s;
  s.name = Text(o, "name");
  s.version = Text(o, "version");
  s.metadata = Map(o, "metadata");
  if (auto it = o.find("nodes"); it != o.end() && it->value().is_array()) {
    for (const auto& nv : it->value().as_array()) {
      if (!nv.is_object()) continue;
      const auto& no = nv.as_object();
      s.nodes.push_back(Node{Text(no, "id"), Text(no, "address"), Map(no, "metadata")});
    }
  }
  return s;
}

EtcdRegistry::EtcdRegistry(std::vector<std::string> addresses) : client_(std::move(addresses)) {}

// Returns a copy, so the caller can go on to a slow etcd call without the lock; an unknown node
// gives a Lease with a zero id.
EtcdRegistry::Lease EtcdRegistry::LeaseFor(const std::string& node_id) const {
  std::lock_guard lock(mu_);
  auto it = leases_.find(node_id);
  return it == leases_.end() ? Lease{} : it->second;
}

void EtcdRegistry::Keep(const std::string& node_id, Lease lease) {
  std::lock_guard lock(mu_);
  leases_[node_id] = lease;
}

int64_t EtcdRegistry::LeaseOf(const std::string& node_id) const { return LeaseFor(node_id).id; }

// A third of ttl after the oldest renewal, which leaves room for further tries before that lease
// runs out: with a ttl of 30 s and renewals at 5 s and 8 s, the result is 15 s. With no leases
// held, it is now.
std::chrono::steady_clock::time_point EtcdRegistry::NextRenewal(std::chrono::seconds ttl) const {
  std::lock_guard lock(mu_);
  auto earliest = std::chrono::steady_clock::time_point::max();
  for (const auto& [id, lease] : leases_) earliest = std::min(earliest, lease.renewed);
  if (earliest == std::chrono::steady_clock::time_point::max()) return std::chrono::steady_clock::now();
  return earliest + std::chrono::duration_cast<std::chrono::steady_clock::duration>(ttl) / 3;
}

// The stored copy lists just this node: a service with nodes a and b becomes two keys with one
// node each.
Status EtcdRegistry::PutRecord(const Service& s, const Node& node, int64_t lease) {
  Service one = s;
  one.nodes = {node};
  return client_.Put(NodeKey(s.name, node.id), EncodeService(one), lease);
}

// False means the node needs a new lease, while an error means etcd could not tell; the stored
// lease is then left for the next try.
Result<bool> EtcdRegistry::Renew(const Node& node) {
  Lease lease = LeaseFor(node.id);
  if (!lease.id) return false;
  // Taken before the request, so the noted time is never later than the moment etcd restarted the
  // lease.
  const auto sent = std::chrono::steady_clock::now();
  auto left = client_.KeepAliveOnce(lease.id);
  if (!left.ok()) return left.status();
  if (*left <= 0) return false;
  Keep(node.id, Lease{lease.id, sent});
  return true;
}

// Stops at the first node that fails; nodes handled before it keep their renewed leases.
Status EtcdRegistry::Renewal(const Service& s, std::chrono::seconds ttl, bool write_records) {
  if (s.nodes.empty()) return Status::Error("registry: service " + s.name + " has no node");
  for (const auto& node : s.nodes) {
    auto alive = Renew(node);
    if (!alive.ok()) return alive.status();
    if (*alive) {
      if (!write_records) continue;
      if (auto st = PutRecord(s, node, LeaseOf(node.id)); !st.ok()) return st;
      continue;
    }
    // No lease, or it is gone and the record with it: a new lease, the record again.
    const auto sent = std::chrono::steady_clock::now();
    auto granted = client_.Grant(ttl.count());
    if (!granted.ok()) return granted.status();
    // Stored before the record is written, so Deregister can still revoke the lease if that write
    // fails.
    Keep(node.id, Lease{*granted, sent});
    if (auto st = PutRecord(s, node, *granted); !st.ok()) return st;
  }
  return Status::Ok();
}

Status EtcdRegistry::Register(const Service& s, std::chrono::seconds ttl) { return Renewal(s, ttl, true); }

Status EtcdRegistry::KeepAlive(const Service& s, std::chrono::seconds ttl) { return Renewal(s, ttl, false); }

// Goes through all nodes even after a failure and reports the first error.
Status EtcdRegistry::Deregister(const Service& s) {
  Status first;
  for (const auto& node : s.nodes) {
    if (auto st = client_.Delete(NodeKey(s.name, node.id)); !st.ok() && first.ok()) first = st;
    int64_t lease;
    {
      std::lock_guard lock(mu_);
      // An unknown node gets a zero entry here, erased at once, and then has nothing to revoke.
      lease = leases_[node.id].id;
      leases_.erase(node.id);
    }
    if (lease) {
      if (auto st = client_.Revoke(lease); !st.ok() && first.ok()) first = st;
    }
  }
  return first;
}

Result<std::vector<Service>> EtcdRegistry::GetService(const std::string& name) {
  // The closing slash keeps "user" from matching keys of "user2".
  auto kvs = client_.GetPrefix(std::string(kRegistryPrefix) + name + "/");
  if (!kvs.ok()) return kvs.status();
  std::vector<Service> out;
  for (const auto& kv : *kvs) {
    auto s = DecodeService(kv.value);
    // Records that do not decode are skipped. The name check drops keys of a service whose own
    // name contains a slash, such as "a/b" when "a" is asked for.
    if (s.ok() && s->name == name) out.push_back(std::move(*s));
  }
  return out;
}

}  // namespace kelmoadmin::platform::micro
