// World-extract suggestions: the assistant's hint that the user run a World
// Bible extraction over some chapters, written as the marker comment
// "<!-- tal-mosk:world-extract-suggestion -->" (any case and spacing) followed
// by a small JSON object with `chapterIds` and `hints`. Pure functions, safe
// from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace talmosk::chat_harness {

// The suggestion {"chapterIds": [...], "hints": [...]} after the first marker
// of `reply` (the string elements of each list, as written), when at least
// one list is non-empty. Only the text up to the first closing brace after the
// marker is parsed, without repair, so an object with a nested object gives
// nothing.
std::optional<core::Json> read_world_extract_suggestion(std::string_view reply);

// `text` with every marker comment, and what follows it up to the next blank
// line (or the end), replaced by two line feeds. Text without a marker comes
// back unchanged.
std::string strip_world_extract_suggestions(std::string_view text);

}  // namespace talmosk::chat_harness
