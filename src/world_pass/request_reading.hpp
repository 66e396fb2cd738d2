// How the World Bible pass steps read their loose JSON requests: a member of
// another type than the one asked for counts as absent. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json.hpp"

namespace talmosk::world_pass {

// The member when it is a JSON integer from 0 up, written without fraction
// or exponent.
std::optional<std::int64_t> non_negative_integer_at(const core::Json& value, std::string_view key);

// A copy of the member when present (of any type), else an empty object.
core::Json member_or_empty_object(const core::Json& value, std::string_view key);

// The member when it is an array, else an empty array.
core::Json array_or_empty(const core::Json& value, std::string_view key);

// Whether the `id` members of two entries are equal JSON values, two absent
// members counting as equal.
bool same_id_member(const core::Json& a, const core::Json& b);

}  // namespace talmosk::world_pass
