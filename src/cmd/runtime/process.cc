/*
 * Brings the service's parts up and down through the steps that main() hands to Runtime. The steps
 * share config::Conf, which ReadConfiguration fills and later steps read, and service_, which
 * CreateWebService makes and MountRoutes, CreateRpcClients and Serve dereference, so that order
 * must hold. Requests reach service_ through the handler of mux_, which leads to engine_ or a
 * plain endpoint. A nonzero status from a start ends start-up.
 */
#include "cmd/runtime/process.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "api/cluster/cluster.h"
#include "api/config/config.h"
#include "config/config.h"
#include "handler/plain.h"
#include "internal/controller/router/access_filter.h"
#include "internal/controller/router/router.h"
#include "internal/dao/dao.h"
#include "internal/redis/redis_clients.h"
#include "internal/redis/session_store.h"
#include "log/log.h"
#include "platform/micro/rpc_client.h"

namespace kelmoadmin::cmd {
namespace {

namespace micro = platform::micro;
namespace router = controller::router;

// Errors of the web service go to standard error, whatever the log set-up.
void StderrLine(const std::string& text) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // The stamp takes 20 characters and a terminating null, 21 of the 32 bytes.
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  std::fprintf(stderr, "%s%s\n", stamp, text.c_str());
}

}  // namespace

std::string Usage() {
  return std::string(
             "Usage: kelmoadmin [--name value | --name=value ...]\n"
             "Reads its configuration from ") +
         kConfigPath +
         " (relative to the working directory), opens\n"
         "the database and Redis it names, registers in etcd and serves until SIGTERM or SIGINT. The working\n"
         "directory also holds the schema scripts (./service/kelmo_admin/conf/db/) and the log directory of\n"
         "the configuration; the README's section \"Deploying\" lists every file.\n\n" +
         micro::FlagUsage();
}

// Keeps the pointer without copying the arguments, so argv must stay valid until CreateWebService
// has read it.
Process::Process(int argc, char** argv) : argc_(argc), argv_(argv) {}

Process::~Process() = default;

int Process::ReadConfiguration(const std::string& path) {
  if (auto st = config::InitConfig(path); !st.ok()) {
    log::StdLine("Init config error: " + st.message());
    return 1;
  }
  return 0;
}

int Process::StartLogging() {
  const auto& lg = config::Conf.Logger;
  (void)log::Init(lg.LogLevel, lg.PathName, lg.FileName, log::kStdLayout, lg.StdOut);
  config::LogDefaultSecrets(config::Conf);
  config::LogWideAppApiSites(config::Conf);
  return 0;
}

int Process::initBeforeStart(const std::string& path) {
  if (auto st = dao::InitDao(path); !st.ok()) {
    log::StdLine("Init db connect error: " + st.message());
    return 1;
  }
  if (auto st = redis::RedisClient.Init(); !st.ok()) {
    log::StdLine("Init redis error: " + st.message());
    // Runtime does not call the stop of a part whose start failed, so the database opened above is
    // closed here.
    dao::CloseDao();
    return 1;
  }
  // Deletions sweep the keyspace too while tokens of before this mark live.
  if (auto st = redis::MarkTokenSetsStart(); !st.ok()) log::Error("error MarkTokenSetsStart:", st);
  return 0;
}

void Process::CloseDataStores() {
  redis::RedisClient.Close();
  dao::CloseDao();
}

int Process::WireAccessChecks() {
  router::SetAccessChecks(router::ServiceAccessChecks());
  return 0;
}

int Process::CreateWebService() {
  micro::ServiceOptions opts;
  opts.name = config::Conf.Namespace + kServiceSuffix;
  opts.name_suffix = kServiceSuffix;
  opts.registry = config::Conf.EtcdServer;
  opts.address = "0.0.0.0:9050";
  opts.register_ttl = std::chrono::seconds(5);
  opts.register_interval = std::chrono::seconds(5);
  opts.spill_paths = {std::string(handler::kUploadFilePath)};
  service_ = std::make_unique<micro::WebService>(opts);
  if (auto st = service_->Init(argc_, argv_); !st.ok()) {
    StderrLine(st.message());
    std::fputs(Usage().c_str(), stderr);
    return 2;
  }
  return 0;
}

int Process::MountRoutes() {
  engine_ = router::Router();
  // The mux gets a bare pointer and engine_ keeps the ownership. Declared before mux_ and
  // service_, engine_ is destroyed after both.
  mux_.Mount(engine_.get());
  handler::MountPlainEndpoints(mux_);
  service_->Handle(mux_.Handler());
  return 0;
}

int Process::StartBoxMonitor() {
  monitor_.Start();
  return 0;
}

void Process::StopBoxMonitor() { monitor_.Stop(); }

int Process::CreateRpcClients() {
  // Taken from the service after Init, so that values from the command line count here.
  const micro::ServiceOptions& opts = service_->options();
  auto co = micro::ClientOptionsFrom(opts.client_request_timeout, opts.client_retries);
  if (!co.ok()) {
    StderrLine(co.error());
    return 2;
  }
  auto rpc = micro::NewRpcClient(*co, opts.registry);
  api::cluster::InitClusterServiceClient(rpc);
  // A namespace in the service's options wins over the configured one, which is used only when
  // that option is empty.
  const std::string& ns = opts.service_namespace.empty() ? config::Conf.Namespace : opts.service_namespace;
  api::config::InitConfigServiceClient(ns, rpc);
  return 0;
}

// Both globals were given the same rpc in CreateRpcClients, so both must be reset before it can go
// away.
void Process::DropRpcClients() {
  api::cluster::clusterServiceClient.reset();
  api::config::configServiceClient.reset();
}

int Process::Serve() {
  // Blocks until the service is told to stop; Runtime begins taking the parts down once this
  // returns.
  if (auto st = service_->Run(); !st.ok()) {
    StderrLine(st.message());
    return 2;
  }
  return 0;
}

void Process::Shutdown() {
  if (service_) service_->Shutdown();
}

uint16_t Process::Port() const { return service_ ? service_->Port() : 0; }

}  // namespace kelmoadmin::cmd
