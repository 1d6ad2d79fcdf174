// Where the shared Redis test servers are, in the form each mode's setting takes.
#pragma once

#include <string>

namespace kelmoadmin::testsupport {

std::string RedisAloneAddr();    // "host:port" of the standalone server
std::string SentinelAddrList();  // comma list of the Sentinels watching "mymaster"
std::string ClusterAddrList();   // comma list of the Cluster's start nodes
// A key prefix of its own for the running test and process.
std::string RedisKeyPrefix(const std::string& tag);
// Connects the global client to the shared server of a mode ("alone",
// "sentinel", "cluster"); a failure fails the test.
void InitSharedRedis(const std::string& mode, const std::string& password = "");

}  // namespace kelmoadmin::testsupport
