// The shared Redis test servers in the form each mode's setting takes.
#pragma once

#include <string>

namespace kelmoadmin::testsupport {

std::string SentinelAddrList();  // comma list of the Sentinels watching "mymaster"
std::string ClusterAddrList();   // comma list of the Cluster's start nodes
// Connects the global client to the shared server of a mode ("alone",
// "sentinel", "cluster"); a failure fails the test.
void InitSharedRedis(const std::string& mode, const std::string& password = "");

}  // namespace kelmoadmin::testsupport
