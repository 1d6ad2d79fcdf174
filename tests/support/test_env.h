// Where the integration tests find their servers: the variables that
// scripts/servers.sh writes into servers.env (scripts/test.sh exports them).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelmoadmin::testsupport {

// The value of an environment variable. When it is unset or empty the
// calling test fails (it does not skip) with a message that names the
// variable and where it comes from, and the result is empty.
std::string RequireEnv(const char* name);

std::string MysqlHost();
int MysqlPort();  // 0 after a reported failure
std::string MysqlUser();
std::string MysqlPassword();

std::string RedisAddr();                   // standalone server, "host:port"
std::vector<std::string> SentinelAddrs();  // "host:port" of each sentinel
std::string SentinelMaster();              // the monitored master's name
std::vector<std::string> ClusterAddrs();   // "host:port" of each cluster master
std::string EtcdAddr();                    // "host:port" of the client URL

// "host:port" split at the last colon; a port that is not a number in
// 1..65535 fails the calling test and reads as 0.
struct HostPort {
  std::string host;
  int port = 0;
};
HostPort SplitHostPort(std::string_view addr);

// prefix + process id + "_" + a counter: distinct across the test binaries
// that run at once against the same servers, and across calls in one binary.
// Meant for database names and Redis key prefixes.
std::string UniqueName(std::string_view prefix);

// The source tree this build was configured from (with the shipped schema
// scripts), wherever the build directory is; a test fails when the scripts
// are not there.
std::filesystem::path SourceRoot();

}  // namespace kelmoadmin::testsupport
