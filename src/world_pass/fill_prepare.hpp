// Preparing a target fill before any model call: the entry's target naming
// reset where it cannot be kept, another World Bible entry's naming reused
// when it has the same source identity, and the first fill pass state.
//
// The preparation request is the pass input: `entry`, `ignoreExistingTargetForms`
// (a boolean), `worldEntries` (the candidates for reuse, an array) and the
// locale members. A state whose naming was reused carries `provider`
// "world-bible", a fresh one "none"; both start at attempt 0. Nothing fails.
// Pure functions apart from the locale's read of `project.json`; any thread.
#pragma once

#include <optional>

#include "core/json.hpp"
#include "world_pass/locale.hpp"

namespace talmosk::world_pass {

struct PreparedFillEntry {
  core::Json entry;
  bool reset_for_noisy_targets = false;  // dropped on request, or because they look noisy
  // Clean target names of a described kind without target prose: the names
  // stay and the fill asks for the prose.
  bool reset_for_missing_prose = false;
};

// The entry unchanged when its naming can stay (also when only its prose is
// missing: telling the model its names are empty would be false and would
// buy names it already has); otherwise its `naming.targetForms` emptied (its
// source forms kept, else its identity) and the entry normalised.
PreparedFillEntry reset_entry_target_naming_for_fill(core::Json entry, bool ignore_existing_target_forms);

// The patch {naming: {targetForms, notes}, content: {target: {description}}
// or null} that the first other candidate with the same source identity
// (trimmed, lower-cased) and target forms offers; none when the entry has
// target forms already or no identity. A candidate with the entry's own
// `id` (both absent counts as the same) is never its match.
std::optional<core::Json> reuse_target_naming_from_matching_entry(const core::Json& entry,
                                                                  const core::Json& candidates,
                                                                  const WorldLocale& locale);

// The first fill pass state (fresh, or with reused naming merged in when the
// reuse patch passes the fill check and brings other forms than those being
// replaced).
core::Json build_fill_pass_state(const core::Json& request);

// {ok: true, state, needsProvider: whether the state's entry still needs a
// target fill, asked without a locale}.
core::Json init_fill_pass_state(const core::Json& request);

}  // namespace talmosk::world_pass
