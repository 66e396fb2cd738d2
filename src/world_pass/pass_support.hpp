// What the provider passes of this folder (the fill pass, the extraction
// pass and the target fill around it) share: keys kept out of every step,
// the round input, and the reading of a step's flags.
//
// Pure functions over JSON; any thread.
#pragma once

#include "core/json.hpp"

namespace talmosk::world_pass {

// The input with `settings` (when present) stripped of `apiKey`,
// `geminiApiKey` and `__runtimeSecrets`: what steps and results may see.
core::Json pass_input_without_secrets(core::Json input);

// A copy of the input with `state` set (an input that is not an object is
// copied unchanged).
core::Json pass_round_input(const core::Json& input, const core::Json& state);

// Whether the value is there and is the JSON literal true.
bool is_literal_true(const core::Json* value);

}  // namespace talmosk::world_pass
