/*
 * Reads the integration tests' server settings from the environment, and makes names and paths for
 * them. The server getters all go through RequireEnv, which reports a missing variable as a
 * non-fatal failure of the running test and returns an empty string. Callers therefore carry on
 * with an empty or 0 value, and one run can report several missing settings.
 */
#include "support/test_env.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdlib>

namespace kelmoadmin::testsupport {
namespace {

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> out;
  std::string_view rest = text;
  // Empty items are dropped, so "a,,b," gives "a" and "b", and an empty text gives an empty list.
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    if (!item.empty()) out.emplace_back(item);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

int ParsePort(std::string_view text, std::string_view what) {
  int port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // The whole text must be the number: "80x" stops early, "" parses nothing, and "70000" parses
  // but is out of range. All three are reported and read as 0.
  if (ec != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535) {
    ADD_FAILURE() << what << " has no valid port: \"" << text << "\"";
    return 0;
  }
  return port;
}

}  // namespace

std::string RequireEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    ADD_FAILURE() << "environment variable " << name
                  << " is not set; it comes from scripts/servers.sh: run the tests with "
                     "scripts/test.sh, or start the servers and source their servers.env";
    return {};
  }
  return value;
}

std::string MysqlHost() { return RequireEnv("KELMO_MYSQL_HOST"); }

int MysqlPort() {
  std::string text = RequireEnv("KELMO_MYSQL_PORT");
  return text.empty() ? 0 : ParsePort(text, "KELMO_MYSQL_PORT");
}

std::string MysqlUser() { return RequireEnv("KELMO_MYSQL_USER"); }
std::string MysqlPassword() { return RequireEnv("KELMO_MYSQL_PASSWORD"); }

std::string RedisAddr() {
  std::string host = RequireEnv("KELMO_REDIS_HOST");
  std::string port = RequireEnv("KELMO_REDIS_PORT");
  // Both variables are read before this check, so a run with neither set reports both.
  if (host.empty() || port.empty()) return {};
  return host + ":" + port;
}

std::vector<std::string> SentinelAddrs() { return SplitList(RequireEnv("KELMO_SENTINEL_ADDRS")); }
std::string SentinelMaster() { return RequireEnv("KELMO_SENTINEL_MASTER"); }
std::vector<std::string> ClusterAddrs() { return SplitList(RequireEnv("KELMO_CLUSTER_ADDRS")); }
std::string EtcdAddr() { return RequireEnv("KELMO_ETCD_ADDR"); }

HostPort SplitHostPort(std::string_view addr) {
  // The last colon is the separator, so "::1:6379" gives host "::1" and port 6379.
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) {
    ADD_FAILURE() << "address without a port: \"" << addr << "\"";
    return {std::string(addr), 0};
  }
  return {std::string(addr.substr(0, colon)), ParsePort(addr.substr(colon + 1), addr)};
}

std::string UniqueName(std::string_view prefix) {
  // The count starts at 1 and is atomic, so threads get different names: prefix "t" in process 42
  // gives "t42_1", then "t42_2".
  static std::atomic<unsigned> counter{0};
  return std::string(prefix) + std::to_string(::getpid()) + "_" + std::to_string(++counter);
}

std::filesystem::path SourceRoot() {
  namespace fs = std::filesystem;
  // The build names its source tree (tests/CMakeLists.txt), so the tests
  // find it from any build directory, inside the tree or not.
  const fs::path root = KELMO_SOURCE_DIR;
  std::error_code ec;
  // With the error_code overload a failed lookup reads as "not there" instead of throwing.
  if (!fs::exists(root / "service/kelmo_admin/conf/db/1.0.0.sql", ec)) {
    ADD_FAILURE() << "the source tree of this build (" << root
                  << ") has no schema scripts (service/kelmo_admin/conf/db): configure the build again";
    return fs::path();
  }
  return root;
}

}  // namespace kelmoadmin::testsupport
