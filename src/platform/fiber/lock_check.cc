// The lock check: with KELMO_LOCK_CHECK, the build links every program of
// ours with its calls to pthread_mutex_lock, _trylock and _unlock (std::mutex
// and std::lock_guard among them) routed through the counters here, so
// fiber::detail::Suspend can tell a wait that begins under a lock. The
// libraries' own calls (MariaDB, hiredis, libstdc++'s compiled parts) are not
// counted: only our code's locks can be held across our waits.
#include <pthread.h>

#include <cstddef>

#include "platform/fiber/fiber.h"

namespace kelmoadmin::platform::fiber {
namespace {
thread_local size_t tl_locks_held = 0;
}  // namespace

#if defined(KELMO_LOCK_CHECK)
bool LockCheckBuiltIn() { return true; }
#else
bool LockCheckBuiltIn() { return false; }
#endif

size_t LocksHeld() { return tl_locks_held; }

namespace detail {
void CountLock() { ++tl_locks_held; }
void CountUnlock() {
  // A mutex locked by a library's own code and unlocked by ours.
  if (tl_locks_held > 0) --tl_locks_held;
}
}  // namespace detail

}  // namespace kelmoadmin::platform::fiber

#if defined(KELMO_LOCK_CHECK)
extern "C" {
int __real_pthread_mutex_lock(pthread_mutex_t* m);
int __real_pthread_mutex_trylock(pthread_mutex_t* m);
int __real_pthread_mutex_unlock(pthread_mutex_t* m);

int __wrap_pthread_mutex_lock(pthread_mutex_t* m) {
  const int r = __real_pthread_mutex_lock(m);
  if (r == 0) kelmoadmin::platform::fiber::detail::CountLock();
  return r;
}

int __wrap_pthread_mutex_trylock(pthread_mutex_t* m) {
  const int r = __real_pthread_mutex_trylock(m);
  if (r == 0) kelmoadmin::platform::fiber::detail::CountLock();
  return r;
}

int __wrap_pthread_mutex_unlock(pthread_mutex_t* m) {
  kelmoadmin::platform::fiber::detail::CountUnlock();
  return __real_pthread_mutex_unlock(m);
}
}
#endif
