// The check of a target-fill patch, and the one test every fill step asks:
// does an entry still need a target fill?
//
// A patch is the model's proposal for an entry's target side:
// `naming.targetForms` (its string elements, trimmed, blanks dropped) and
// `content.target.description` (trimmed). Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "world_pass/harness.hpp"
#include "world_pass/locale.hpp"

namespace talmosk::world_pass {

// The patch's forms: the string elements of `naming.targetForms`, trimmed,
// blanks dropped, in order, repeats kept.
std::vector<std::string> read_patch_target_forms(const core::Json& patch);

struct FillTargetFormRules {
  bool require_target_naming = false;
  std::vector<std::string> stale_forms;  // forms the patch must not bring back
};

// With `ignore_existing_target_forms`: naming required, the reference
// entry's target forms stale. Otherwise no stale forms, and naming required
// when either entry lacks target forms.
FillTargetFormRules compare_fill_target_forms(const core::Json& entry_under_fill, const core::Json& reference_entry,
                                              bool ignore_existing_target_forms);

// The findings in order: an empty patch alone; else missing naming, stale
// naming (once), a source-script leak per form, noisy forms; the warning of
// a description without the target script.
WorldHarnessResult check_world_fill_patch(const core::Json& patch, const core::Json& entry_under_fill,
                                          const WorldLocale& locale, const FillTargetFormRules& rules);

// True when the entry has no target forms or noisy ones, or (with a locale
// whose two languages use different scripts) a target form still in the
// source script; else, for the described types ("race", "term", "faction",
// "location", "artifact", "character", "organization", compared exactly)
// with a source description, when the target description is empty, a copy
// of the source description, or (with a locale) still in the source script.
bool world_entry_needs_target_fill(const core::Json& entry, const WorldLocale* locale);

}  // namespace talmosk::world_pass
