// One page of a paged list and the number of all rows that match its
// conditions.
#pragma once

#include <cstdint>
#include <vector>

namespace kelmoadmin::dao {

template <class R>
struct Paged {
  int64_t total = 0;
  std::vector<R> list;
};

}  // namespace kelmoadmin::dao
