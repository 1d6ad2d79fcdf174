// The configuration record, read once at start from ./conf/kelmoadmin.json.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/networks.h"
#include "common/status.h"

namespace kelmoadmin::config {

// "mysql"
struct Mys {
  std::string Ip;        // "ip"
  std::string Port;      // "port"
  std::string User;      // "user"
  std::string Password;  // "password" (secret)
  bool operator==(const Mys&) const = default;
};

// "oracle"
struct Ora {
  std::string Host;      // "host"
  std::string User;      // "user"
  std::string Password;  // "password" (secret)
  std::string Db;        // "db"
  bool operator==(const Ora&) const = default;
};

// "logger"
struct Log {
  std::string LogLevel;  // "logLevel": "release" when empty
  std::string PathName;  // "pathName": directory of the daily files; empty: no file
  std::string FileName;  // "fileName": prefix of the file names
  int64_t Flag = 0;      // "flag": accepted, not used (the line layout is fixed)
  std::string StdOut;    // "stdOut": non-empty turns the console output on
  bool operator==(const Log&) const = default;
};

// Built-in values of the settings that have one.
inline constexpr std::string_view kDefaultDriver = "mysql";
inline constexpr std::string_view kDefaultLogLevel = "release";
inline constexpr std::string_view kDefaultNamespace = "nimbo.kelmo";
inline constexpr std::string_view kDefaultInitAccountName = "quix";
inline constexpr std::string_view kDefaultInitAccountPassword = "quix";
inline constexpr std::string_view kDefaultInitAccessKey = "yarn_portal";
inline constexpr std::string_view kDefaultInitSecretKey = "yarn_hidden";
inline constexpr std::string_view kDefaultRoomPassword = "480917";
inline constexpr std::string_view kDefaultResourceRoot = "/opt/nimbo/resources/";
// How long a statement waits for a free database session when every pooled
// one is lent, in milliseconds; then the request gets its database error.
inline constexpr int64_t kDefaultDbSessionWaitMs = 5000;
inline constexpr int64_t kMaxDbSessionWaitMs = 600000;
std::vector<std::string> DefaultInternalNetworks();
std::vector<int64_t> DefaultAppApiSites();
inline constexpr int64_t kDefaultMaxTokensPerAccount = 1000;

struct Config {
  std::vector<std::string> EtcdServer;  // "etcdServer": "host:port" of each registry node
  std::string GateServer;               // "gateServer": accepted, not used
  Mys Mysql;                            // "mysql"
  Ora Oracle;                           // "oracle"
  std::string Driver;                   // "driver": "mysql" when empty; kept as written otherwise
  // "nodeDb": database names ("admin" is the MySQL database). No map when the
  // file has none, which differs from an empty map.
  std::optional<std::map<std::string, std::string>> NodeDb;
  // "redis": "type", "host", "ip", "port", "password" (secret).
  std::optional<std::map<std::string, std::string>> Redis;
  std::string MasterPort;  // "masterPort": reported by the console
  std::string McuRpcPort;  // "mcuRpcPort": accepted, not used
  Log Logger;              // "logger"

  // Settings of the platform beyond the file's classic keys. Each has a
  // built-in value; a text left empty in the file takes it too, a list
  // written in the file (even empty) is kept as written.
  std::string Namespace;                      // "namespace": service namespace of the platform
  std::string InitAccountName;                // "initAccountName"
  std::string InitAccountPassword;            // "initAccountPassword" (secret)
  std::string InitAccessKey;                  // "initAccessKey"
  std::string InitSecretKey;                  // "initSecretKey" (secret)
  std::string DefaultRoomPassword;            // "defaultRoomPassword": six decimal digits (secret)
  std::string ResourceRoot;                   // "resourceRoot": files are served only below it
  std::vector<std::string> RecordRoots;       // "recordRoots": further roots for recordings
  std::vector<std::string> InternalNetworks;  // "internalNetworks": CIDR texts
  std::vector<int64_t> AppApiSites;           // "appApiSites": site ids
  // "maxTokensPerAccount": live account tokens per account, and sessions
  // with login tokens per user; beyond it the oldest end.
  int64_t MaxTokensPerAccount = 0;

  // "dbSessionWaitMs": 1 to kMaxDbSessionWaitMs.
  int64_t DbSessionWaitMs = kDefaultDbSessionWaitMs;

  bool operator==(const Config&) const = default;
};

// The process's configuration: every field empty until InitConfig fills it,
// read-only afterwards.
extern const Config& Conf;

// Write access to Conf, for start-up and for the tests' scoped override
// (tests/support/config_override.h); nothing writes it once the service serves.
Config& MutableConf();

// Decodes the configuration text. Record fields take their key written
// exactly, else written in any letter case; map keys are taken as written;
// unknown keys and nulls change nothing; a value of the wrong JSON type
// anywhere is an error. The built-in values are applied to what stays empty.
Result<Config> DecodeConfig(std::string_view text);

// Reads the file at `path` into Conf. On error Conf is left as it was.
Status InitConfig(const std::string& path);

// The "internalNetworks" setting (the configured texts) as a list; every
// entry that does not parse is logged and left out. Callers parse it once,
// after start-up has read the configuration.
std::shared_ptr<const common::NetworkList> InternalNetworks(const std::vector<std::string>& cidrs);

// One release-level line for each secret setting still at its built-in value,
// naming the setting, never its value. Called once logging is set up.
void LogDefaultSecrets(const Config& conf);

// One release-level line for each site of "appApiSites" other than the root
// site 1: the account tokens of a listed site create, change, stop and delete
// every application site, so listing a tenant's site hands that tenant all of
// them. Called once logging is set up.
void LogWideAppApiSites(const Config& conf);

}  // namespace kelmoadmin::config
