// Saturating arithmetic for counts and sums that come from outside the
// process: a sum past the signed 64-bit range must not wrap into a total of
// the other sign (or be undefined behaviour), so it stops at the bound.
// Pure; any thread.
#pragma once

#include <cstdint>
#include <limits>

namespace talmosk::core {

inline std::int64_t saturating_add(std::int64_t left, std::int64_t right) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(left, right, &sum)) return sum;
  return right > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace talmosk::core
