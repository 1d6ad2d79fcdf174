// The web service: the HTTP server, its registration in etcd and the process
// signals.
//
//   WebService svc(options);
//   if (auto st = svc.Init(argc, argv); !st.ok()) ...   // standard options
//   svc.Handle(mux.Handler());
//   Status st = svc.Run();   // serves until SIGTERM or SIGINT
//
// Run opens the listener, registers the service (first registration failing
// is an error), writes the registration again every interval and keeps its
// lease alive in between, well before the TTL runs out (a failed renewal is
// logged and the registration written again every kRegisterRetry until it
// succeeds, which is logged too), and on SIGTERM or SIGINT stops renewing,
// removes the registration, lets the HTTP server answer the requests it has
// read (at most kStopWaitForRequests), stops it and returns.
#pragma once

#include <chrono>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "platform/http/context.h"
#include "platform/http/server.h"
#include "platform/micro/registry.h"

namespace kelmoadmin::platform::micro {

// How long a stop waits for the requests in flight before it drops them.
inline constexpr std::chrono::seconds kStopWaitForRequests{10};
// How soon a registration that failed is tried again.
inline constexpr std::chrono::milliseconds kRegisterRetry{500};

struct ServiceOptions {
  std::string name;         // full service name
  std::string name_suffix;  // with --namespace: name = namespace + suffix
  std::string version = "latest";
  std::string id;                        // node id suffix; empty: a fresh UUID
  std::string address = "0.0.0.0:9050";  // listening address
  std::string advertise;                 // address written to the registry; empty: found
  std::chrono::seconds register_ttl{5};
  std::chrono::seconds register_interval{5};
  std::vector<std::string> registry;                                // etcd addresses
  size_t io_threads = 0;                                            // I/O threads; 0: one per core the process may use
  size_t workers = 256;                                             // resident handler threads
  size_t max_workers = platform::http::kDefaultMaxWorkers;          // handler threads at most
  size_t max_connections = platform::http::kDefaultMaxConnections;  // open connections at most
  size_t max_fibers = 0;                                            // live fibers at most; 0: the default
  std::vector<std::string> spill_paths;                             // paths whose large bodies go to temporary files
  std::string service_namespace;                                    // --namespace when given
  // The RPC client's options, handed on as given (see ClientOptionsFrom).
  std::optional<std::string> client_request_timeout;
  std::optional<std::string> client_retries;
};

// The standard command-line options, "--name value" or "--name=value" (one or
// two dashes): server_name, server_version, server_id, server_address,
// server_advertise, register_ttl and register_interval (whole seconds),
// namespace, server_io_threads, server_workers, server_max_workers,
// server_max_connections, server_max_fibers, client_request_timeout,
// client_retries. An unknown option or a bad number is an error;
// "--help" prints the options and ends the process with status 0.
Status ParseFlags(int argc, char** argv, ServiceOptions& opts);
std::string FlagUsage();
// True when ParseFlags would answer "--help" (or "-h") for these arguments:
// it meets one before any bad argument. Reads nothing else and opens nothing,
// so start-up can answer it before the configuration.
bool HelpRequested(int argc, char** argv);

// The address to register: advertise when set; else the listening host when it
// names one; else the first non-loopback IPv4 address of the host. The port is
// the advertised one, else the bound port.
std::string AdvertiseAddress(const ServiceOptions& opts, uint16_t bound_port);

class WebService {
 public:
  explicit WebService(ServiceOptions opts);
  ~WebService();

  Status Init(int argc, char** argv) { return ParseFlags(argc, argv, opts_); }
  void Handle(platform::http::HandlerFunc root) { root_ = std::move(root); }
  Status Run();
  // Stops a running service as a signal would (tests, embedding).
  void Shutdown();

  const ServiceOptions& options() const { return opts_; }
  // The registered record (valid once Run has registered).
  const Service& record() const { return record_; }
  uint16_t Port() const { return port_.load(); }
  EtcdRegistry& registry() { return *registry_; }

 private:
  struct Loop;
  ServiceOptions opts_;
  platform::http::HandlerFunc root_;
  std::unique_ptr<EtcdRegistry> registry_;
  Service record_;
  std::atomic<uint16_t> port_{0};
  std::unique_ptr<Loop> loop_;
};

}  // namespace kelmoadmin::platform::micro
