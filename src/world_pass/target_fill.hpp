// The target fill after a chapter's extraction: every proposal row whose
// entry still lacks target naming gets a fill pass with the chapter as
// evidence, and the fill's last patch is merged and checked again by the
// proposal repair; the row takes the repaired entry, harness and status.
//
// It runs only for a chapter with a non-blank draft (`translatedText`) and
// never fails: a chapter that cannot be loaded becomes the result's
// `fillWarning`, a fill or repair that fails a "world.fill.skipped" warning
// on the row. Runs on the calling thread and blocks it while the chapter
// loads (on the blocking pool) and while each fill pass calls the provider;
// rows are filled one after another.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace talmosk::world_pass {

struct TargetFillOutcome {
  core::Json patch = core::Json::object();
  std::uint32_t fill_attempts = 0;
  core::Json repair_meta;
  // The messages of the blocked findings of the fill's last round: why its
  // patch was not clean (noise, a name left in the source script...).
  std::vector<std::string> blocked_reasons;
};

// Whether `enabled` and the proposal's `entry.naming.targetForms` holds no
// string with a non-white-space character (a missing entry, naming or array
// included).
bool needs_target_fill(const core::Json& proposal, bool enabled);

// Adds {code "world.fill.skipped", severity "warning", message} to the
// proposal's `harness.warnings` (a harness {ok: true, issues: [], warnings:
// []} made when missing). A proposal that is not an object, or whose harness
// is not an object, is left as it is.
void add_fill_skipped_warning(core::Json& proposal, std::string_view message);

// The patch, attempts, repair meta and blocked reasons of a fill pass result
// (from its `state`; an empty patch, 0, {exhausted: true, residualCodes: []}
// and no reasons without one). A result without `state`, or with `ok` false, adds one
// skipped warning to the proposal: the result's `error`, else
// `default_message`.
TargetFillOutcome read_target_fill_outcome(const core::Json& fill_result, std::string_view default_message,
                                           core::Json& proposal);

// Fills the rows of `chapter_result.proposals` for the pass input's
// `projectId`, `projectPath`, `chapterId`, `translatedText` and `settings`
// (already without keys); then sets `proposals`, `fillAttemptsMax` and `ok`
// (false when any row is blocked). A row whose fill ended on a patch that
// failed its check stays blocked with the fill's reasons beside the repair's,
// whatever the repair's check of the merged entry says: the merge keeps what
// the checks of the extraction do not look at (a name left in the source
// script, say). Leaves the result as it is when the draft
// is missing or blank.
void run_world_target_fill(const core::Json& pass_input, core::Json& chapter_result);

}  // namespace talmosk::world_pass
