// What the kernel shows of a process's network connections, for tests that
// count the connections a component keeps.
#pragma once

#include <sys/types.h>

namespace kelmoadmin::testsupport {

// The established TCP connections that process pid holds to the given port
// (of any address), as /proc shows them; -1 when they cannot be read.
int TcpConnectionsTo(pid_t pid, int port);

}  // namespace kelmoadmin::testsupport
