// The service binary among servers of its own, for tests that stop, slow or
// take away one of its peers and bring it back: a private MariaDB, a private
// Redis (with an append-only file, so tokens and sessions outlive a restart),
// a private etcd and the fake cluster service registered in it under the
// name the service calls. Nothing here touches the shared test servers.
//
//   testsupport::FaultWorld w;
//   w.redis().Kill();
//   EXPECT_EQ(w.Fetch(w.CheckAuthTarget()).status, 404);
//   w.redis().Restart();
//
// The world holds one site (2) with its account, a room, a room whose host
// must be present (its parameters ask the cluster), a usable box, a console
// user with a live session and a live room token; uploads go to a directory
// of the world's own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "support/fake_cluster.h"
#include "support/mariadb_proc.h"
#include "support/redis_procs.h"
#include "support/service_binary.h"

namespace kelmoadmin::testsupport {

// One etcd of ours on two free loopback ports, its data in a directory that
// a restart keeps.
class PrivateEtcd {
 public:
  PrivateEtcd();  // throws when it does not come up
  ~PrivateEtcd();
  PrivateEtcd(const PrivateEtcd&) = delete;
  PrivateEtcd& operator=(const PrivateEtcd&) = delete;

  std::string addr() const { return "127.0.0.1:" + std::to_string(client_port_); }
  void Kill();     // SIGKILL, as a crash or a lost host would
  bool Restart();  // same ports, same data
  // The registered nodes of a service; -1 when etcd cannot be asked.
  int Nodes(const std::string& service) const;

 private:
  bool Launch();
  TempDir dir_;
  int client_port_ = 0;
  int peer_port_ = 0;
  pid_t pid_ = -1;
};

// One answer of the service; status 0 when none came within the time limit.
struct Answer {
  long status = 0;
  std::string body;
  boost::json::value json;  // null when the body is no JSON
  std::chrono::milliseconds took{0};
  std::int64_t Ret() const;  // "ret", or -1
};

class FaultWorld;

// One route and the answer it must give while a peer is away.
struct RouteCase {
  const char* what;
  std::string target;
  long status;
  std::int64_t ret;  // -1: the answer is no envelope
};
// Asks every route twice (the first round meets the pooled connections the
// fault broke, the second new ones) and expects each answer of the table.
void ExpectAnswers(const FaultWorld& w, const std::vector<RouteCase>& cases);

class FaultWorld {
 public:
  // The name under which the service calls the cluster.
  static constexpr const char* kClusterName = "nimbo.kelmo.srv.kelmocluster";

  // flags: command-line options of the service besides its address.
  explicit FaultWorld(const std::vector<std::string>& flags = {});
  ~FaultWorld();
  FaultWorld(const FaultWorld&) = delete;
  FaultWorld& operator=(const FaultWorld&) = delete;

  PrivateMariaDb& mysql() { return *mysql_; }
  RedisProcess& redis() { return *redis_->server; }
  PrivateEtcd& etcd() { return *etcd_; }
  FakeCluster& cluster() { return *cluster_; }
  ServiceProcess& service() { return *service_; }

  // A GET of the service with a time limit far beyond any of the service's
  // own limits: a status of 0 means it hung.
  Answer Fetch(const std::string& target, std::chrono::seconds limit = std::chrono::seconds(60)) const;
  // Polls target every 200 ms until pred holds for an answer or seconds pass.
  bool WaitUntil(const std::string& target, double seconds, bool (*pred)(const Answer&)) const;
  // True while the service process has not ended.
  bool ServiceAlive();
  int ServicePort() const;
  pid_t ServicePid() const;
  // The service's standard error and the tail of its log lines.
  std::string ServiceOutput() const;
  // Every log line the service wrote so far.
  std::string ServiceLog() const;
  // The service's own registration records in etcd.
  int ServiceRegistrations() const;

  // Targets of the seeded objects.
  const std::string& token() const { return token_; }
  const std::string& session() const { return session_; }
  const std::string& sdk_token() const { return sdk_token_; }  // an account token of the site
  std::string RoomTarget() const;                              // /rpc/get_room: MariaDB
  std::string CheckAuthTarget() const;                         // /rpc/check_auth: Redis
  std::string TokenCheckTarget() const;                        // /kelmoadmin/rtc/auth/check_valid: Redis
  std::string DispatchTarget() const;                          // /kelmoadmin/sdk/get_mcu: MariaDB and Redis
  std::string RoomTokenTarget() const;                         // .../auth/get_room_token: MariaDB, writes Redis
  std::string CompanyTarget() const;  // .../company/get_info with the session: filter and MariaDB
  // An SDK path whose handler does nothing, with an account token of the
  // seeded site: the filter's token check alone.
  std::string SdkTarget() const;
  std::string HostRoomTarget() const;     // .../room/get_room_params: MariaDB, Redis and the cluster
  static std::string MasterPortTarget();  // no peer at all
  // The service's upload root ("resourceRoot"), with a trailing "/".
  std::string UploadRoot() const { return files_.path() + "/"; }

 private:
  std::unique_ptr<PrivateMariaDb> mysql_;
  std::unique_ptr<PrivateServer> redis_;
  std::unique_ptr<PrivateEtcd> etcd_;
  std::unique_ptr<FakeCluster> cluster_;
  TempDir files_;
  std::unique_ptr<ServiceProcess> service_;
  std::string token_;      // a room token
  std::string sdk_token_;  // an account token
  std::string session_;
};

}  // namespace kelmoadmin::testsupport
