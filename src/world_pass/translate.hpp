// The translation of one World Bible entry from chapter evidence: the
// evidence and diagnostics every result carries, the route for a request
// without a fill result, the finalize that turns a fill pass's outcome into
// the target patch and its verdict, and the driver that picks the route.
//
// A WorldEntryTranslateResult comes in three shapes: skip (`ok` and
// `skipped` true, nothing to fill), fill (the target patch, `source` "ai" or
// "deterministic" or "skipped", `fillHarness`, `error` when its check
// failed) and refusal (`ok` false with `error`). Every result has a fresh
// `runId`, `promptVersion` "world-entry-translate-v1", `diagnostics`
// {chaptersWithDraftIds, matchedChapterIds, retriedBecauseMissingProse,
// retriedBecauseNoisyTargets, warnings} and `fillAttempts`. Pure steps apart
// from the locale's read of `project.json`; any thread.
#pragma once

#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace talmosk::world_pass {

// The request's `chapters` whose source text mentions the entry (all of
// them when none does) as diagnostics, with at most one chapter warning.
core::Json collect_entry_chapter_evidence(const core::Json& request);

// The string ids of the chapters whose `translated` holds a visible character.
core::Json collect_draft_chapter_ids(const core::Json& chapters);

// The evidence with the retry reasons of the fill preparation and the
// trimmed `note` (when not blank) appended to its warnings.
core::Json build_translation_diagnostics(const core::Json& request, bool reset_for_noisy_targets,
                                         bool reset_for_missing_prose, std::string_view note);

// Appends `text` to `diagnostics.warnings` when that is an array.
void push_evidence_warning(core::Json& diagnostics, std::string_view text);

// For a request carrying a provider output but no fill result: the skip
// shape when the entry needs no target fill, else a refusal.
core::Json deterministic_world_entry_translate(const core::Json& request);

// The fill pass's outcome (`fillState`, `fillSkipped`, `fillOk`, `fillError`,
// `fillSource`, `originalEntry`) as the skip or fill shape; "Target fill
// finalize missing fillState." without a `fillState` member.
core::Result<core::Json> finalize_world_entry_target_fill(const core::Json& request);

// The route by the request's `fillResult` (with or without `state`) or
// `providerOutput`, or the refusal that the host's provider output is needed.
core::Result<core::Json> finish_world_entry_translate(const core::Json& request);

}  // namespace talmosk::world_pass
