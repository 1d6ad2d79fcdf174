#include "platform/fiber/cores.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace kelmoadmin::platform::fiber {

size_t UsableCores() {
  // A mask smaller than the kernel's is refused (EINVAL): machines beyond
  // CPU_SETSIZE get a larger one.
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 16); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (!set) break;
    const size_t bytes = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(bytes, set);
    const int rc = ::sched_getaffinity(0, bytes, set);
    const int err = errno;
    const int count = rc == 0 ? CPU_COUNT_S(bytes, set) : 0;
    CPU_FREE(set);
    if (rc == 0) return static_cast<size_t>(std::max(1, count));
    if (err != EINVAL) break;
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace kelmoadmin::platform::fiber
