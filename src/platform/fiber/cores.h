// How many cores the process may run on: the CPUs of its affinity mask
// (taskset, cpusets, a container's cpuset), not the machine's count, so that
// the threads sized by it neither crowd the cores given nor leave them idle.
#pragma once

#include <cstddef>

namespace kelmoadmin::platform::fiber {

// The CPUs in the calling thread's affinity mask (at start-up, the
// process's); at least 1. Where the mask cannot be read, the cores online.
size_t UsableCores();

}  // namespace kelmoadmin::platform::fiber
