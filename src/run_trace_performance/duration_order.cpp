/*
 * Orders timing records longest first. A key function maps each record to a signed 64-bit
 * duration, and any record without a usable integer `durationMs` compares as 0.
 */
#include "run_trace_performance/duration_order.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace talmosk::run_trace_performance {

using core::Json;

namespace {

std::int64_t duration_order_key(const Json& record) {
  const Json* value = record.is_object() ? core::find_key(record, "durationMs") : nullptr;
  if (value == nullptr) return 0;
  if (value->is_number_unsigned()) {
    const auto unsigned_value = value->get<std::uint64_t>();
    // Unsigned values above 2^63-1 would turn negative when cast, so they map to 0 instead.
    return unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? 0
               : static_cast<std::int64_t>(unsigned_value);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return 0;
}

}  // namespace

void sort_by_duration_ms_desc(std::vector<Json>& records) {
  std::stable_sort(records.begin(), records.end(), [](const Json& a, const Json& b) {
    return duration_order_key(a) > duration_order_key(b);
  });
}

}  // namespace talmosk::run_trace_performance
