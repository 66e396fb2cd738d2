/*
 * Parses optionally signed ASCII digits by building the magnitude as a negative number, so the
 * whole signed 64-bit range, INT64_MIN included, can be read.
 */
#include "core/decimal_text.hpp"

#include <limits>

namespace talmosk::core {

std::optional<std::int64_t> parse_signed_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate toward the negative side so INT64_MIN fits.
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // This guards value * 10 - digit against going below INT64_MIN; division truncates toward
    // zero, which rounds this negative bound up to the smallest value that still fits.
    if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // "9223372036854775808" without a minus sign accumulates to INT64_MIN, whose negation would
    // overflow, so it fails.
    if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    value = -value;
  }
  return value;
}

}  // namespace talmosk::core
