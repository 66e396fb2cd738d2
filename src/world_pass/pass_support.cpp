/*
 * Strips secrets from a pass input, builds each round's input with its `state`, and reads
 * literal-true flags.
 */
#include "world_pass/pass_support.hpp"

#include "platform/settings_secrets.hpp"

namespace talmosk::world_pass {

core::Json pass_input_without_secrets(core::Json input) {
  // Only an object input with `settings` is changed.
  if (input.is_object() && input.contains("settings")) {
    input["settings"] = platform::strip_settings_secrets(std::move(input["settings"]));
  }
  return input;
}

core::Json pass_round_input(const core::Json& input, const core::Json& state) {
  core::Json round = input;
  // Any existing `state` is replaced.
  if (round.is_object()) round["state"] = state;
  return round;
}

bool is_literal_true(const core::Json* value) { return value != nullptr && value->is_boolean() && value->get<bool>(); }

}  // namespace talmosk::world_pass
