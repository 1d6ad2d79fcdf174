// The wall clock of the layer: the current local time written into an empty
// timestamp column. A seam so tests can fix it.
#pragma once

#include <chrono>
#include <functional>

namespace kelmoadmin::platform::orm {

std::chrono::system_clock::time_point Now();

// Null restores the system clock.
void SetClockForTest(std::function<std::chrono::system_clock::time_point()> clock);

}  // namespace kelmoadmin::platform::orm
