// The structured-output retry: one extra provider round for a strict consult
// template whose answer came back without the proposal JSON it demands.
//
// The consult graph hands every finished answer to build_structured_output_retry.
// When the turn is strict, the response harness passed the answer and no
// proposal of an expected kind was captured, the result asks for exactly one
// retry round with messages that demand fenced JSON only (with an example for
// the template); the pass on the retry's answer never asks again. The
// `forcedRetry` flag it reports is what the skill-output gate reads later.
//
// A pure function of its input apart from the environment read of the fake
// provider switch and the once-read data files; safe from any thread; never
// fails.
#pragma once

#include <optional>
#include <string>

#include "core/json.hpp"

namespace talmosk::chat_harness {

// Input keys: `consultTemplateId`, `consultGraphPrecompile` (its
// /turnPlan/skillOutput is preferred) or `turnPlanSkillOutput`, `userMessage`,
// `manifest`, `worldBible`, `settings`, `structuredOutputRetryAttempt`,
// `messages`, `assistantText`, `provider`, `providerOutput` ({text,
// provider} of the retry round). Result: {"assistantText", "displayText",
// "proposalCapture", "provider", "forcedRetry", "responseHarness"} and, when a
// retry round is wanted, "needsStructuredOutputRetry": true with
// "structuredOutputRetryMessages".
core::Json build_structured_output_retry(const core::Json& input);

// The user message of the retry round for a template id (lines joined with
// LF): the short form when the registered spec of the trimmed id is not
// strict, else the full form with the tail of the first rule that holds.
std::string structured_output_retry_text(const std::optional<std::string>& template_id);

}  // namespace talmosk::chat_harness
