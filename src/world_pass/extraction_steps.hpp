// The steps of one chapter's extraction loop: the first loop state, the
// prompt of each round (the plain extraction prompt, then at most two repair
// prompts), the reading and checking of the model's answer, and the next
// state.
//
// The loop state (`ExtractLoopState`) is {runId, attempt, lastProposals,
// lastHarness, previousJson, jsonSalvaged, provider, repairMeta {exhausted,
// residualCodes, extractAttempts}}. An answer that cannot be used is no
// error: it becomes the round's blocked finding "world.extract.invalid_json"
// and still counts as an attempt. Pure functions apart from the locale's read
// of `project.json` and the random run id; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "world_pass/harness.hpp"

namespace talmosk::world_pass {

inline constexpr int kExtractAttemptLimit = 3;

// {ok: true, state: the first loop state with a new run id}.
core::Json init_extraction_pass_state(const core::Json& request);

// {ok: true, prompt: {systemPrompt, userPrompt, promptVersion}, runId (when
// the state's is a string), temperature (0.15, repair prompts only)}. A
// state at attempt 1 or 2 asks for "Repair pass N/2" with its blocked
// findings and the previous answer, cut at 6000 bytes (back to a character
// boundary). Error: "Extract pass prompt missing state.".
core::Result<core::Json> build_extraction_repair_prompt(const core::Json& request);

// One "- [code] message → Fix the listed issue while keeping valid proposals
// unchanged." line per issue that is an object.
std::vector<std::string> format_extraction_repair_issue_lines(const std::vector<const core::Json*>& issues);

// The next state from the previous one and this answer's proposals and check:
// the best earlier proposals kept when this answer gave none, the exhaustion
// mark at attempt 3; {ok: true, state, shouldContinue}.
core::Json finish_extraction_attempt(const core::Json& previous_state, const core::Json& provider_output,
                                     std::vector<core::Json> proposals, WorldHarnessResult check,
                                     const std::string& answer_text);

// The answer of `providerOutput.text` cut out of its fences and prose,
// parsed (strict, JSON5, salvaged), normalised and checked against
// `sourceText` and `translatedText`. Errors: "Extract pass apply missing
// state.", "Extract pass apply missing providerOutput.".
core::Result<core::Json> apply_extraction_pass_output(const core::Json& request);

}  // namespace talmosk::world_pass
