// Reading the JSON of a model's answer: strict first, then leniently.
//
// Models often answer JSON with trailing commas, comments or single quotes.
// Pure; any thread.
#pragma once

#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::world_pass {

// The whole text as strict JSON, else as JSON5; when both fail, the JSON5
// reader's message (which names line and column). White space around the
// value is allowed; anything else after it fails.
core::Result<core::Json> parse_json_or_json5(std::string_view text);

}  // namespace talmosk::world_pass
