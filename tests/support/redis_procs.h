// Private Redis servers, Sentinels and Clusters that one test starts for
// itself on free loopback ports, for cases that change server state
// (failover, slot moves, paused clients) and must not disturb other tests.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/status.h"
#include "redislib/connection.h"

namespace kelmoadmin::testsupport {

// A temporary directory removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// One redis-server or redis-sentinel process of ours.
class RedisProcess {
 public:
  // Starts `binary` with a config file holding `config` plus the port lines
  // (with `cluster_bus`, a free bus port too); retries on other ports when
  // the chosen ones were taken meanwhile.
  static std::unique_ptr<RedisProcess> Start(const std::string& dir, const std::string& binary,
                                             const std::string& config, bool cluster_bus = false);
  ~RedisProcess();
  int port() const { return port_; }
  int bus_port() const { return bus_port_; }  // 0 without a cluster bus
  std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }
  void Kill();  // SIGKILL at once, as a crash would
  // SIGSTOP and SIGCONT: the server keeps its connections but answers nothing.
  void Freeze();
  void Thaw();
  // A killed server started again with its configuration, on the same
  // ports and in the same directory; false when it does not come up.
  bool Restart();
  bool alive() const { return pid_ > 0; }

 private:
  RedisProcess(pid_t pid, int port, int bus_port) : pid_(pid), port_(port), bus_port_(bus_port) {}
  static pid_t Spawn(const std::string& binary, const std::string& conf);
  // Waits until this process serves the port; false (and pid_ -1) when it ended.
  bool WaitUp();
  std::string binary_;
  std::string conf_;
  pid_t pid_;
  int port_;
  int bus_port_;
};

// A loopback port that was free a moment ago.
int FreePort();

// Sends one command on a fresh link; error replies become errors.
Result<redislib::Reply> Command(const std::string& addr, const std::vector<std::string>& argv,
                                const std::string& password = "");
// The value of "name:value" in an INFO section.
std::string InfoField(const std::string& addr, const std::string& section, const std::string& name);
// Polls `pred` every 50 ms until it holds or `seconds` pass.
bool WaitFor(double seconds, const std::function<bool()>& pred);

// A standalone server; extra config lines may be given.
struct PrivateServer {
  explicit PrivateServer(const std::string& extra_config = "");
  TempDir dir;
  std::unique_ptr<RedisProcess> server;
  std::string addr() const { return server->addr(); }
};

// A master, one replica and one Sentinel watching them as "mymaster".
struct PrivateSentinelGroup {
  PrivateSentinelGroup();
  TempDir dir;
  std::unique_ptr<RedisProcess> master;
  std::unique_ptr<RedisProcess> replica;
  std::unique_ptr<RedisProcess> sentinel;
  std::string MasterAddr() const;  // as the Sentinel names it now
};

// Three masters with the slots split evenly; with a replica, the first
// master gets one.
struct PrivateCluster {
  explicit PrivateCluster(bool with_replica = false);
  TempDir dir;
  std::vector<std::unique_ptr<RedisProcess>> masters;
  std::unique_ptr<RedisProcess> replica;
  std::vector<std::string> ids;  // node ids of the masters
  std::string replica_id;
  std::string StartNodes() const;  // "a,b,c"
  // The master (index) that owns a slot according to the node at index 0.
  int OwnerOf(int slot) const;
  // Moves a slot with its keys from one master to another, in three steps
  // that a test may also take one by one (a half-moved slot answers ASK).
  void MoveSlot(int slot, int from, int to) const;
  void BeginMigration(int slot, int from, int to) const;
  void MigrateKey(const std::string& key, int from, int to) const;
  void EndMigration(int slot, int to) const;
  // A key with the given prefix whose slot belongs to master `index`.
  std::string KeyOn(int index, const std::string& prefix) const;
  bool Healthy() const;
};

}  // namespace kelmoadmin::testsupport
