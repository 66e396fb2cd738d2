// The order of a run's node timings by duration, longest first, for the
// list of slowest nodes. Pure; any thread.
#pragma once

#include <vector>

#include "core/json.hpp"

namespace talmosk::run_trace_performance {

// Stable sort by each record's `durationMs` read as a signed 64-bit JSON
// integer, largest first. A missing member, a non-number, a floating-point
// number or an integer above the signed 64-bit range counts as 0, so such
// records keep their relative order among the zeros, ahead of negative ones.
void sort_by_duration_ms_desc(std::vector<core::Json>& records);

}  // namespace talmosk::run_trace_performance
