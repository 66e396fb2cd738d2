// Reading values out of the plain JSON documents the chat-act steps work on
// (the design-goal state, the chat-act request, the review result), where a
// missing key or a value of another type means "none" rather than an error.
// Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace talmosk::chat_act {

// The string elements of `list` in order, untrimmed; none when `list` is
// null or not an array.
std::vector<std::string> string_elements(const core::Json* list);

// `value` when it is a whole number from 0 up; none otherwise (null pointer,
// negative, fraction, another type).
std::optional<std::uint64_t> non_negative_integer(const core::Json* value);

}  // namespace talmosk::chat_act
