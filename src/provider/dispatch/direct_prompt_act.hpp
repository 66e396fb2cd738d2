// The direct prompt act: one prepared pair of prompts (a system prompt and a
// user prompt) sent to the configured provider through the request entry,
// without streaming, tools or hints, answered as a provider reply envelope.
//
// The keys are attached to the settings for the call only and never reach
// the envelope. Runs on the caller's thread; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "db/app_db.hpp"

namespace talmosk::provider {

// What one act answers: the reply envelope the caller hands on, and the
// live trace id of the provider call (none when tracing is off), which the
// envelope has no place for but the run's record does.
struct DirectPromptActReply {
  core::Json envelope;
  std::optional<std::string> otel_trace_id;
};

// The fixed part of one act.
struct DirectPromptActSettings {
  std::string task{};
  double temperature = 0.0;
  std::uint32_t max_output_tokens = 0;
  db::AppDb* db = nullptr;  // for the egress gate's pending confirmations; may be null
};

// build_preview_request of `prepared` (the project documents read again),
// then its request's systemPrompt and userPrompt (non-text counts as empty)
// as a system and a user message, its settings ({} when absent, null kept)
// with the keys attached, a new UUID v4 run id, the output limit fitted to
// the settings' probed window (fit_output_to_window), and run_provider_request.
// Answers build_provider_reply_envelope of the reply, failed or not, with
// the reply's trace id when it is not blank. Errors: a project document's
// text, "AI request missing body.", the credential store's text.
core::Result<DirectPromptActReply> run_direct_prompt_act(core::Json prepared, const DirectPromptActSettings& settings);

}  // namespace talmosk::provider
