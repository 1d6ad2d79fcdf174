// What the kernel shows of a process's network connections and threads, for
// tests that count the connections a component keeps or the threads it uses.
#pragma once

#include <sys/types.h>

namespace kelmoadmin::testsupport {

// The established TCP connections that process pid holds to the given port
// (of any address), as /proc shows them; -1 when they cannot be read.
int TcpConnectionsTo(pid_t pid, int port);

// The threads of process pid now ("Threads:" of its status); -1 when they
// cannot be read.
int ThreadsOf(pid_t pid);

}  // namespace kelmoadmin::testsupport
