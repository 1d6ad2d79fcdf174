// The service binary that the tests beside it in the build run as a process.
#pragma once

#include <string>

namespace kelmoadmin::testsupport {

// The path of the built kelmoadmin, found from the running test binary.
std::string ServiceBinary();
// A whole text file; empty when it cannot be read.
std::string ReadTextFile(const std::string& path);

}  // namespace kelmoadmin::testsupport
