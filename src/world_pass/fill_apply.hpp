// The apply step of a target-fill round: the model's answer read as a patch,
// checked, merged into the entry under fill, and the next fill pass state.
//
// The fill pass state is {attempt, entry, lastPatch, lastHarness,
// previousJson, provider, fillAttempts, repairMeta {exhausted,
// residualCodes}}. An answer that cannot be used is no error of the step: it
// becomes the round's blocked finding "world.fill.invalid_json" and still
// counts as an attempt. A failed check still merges its patch, the best
// result so far. At most three rounds: a failed round at attempt 3 marks the
// state exhausted. Pure functions apart from the locale's read of
// `project.json`; any thread.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::world_pass {

inline constexpr int kFillAttemptLimit = 3;

// The `patch` member of the JSON between the answer's first "{" and last
// "}" (strict, then JSON5). Errors: "World entry translate response is not
// JSON.", the JSON5 reader's message, "World entry translate JSON missing
// patch.".
core::Result<core::Json> parse_translate_response_patch(std::string_view text);

// The entry with the patch's target side: the patch's `naming` members
// copied, `naming.targetForms` replaced by the cleaned proposed forms (empty
// when the patch's naming has none); `content.target` replaced by the
// patch's description (else the entry's) and summary (else ""), a missing
// `content.source` filled from the entry's source description. Normalised.
core::Json merge_fill_patch_into_entry(const core::Json& entry, const core::Json& patch);

// The round's apply result {ok: true, state, shouldContinue} from the
// request's `state`, `providerOutput` ({text, provider}), `entry` (the entry
// the caller started from), `ignoreExistingTargetForms` and locale members.
core::Json apply_target_fill_output(const core::Json& request);

// apply_target_fill_output, after the errors "Fill pass apply missing state."
// and "Fill pass apply missing providerOutput.".
core::Result<core::Json> run_fill_pass_apply_step(const core::Json& request);

}  // namespace talmosk::world_pass
