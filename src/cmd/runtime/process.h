// The parts of the service that start-up brings up, in the order main()
// lists them, each with the stop that takes it down again where there is
// something to take down (cmd/runtime/runtime.h runs them).
//
// Exit statuses: 1 for a configuration, database or Redis failure; 2 for a
// failure to initialise or run the web service (a bad option, an address that
// cannot be bound, a registry that cannot be reached at start or at stop).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "handler/box_monitor.h"
#include "platform/http/engine.h"
#include "platform/http/mux.h"
#include "platform/micro/service.h"

namespace kelmoadmin::cmd {

inline constexpr const char* kConfigPath = "./conf/kelmoadmin.json";
inline constexpr const char* kServiceSuffix = ".api.kelmoadmin";

// The answer to "--help" (and the text after a bad option): the call, what
// the service reads, and the options with their defaults.
std::string Usage();

class Process {
 public:
  // The command line is read by CreateWebService.
  Process(int argc, char** argv);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Each start answers 0 once its part is up, else the exit status.

  // The configuration record from the file at `path`.
  int ReadConfiguration(const std::string& path);
  // Logging as configured; a logger that cannot be made stays off.
  int StartLogging();
  // Opens the database and Redis.
  int initBeforeStart(const std::string& path);
  // Closes Redis, then the database.
  void CloseDataStores();
  // The access filter's checks: the token and session store, and the rows
  // behind their holders.
  int WireAccessChecks();
  // The web service with its registry and the standard command-line options.
  int CreateWebService();
  // The engine on "/", the plain endpoints ("/rpc/get_room",
  // "/rpc/check_auth", "/kelmoadmin/uploadfile", "/kelmoadmin/attachment")
  // on their exact paths.
  int MountRoutes();
  // The box online monitor, on a thread beside the main thread.
  int StartBoxMonitor();
  // Ends the monitor after its running cycle and joins its thread.
  void StopBoxMonitor();
  // The cluster and configuration RPC clients, which find their peers
  // through the same registry. A bad client option fails like any other
  // option.
  int CreateRpcClients();
  // Drops both clients (and with them the RPC client's own thread).
  void DropRpcClients();
  // Serves until SIGTERM or SIGINT (or Shutdown), then deregisters and stops
  // the HTTP server.
  int Serve();

  // Stops Serve as a signal would (tests).
  void Shutdown();
  // The port being served, 0 before the service has registered.
  uint16_t Port() const;

 private:
  int argc_;
  char** argv_;
  std::unique_ptr<platform::http::Engine> engine_;
  platform::http::Mux mux_;
  std::unique_ptr<platform::micro::WebService> service_;
  handler::BoxMonitor monitor_;
};

}  // namespace kelmoadmin::cmd
