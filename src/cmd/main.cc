// Start-up of the service, in its fixed order: configuration, logging, the
// database and Redis, the web service with its registry, the routes, the box
// monitor and the RPC clients, then serving until SIGTERM or SIGINT. The stop
// takes the parts down the other way round: the server (inside Serve), the
// box monitor, the RPC clients, Redis and the database.
//
// Exit statuses: 1 for a configuration, database or Redis failure; 2 for a
// failure to initialise or run the web service (a bad option, an address that
// cannot be bound, a registry that cannot be reached at start or at stop); 0
// after a clean stop and for "--help", which is answered before anything is
// read or opened.
#include <cstdio>

#include "cmd/runtime/process.h"
#include "cmd/runtime/runtime.h"
#include "log/log.h"
#include "platform/micro/service.h"

int main(int argc, char** argv) {
  namespace cmd = kelmoadmin::cmd;
  if (kelmoadmin::platform::micro::HelpRequested(argc, argv)) {
    std::fputs(cmd::Usage().c_str(), stdout);
    return 0;
  }
  cmd::Process p(argc, argv);
  const int status = cmd::Runtime()
                         .Then([&] { return p.ReadConfiguration(cmd::kConfigPath); })  // 1
                         .Then([&] { return p.StartLogging(); })                       // 2
                         .Then([&] { return p.initBeforeStart(cmd::kConfigPath); },    // 3
                               [&] { p.CloseDataStores(); })
                         .Then([&] { return p.WireAccessChecks(); })
                         .Then([&] { return p.CreateWebService(); })  // 4, 5, 6
                         .Then([&] { return p.MountRoutes(); })       // 7
                         .Then([&] { return p.StartBoxMonitor(); },   // 8
                               [&] { p.StopBoxMonitor(); })
                         .Then([&] { return p.CreateRpcClients(); },  // 9
                               [&] { p.DropRpcClients(); })
                         .Then([&] { return p.Serve(); })  // 10: until told to stop
                         .Run();
  // A clean stop: every line logged is on disk before the process ends.
  if (status == 0) kelmoadmin::log::Flush();
  return status;
}
