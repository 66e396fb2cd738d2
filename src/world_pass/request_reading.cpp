/*
 * Small readers for loose JSON requests: a member of an unexpected type is treated as missing and
 * replaced by a default.
 */
#include "world_pass/request_reading.hpp"

namespace talmosk::world_pass {

std::optional<std::int64_t> non_negative_integer_at(const core::Json& value, std::string_view key) {
  const auto number = core::i64_at(value, key);
  // A negative integer is rejected as well as anything i64_at does not read as an integer.
  if (!number || *number < 0) return std::nullopt;
  return number;
}

core::Json member_or_empty_object(const core::Json& value, std::string_view key) {
  const core::Json* found = core::find_key(value, key);
  // Unlike array_or_empty, the member is returned whatever its type.
  return found ? *found : core::Json::object();
}

core::Json array_or_empty(const core::Json& value, std::string_view key) {
  const core::Json* found = core::find_key(value, key);
  return found && found->is_array() ? *found : core::Json::array();
}

bool same_id_member(const core::Json& a, const core::Json& b) {
  const core::Json* first = core::find_key(a, "id");
  const core::Json* second = core::find_key(b, "id");
  // Exactly one missing id gives false; both missing give true.
  if (first == nullptr || second == nullptr) return first == second;
  return *first == *second;
}

}  // namespace talmosk::world_pass
