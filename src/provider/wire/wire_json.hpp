// Small readers for walking provider replies.
//
// Provider replies are read leniently: a missing key, a value of another JSON
// type and an index past the end of an array all count as absent, so every
// reader here answers a pointer (null when absent) or an optional. The
// pointers point into the value passed in and live as long as it does.
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace talmosk::provider {

// The value at `keys` below `value` (each step an object member), or null.
const core::Json* find_path(const core::Json& value, std::initializer_list<std::string_view> keys);

// The first element of `array` when it is a non-empty array, else null.
const core::Json* first_element(const core::Json* array);

// The array at `value` when it is an array, else null.
const core::Json* as_array(const core::Json* value);

// The text of `value` when it is a JSON string.
std::optional<std::string> text_of(const core::Json* value);

// The text of `value` when it is a JSON string of at least one byte.
std::optional<std::string> non_empty_text_of(const core::Json* value);

// A count: `value` written as a JSON integer (no fraction, no exponent) that
// is not negative. Floats such as 12.0, strings and null are no count.
std::optional<std::uint64_t> count_of(const core::Json* value);

// A count other than 0 (token limits and context sizes treat 0 as unset).
std::optional<std::uint64_t> positive_count_of(const core::Json* value);

}  // namespace talmosk::provider
