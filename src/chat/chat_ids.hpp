// Ids of chat records: "<prefix>-<unix milliseconds>-<process id>".
//
// The millisecond part is the clock's reading, except that the process never
// hands out the same id twice: an id asked for in a millisecond that already
// gave one (a helper turn stores its user message and its reply back to
// back) takes the next unused millisecond instead. Any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace talmosk::chat {

std::string make_timestamped_id(std::string_view prefix);

// 1 to 160 bytes of ASCII letters, digits, '.', '_' and '-', and never "."
// or ".." (a segment must not name the folder itself or its parent); else
// "<label> must be a safe filename segment.".
core::Result<void> validate_safe_filename_segment(std::string_view value, std::string_view label);

}  // namespace talmosk::chat
