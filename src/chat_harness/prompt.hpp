// The prompt harness: checks one compiled consult turn before any provider
// round is spent on it.
//
// It reads the compiled system prompt, the user's message and the context
// manifest that the turn compiler wrote, and reports blocking issues (the
// turn must not go to the model) and warnings (something the message asks for
// is missing from the compiled context). Pure functions of their inputs, safe
// from any thread; malformed manifest keys count as absent and never fail a
// check.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace talmosk::chat_harness {

struct PromptHarnessInput {
  std::string user_message;       // the session's user message
  std::string system_prompt;      // content of the first "system" message
  std::string last_user_message;  // content of the last "user" message, else user_message
  std::optional<core::Json> attach_resolution;  // the manifest's object, when it is one
  core::Json context_manifest = core::Json::object();
  bool requires_attached_chapters = false;  // the template needs attached chapters
};

// Builds the input from the compiled turn ({"messages", "contextManifest"})
// and runs check_chat_prompt on it. Nothing when the document has no
// `contextManifest`, no non-empty `messages` array, no "system" message, or a
// first system message whose `content` is not a string.
std::optional<core::Json> run_consult_prompt_harness(const core::Json& compiled, std::string_view user_message,
                                                     const std::optional<std::string>& consult_template_id);

// The nine checks, in order; returns the HarnessReport (harness_report.hpp).
core::Json check_chat_prompt(const PromptHarnessInput& input);

// Whether `sections` of the manifest holds an object whose `name` is exactly
// `name` and whose `included` is the boolean true.
bool is_manifest_section_included(const core::Json& manifest, std::string_view name);

}  // namespace talmosk::chat_harness
