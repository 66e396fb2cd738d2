/*
 * Null-tolerant accessors for reading provider replies. Each takes or returns a pointer or an
 * optional and gives null or nothing for a missing key or a value of the wrong kind, instead of
 * throwing. That lets lookups be chained without checks in between.
 */
#include "provider/wire/wire_json.hpp"

namespace talmosk::provider {

// An empty key list returns `value` itself. The walk stops with null at the first missing key.
const core::Json* find_path(const core::Json& value, std::initializer_list<std::string_view> keys) {
  const core::Json* at = &value;
  for (const std::string_view key : keys) {
    at = core::find_key(*at, key);
    if (at == nullptr) return nullptr;
  }
  return at;
}

// Gives null for a missing value, a non-array or an empty array.
const core::Json* first_element(const core::Json* array) {
  if (array == nullptr || !array->is_array() || array->empty()) return nullptr;
  return &array->front();
}

const core::Json* as_array(const core::Json* value) {
  return value != nullptr && value->is_array() ? value : nullptr;
}

std::optional<std::string> text_of(const core::Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// An empty string counts as no text; a non-string is already nothing.
std::optional<std::string> non_empty_text_of(const core::Json* value) {
  std::optional<std::string> text = text_of(value);
  if (text && text->empty()) return std::nullopt;
  return text;
}

// Accepts non-negative integers only, so 7 gives 7 while -3 and any non-integer give nothing.
std::optional<std::uint64_t> count_of(const core::Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

// Zero becomes nothing, so 0 and a missing value read the same.
std::optional<std::uint64_t> positive_count_of(const core::Json* value) {
  const std::optional<std::uint64_t> count = count_of(value);
  if (count && *count == 0) return std::nullopt;
  return count;
}

}  // namespace talmosk::provider
