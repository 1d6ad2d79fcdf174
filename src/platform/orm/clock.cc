/*
 * Supplies the time from one replaceable function guarded by a mutex; a test clock runs while that
 * mutex is held, so it must not call Now or SetClockForTest itself.
 */
#include "platform/orm/clock.h"

#include <mutex>

namespace kelmoadmin::platform::orm {

namespace {
std::mutex clock_mutex;
std::function<std::chrono::system_clock::time_point()> test_clock;
}  // namespace

std::chrono::system_clock::time_point Now() {
  std::lock_guard<std::mutex> lock(clock_mutex);
  return test_clock ? test_clock() : std::chrono::system_clock::now();
}

void SetClockForTest(std::function<std::chrono::system_clock::time_point()> clock) {
  std::lock_guard<std::mutex> lock(clock_mutex);
  test_clock = std::move(clock);
}

}  // namespace kelmoadmin::platform::orm
