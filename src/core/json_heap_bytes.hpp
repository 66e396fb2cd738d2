// What a parsed JSON value holds on the heap, for the caches that keep
// parsed documents within a bound on their bytes. Pure; safe from any thread.
#pragma once

#include <cstddef>

#include "core/json.hpp"

namespace talmosk::core {

// About how many bytes of the heap `value` holds beyond the Json object
// itself: every array, object, string and binary it owns, each allocation
// counted as glibc's allocator takes it (its header, rounded to a 16-byte
// step, at least 32 bytes), and the tree node of each object member. An
// estimate that grows with what the value owns; costs one walk of it.
std::size_t json_heap_bytes(const Json& value);

}  // namespace talmosk::core
