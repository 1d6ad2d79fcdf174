/*
 * Runs real Redis processes for tests and wires them into replicated or clustered groups.
 * RedisProcess::Start takes a port from FreePort, writes a config file, forks the server and polls
 * until that very process answers. The group constructors then send admin commands through Command
 * and poll with WaitFor, because replication and gossip settle only after the replies. Setup
 * failures throw, and the members already built then kill their processes and remove the
 * directory.
 */
#include "redis_procs.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "redislib/cluster.h"

namespace kelmoadmin::testsupport {

namespace {

// Binds a probe socket to the loopback port (0: one the kernel picks) and
// gives the port it got, or 0 when it is taken.
int ProbeLoopbackPort(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  socklen_t len = sizeof a;
  // For port 0, getsockname reads back the number the kernel picked. The probe is closed again
  // below, so the result reserves nothing and another process can still take the port.
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                     getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  close(fd);
  return bound ? ntohs(a.sin_port) : 0;
}

}  // namespace

// A port below the kernel's range for outgoing connections (32768 up by
// default): a server that a test stops and starts again on its port must not
// find it taken meanwhile by another test's outgoing connection.
int FreePort() {
  // Process id and clock give parallel test processes different starting points; the atomic lets
  // threads of one process draw different values.
  static std::atomic<unsigned> seed{static_cast<unsigned>(getpid()) * 2654435761u ^
                                    static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())};
  for (int attempt = 0; attempt < 256; ++attempt) {
    const unsigned r = seed.fetch_add(0x9E3779B9u) * 2654435761u;
    // The remainder is 0 to 11999, so candidates run from 20000 to 31999 and stay below 32768.
    if (int port = ProbeLoopbackPort(20000 + static_cast<int>((r >> 8) % 12000)); port != 0) return port;
  }
  // After 256 taken candidates any free port will do, even one in the outgoing range.
  return ProbeLoopbackPort(0);
}

namespace {

// Turns a failed step of a setup or slot move into an exception that names the step.
void Must(const Result<redislib::Reply>& r, const std::string& what) {
  if (!r.ok()) throw std::runtime_error(what + ": " + r.error());
}

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that contains the pattern cannot
  // loop forever.
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
  return s;
}

}  // namespace

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kelmo-redis-XXXXXX").string();
  // mkdtemp overwrites the X characters in place, so tmpl holds the real name afterwards.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::unique_ptr<RedisProcess> RedisProcess::Start(const std::string& dir, const std::string& binary,
                                                  const std::string& config, bool cluster_bus) {
  // A port may be lost between the probe and the server's own bind, so each attempt draws new
  // ones. A failed attempt's proc goes out of scope and kills its child before the next.
  for (int attempt = 0; attempt < 5; ++attempt) {
    int port = FreePort();
    int bus = cluster_bus ? FreePort() : 0;
    // The port in the name keeps servers that share a directory apart. The file must stay, since
    // Restart reads it again.
    std::string conf = dir + "/" + binary + "-" + std::to_string(port) + ".conf";
    {
      std::ofstream out(conf);
      out << "port " << port << "\nbind 127.0.0.1\ndir " << dir << "\nlogfile " << dir << "/" << port
          << ".log\ndaemonize no\nprotected-mode no\n";
      // These settings belong to the data server, not to a Sentinel. Without persistence a
      // restarted server comes back empty, unless config turns it on.
      if (binary == "redis-server") out << "save \"\"\nappendonly no\n";
      if (cluster_bus) out << "cluster-port " << bus << "\n";
      // On port 20123, "nodes-{port}.conf" becomes "nodes-20123.conf", so cluster nodes in one
      // directory do not share a state file.
      out << ReplaceAll(config, "{port}", std::to_string(port));
    }
    pid_t pid = Spawn(binary, conf);
    std::unique_ptr<RedisProcess> proc(new RedisProcess(pid, port, bus));
    proc->binary_ = binary;
    proc->conf_ = conf;
    if (proc->WaitUp()) return proc;
  }
  throw std::runtime_error("cannot start " + binary);
}

pid_t RedisProcess::Spawn(const std::string& binary, const std::string& conf) {
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    // The setting survives exec, so no server outlives a crashed test. Linux ties it to the thread
    // that forked: a server started from a short-lived thread dies with that thread.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execlp(binary.c_str(), binary.c_str(), conf.c_str(), static_cast<char*>(nullptr));
    // Reached only when exec fails. _exit skips the exit handlers and stream buffers copied from
    // the test process; WaitUp then sees the child end.
    _exit(127);
  }
  return pid;
}

bool RedisProcess::WaitUp() {
  const pid_t pid = pid_;
  bool up = WaitFor(10, [&] {
    int status = 0;
    // This reaps a child that has ended. Returning true stops the polling early, and the alive()
    // check at the end turns that into false.
    if (waitpid(pid, &status, WNOHANG) == pid) {
      pid_ = -1;
      return true;
    }
    // The port must be served by our process, not by another test's
    // server that took it first. A server with a password answers NOAUTH
    // to INFO; that it answers at all is enough then.
    auto conn = redislib::Dial(addr(), {std::chrono::milliseconds(200), std::chrono::milliseconds(1000), ""});
    if (!conn.ok()) return false;
    auto info = (*conn)->Do({"INFO", "server"});
    if (!info.ok()) return false;
    if (info->is_error()) return info->str.rfind("NOAUTH", 0) == 0;
    // The line end is part of the match, so that pid 123 does not match "process_id:1234".
    return info->str.find("process_id:" + std::to_string(pid) + "\r\n") != std::string::npos;
  });
  return up && alive();
}

bool RedisProcess::Restart() {
  if (alive()) return true;
  // The ports are fixed in the config file, so unlike Start there is no second try on others.
  pid_ = Spawn(binary_, conf_);
  if (WaitUp()) return true;
  // A child that is running but never answered must go, so that alive() is false after a failure.
  Kill();
  return false;
}

RedisProcess::~RedisProcess() { Kill(); }

// SIGKILL also ends a frozen process. The wait reaps it, and pid_ -1 makes a second call harmless
// and keeps later signals from a reused pid.
void RedisProcess::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// A frozen process still counts as alive(), so code that asks live nodes runs into timeouts here.
void RedisProcess::Freeze() {
  if (pid_ > 0) kill(pid_, SIGSTOP);
}

void RedisProcess::Thaw() {
  if (pid_ > 0) kill(pid_, SIGCONT);
}

Result<redislib::Reply> Command(const std::string& addr, const std::vector<std::string>& argv,
                                const std::string& password) {
  auto conn = redislib::Dial(addr, {std::chrono::milliseconds(500), std::chrono::milliseconds(5000), password});
  if (!conn.ok()) return conn.status();
  auto r = (*conn)->Do(argv);
  // A server's error reply arrives as a successful result, so it is converted here for callers
  // that test only ok().
  if (r.ok() && r->is_error()) return Result<redislib::Reply>::Error(r->str);
  return r;
}

namespace {

// Gives the text after "name:" without the carriage return: "role:master\r" yields "master" for
// "role". A failed command and a missing field both give an empty string.
std::string FieldOf(const Result<redislib::Reply>& r, const std::string& name) {
  if (!r.ok()) return {};
  std::istringstream in(r->str);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(name + ":", 0) == 0) return line.substr(name.size() + 1);
  }
  return {};
}

}  // namespace

std::string InfoField(const std::string& addr, const std::string& section, const std::string& name) {
  return FieldOf(Command(addr, {"INFO", section}), name);
}

bool WaitFor(double seconds, const std::function<bool()>& pred) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last look after the deadline, so pred runs at least once even for zero seconds. A slow
  // pred can overrun the limit, as it is not interrupted.
  return pred();
}

// dir is declared before server, so it exists when the server starts and is removed only after the
// server is killed.
PrivateServer::PrivateServer(const std::string& extra_config)
    : server(RedisProcess::Start(dir.path(), "redis-server", extra_config)) {}

PrivateSentinelGroup::PrivateSentinelGroup() {
  master = RedisProcess::Start(dir.path(), "redis-server", "");
  replica =
      RedisProcess::Start(dir.path(), "redis-server", "replicaof 127.0.0.1 " + std::to_string(master->port()) + "\n");
  // The Sentinel learns of replicas from the master, so the replica must be linked before the
  // Sentinel starts.
  if (!WaitFor(10, [&] { return InfoField(replica->addr(), "replication", "master_link_status") == "up"; })) {
    throw std::runtime_error("replica did not sync");
  }
  sentinel = RedisProcess::Start(dir.path(), "redis-sentinel",
                                 "sentinel monitor mymaster 127.0.0.1 " + std::to_string(master->port()) +
                                     " 1\nsentinel down-after-milliseconds mymaster 2000\n"
                                     "sentinel failover-timeout mymaster 10000\n");
  bool knows = WaitFor(15, [&] {
    auto r = Command(sentinel->addr(), {"SENTINEL", "REPLICAS", "mymaster"});
    if (!r.ok() || r->elements.size() != 1) return false;
    const auto& fields = r->elements[0].elements;
    // The reply is a flat list of names and values. Flags must be exactly "slave"; a value such as
    // "slave,s_down" means the replica is not usable yet, so polling goes on.
    for (size_t i = 0; i + 1 < fields.size(); i += 2) {
      if (fields[i].str == "flags") return fields[i + 1].str == "slave";
    }
    return false;
  });
  if (!knows) throw std::runtime_error("sentinel did not find the replica");
}

std::string PrivateSentinelGroup::MasterAddr() const {
  auto r = Command(sentinel->addr(), {"SENTINEL", "get-master-addr-by-name", "mymaster"});
  if (!r.ok() || r->elements.size() != 2) return {};
  return r->elements[0].str + ":" + r->elements[1].str;
}

PrivateCluster::PrivateCluster(bool with_replica) {
  const std::string conf = "cluster-enabled yes\ncluster-config-file nodes-{port}.conf\ncluster-node-timeout 1000\n";
  for (int i = 0; i < 3; ++i) masters.push_back(RedisProcess::Start(dir.path(), "redis-server", conf, true));
  if (with_replica) replica = RedisProcess::Start(dir.path(), "redis-server", conf, true);
  std::vector<RedisProcess*> all;
  for (auto& m : masters) all.push_back(m.get());
  if (replica) all.push_back(replica.get());

  // The ranges hold 5461, 5462 and 5461 slots, together all 16384.
  const int ranges[3][2] = {{0, 5460}, {5461, 10922}, {10923, 16383}};
  for (int i = 0; i < 3; ++i) {
    auto id = Command(masters[i]->addr(), {"CLUSTER", "MYID"});
    Must(id, "CLUSTER MYID");
    ids.push_back(id->str);
    // Redis accepts this only while a node knows no others, so it must precede CLUSTER MEET.
    // Epochs 1, 2 and 3 keep the masters from colliding.
    Must(Command(masters[i]->addr(), {"CLUSTER", "SET-CONFIG-EPOCH", std::to_string(i + 1)}), "SET-CONFIG-EPOCH");
    Must(Command(masters[i]->addr(),
                 {"CLUSTER", "ADDSLOTSRANGE", std::to_string(ranges[i][0]), std::to_string(ranges[i][1])}),
         "ADDSLOTSRANGE");
  }
  if (replica) {
    auto id = Command(replica->addr(), {"CLUSTER", "MYID"});
    Must(id, "CLUSTER MYID");
    replica_id = id->str;
  }
  // Only the first node introduces the others; gossip spreads the rest. The bus port is passed
  // because it is not the default offset from the client port.
  for (size_t i = 1; i < all.size(); ++i) {
    Must(Command(all[0]->addr(),
                 {"CLUSTER", "MEET", "127.0.0.1", std::to_string(all[i]->port()), std::to_string(all[i]->bus_port())}),
         "CLUSTER MEET");
  }
  auto knows_all = [&](RedisProcess* p) {
    auto r = Command(p->addr(), {"CLUSTER", "NODES"});
    if (!r.ok()) return false;
    size_t lines = 0;
    std::istringstream in(r->str);
    std::string line;
    while (std::getline(in, line)) {
      // Nodes still in handshake or without an address do not count as met.
      if (!line.empty() && line.find("handshake") == std::string::npos && line.find("noaddr") == std::string::npos)
        ++lines;
    }
    return lines == all.size();
  };
  if (!WaitFor(20, [&] {
        for (auto* p : all) {
          if (!knows_all(p)) return false;
        }
        return true;
      })) {
    throw std::runtime_error("cluster nodes did not meet");
  }
  // The replica can follow only a master it already knows, hence the wait above.
  if (replica) Must(Command(replica->addr(), {"CLUSTER", "REPLICATE", ids[0]}), "CLUSTER REPLICATE");
  if (!WaitFor(20, [&] { return Healthy(); })) throw std::runtime_error("cluster did not become healthy");
}

bool PrivateCluster::Healthy() const {
  for (auto& m : masters) {
    if (!m->alive()) continue;
    if (FieldOf(Command(m->addr(), {"CLUSTER", "INFO"}), "cluster_state") != "ok") return false;
    auto r = Command(m->addr(), {"CLUSTER", "SLOTS"});
    // Three ranges are expected, so this fails once a slot is moved out of the middle of one:
    // moving slot 100 to the second master gives five.
    if (!r.ok() || r->elements.size() != 3) return false;
  }
  if (replica && replica->alive()) {
    auto role = InfoField(replica->addr(), "replication", "role");
    // A promoted replica reports the role "master" and has no master link to check.
    if (role == "slave" && InfoField(replica->addr(), "replication", "master_link_status") != "up") return false;
  }
  return true;
}

// Killed masters are listed too, so a client can be tested against dead start nodes.
std::string PrivateCluster::StartNodes() const {
  std::string s;
  for (auto& m : masters) {
    if (!s.empty()) s += ',';
    s += m->addr();
  }
  return s;
}

// Asks the live masters in turn until one lists the slot. Gives -1 when none does, or when the
// owner is not in masters, such as a promoted replica.
int PrivateCluster::OwnerOf(int slot) const {
  for (auto& m : masters) {
    if (!m->alive()) continue;
    auto r = Command(m->addr(), {"CLUSTER", "SLOTS"});
    if (!r.ok()) continue;
    for (const auto& range : r->elements) {
      if (range.elements.size() < 3 || slot < range.elements[0].integer || slot > range.elements[1].integer) continue;
      // A range holds first slot, last slot, then its nodes with the master first; a node's second
      // element is its port.
      long long port = range.elements[2].elements[1].integer;
      for (size_t i = 0; i < masters.size(); ++i) {
        if (masters[i]->port() == port) return static_cast<int>(i);
      }
      return -1;
    }
  }
  return -1;
}

// Tries "prefix:0", "prefix:1" and so on. With even slots about one in three fits, but each try
// opens a new connection.
std::string PrivateCluster::KeyOn(int index, const std::string& prefix) const {
  for (int i = 0; i < 100000; ++i) {
    std::string key = prefix + ":" + std::to_string(i);
    if (OwnerOf(redislib::KeySlot(key)) == index) return key;
  }
  throw std::runtime_error("no key found for the master");
}

void PrivateCluster::BeginMigration(int slot, int from, int to) const {
  // The target must be importing first: once the source is migrating it answers ASK for missing
  // keys and sends clients there.
  Must(Command(masters[to]->addr(), {"CLUSTER", "SETSLOT", std::to_string(slot), "IMPORTING", ids[from]}), "IMPORTING");
  Must(Command(masters[from]->addr(), {"CLUSTER", "SETSLOT", std::to_string(slot), "MIGRATING", ids[to]}), "MIGRATING");
}

void PrivateCluster::MigrateKey(const std::string& key, int from, int to) const {
  // Database 0, with a timeout of 5000 ms. A key that no longer exists gets the reply NOKEY, which
  // is no error and passes.
  Must(Command(masters[from]->addr(), {"MIGRATE", "127.0.0.1", std::to_string(masters[to]->port()), key, "0", "5000"}),
       "MIGRATE");
}

void PrivateCluster::EndMigration(int slot, int to) const {
  // The new owner is told first; otherwise the source would redirect clients to a node that does
  // not yet claim the slot.
  Must(Command(masters[to]->addr(), {"CLUSTER", "SETSLOT", std::to_string(slot), "NODE", ids[to]}), "SETSLOT NODE");
  for (size_t i = 0; i < masters.size(); ++i) {
    if (static_cast<int>(i) == to) continue;
    // The source refuses this while it still holds keys of the slot, so they must be moved before.
    // A dead master makes the call throw.
    Must(Command(masters[i]->addr(), {"CLUSTER", "SETSLOT", std::to_string(slot), "NODE", ids[to]}), "SETSLOT NODE");
  }
}

void PrivateCluster::MoveSlot(int slot, int from, int to) const {
  BeginMigration(slot, from, to);
  for (;;) {
    // Moved keys leave the source, so each call returns the next batch: 250 keys take rounds of
    // 100, 100 and 50, then an empty reply ends the loop.
    auto keys = Command(masters[from]->addr(), {"CLUSTER", "GETKEYSINSLOT", std::to_string(slot), "100"});
    Must(keys, "GETKEYSINSLOT");
    if (keys->elements.empty()) break;
    for (const auto& k : keys->elements) MigrateKey(k.str, from, to);
  }
  EndMigration(slot, to);
}

}  // namespace kelmoadmin::testsupport
