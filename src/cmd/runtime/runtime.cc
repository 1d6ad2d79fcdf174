/*
 * Keeps the parts in a list, starts them in order and unwinds from the point reached.
 */
#include "cmd/runtime/runtime.h"

#include <utility>

namespace kelmoadmin::cmd {

Runtime& Runtime::Then(Start start, Stop stop) {
  parts_.push_back({std::move(start), std::move(stop)});
  return *this;
}

int Runtime::Run() {
  int status = 0;
  size_t up = 0;
  for (; up < parts_.size(); ++up) {
    status = parts_[up].start();
    if (status != 0) break;
  }
  // If the third start fails, up is 2, so parts_[1] stops, then parts_[0].
  while (up > 0) {
    const Part& part = parts_[--up];
    if (part.stop) part.stop();
  }
  return status;
}

}  // namespace kelmoadmin::cmd
