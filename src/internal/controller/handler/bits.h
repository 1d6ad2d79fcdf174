// Bit sets of the records (room types): adding only a clear bit, taking away
// only a set one, so a bit already in the wanted state leaves the set alone.
#pragma once

#include <cstdint>

namespace kelmoadmin::controller::handler {

inline bool HasBit(std::int64_t set, std::int64_t bit) { return (set & bit) != 0; }
inline std::int64_t WithBit(std::int64_t set, std::int64_t bit) { return HasBit(set, bit) ? set : set + bit; }
inline std::int64_t WithoutBit(std::int64_t set, std::int64_t bit) { return HasBit(set, bit) ? set - bit : set; }

}  // namespace kelmoadmin::controller::handler
