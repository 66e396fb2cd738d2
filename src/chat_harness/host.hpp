// The chat harness's host methods: the parts of the harness the back-end
// worker may ask the host to run while one of its calls is in progress.
//
//   chat_harness_run_response          -> check_assistant_response
//   chat_harness_capture_proposals     -> capture_proposals_from_reply
//   chat_harness_run_skill_output_gate -> check_required_proposal_json
//
// The dispatcher keeps no state and takes no lock; it runs on the thread on
// which the host bridge serves the worker and may run alongside other calls.
#pragma once

#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::chat_harness {

// Runs one host method. `payload` that is not an object has no keys; missing
// or mistyped arguments take their defaults, so the three methods always
// answer a JSON value. Any other name (compared byte for byte) fails with
// "unsupported chat harness host method: <name>".
core::Result<core::Json> dispatch_chat_harness_host_method(std::string_view method, const core::Json& payload);

// Installs the dispatcher as the host bridge's receiver of the chat harness
// family. Called once at start-up (and by tests); calling it again is
// harmless.
void register_chat_harness_host_methods();

}  // namespace talmosk::chat_harness
